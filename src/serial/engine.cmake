# The channel engine: port operations, send and receive engines, the frame's buttons.
# Qt Core only; the port, timers, views and questions come through interfaces.
add_library(lathmere_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/channel_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive_engine.cpp
)
target_include_directories(lathmere_engine PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lathmere_engine
  PUBLIC Qt6::Core lathmere_buffer lathmere_settings lathmere_language lathmere_charset lathmere_port_api
  PRIVATE lathmere_warnings)

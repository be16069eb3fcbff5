# The port interface, timers and the virtual line (Qt Core only), and the runtime
# backends (local serial, TCP, RFC 2217, simulated controls).
add_library(lathmere_port_api STATIC
  ${CMAKE_CURRENT_LIST_DIR}/port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_handshake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual_port.cpp
)
target_include_directories(lathmere_port_api PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lathmere_port_api PUBLIC Qt6::Core PRIVATE lathmere_warnings)

add_library(lathmere_ports STATIC
  ${CMAKE_CURRENT_LIST_DIR}/port_local.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_parmrk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_rfc2217.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_factory.cpp
)
target_include_directories(lathmere_ports PUBLIC ${PROJECT_SOURCE_DIR}/src)
# lathmere_sim_core (tools/sim) serves sim:// ports.
target_link_libraries(lathmere_ports PUBLIC lathmere_port_api Qt6::Core Qt6::Network Qt6::SerialPort
  PRIVATE lathmere_sim_core lathmere_warnings)

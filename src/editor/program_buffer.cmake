# The editor model (lines, caret, active line, flags) used by the engines and views.
add_library(lathmere_buffer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/program_buffer.cpp
)
target_include_directories(lathmere_buffer PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lathmere_buffer PUBLIC Qt6::Core lathmere_settings PRIVATE lathmere_warnings)

# Character formats, translation tables, control strings (pure Qt Core).
add_library(lathmere_charset STATIC ${CMAKE_CURRENT_LIST_DIR}/char_format.cpp)
target_include_directories(lathmere_charset PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lathmere_charset PUBLIC Qt6::Core PRIVATE lathmere_warnings)

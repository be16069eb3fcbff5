# The language table and language files.
add_library(lathmere_language STATIC ${CMAKE_CURRENT_LIST_DIR}/language.cpp)
target_include_directories(lathmere_language PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lathmere_language PUBLIC Qt6::Core PRIVATE lathmere_settings lathmere_warnings)

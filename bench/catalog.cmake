add_executable(catalog_bench ${CMAKE_CURRENT_LIST_DIR}/catalog_bench.cc)
target_link_libraries(catalog_bench PRIVATE vesk_catalog_cache vesk_catalog_gen benchmark::benchmark)

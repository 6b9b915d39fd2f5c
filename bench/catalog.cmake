# The catalog generator is shared with other benchmarks and the sandbox.
if(NOT TARGET vesk_catalog_gen)
  add_library(vesk_catalog_gen STATIC ${CMAKE_CURRENT_LIST_DIR}/catalog_gen.cc)
  target_include_directories(vesk_catalog_gen PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
add_executable(catalog_bench ${CMAKE_CURRENT_LIST_DIR}/catalog_bench.cc)
target_link_libraries(catalog_bench PRIVATE vesk_catalog_cache vesk_catalog_gen benchmark::benchmark)

# Output forms: the table, YAML and name forms on a 64 MiB list result.
add_executable(render_bench render_bench.cc)
target_link_libraries(render_bench PRIVATE vesk_render benchmark::benchmark)
add_executable(renderfile renderfile.cc)
target_link_libraries(renderfile PRIVATE vesk_render)

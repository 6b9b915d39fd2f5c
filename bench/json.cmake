# JSON layer: parsing into Value and the JSON form on a 64 MiB list result.
# simdjson is the yardstick of the parsing benchmark only; vesk does not use it.
find_package(simdjson REQUIRED)
add_executable(json_bench json_bench.cc)
target_link_libraries(json_bench PRIVATE vesk_json benchmark::benchmark simdjson::simdjson)
add_executable(jsonform jsonform.cc)
target_link_libraries(jsonform PRIVATE vesk_json)
add_executable(json_gen json_gen.cc)

# Whole-process start-up comparisons: a trivial program as the floor, and a
# writer of generated catalogs for the sandbox.
add_executable(trivial trivial.cc)
add_executable(catalogfile catalogfile.cc)
target_link_libraries(catalogfile PRIVATE vesk_catalog_gen)

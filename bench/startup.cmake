# Whole-process start-up comparisons: a trivial program as the floor, and a
# writer of generated catalogs for the sandbox.
add_executable(trivial trivial.cc)
add_executable(catalogfile catalogfile.cc catalog_gen.cc)
target_include_directories(catalogfile PRIVATE ${PROJECT_SOURCE_DIR})

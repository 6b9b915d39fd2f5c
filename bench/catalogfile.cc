// Writes a generated catalog of N tools to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog_gen.h"

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string doc = bench::Catalog(n);
  std::fwrite(doc.data(), 1, doc.size(), stdout);
}

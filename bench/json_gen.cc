// Writes the benchmark list result to a file: json_gen FILE [MiB].
#include <cstdio>
#include <cstdlib>

#include "json_gen.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_gen FILE [MiB]\n");
    return 2;
  }
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  std::string body = vesk::bench::JSONListResult(mib << 20);
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

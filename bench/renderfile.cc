// Prints a file's body in one output form, as a command prints a tool
// result: renderfile FORM FILE, FORM one of table, human, name, yaml, json.
// "table" and "name" read it as a list tool's result (rows under "items",
// columns "id" and "name"); "human" uses no columns.
#include <cstdio>
#include <iostream>
#include <string>

#include "render/render.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: renderfile FORM FILE\n");
    return 2;
  }
  std::string form = argv[1];
  FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::string body(static_cast<size_t>(size), '\0');
  if (std::fread(body.data(), 1, body.size(), f) != body.size()) {
    std::perror(argv[2]);
    return 1;
  }
  std::fclose(f);

  std::ios::sync_with_stdio(false);
  const vesk::render::ListSpec spec{"items", {"id", "name"}};
  auto chosen = vesk::render::DecideForm(form, false, false);
  if (!chosen.has_value()) {
    std::fprintf(stderr, "Error: %s\n", chosen.error().Text().c_str());
    return 1;
  }
  auto s = vesk::render::PrintFor(*chosen, std::cout, form == "human" ? nullptr : &spec, body);
  std::cout.flush();
  if (!s) {
    std::fprintf(stderr, "Error: %s\n", s.error().Text().c_str());
    return 1;
  }
  return 0;
}

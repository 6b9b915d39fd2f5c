// Writes a JSON body from standard input in one output form, for tests that
// check a form with another program's reader: forms yaml|human|name|json.
#include <iostream>
#include <iterator>
#include <string>

#include "json/value.h"
#include "render/render.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: render_forms yaml|human|name|json < body.json\n";
    return 2;
  }
  const std::string form = argv[1];
  std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto chosen = vesk::render::DecideForm(form, false, false);
  if (!chosen.has_value()) {
    std::cerr << chosen.error().Text() << "\n";
    return 1;
  }
  vesk::Status st = vesk::render::PrintFor(*chosen, std::cout, nullptr, body);
  std::cout.flush();
  if (!st.has_value()) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  return 0;
}

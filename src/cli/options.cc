/*
 * Answers questions about options and properties by walking their tables row by row, so a new row
 * needs no new code here.
 */
#include "cli/options.h"

namespace vesk::cli {

std::string helpOf(const globalOption& o) {
  std::string help(o.help);
  // The member pointer tells the row of -o from the others.
  if (o.text == &runOptions::output) help += render::FormNames(" (the default)");
  return help;
}

bool takesNextArgument(std::string_view arg) {
  // "--output" matches (8 characters, 6 + 2); "--output=json" and "-ojson" do not, as they already
  // carry their value.
  auto names = [&](const globalOption& o) {
    if (arg.size() == 2 && arg[0] == '-' && o.shorthand != 0 && arg[1] == o.shorthand) return true;
    return arg.size() == o.name.size() + 2 && arg.substr(0, 2) == "--" && arg.substr(2) == o.name;
  };
  for (const auto& o : kGlobalOptions) {
    if (o.takesValue() && names(o)) return true;
  }
  return names(kInputOption);
}

const contextProperty* contextPropertyOf(std::string_view property) {
  for (const auto& p : kContextProperties) {
    if (p.property == property) return &p;
  }
  return nullptr;
}

const defaultedProperty* defaultedPropertyOf(std::string_view property) {
  for (const auto& p : kDefaultedProperties) {
    if (p.property == property) return &p;
  }
  return nullptr;
}

}  // namespace vesk::cli

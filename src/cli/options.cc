/*
 * Interprets output options and looks up names in the constexpr tables of options.h. The lookups
 * are linear scans over static data, so the returned pointers stay valid for the whole run.
 */
#include "cli/options.h"

namespace vesk::cli {

outputForm decideForm(const runOptions& o) {
  if (o.json || o.output == "json") return outputForm::json;
  if (o.quiet || o.output == "name") return outputForm::name;
  if (o.output.empty() || o.output == "table" || o.output == "human") return outputForm::table;
  if (o.output == "yaml") return outputForm::yaml;
  return outputForm::unknown;
}

bool knownOutput(std::string_view output) {
  if (output.empty() || output == "human") return true;
  // "human" is tested above because it is a synonym of table that this list leaves out.
  for (std::string_view form : kOutputForms) {
    if (output == form) return true;
  }
  return false;
}

bool takesNextArgument(std::string_view arg) {
  auto names = [&](const globalOption& o) {
    if (arg.size() == 2 && arg[0] == '-' && o.shorthand != 0 && arg[1] == o.shorthand) return true;
    // "--output" has 6 + 2 characters and matches; "--output=json" carries its own value, so its
    // length rules it out.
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

#include "cli/schema.h"

namespace vesk::cli {

bool schemaHas(const json::Value& schema, std::string_view property) {
  const json::Value* props = schema.Field("properties");
  return props != nullptr && props->Field(property) != nullptr;
}

std::vector<std::string> requiredOf(const json::Value& schema) {
  std::vector<std::string> out;
  if (const json::Value* req = schema.Field("required")) {
    for (const auto& r : req->items) {
      if (r.IsString()) out.push_back(r.text);
    }
  }
  return out;
}

const catalog::GroupInfo* groupInfo(const catalog::Catalog& c, const std::string& group) {
  auto it = c.Groups.find(group);
  return it == c.Groups.end() ? nullptr : &it->second;
}

std::optional<render::ListSpec> listSpecOf(const catalog::Tool& tool) {
  if (!tool.CLI.List) return std::nullopt;
  return render::ListSpec{tool.CLI.List->Items, tool.CLI.List->Columns};
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace vesk::cli

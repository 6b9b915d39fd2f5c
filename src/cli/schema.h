// Small lookups in the catalog that the commands share.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/value.h"
#include "render/render.h"

namespace vesk::cli {

// Whether the schema declares the property.
bool schemaHas(const json::Value& schema, std::string_view property);
// The schema's required names, in its order.
std::vector<std::string> requiredOf(const json::Value& schema);
const catalog::GroupInfo* groupInfo(const catalog::Catalog& c, const std::string& group);
std::optional<render::ListSpec> listSpecOf(const catalog::Tool& tool);
std::string ToUpperASCII(std::string_view s);

}  // namespace vesk::cli

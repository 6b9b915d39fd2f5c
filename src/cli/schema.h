// Small lookups in the catalog that the commands share.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "cli/flags.h"
#include "json/value.h"
#include "render/render.h"

namespace vesk::cli {

const catalog::GroupInfo* groupInfo(const catalog::Catalog& c, const std::string& group);
std::optional<render::ListSpec> listSpecOf(const catalog::Tool& tool);

}  // namespace vesk::cli

/*
 * Reads group details and list layouts from the catalog; groupInfo's pointer refers into the
 * catalog, which must outlive it.
 */
#include "cli/schema.h"

namespace vesk::cli {

const catalog::GroupInfo* groupInfo(const catalog::Catalog& c, const std::string& group) {
  auto it = c.Groups.find(group);
  return it == c.Groups.end() ? nullptr : &it->second;
}

std::optional<render::ListSpec> listSpecOf(const catalog::Tool& tool) {
  if (!tool.CLI.List) return std::nullopt;
  return render::ListSpec{tool.CLI.List->Items, tool.CLI.List->Columns};
}

}  // namespace vesk::cli

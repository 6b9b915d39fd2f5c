/*
 * Writes a tool's JSON result to the App's output stream, filtered or in the chosen form, and
 * checks the catalog for tools with both a group and a verb.
 */
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/schema.h"
#include "render/render.h"

namespace vesk::cli {

Status App::printFor(const catalog::Tool* tool, std::string_view body, render::Arrival* arrived) {
  // The filter replaces the form altogether: tool and arrived go unused on this path.
  if (options().jqFilter) {
    Status st = options().jqFilter(body, *Stdout);
    Stdout->flush();
    return st;
  }
  std::optional<render::ListSpec> list;
  if (tool != nullptr) list = listSpecOf(*tool);
  Status st = render::PrintFor(options().form, *Stdout, list ? &*list : nullptr, body, arrived);
  Stdout->flush();
  return st;
}

bool App::catalogHasResources() const {
  if (!catalog_) return false;
  for (const auto& t : catalog_->Tools) {
    if (!t.CLI.Group.empty() && !t.CLI.Verb.empty()) return true;
  }
  return false;
}

}  // namespace vesk::cli

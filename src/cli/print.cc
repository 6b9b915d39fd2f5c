/*
 * Turns the form decided for the run into render options and prints a result body through them,
 * and tells whether the catalog holds any tool with both a group and a verb.
 */
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/schema.h"
#include "render/render.h"

namespace vesk::cli {

Status App::printFor(const catalog::Tool* tool, std::string_view body, render::Arrival* arrived) {
  const runOptions& o = options();
  render::PrintOptions opts;
  switch (o.form) {
    case outputForm::json: opts.JSON = true; break;
    case outputForm::name: opts.Quiet = true; break;
    case outputForm::yaml: opts.Output = "yaml"; break;
    case outputForm::table: break;
    case outputForm::unknown: opts.Output = o.output; break;  // refused by PrintFor with its text
  }
  opts.Stdout = Stdout;
  std::optional<render::ListSpec> list;
  // Without a tool, or for a tool without a list, PrintFor gets a null spec.
  if (tool != nullptr) list = listSpecOf(*tool);
  Status st = render::PrintFor(opts, list ? &*list : nullptr, body, arrived);
  // Flushed before the status is returned, on failure too.
  Stdout->flush();
  return st;
}

bool App::catalogHasResources() const {
  if (!catalog) return false;
  for (const auto& t : catalog->Tools) {
    if (!t.CLI.Group.empty() && !t.CLI.Verb.empty()) return true;
  }
  return false;
}

}  // namespace vesk::cli

// The choice of output form for a tool result.
#include "render/render.h"

#include "base/errors.h"
#include "base/format.h"
#include "json/value.h"
#include "render/internal/forms.h"

namespace vesk::render {

Status PrintFor(const PrintOptions& opts, const ListSpec* list, std::string_view body) {
  // --json wins over -q, and both over -o.
  std::string_view form = opts.JSON ? "json" : opts.Quiet ? "name" : opts.Output;
  std::ostream& w = *opts.Stdout;
  if (form.empty() || form == "table" || form == "human") {
    if (list != nullptr) return List(w, body, list->Items, list->Columns);
    return Human(w, body);
  }
  if (form == "json") return json::WriteJSONForm(w, body);
  if (form == "name") return list != nullptr ? internal::QuietAt(w, body, list->Items) : Quiet(w, body);
  if (form == "yaml") return YAML(w, body);
  return Error::Of(usageError{Format("unknown output {}: use table, json, yaml or name", Quote(form))});
}

}  // namespace vesk::render

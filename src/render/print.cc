// The choice of output form for a tool result.
#include "render/render.h"

#include "base/errors.h"
#include "base/format.h"
#include "json/value.h"
#include "render/internal/forms.h"

namespace vesk::render {

Arrival::Arrival() : impl_(std::make_unique<internal::Arrival>()) {}
Arrival::~Arrival() = default;
void Arrival::Feed(std::string_view received) { impl_->Feed(received); }

Status PrintFor(const PrintOptions& opts, const ListSpec* list, std::string_view body, Arrival* arrived) {
  // --json wins over -q, and both over -o.
  std::string_view form = opts.JSON ? "json" : opts.Quiet ? "name" : opts.Output;
  std::ostream& w = *opts.Stdout;
  auto checked = [&] { return arrived != nullptr ? arrived->impl_->Finish(body) : internal::Document::Check(body); };
  if (form.empty() || form == "table" || form == "human") {
    if (list != nullptr) return internal::ListChecked(w, body, checked(), list->Items, list->Columns);
    return Human(w, body);
  }
  if (form == "json") {
    // Only a large body is checked apart from its writing; then threads
    // can make its text, in order.
    if (body.size() >= json::kCheckApartFrom) {
      auto doc = checked();
      if (doc) return internal::JSONChecked(w, *doc);
    }
    return json::WriteJSONForm(w, body);
  }
  if (form == "name") {
    std::string_view items = list != nullptr ? std::string_view(list->Items) : std::string_view();
    return internal::QuietChecked(w, body, checked(), list != nullptr ? &items : nullptr);
  }
  if (form == "yaml") return internal::YAMLChecked(w, body, checked());
  return Error::Of(usageError{Format("unknown output {}: use table, json, yaml or name", Quote(form))});
}

}  // namespace vesk::render

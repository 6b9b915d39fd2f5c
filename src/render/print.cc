// The choice of output form for a tool result.
#include "render/render.h"

#include "base/errors.h"
#include "base/format.h"
#include "json/value.h"
#include "render/internal/forms.h"

namespace vesk::render {

Arrival::Arrival(size_t from) : impl_(std::make_unique<internal::Arrival>()), from_(from) {}
Arrival::~Arrival() = default;
void Arrival::Feed(std::string_view received) {
  // The beginning of an answer is always passed on: it starts over.
  if (received.empty() || received.size() >= from_) impl_->Feed(received);
}

namespace {

// The stream holds up to a large buffer of text: a write that fails is
// known only once it is emptied, which the forms that report failed
// writes do before they are done.
Status flushed(std::ostream& w, Status st) {
  if (!st.has_value()) return st;
  w.flush();
  if (!w) return Error::New("writing the output failed");
  return st;
}

}  // namespace

Status PrintFor(const PrintOptions& opts, const ListSpec* list, std::string_view body, Arrival* arrived) {
  // --json wins over -q, and both over -o.
  std::string_view form = opts.JSON ? "json" : opts.Quiet ? "name" : opts.Output;
  std::ostream& w = *opts.Stdout;
  auto checked = [&] { return arrived != nullptr ? arrived->impl_->Finish(body) : internal::Document::Check(body); };
  if (form.empty() || form == "table" || form == "human") {
    if (list != nullptr) return flushed(w, internal::ListChecked(w, body, checked(), list->Items, list->Columns));
    return flushed(w, Human(w, body));
  }
  if (form == "json") {
    // Only a large body is checked apart from its writing; then threads
    // can make its text, in order.
    if (body.size() >= json::kCheckApartFrom) {
      auto doc = checked();
      if (doc) return flushed(w, internal::JSONChecked(w, *doc));
    }
    return flushed(w, json::WriteJSONForm(w, body));
  }
  if (form == "name") {
    std::string_view items = list != nullptr ? std::string_view(list->Items) : std::string_view();
    return internal::QuietChecked(w, body, checked(), list != nullptr ? &items : nullptr);
  }
  if (form == "yaml") return flushed(w, internal::YAMLChecked(w, body, checked()));
  return Error::Of(usageError{Format("unknown output {}: use table, json, yaml or name", Quote(form))});
}

}  // namespace vesk::render

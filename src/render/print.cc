// The table of output forms, the choice among them and the printing of a
// result in one.
#include "render/render.h"

#include <array>
#include <cassert>
#include <cstdint>

#include "base/errors.h"
#include "base/format.h"
#include "json/value.h"
#include "render/internal/forms.h"

namespace vesk::render {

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

using checkedBody = std::optional<internal::Document>;

Status writeTable(std::ostream& w, std::string_view body, const ListSpec* list, const checkedBody* checked) {
  if (list == nullptr) return flushed(w, Human(w, body));
  assert(checked != nullptr);
  return flushed(w, internal::ListChecked(w, body, *checked, list->Items, list->Columns));
}

Status writeJSON(std::ostream& w, std::string_view body, const ListSpec*, const checkedBody* checked) {
  // Only a large body is checked apart from its writing; then threads
  // can make its text, in order. One that fails the check gets the
  // indenter's message.
  if (checked != nullptr && checked->has_value()) return flushed(w, internal::JSONChecked(w, **checked));
  return flushed(w, json::WriteJSONForm(w, body));
}

Status writeYAML(std::ostream& w, std::string_view body, const ListSpec*, const checkedBody* checked) {
  assert(checked != nullptr);
  return flushed(w, internal::YAMLChecked(w, body, *checked));
}

Status writeName(std::ostream& w, std::string_view body, const ListSpec* list, const checkedBody* checked) {
  assert(checked != nullptr);
  std::string_view items = list != nullptr ? std::string_view(list->Items) : std::string_view();
  // Write errors are no concern of the name form: nothing is flushed here.
  return internal::QuietChecked(w, body, *checked, list != nullptr ? &items : nullptr);
}

constexpr std::string_view kTableAliases[] = {"human"};

// In the order of Form, which is the order -o's help and completion list
// them in; the first is the default.
constexpr std::array<FormRow, 4> kForms = {{
    {Form::Table, "table", kTableAliases, false, Large::Pieces, Large::Whole, writeTable},
    {Form::JSON, "json", {}, true, Large::StreamedUntilLarge, Large::StreamedUntilLarge, writeJSON},
    {Form::YAML, "yaml", {}, true, Large::Pieces, Large::Pieces, writeYAML},
    {Form::Name, "name", {}, true, Large::Pieces, Large::Pieces, writeName},
}};

// The size from which an answer is checked while it arrives.
size_t checkFrom(Large large) {
  switch (large) {
    case Large::Pieces: return 0;
    case Large::StreamedUntilLarge: return json::kCheckApartFrom;
    case Large::Whole: break;
  }
  return SIZE_MAX;
}

}  // namespace

std::span<const FormRow> Forms() { return kForms; }

const FormRow& RowOf(Form form) {
  const FormRow& row = kForms[static_cast<size_t>(form)];
  assert(row.form == form);
  return row;
}

std::string FormNames(std::string_view afterDefault) {
  std::string out;
  for (size_t i = 0; i < kForms.size(); i++) {
    if (i > 0) out += i + 1 == kForms.size() ? " or " : ", ";
    out += kForms[i].name;
    if (i == 0) out += afterDefault;
  }
  return out;
}

Result<Form> DecideForm(std::string_view output, bool json, bool quiet) {
  std::optional<Form> named;
  if (output.empty()) named = kForms[0].form;
  for (const FormRow& row : kForms) {
    if (output == row.name) named = row.form;
    for (std::string_view alias : row.aliases) {
      if (output == alias) named = row.form;
    }
  }
  // Refused before the flags are looked at: a typo in -o is a typo even
  // where --json would have won.
  if (!named) return Error::Of(usageError{Format("unknown output {}: use {}", Quote(output), FormNames())});
  // "-o json" is --json and "-o name" is -q.
  if (json || named == Form::JSON) return Form::JSON;
  if (quiet || named == Form::Name) return Form::Name;
  return *named;
}

Arrival::Arrival(size_t from) : impl_(std::make_unique<internal::Arrival>()), from_(from) {}
Arrival::Arrival(Form form, bool listed)
    : Arrival(checkFrom(listed ? RowOf(form).listed : RowOf(form).other)) {}
Arrival::~Arrival() = default;
void Arrival::Feed(std::string_view received) {
  // The beginning of an answer is always passed on: it starts over.
  if (received.empty() || received.size() >= from_) impl_->Feed(received);
}

Status PrintFor(Form form, std::ostream& w, const ListSpec* list, std::string_view body, Arrival* arrived) {
  const FormRow& row = RowOf(form);
  std::optional<checkedBody> checked;
  if (body.size() >= checkFrom(list != nullptr ? row.listed : row.other)) {
    checked = arrived != nullptr ? arrived->impl_->Finish(body) : internal::Document::Check(body);
  }
  return row.write(w, body, list, checked ? &*checked : nullptr);
}

}  // namespace vesk::render

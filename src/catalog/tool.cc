// The tools' storage: views into the catalog's text, and the input schema
// built on first use.
#include <memory>
#include <mutex>

#include "catalog/catalog.h"
#include "catalog/decode.h"
#include "catalog/internal/storage.h"

namespace vesk::catalog {

namespace internal {

// Expects schemas to run parallel to c.Tools, one entry per tool in the same order, with an empty
// view where a tool has none.
void settle(Catalog& c, const std::vector<std::string_view>& schemas, std::shared_ptr<storage> st) {
  if (c.Tools.empty()) return;
  st->slots = std::make_unique<Tool::lazySchema[]>(c.Tools.size());
  for (size_t i = 0; i < c.Tools.size(); ++i) {
    Tool::lazySchema& slot = st->slots[i];
    slot.text = schemas[i];
    // This pointer leads to one slot but owns the whole storage, so a single copied tool keeps the
    // texts alive.
    c.Tools[i].schema_ = std::shared_ptr<Tool::lazySchema>(st, &slot);
  }
}

}  // namespace internal

const json::Value& Tool::InputSchema() const {
  static const json::Value kEmpty = json::Value::Object();
  if (!schema_ || schema_->text.data() == nullptr) return kEmpty;
  lazySchema& s = *schema_;
  // Copies of a tool share the slot, so call_once makes one of them build the value while
  // concurrent callers wait for it.
  std::call_once(s.once, [&s] {
    // Checked when the catalog was read, so this parse cannot fail.
    auto parsed = json::Parse(s.text);
    s.value = std::make_unique<json::Value>(parsed.has_value() && parsed->IsObject() ? std::move(*parsed)
                                                                                     : json::Value::Object());
  });
  return *s.value;
}

std::string_view Tool::InputSchemaJSON() const { return schema_ ? schema_->text : std::string_view(); }

void Tool::SetInputSchema(json::Value schema) {
  auto made = std::make_shared<internal::handSchema>();
  // The tool's other fields may be views into the old storage, so the new record holds on to it.
  made->storage = std::move(schema_);
  made->text = json::Encode(schema);
  made->schema.text = made->text;
  // Marks the slot as built, so InputSchema never parses the text. The value is moved only now
  // because the encoding above still needed it.
  std::call_once(made->schema.once,
                 [&] { made->schema.value = std::make_unique<json::Value>(std::move(schema)); });
  schema_ = std::shared_ptr<lazySchema>(made, &made->schema);
}

// Compares names exactly and returns the first match. The pointer is into Tools and lasts only as
// long as that vector stays unchanged.
const Tool* Catalog::Tool(std::string_view name) const {
  for (const auto& t : Tools) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

Result<Catalog> Parse(std::string_view body) { return internal::ParseOwned(internal::Owned(body)); }

}  // namespace vesk::catalog

// The Schema record read from a JSON value, for code that wants the typed
// form of a schema rather than its value.
#include "base/format.h"
#include "catalog/catalog.h"

namespace vesk::catalog {
namespace {

// The field is the bare member name, without a path to it: {"type": 5} gives "json: cannot
// unmarshal number into field type of type []string", however deep it sits.
Error wrongType(const json::Value& v, std::string_view field, std::string_view want) {
  return Error::New(
      Format("json: cannot unmarshal {} into field {} of type {}", json::KindName(v.kind), field, want));
}

// A null leaves out as it was, so the field keeps its default.
Status readString(const json::Value& v, std::string_view field, std::string& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsString()) return wrongType(v, field, "string");
  out = v.text;
  return Ok();
}

// A null entry passes and still adds an element, so ["a", null] yields two entries and positions
// are kept.
Status readStrings(const json::Value& v, std::string_view field, std::vector<std::string>& out) {
  out.clear();
  if (v.IsNull()) return Ok();
  if (!v.IsArray()) return wrongType(v, field, "[]string");
  for (const json::Value& item : v.items) {
    if (!item.IsNull() && !item.IsString()) return wrongType(item, field, "string");
    out.push_back(item.text.str());
  }
  return Ok();
}

// Calls itself for the children under properties, items and anyOf, one level deeper each time. The
// first fault ends the whole decoding, and nothing partly filled is returned.
Result<Schema> decode(const json::Value& v, int depth) {
  Schema s;
  // Bounds the recursion, and with it the stack, for values built in code as well as parsed ones.
  if (depth > json::kMaxDepth) return Error::New("exceeded max depth");
  if (v.IsNull()) return s;
  if (!v.IsObject()) return wrongType(v, "schema", "catalog.Schema");
  auto member = [&](std::string_view name) { return json::FieldFold(v, name); };
  if (const json::Value* t = member("type")) {
    // A single name becomes a list of one: "string" gives {"string"}. Readers of Type then have
    // one form to handle.
    if (t->IsString()) {
      s.Type = {t->text.str()};
    } else {
      VESK_RETURN_IF_ERROR(readStrings(*t, "type", s.Type));
    }
  }
  if (const json::Value* d = member("description")) VESK_RETURN_IF_ERROR(readString(*d, "description", s.Description));
  if (const json::Value* f = member("format")) VESK_RETURN_IF_ERROR(readString(*f, "format", s.Format));
  if (const json::Value* r = member("required")) VESK_RETURN_IF_ERROR(readStrings(*r, "required", s.Required));
  if (const json::Value* p = member("properties"); p != nullptr && !p->IsNull()) {
    if (!p->IsObject()) return wrongType(*p, "properties", "map[string]catalog.Schema");
    for (const json::Member& m : p->members) {
      VESK_ASSIGN_OR_RETURN(Schema child, decode(m.value, depth + 1));
      // Assignment lets the last of two properties with the same key win.
      s.Properties[m.key.str()] = std::move(child);
    }
  }
  if (const json::Value* i = member("items"); i != nullptr && !i->IsNull()) {
    VESK_ASSIGN_OR_RETURN(Schema items, decode(*i, depth + 1));
    // The child is shared and const, so copying a Schema does not copy the tree under items.
    s.Items = std::make_shared<const Schema>(std::move(items));
  }
  if (const json::Value* e = member("enum"); e != nullptr && !e->IsNull()) {
    if (!e->IsArray()) return wrongType(*e, "enum", "[]interface {}");
    // Enum entries may be of any kind and are taken over unchecked.
    s.Enum.assign(e->items.begin(), e->items.end());
  }
  if (const json::Value* a = member("anyOf"); a != nullptr && !a->IsNull()) {
    if (!a->IsArray()) return wrongType(*a, "anyOf", "[]catalog.Schema");
    for (const json::Value& branch : a->items) {
      VESK_ASSIGN_OR_RETURN(Schema b, decode(branch, depth + 1));
      s.AnyOf.push_back(std::move(b));
    }
  }
  // Kept as JSON text, so a default of null is stored as null and differs from having no default.
  if (const json::Value* d = member("default")) s.Default = json::Encode(*d);
  if (const json::Value* x = member("additionalProperties")) s.AdditionalProperties = json::Encode(*x);
  return s;
}

}  // namespace

Result<Schema> DecodeSchema(const json::Value& v) { return decode(v, 0); }

}  // namespace vesk::catalog

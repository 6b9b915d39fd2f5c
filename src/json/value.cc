#include "json/value.h"

#include <utility>

#include "base/strings.h"

namespace vesk::json {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

Value Value::Null() { return Value(); }

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.text = b ? "true" : "false";
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

Value& Value::Append(Value item) {
  items.push_back(std::move(item));
  return *this;
}

Value& Value::Append(std::string key, Value value) {
  members.push_back(Member{std::move(key), std::move(value)});
  return *this;
}

void Value::Set(std::string_view key, Value value) {
  bool placed = false;
  size_t out = 0;
  for (size_t i = 0; i < members.size(); i++) {
    if (members[i].key == key) {
      if (placed) continue;
      members[i].value = std::move(value);
      placed = true;
    }
    if (out != i) members[out] = std::move(members[i]);
    out++;
  }
  members.resize(out);
  if (!placed) members.push_back(Member{std::string(key), std::move(value)});
}

bool Value::Remove(std::string_view key) {
  size_t before = members.size();
  std::erase_if(members, [&](const Member& m) { return m.key == key; });
  return members.size() != before;
}

std::string Value::Inline() const {
  switch (kind) {
    case Kind::Null:
    case Kind::Object:
      return "-";
    case Kind::Array: {
      if (items.empty()) return "none";
      // Each item's own text, so nested arrays flatten into the same list.
      std::string out;
      for (const Value& item : items) {
        if (&item != &items.front()) out += ", ";
        out += item.Inline();
      }
      return out;
    }
    default:
      return text;
  }
}

const Value* Value::Field(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Value::Field(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).Field(key));
}

const Value* Value::Path(std::string_view dotted) const {
  const Value* v = this;
  while (true) {
    size_t dot = dotted.find('.');
    v = v->Field(dotted.substr(0, dot));
    if (v == nullptr || dot == std::string_view::npos) return v;
    dotted.remove_prefix(dot + 1);
  }
}

bool Value::Scalar() const { return kind != Kind::Array && kind != Kind::Object; }

bool Value::Flat() const {
  if (Scalar()) return true;
  if (kind == Kind::Object) return members.empty();
  for (const Value& item : items) {
    if (!item.Scalar()) return false;
  }
  return true;
}

bool Value::Absent() const {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Object) return false;
  for (const Member& m : members) {
    if (!m.value.Absent()) return false;
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  return kind == other.kind && text == other.text && items == other.items && members == other.members;
}

const Value* FieldFold(const Value& object, std::string_view name) {
  if (object.kind != Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const Member& m : object.members) {
    if (m.key == name || EqualFold(m.key, name)) found = &m.value;
  }
  return found;
}

ObjectBuilder& ObjectBuilder::Add(std::string key, Value value) {
  object_.Append(std::move(key), std::move(value));
  return *this;
}

ObjectBuilder& ObjectBuilder::Add(std::string key, std::string_view text) {
  return Add(std::move(key), Value::String(std::string(text)));
}

ObjectBuilder& ObjectBuilder::AddIfNotEmpty(std::string key, std::string_view text) {
  if (text.empty()) return *this;
  return Add(std::move(key), text);
}

Value ObjectBuilder::Build() { return std::move(object_); }

}  // namespace vesk::json

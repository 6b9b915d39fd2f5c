/*
 * Implements the sandbox's JSON tree: building values, looking up and changing members, and
 * writing the tree out again. Parse() copies the reader's result node by node through fromValue(),
 * and DumpTo() walks the tree back into compact text. Booleans, numbers and strings share text_,
 * while arrays use items_ and objects members_, so type_ decides which of them counts.
 */
#include "json.h"

#include <cstdlib>

#include "json/value.h"

namespace vesk::sandbox {

// The literal is not checked here and DumpTo() writes it unchanged, so it must already be a valid
// JSON number.
Json Json::Number(std::string literal) {
  Json j;
  j.type_ = Type::Number;
  j.text_ = std::move(literal);
  return j;
}

Json Json::Array(std::vector<Json> items) {
  Json j;
  j.type_ = Type::Array;
  j.items_ = std::move(items);
  return j;
}

Json Json::Object(std::vector<Member> members) {
  Json j;
  j.type_ = Type::Object;
  j.members_ = std::move(members);
  return j;
}

// The project's own reader decides what is JSON, so the sandbox accepts
// exactly what vesk does; its tree is then copied into the sandbox's.
namespace {
Json fromValue(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: return Json();
    case json::Kind::Bool: return Json(v.text == "true");
    case json::Kind::Number: return Json::Number(v.text.str());
    case json::Kind::String: return Json(v.text);
    case json::Kind::Array: {
      std::vector<Json> items;
      items.reserve(v.items.size());
      for (const auto& item : v.items) items.push_back(fromValue(item));
      return Json::Array(std::move(items));
    }
    case json::Kind::Object: {
      std::vector<Json::Member> members;
      members.reserve(v.members.size());
      for (const auto& m : v.members) members.emplace_back(m.key, fromValue(m.value));
      return Json::Object(std::move(members));
    }
  }
  return Json();
}
}  // namespace

std::optional<Json> Json::Parse(std::string_view text, std::string* err) {
  auto v = json::Parse(text);
  if (!v) {
    if (err != nullptr) *err = v.error().Text();
    return std::nullopt;
  }
  return fromValue(*v);
}

bool Json::IsInteger() const {
  // Looks at the spelling, not the value: 10 passes, 1.0 and 1e3 do not.
  return type_ == Type::Number && text_.find_first_of(".eE") == std::string::npos;
}

int64_t Json::AsInt(int64_t fallback) const {
  if (type_ != Type::Number) return fallback;
  char* end = nullptr;
  // Reads up to the first character that is no digit, so 2.9 gives 2; a literal beyond the 64-bit
  // range gives the nearest limit.
  long long v = std::strtoll(text_.c_str(), &end, 10);
  if (end == text_.c_str()) return fallback;
  return v;
}

const Json* Json::Find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  // Searching from the back lets the last of repeated keys win: {"a":1,"a":2} gives 2. The pointer
  // goes into members_, so adding or erasing a member can invalidate it.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

std::string Json::Str(std::string_view key) const {
  const Json* v = Find(key);
  return v != nullptr && v->IsString() ? v->text_ : std::string();
}

Json& Json::Set(std::string key, Json value) {
  // Any other kind of value is dropped for an empty object. The reference returned below holds
  // only until another member is appended, which can move the vector's storage.
  if (type_ != Type::Object) *this = Object();
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(value);
      return m.second;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

void Json::Erase(std::string_view key) {
  std::erase_if(members_, [&](const Member& m) { return m.first == key; });
}

Json& Json::Push(Json value) {
  if (type_ != Type::Array) *this = Array();
  items_.push_back(std::move(value));
  return items_.back();
}

void AppendQuoted(std::string& out, std::string_view s) { json::AppendQuoted(out, s); }

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

void Json::DumpTo(std::string& out) const {
  switch (type_) {
    case Type::Null: out += "null"; break;
    case Type::Bool:
    // The kept text is already JSON, so a number such as 1.50 comes out as it came in.
    case Type::Number: out += text_; break;
    case Type::String: AppendQuoted(out, text_); break;
    case Type::Array: {
      out.push_back('[');
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out.push_back(',');
        items_[i].DumpTo(out);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('{');
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendQuoted(out, members_[i].first);
        out.push_back(':');
        members_[i].second.DumpTo(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

}  // namespace vesk::sandbox

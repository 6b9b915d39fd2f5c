#include "json.h"

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::sandbox {
namespace {

namespace od = simdjson::ondemand;
constexpr int kMaxDepth = 256;

std::string trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

bool fromValue(od::value v, Json& out, int depth, std::string* err);

bool fail(std::string* err, std::string_view what) {
  if (err != nullptr) *err = std::string(what);
  return false;
}

bool fromObject(od::object obj, Json& out, int depth, std::string* err) {
  out = Json::Object();
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return fail(err, "bad object key");
    Json child;
    od::value v;
    if (field.value().get(v) != simdjson::SUCCESS) return fail(err, "bad object member");
    if (!fromValue(v, child, depth + 1, err)) return false;
    out.Members().emplace_back(std::string(key), std::move(child));
  }
  return true;
}

bool fromArray(od::array arr, Json& out, int depth, std::string* err) {
  out = Json::Array();
  for (auto element : arr) {
    od::value v;
    if (element.get(v) != simdjson::SUCCESS) return fail(err, "bad array element");
    Json child;
    if (!fromValue(v, child, depth + 1, err)) return false;
    out.Items().push_back(std::move(child));
  }
  return true;
}

bool fromValue(od::value v, Json& out, int depth, std::string* err) {
  if (depth > kMaxDepth) return fail(err, "nested too deeply");
  od::json_type t;
  if (v.type().get(t) != simdjson::SUCCESS) return fail(err, "not JSON");
  switch (t) {
    case od::json_type::object: {
      od::object obj;
      if (v.get_object().get(obj) != simdjson::SUCCESS) return fail(err, "bad object");
      return fromObject(obj, out, depth, err);
    }
    case od::json_type::array: {
      od::array arr;
      if (v.get_array().get(arr) != simdjson::SUCCESS) return fail(err, "bad array");
      return fromArray(arr, out, depth, err);
    }
    case od::json_type::string: {
      std::string_view s;
      if (v.get_string().get(s) != simdjson::SUCCESS) return fail(err, "bad string");
      out = Json(s);
      return true;
    }
    case od::json_type::number: {
      // The literal first: reading the number consumes the value.
      std::string literal = trimRight(v.raw_json_token());
      od::number n;
      if (v.get_number().get(n) != simdjson::SUCCESS) return fail(err, "bad number");
      out = Json::Number(std::move(literal));
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      if (v.get_bool().get(b) != simdjson::SUCCESS) return fail(err, "bad literal");
      out = Json(b);
      return true;
    }
    case od::json_type::null: {
      bool isNull = false;
      if (v.is_null().get(isNull) != simdjson::SUCCESS || !isNull) return fail(err, "bad literal");
      out = Json();
      return true;
    }
  }
  return fail(err, "not JSON");
}

}  // namespace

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

std::optional<Json> Json::Parse(std::string_view text, std::string* err) {
  static thread_local od::parser parser;
  static thread_local simdjson::dom::parser validator;
  simdjson::padded_string padded(text);
  // The DOM parser checks the whole text, trailing data included; the
  // on-demand one then gives the numbers' literal text.
  if (auto e = validator.parse(padded).error(); e != simdjson::SUCCESS) {
    fail(err, simdjson::error_message(e));
    return std::nullopt;
  }
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc); e != simdjson::SUCCESS) {
    fail(err, simdjson::error_message(e));
    return std::nullopt;
  }
  Json out;
  od::json_type t;
  if (auto e = doc.type().get(t); e != simdjson::SUCCESS) {
    fail(err, simdjson::error_message(e));
    return std::nullopt;
  }
  bool ok = false;
  switch (t) {
    case od::json_type::object: {
      od::object obj;
      ok = doc.get_object().get(obj) == simdjson::SUCCESS && fromObject(obj, out, 0, err);
      break;
    }
    case od::json_type::array: {
      od::array arr;
      ok = doc.get_array().get(arr) == simdjson::SUCCESS && fromArray(arr, out, 0, err);
      break;
    }
    case od::json_type::string: {
      std::string_view s;
      ok = doc.get_string().get(s) == simdjson::SUCCESS;
      if (ok) out = Json(s);
      break;
    }
    case od::json_type::number: {
      std::string_view raw;
      od::number n;
      ok = doc.raw_json_token().get(raw) == simdjson::SUCCESS && doc.get_number().get(n) == simdjson::SUCCESS;
      if (ok) out = Json::Number(trimRight(raw));
      break;
    }
    case od::json_type::boolean: {
      bool b;
      ok = doc.get_bool().get(b) == simdjson::SUCCESS;
      if (ok) out = Json(b);
      break;
    }
    case od::json_type::null: {
      bool isNull = false;
      ok = doc.is_null().get(isNull) == simdjson::SUCCESS && isNull;
      break;
    }
  }
  if (!ok) {
    if (err != nullptr && err->empty()) *err = "not JSON";
    return std::nullopt;
  }
  return out;
}

bool Json::IsInteger() const {
  return type_ == Type::Number && text_.find_first_of(".eE") == std::string::npos;
}

int64_t Json::AsInt(int64_t fallback) const {
  if (type_ != Type::Number) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(text_.c_str(), &end, 10);
  if (end == text_.c_str()) return fallback;
  return v;
}

const Json* Json::Find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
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

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

void Json::DumpTo(std::string& out) const {
  switch (type_) {
    case Type::Null: out += "null"; break;
    case Type::Bool:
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

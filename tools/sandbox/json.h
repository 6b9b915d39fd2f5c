// A small JSON tree for the sandbox platform: enough to read tool inputs
// and catalogs and to write results. Member order is kept; numbers keep
// their literal text so an input is echoed exactly as it was sent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::sandbox {

class Json {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Json>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : type_(Type::Bool), text_(b ? "true" : "false") {}
  Json(int n) : type_(Type::Number), text_(std::to_string(n)) {}
  Json(int64_t n) : type_(Type::Number), text_(std::to_string(n)) {}
  Json(const char* s) : type_(Type::String), text_(s) {}
  Json(std::string s) : type_(Type::String), text_(std::move(s)) {}
  Json(std::string_view s) : type_(Type::String), text_(s) {}

  static Json Number(std::string literal);
  static Json Array(std::vector<Json> items = {});
  static Json Object(std::vector<Member> members = {});
  // Parses a whole document; nullopt (with a message in err) when it is not JSON.
  static std::optional<Json> Parse(std::string_view text, std::string* err = nullptr);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsString() const { return type_ == Type::String; }
  bool IsObject() const { return type_ == Type::Object; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsNumber() const { return type_ == Type::Number; }
  bool IsBool() const { return type_ == Type::Bool; }
  // A number literal without fraction or exponent.
  bool IsInteger() const;
  // The string's text, a number's literal, "true"/"false"; empty otherwise.
  const std::string& Text() const { return text_; }
  bool AsBool() const { return type_ == Type::Bool && text_ == "true"; }
  int64_t AsInt(int64_t fallback = 0) const;

  const std::vector<Json>& Items() const { return items_; }
  std::vector<Json>& Items() { return items_; }
  const std::vector<Member>& Members() const { return members_; }
  std::vector<Member>& Members() { return members_; }

  // The last member of that name, or nullptr.
  const Json* Find(std::string_view key) const;
  // The text of a string member; empty when absent or not a string.
  std::string Str(std::string_view key) const;
  // Sets (replacing) or appends a member; the value becomes an object if needed.
  Json& Set(std::string key, Json value);
  void Erase(std::string_view key);
  Json& Push(Json value);

  std::string Dump() const;
  void DumpTo(std::string& out) const;

 private:
  Type type_ = Type::Null;
  std::string text_;
  std::vector<Json> items_;
  std::vector<Member> members_;
};

// A JSON string literal with quotes, escaped as vesk's own encoder does.
std::string Quoted(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace vesk::sandbox

// The ordered JSON value that every output form and record decoder works on:
// objects keep their members in the order the platform sent them (duplicate
// names included), numbers keep their literal text. Beside it: the parser,
// the JSON form (a validating re-indenter of raw bodies), and the writers
// whose string escaping matches the program's JSON encoder.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// The kind as a decoder names it in messages: "null", "bool", "number",
// "string", "array", "object".
std::string_view KindName(Kind k);

// Nesting deeper than this is refused by Parse and the JSON form, so that a
// hostile body cannot exhaust the stack or the output buffer.
constexpr int kMaxDepth = 1000;

struct Member;

struct Value {
  Kind kind = Kind::Null;
  // Bool: "true"/"false"; Number: the literal exactly as in the input;
  // String: the decoded text; empty otherwise.
  std::string text;
  std::vector<Value> items;      // Array: the elements in order
  std::vector<Member> members;   // Object: the members in input order

  // Builders for code that makes values (inputs, records).
  static Value Null();
  static Value Bool(bool b);
  static Value Number(std::string literal);  // written unchanged by the encoders
  static Value String(std::string s);
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<Member> members = {});
  // Already-encoded JSON to embed when encoding (a catalog body in its cache
  // record, say). It is checked and compacted; the value is held as a Number
  // whose text is that JSON, which every encoder writes unchanged.
  static Result<Value> RawJSON(std::string_view json);

  Value& Append(Value item);                    // to an array
  Value& Append(std::string key, Value value);  // to an object
  // Mapping-style update of an object (the tool input): Set replaces the
  // first member named key and drops later ones of that name, or appends;
  // Remove drops every member named key and says whether there was one.
  void Set(std::string_view key, Value value);
  bool Remove(std::string_view key);

  // One-line text: "-" for null and objects, "none" for an empty array,
  // the items' texts joined with ", " (nested arrays flattened), else text.
  std::string Inline() const;
  // The first member with exactly this name; nullptr for non-objects.
  const Value* Field(std::string_view key) const;
  Value* Field(std::string_view key);
  // Field applied for each "."-separated part; nullptr when any is missing.
  const Value* Path(std::string_view dotted) const;
  bool Scalar() const;  // not an array or object
  bool Flat() const;    // fits on one line
  bool Absent() const;  // null, or an object none of whose members is present

  bool IsNull() const { return kind == Kind::Null; }
  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }

  bool operator==(const Value& other) const;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// Exactly one JSON value, white space around it allowed; anything else
// after it fails with "unexpected data after the JSON value". Errors read
// like a Go decoder's ("unexpected end of JSON input", "invalid character
// 'x' looking for beginning of value", ...). Invalid UTF-8 is refused.
// A parsed list result takes about six times its body's size in memory.
Result<Value> Parse(std::string_view body);
// The first JSON value of body; what follows it is not looked at (the way a
// stream decoder reads one value).
Result<Value> ParseFirst(std::string_view body);

// The JSON form: the body trimmed and re-indented with two spaces per level,
// names, strings and numbers copied unchanged, one trailing newline, written
// in one write. On invalid JSON nothing is written and the error returned.
Status WriteJSONForm(std::ostream& out, std::string_view body);
// The same text as a string.
Result<std::string> JSONForm(std::string_view body);

// JSON string escaping of the program's encoder: quotes, backslashes and
// control characters escaped, "<", ">", "&", U+2028 and U+2029 as \u
// escapes, each invalid UTF-8 byte as \ufffd. Appends the quoted text.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// Compact JSON, members in their order.
std::string Encode(const Value& v);
// Compact JSON with every object's members in ascending byte order of their
// names, as a mapping is encoded; of duplicate names the last one counts.
std::string EncodeSorted(const Value& v);
// Indented JSON for local files (members in order, "[]"/"{}" for empty
// containers), no trailing newline.
std::string EncodeIndented(const Value& v, std::string_view indent = "  ");

// Record decoding: the member a record field named `name` takes, matched
// exactly or else ignoring case (Unicode simple folding). As with a Go
// decoder, when several members match, the last one counts. nullptr when
// none does or object is not an object.
const Value* FieldFold(const Value& object, std::string_view name);

// Builds a record's object in field order.
class ObjectBuilder {
 public:
  ObjectBuilder& Add(std::string key, Value value);
  ObjectBuilder& Add(std::string key, std::string_view text);  // a string member
  // A string member that is left out when empty.
  ObjectBuilder& AddIfNotEmpty(std::string key, std::string_view text);
  Value Build();  // moves the object out

 private:
  Value object_ = Value::Object();
};

}  // namespace vesk::json

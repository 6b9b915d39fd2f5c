/*
 * Exercises flag planning, kind detection, text conversion and merging as flags.h declares them.
 * Schemas are written as JSON text and parsed by a small helper; planned fields borrow from the
 * parsed schema, so each test that plans fields keeps that schema in a local for as long as it
 * uses them. Kinds and values run over tables, where one row is one rule. Results are compared as
 * encoded JSON, so the order of members and the spelling of numbers count as well.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace vesk::cli {
namespace {

// Unwraps the parse result without a check, so the text must be valid JSON.
json::Value schema(std::string_view text) { return json::Parse(text).value(); }

// The pointer leads into fs and holds only while that vector is alive and unchanged. Callers
// dereference it at once, so a property that was not planned would crash the test instead of
// failing an expectation.
const field* find(const std::vector<field>& fs, std::string_view property) {
  for (const auto& f : fs) {
    if (f.property == property) return &f;
  }
  return nullptr;
}

TEST(PlanFields, NamesCollisionsAndClearFlags) {
  json::Value s = schema(R"({"type":"object","required":["port"],"properties":{
    "service_id":{"type":"string"}, "service":{"type":"string"},
    "json":{"type":"string"}, "arg_json":{"type":"string"},
    "org":{"type":"string"}, "app_id":{"type":"string"},
    "mode":{"type":["string","null"],"enum":["a","b",null]},
    "port":{"type":"integer","description":"The port.","default":8080}}})");
  // Stands for the flags that a command already has before its properties are planned.
  std::vector<std::string> taken = {"input"};
  auto fields = planFields(s, taken);
  std::vector<std::string> flags;
  for (const auto& f : fields) flags.push_back(f.property + "=" + f.flag);
  // org and app_id are context properties and get no field. Byte order decides who wins a name:
  // arg_json comes before json and takes arg-json, which is also the name that the reserved json
  // would get, so json is left out. service likewise comes first, and service_id falls back to its
  // full name, service-id.
  EXPECT_EQ(flags, (std::vector<std::string>{"arg_json=arg-json", "mode=mode", "port=port", "service=service",
                                             "service_id=service-id"}));
  const field* mode = find(fields, "mode");
  // The null in the type list and in the enum does not count as a second type: the property stays
  // a string, and being nullable earns it a clear- flag.
  EXPECT_EQ(mode->kind, kind::kindString);
  EXPECT_TRUE(mode->enumTyped);
  EXPECT_EQ(mode->clearFlag, "clear-mode");
  EXPECT_EQ(find(fields, "port")->usage, "The port. (required; default 8080)");
}

TEST(KindOf, Cases) {
  struct Case { std::string_view schema; kind want; std::string type; };
  // An integer beside a string is kindIntOrChoice only when the string side lists its choices; a
  // bare integer-or-string falls back to JSON. The same fallback takes arrays of objects and maps
  // whose values may be anything.
  for (const Case& c : {
           Case{R"({"anyOf":[{"type":"integer"},{"type":"string","enum":["auto"]}]})", kind::kindIntOrChoice, "int|auto"},
           Case{R"({"type":["integer","string"]})", kind::kindJSON, "json"},
           Case{R"({"type":"array","items":{"type":"string"}})", kind::kindStrings, "strings"},
           Case{R"({"type":"array","items":{"type":"integer"}})", kind::kindInts, "ints"},
           Case{R"({"type":"array","items":{"type":"object"}})", kind::kindJSON, "json"},
           Case{R"({"type":"object","additionalProperties":{"type":["string","null"]}})", kind::kindStringMap, "KEY=VALUE"},
           Case{R"({"type":"object","additionalProperties":true})", kind::kindJSON, "json"},
           Case{R"({"type":"boolean"})", kind::kindBool, "bool"},
       }) {
    KindOf k = kindOf(schema(c.schema));
    EXPECT_EQ(k.kind, c.want) << c.schema;
    EXPECT_EQ(fieldValue(k.kind, k.choices).Type(), c.type) << c.schema;
  }
}

TEST(FieldValue, ChecksAndConverts) {
  struct Case { kind k; std::vector<std::string> choices; std::vector<std::string> texts; std::string want; std::string err; };
  // Without choices a kindStrings text is one item, comma included; with choices it is split at
  // commas and trimmed, so "a, b" and then "a" give three items. Repeating a key or a
  // single-valued flag keeps the last text. Numbers keep their spelling, as 1.50 shows, and the
  // integer of 20 digits is refused because it is above the signed 64-bit maximum,
  // 9223372036854775807.
  for (const Case& c : {
           Case{kind::kindStrings, {}, {"a, b"}, R"(["a, b"])", ""},
           Case{kind::kindStrings, {"a", "b"}, {"a, b", "a"}, R"(["a","b","a"])", ""},
           Case{kind::kindStrings, {"a", "b"}, {"a,c"}, "", "must be one of a, b"},
           Case{kind::kindStringMap, {}, {"A=1", "A=2", "B="}, R"({"A":"2","B":""})", ""},
           Case{kind::kindStringMap, {}, {"=1"}, "", R"("=1" must look like KEY=VALUE)"},
           Case{kind::kindIntOrChoice, {"auto"}, {"2"}, "2", ""},
           Case{kind::kindIntOrChoice, {"auto"}, {"auto"}, R"("auto")", ""},
           Case{kind::kindIntOrChoice, {"auto"}, {"many"}, "", R"("many" is not a whole number or one of auto)"},
           Case{kind::kindInt, {}, {"12345678901234567890"}, "", R"("12345678901234567890" is not a whole number)"},
           Case{kind::kindInt, {}, {"1", "-7"}, "-7", ""},
           Case{kind::kindNumber, {}, {"1.50"}, "1.50", ""},
           Case{kind::kindNumber, {}, {"NaN"}, "", R"("NaN" is not a number)"},
           Case{kind::kindNumbers, {}, {"1, 2.5"}, "[1,2.5]", ""},
           Case{kind::kindBool, {}, {"false"}, "false", ""},
           Case{kind::kindBool, {}, {"yes"}, "", R"("yes" is not true or false)"},
           Case{kind::kindJSON, {}, {R"({"a":[1]})"}, R"({"a":[1]})", ""},
           Case{kind::kindJSON, {}, {"{"}, "", R"("{" is not valid JSON)"},
       }) {
    fieldValue v(c.k, c.choices);
    std::string err;
    for (const auto& t : c.texts) {
      Status st = v.Set(t);
      // A later success does not clear an earlier error, so a row fails if any of its texts was
      // refused.
      if (!st) err = st.error().Text();
    }
    SCOPED_TRACE(c.texts.front());
    EXPECT_EQ(err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(json::Encode(v.value()), c.want);
    }
  }
}

TEST(CollectInput, FlagsWinAndClearConflicts) {
  json::Value s = schema(R"({"properties":{"name":{"type":"string"},"note":{"type":["string","null"]}}})");
  std::vector<std::string> taken = {"input"};
  auto fields = planFields(s, taken);
  json::Value input = schema(R"({"name":"old","note":"keep","other":1})");
  ASSERT_TRUE(find(fields, "name")->value->Set("new").has_value());
  *find(fields, "note")->clear = true;
  auto out = collectInput(fields, input);
  ASSERT_TRUE(out.has_value());
  // The cleared note is sent as null although the input held a text for it, and other, which the
  // schema does not declare, passes through untouched.
  EXPECT_EQ(json::Encode(*out), R"({"name":"new","note":null,"other":1})");
  // clear is still true from the first half, so giving a value now makes the conflict.
  ASSERT_TRUE(find(fields, "note")->value->Set("x").has_value());
  auto both = collectInput(fields, input);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().Text(), "use either --note or --clear-note");
  EXPECT_NE(both.error().As<usageError>(), nullptr);
}

}  // namespace
}  // namespace vesk::cli

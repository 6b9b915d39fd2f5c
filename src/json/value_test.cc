#include "json/value.h"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

Value parse(std::string_view s) {
  auto v = Parse(s);
  EXPECT_TRUE(v.has_value()) << s << ": " << v.error().Text();
  return v.has_value() ? std::move(*v) : Value();
}

TEST(Inline, Cases) {
  struct Case { std::string_view json, want; };
  for (const Case& c : {Case{R"([1, [2, 3], {}])", "1, 2, 3, -"},
                        Case{"[]", "none"},
                        Case{"null", "-"},
                        Case{R"({"a": 1})", "-"},
                        Case{"true", "true"},
                        Case{"1.50", "1.50"},
                        Case{R"("x y")", "x y"},
                        Case{R"([null, "a", []])", "-, a, none"}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse(c.json).Inline(), c.want);
  }
}

TEST(Path, FollowsMembersOnly) {
  Value v = parse(R"({"a": {"b": 7}, "": {"c": 1}, "list": [{"b": 1}]})");
  ASSERT_NE(v.Path("a.b"), nullptr);
  EXPECT_EQ(v.Path("a.b")->text, "7");
  EXPECT_EQ(v.Path("a.c"), nullptr);
  EXPECT_EQ(v.Path("list.b"), nullptr);
  EXPECT_EQ(v.Path("a.b.c"), nullptr);
  ASSERT_NE(v.Path(""), nullptr);  // an empty path is one empty name
  EXPECT_EQ(v.Path("")->Field("c")->text, "1");
  EXPECT_EQ(parse("[1]").Path("0"), nullptr);
}

TEST(Field, FirstOfDuplicates) {
  Value v = parse(R"({"a": 1, "a": 2})");
  EXPECT_EQ(v.Field("a")->text, "1");
  EXPECT_EQ(v.Field("A"), nullptr);
  EXPECT_EQ(parse("[]").Field("a"), nullptr);
}

TEST(Predicates, ScalarFlatAbsent) {
  struct Case { std::string_view json; bool scalar, flat, absent; };
  for (const Case& c : {Case{"null", true, true, true},
                        Case{"0", true, true, false},
                        Case{R"("")", true, true, false},
                        Case{"{}", false, true, true},
                        Case{R"({"a": null, "b": {"c": null}})", false, false, true},
                        Case{R"({"a": null, "b": []})", false, false, false},
                        Case{R"({"a": ""})", false, false, false},
                        Case{"[]", false, true, false},
                        Case{"[1, null, \"x\"]", false, true, false},
                        Case{"[1, []]", false, false, false},
                        Case{"[{}]", false, false, false}}) {
    SCOPED_TRACE(c.json);
    Value v = parse(c.json);
    EXPECT_EQ(v.Scalar(), c.scalar);
    EXPECT_EQ(v.Flat(), c.flat);
    EXPECT_EQ(v.Absent(), c.absent);
  }
}

TEST(Mapping, SetReplacesFirstAndDropsDuplicates) {
  Value v = parse(R"({"a": 1, "b": 2, "a": 3})");
  v.Set("a", Value::String("x"));
  EXPECT_EQ(Encode(v), R"({"a":"x","b":2})");
  v.Set("c", Value::Null());
  EXPECT_EQ(Encode(v), R"({"a":"x","b":2,"c":null})");
  EXPECT_TRUE(v.Remove("a"));
  EXPECT_FALSE(v.Remove("a"));
  EXPECT_EQ(Encode(v), R"({"b":2,"c":null})");
}

TEST(FieldFold, ExactElseIgnoringCaseLastWins) {
  Value v = parse(R"({"Name": "a", "ETAG": "t", "other": 1, "name": "b"})");
  EXPECT_EQ(FieldFold(v, "name")->text, "b");
  EXPECT_EQ(FieldFold(v, "etag")->text, "t");
  EXPECT_EQ(FieldFold(v, "missing"), nullptr);
  EXPECT_EQ(FieldFold(parse(R"({"ÉTÉ": 1})"), "été")->text, "1");
  EXPECT_EQ(FieldFold(parse("[1]"), "a"), nullptr);
}

TEST(ObjectBuilder, FieldOrderAndLeftOutWhenEmpty) {
  Value v = ObjectBuilder()
                .Add("client_id", "c")
                .AddIfNotEmpty("scope", "")
                .Add("expires_at", Value::String("2024"))
                .AddIfNotEmpty("email", "a@b")
                .Build();
  EXPECT_EQ(Encode(v), R"({"client_id":"c","expires_at":"2024","email":"a@b"})");
}

}  // namespace
}  // namespace vesk::json

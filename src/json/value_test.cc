/*
 * Checks JSON values mostly by parsing short texts with one helper and comparing lookups,
 * predicates and encoded output. The last tests change parsed trees and take parts out of them,
 * with scopes placed so that the root is destroyed at a chosen point. Wrong ownership there may
 * show only under a sanitizer, since the expectations read text and not allocations.
 */
#include "json/value.h"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

// A failed parse is recorded without stopping the test, which goes on with a null value. For an
// array or object the move hands over the root's arena instead of copying the tree.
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
  // ASSERT stops the test here, because the next line dereferences the result.
  ASSERT_NE(v.Path("a.b"), nullptr);
  EXPECT_EQ(v.Path("a.b")->text, "7");
  EXPECT_EQ(v.Path("a.c"), nullptr);
  // Field gives nullptr for an array, so its elements are not searched; a.b.c below ends the same
  // way at the number 7.
  EXPECT_EQ(v.Path("list.b"), nullptr);
  EXPECT_EQ(v.Path("a.b.c"), nullptr);
  ASSERT_NE(v.Path(""), nullptr);  // an empty path is one empty name
  EXPECT_EQ(v.Path("")->Field("c")->text, "1");
  EXPECT_EQ(parse("[1]").Path("0"), nullptr);
}

TEST(Field, FirstOfDuplicates) {
  Value v = parse(R"({"a": 1, "a": 2})");
  EXPECT_EQ(v.Field("a")->text, "1");
  // Field compares names byte for byte, unlike FieldFold.
  EXPECT_EQ(v.Field("A"), nullptr);
  EXPECT_EQ(parse("[]").Field("a"), nullptr);
}

TEST(Predicates, ScalarFlatAbsent) {
  struct Case { std::string_view json; bool scalar, flat, absent; };
  // An empty object counts as absent but an empty array as present, so b alone decides the two
  // cases where a is null.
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
  // No member has this name yet, so Set appends it at the end.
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
  // This match needs case folding beyond ASCII. The temporary tree lives until the comparison is
  // done, so the returned pointer is still valid when text is read.
  EXPECT_EQ(FieldFold(parse(R"({"ÉTÉ": 1})"), "été")->text, "1");
  EXPECT_EQ(FieldFold(parse("[1]"), "a"), nullptr);
}

TEST(ObjectBuilder, FieldOrderAndLeftOutWhenEmpty) {
  // The literals pick the string overload of Add, since a Value cannot be made from a char
  // pointer.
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

namespace vesk::json {
namespace {

// A parsed tree lives in an arena its root owns: whatever is copied or
// moved out of it, and whatever is changed in it, must stay valid and be
// freed once (the sanitizer build checks both).
TEST(ParsedTree, PartsOutliveTheRootAndChangesAreKept) {
  const std::string doc =
      R"({"id":"a-rather-long-identifier-0001","rows":[{"name":"shop","tags":["x","y"]},{"name":"api"}],"n":12})";
  // Declared outside the block so that they are read after root and its arena are gone.
  Value copied, moved, row;
  {
    Value root = parse(doc);
    copied = *root.Field("rows");
    moved = std::move(*root.Field("id"));
    row = std::move(root.Field("rows")->items[0]);
    EXPECT_EQ(root.Field("id")->text, "a-rather-long-identifier-0001");  // a move out of a tree copies
  }
  EXPECT_EQ(Encode(copied), R"([{"name":"shop","tags":["x","y"]},{"name":"api"}])");
  EXPECT_EQ(moved.text, "a-rather-long-identifier-0001");
  EXPECT_EQ(Encode(row), R"({"name":"shop","tags":["x","y"]})");

  Value root = parse(doc);
  Value& first = root.Field("rows")->items[0];
  first.Field("name")->text = "a name given after parsing, longer than before";
  // A list in an arena reports no capacity, so this push gives it storage of its own with room for
  // four and carries x and y over.
  first.Field("tags")->items.push_back(Value::String("z"));
  root.Field("rows")->items.erase(root.Field("rows")->items.begin() + 1);
  root.Set("n", Value::Number("13"));
  // id is the first member, so rows and n each move down one slot. The rows list still lies in the
  // arena, so that move copies it, and the changes made above must come along.
  root.Remove("id");
  Value kept = std::move(root);  // the root's own move keeps the arena
  EXPECT_EQ(Encode(kept),
            R"({"rows":[{"name":"a name given after parsing, longer than before","tags":["x","y","z"]}],"n":13})");
  // The emptied root no longer refers to the arena, so only kept frees it.
  EXPECT_TRUE(root.members.empty());
  EXPECT_EQ(Encode(parse("[]")), "[]");
  // A string root has no list that could hold an arena, so its text must stay valid without one.
  EXPECT_EQ(parse(R"("a root string that is not short")").text, "a root string that is not short");
}

// Assignments into nodes that held nothing of their own (a null, a bool, an
// empty container) must be freed with the tree; LeakSanitizer checks it.
TEST(ParsedTree, AssignmentsIntoEmptyNodesAreFreed) {
  const std::string longText = "a value long enough to need storage of its own";
  {
    // Str and Vec count a change only when they are in arena mode, so some part of even an empty
    // node must carry that mode. Otherwise the root could skip its nodes when freed, and the new
    // bytes would leak.
    Value root = parse(R"({"org":null,"flag":true})");
    root.Set("org", Value::String(longText));
    root.Set("flag", Value::String(longText));
    EXPECT_EQ(root.Field("org")->text, longText);
  }
  {
    Value root = parse(R"({"list":[],"map":{},"rows":[null,false]})");
    root.Field("list")->Append(Value::String(longText));
    root.Field("map")->Append("k", Value::String(longText));
    root.Field("rows")->items[0] = Value::String(longText);
    // The node stays a bool, as Append does not set kind, so here only the freeing of the item is
    // tested.
    root.Field("rows")->items[1].Append(Value::String(longText));
    EXPECT_EQ(Encode(*root.Field("list")), "[\"" + longText + "\"]");
    EXPECT_EQ(root.Field("map")->members[0].key, "k");
  }
  {
    Value root = parse(R"([{"": ""}, 1, true])");
    // These changes are made directly on texts below the root's own list, without Set or Append,
    // and must be noticed all the same.
    root.items[0].members[0].key = longText;
    root.items[0].members[0].value.text = longText;
    root.items[2].text = longText;
    EXPECT_EQ(root.items[0].members[0].key, longText);
  }
}

}  // namespace
}  // namespace vesk::json

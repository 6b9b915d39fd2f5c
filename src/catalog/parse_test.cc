/*
 * Exercises the reading of catalog documents, from the fields of a good one to the exact error
 * text of a bad one. Documents go through Parse, and the failing ones also through
 * internal::SaveFetched, which must give the same error and leave its directory empty. Schemas get
 * the closest look: their text is kept as written, their value is built on first use, and both
 * must outlive the catalog they came from. The first two tests share one sample document; the
 * others carry small ones of their own.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/cache_internal.h"
#include "catalog/decode.h"
#include "store/test_util.h"

namespace vesk::catalog {
namespace {

// Beside the plain fields this holds the forms a reader could trip on: a null group, member names
// in another case, a null list, members the decoder has no name for, an enum of mixed types, and
// numbers whose spelling a conversion to double would lose.
constexpr std::string_view kDoc = R"({
  "version": "2026-11-03",
  "groups": {"apps": {"summary": "Apps of the organization", "aliases": ["app"]}, "static-sites": null},
  "resolvers": {"app_id": {"tool": "list_apps", "input": {"org": "$org"}, "items": "items"}},
  "tools": [
    {"name": "list_apps", "title": "List apps", "description": "List the apps. All of them.",
     "inputSchema": {"type": "object", "properties": {
         "org": {"type": "string", "description": "The org"},
         "limit": {"type": ["integer", "null"], "default": 1.50, "minimum": 1e3},
         "size": {"type": "string", "enum": ["small", "large", 3]}},
       "required": ["org"], "additionalProperties": false},
     "annotations": {"readOnlyHint": true, "idempotentHint": true},
     "scopes": ["apps:read"],
     "cli": {"group": "apps", "verb": "list", "list": {"items": "items", "columns": ["id", "name"]}},
     "path": "/api/v1/apps", "unknown": {"nested": [1, {"x": null}]}},
    {"NAME": "delete_app", "Annotations": {"DestructiveHint": true}, "cli": {"group": "apps", "verb": "delete",
     "arg": "app_id", "list": null}},
    {"name": "set_variables", "cli": {"group": "variables", "verb": "set", "pairs": "values"}}
  ]
})";

// Builds the unclosed runs of nested schemas below; zero or fewer times gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Parse, ReadsTheDocument) {
  auto c = Parse(kDoc);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Version, "2026-11-03");
  EXPECT_TRUE(c->HasGroups);
  ASSERT_EQ(c->Groups.count("apps"), 1u);
  EXPECT_EQ(c->Groups["apps"].Summary, "Apps of the organization");
  EXPECT_EQ(c->Groups["apps"].Aliases, std::vector<std::string>{"app"});
  // The decoder makes the map entry before it reads the value, so a null group is still present,
  // with empty fields.
  EXPECT_EQ(c->Groups.count("static-sites"), 1u);
  ASSERT_EQ(c->Resolvers.count("app_id"), 1u);
  EXPECT_EQ(c->Resolvers["app_id"].Tool, "list_apps");
  EXPECT_EQ(c->Resolvers["app_id"].Input.at("org"), "$org");
  EXPECT_EQ(c->Resolvers["app_id"].Items, "items");

  ASSERT_EQ(c->Tools.size(), 3u);
  const Tool& list = c->Tools[0];
  EXPECT_EQ(list.Name, "list_apps");
  EXPECT_EQ(list.Title, "List apps");
  EXPECT_EQ(list.Description, "List the apps. All of them.");
  EXPECT_TRUE(list.Annotations.ReadOnlyHint);
  EXPECT_TRUE(list.Annotations.IdempotentHint);
  EXPECT_FALSE(list.Annotations.DestructiveHint);
  // Scopes are views into storage the tool shares, while the list's columns further down are
  // strings of their own, hence the two vector types.
  EXPECT_EQ(list.Scopes, std::vector<std::string_view>{"apps:read"});
  EXPECT_EQ(list.CLI.Group, "apps");
  EXPECT_EQ(list.CLI.Verb, "list");
  ASSERT_TRUE(list.CLI.List.has_value());
  EXPECT_EQ(list.CLI.List->Columns, (std::vector<std::string>{"id", "name"}));

  // Member names match ignoring case when nothing matches exactly.
  const Tool& del = c->Tools[1];
  EXPECT_EQ(del.Name, "delete_app");
  EXPECT_TRUE(del.Annotations.DestructiveHint);
  EXPECT_EQ(del.CLI.Arg, "app_id");
  // A null list resets the optional. An empty object would leave it set, so the two are not
  // interchangeable.
  EXPECT_FALSE(del.CLI.List.has_value());
  EXPECT_EQ(c->Tools[2].CLI.Pairs, "values");

  // The lookup gives the address of the element inside Tools, not a copy. Unlike member names,
  // tool names must match in case, as the next line shows.
  EXPECT_EQ(c->Tool("delete_app"), &c->Tools[1]);
  EXPECT_EQ(c->Tool("Delete_app"), nullptr);
}

TEST(Parse, SchemaIsBuiltOnFirstUseWithItsNumbersAsWritten) {
  auto c = Parse(kDoc);
  ASSERT_TRUE(c.has_value());
  const json::Value& schema = c->Tools[0].InputSchema();
  const json::Value* limit = schema.Path("properties.limit");
  ASSERT_NE(limit, nullptr);
  // A number keeps its source text: through a double, 1.50 would come back as 1.5 and 1e3 as 1000.
  EXPECT_EQ(limit->Field("default")->text, "1.50");
  EXPECT_EQ(limit->Field("minimum")->text, "1e3");
  EXPECT_EQ(schema.Field("required")->items.size(), 1u);
  EXPECT_EQ(&c->Tools[0].InputSchema(), &schema);  // built once
  // The first 17 characters include the space after the colon, which the encoder would not write,
  // so this is the document's own text and not the value encoded again.
  EXPECT_EQ(c->Tools[0].InputSchemaJSON().substr(0, 17), R"({"type": "object")");
  // A tool without a schema has an empty object; copies share the value.
  EXPECT_TRUE(c->Tools[1].InputSchema().IsObject());
  EXPECT_TRUE(c->Tools[1].InputSchema().members.empty());
  Tool copy = c->Tools[0];
  // Comparing addresses shows that the copy shares the schema slot; an equal but separately built
  // value would fail here.
  EXPECT_EQ(&copy.InputSchema(), &schema);

  // The schema's members as written, for the flags to read.
  EXPECT_EQ(schema.Field("type")->text, "object");
  EXPECT_EQ(json::Encode(*limit->Field("type")), R"(["integer","null"])");
  EXPECT_EQ(schema.Path("properties.size")->Field("enum")->items.size(), 3u);
  EXPECT_EQ(json::Encode(*schema.Field("additionalProperties")), "false");
  EXPECT_EQ(schema.Field("required")->items[0].text, "org");
}

TEST(Parse, Failures) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // A type fault names the full path, put together from the inside out as each level adds its key
  // or index. A type that is not a string is read as a list, so 5 is reported against []string at
  // inputSchema.type; inside the list ["string", 1] the second element fails against string, at
  // type[1].
  const Case cases[] = {
      {"not JSON", "<html>502</html>",
       "the tool list is not valid: invalid character '<' looking for beginning of value"},
      {"empty", "", "the tool list is not valid: unexpected end of JSON input"},
      {"truncated", R"({"tools": [{"name": "a")", "the tool list is not valid: unexpected end of JSON input"},
      {"data after the document", R"({"tools": []} {})",
       "the tool list is not valid: unexpected data after the JSON value"},
      {"a number as type", R"({"tools": [{"name": "a", "inputSchema": {"type": 5}}]})",
       "the tool list is not valid: json: cannot unmarshal number into field tools[0].inputSchema.type of type "
       "[]string"},
      {"a number in a nested type",
       R"({"tools": [{}, {"inputSchema": {"properties": {"n": {"items": {"type": ["string", 1]}}}}}]})",
       "the tool list is not valid: json: cannot unmarshal number into field "
       "tools[1].inputSchema.properties.n.items.type[1] of type string"},
      {"a list of tools that is an object", R"({"tools": {}})",
       "the tool list is not valid: json: cannot unmarshal object into field tools of type []catalog.Tool"},
      // Not kept, but checked all the same.
      {"a path that is a number", R"({"tools": [{"path": 1}]})",
       "the tool list is not valid: json: cannot unmarshal number into field tools[0].path of type string"},
      {"a hint that is a string", R"({"tools": [{"annotations": {"readOnlyHint": "yes"}}]})",
       "the tool list is not valid: json: cannot unmarshal string into field tools[0].annotations.readOnlyHint "
       "of type bool"},
      {"a document that is a list", "[]",
       "the tool list is not valid: json: cannot unmarshal array into value of type catalog.Catalog"},
      {"a broken literal in an unknown member", R"({"x": tru})",
       "the tool list is not valid: invalid character '}' in literal true (expecting 'e')"},
      // The whole text counts as checked first: a syntax fault after a type
      // fault is the one reported.
      {"a syntax fault after a type fault", R"({"tools": {"a": [1, 2,]}})",
       "the tool list is not valid: invalid character ']' looking for beginning of value"},
      {"a syntax fault inside a schema", R"({"tools": [{"inputSchema": {"properties": {"a": {"enum": [1 2]}}}}]})",
       "the tool list is not valid: invalid character '2' after array element"},
      {"invalid UTF-8 in a text not kept", "{\"tools\": [{\"inputSchema\": {\"description\": \"\xff\"}}]}",
       "the tool list is not valid: invalid UTF-8 in string literal"},
      {"nesting without end", R"({"tools": [{"x": )" + std::string(100000, '['),
       "the tool list is not valid: exceeded max depth of 1000 nested arrays and objects"},
      {"schemas nested without end", R"({"tools": [{"inputSchema": )" + repeat(R"({"items": )", 5000),
       "the tool list is not valid: exceeded max depth of 1000 nested arrays and objects"},
  };
  // One directory serves every case. That works because a failing case must leave it empty, and
  // the one document that does get saved comes after the loop.
  store::testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    // A fetched document is decoded inside its cache record instead, with
    // the same outcome, and nothing is saved.
    auto fetched = internal::SaveFetched(tmp.path(), "https://api.example.eu", {}, "", c.body);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().Text(), c.want);
    EXPECT_TRUE(store::testing::Entries(tmp.path()).empty());
  }
  // Nested as deep as allowed is a catalog either way.
  const std::string deep = R"({"x": )" + std::string(999, '[') + std::string(999, ']') + "}";
  ASSERT_TRUE(Parse(deep).has_value());
  // The outer object and 999 arrays make 1000 levels, just the limit. Inside a cache record the
  // same body sits one level deeper, and would reach 1001 if the decoder did not count the body's
  // nesting from zero.
  EXPECT_TRUE(internal::SaveFetched(tmp.path(), "https://api.example.eu", {}, "", deep).has_value());
}

TEST(Parse, SchemaTextFollowsTheDecodersMatching) {
  // A null tool keeps its place; the name matches ignoring case; of two
  // members of one name the last counts.
  auto c = Parse(R"({"tools": [null, {"INPUTSCHEMA": {"a": 1}, "inputSchema": {"b": 2}}, {"inputSchema": null}]})");
  // Each list element gets its tool before its value is read, so the null yields a default tool
  // and the indexes of those after it do not shift.
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_EQ(c->Tools.size(), 3u);
  // The later schema replaces the earlier one whole; the members a and b are not merged.
  EXPECT_EQ(c->Tools[1].InputSchemaJSON(), R"({"b": 2})");
  EXPECT_EQ(c->Tools[1].InputSchema().Field("b")->text, "2");
  // A null schema does have a text, unlike an absent one, so just the lack of members is checked
  // here.
  EXPECT_TRUE(c->Tools[2].InputSchema().members.empty());

  // This tool comes from no document, so its schema text can only be the encoding of the value
  // set, without spaces.
  Tool byHand;
  json::Value schema = json::Value::Object();
  schema.Append("type", json::Value::String("object"));
  byHand.SetInputSchema(schema);
  EXPECT_EQ(byHand.InputSchemaJSON(), R"({"type":"object"})");
  EXPECT_EQ(byHand.InputSchema(), schema);
}

TEST(Parse, SchemaTextIsTheExactSlice) {
  // Escapes, white space and nesting inside the schema, and a tool name
  // that needs decoding.
  const std::string schema =
      R"({ "type" : "object", "description": "say \"hi\"\n\u00e9\/",
    "properties": {"type": {"type": "string", "default": {"type": 5}},
                   "a\u0062": {"anyOf": [{"type": ["null"]}, {"items": {"enum": [[], {}, "}"]}}]}},
    "required": [] })";
  // The raw literals leave the escapes to the JSON reader: the member name decodes to name and its
  // value to list_apps. The schema comes first, so its slice must end at its own closing brace,
  // despite the "}" string within it.
  const std::string doc =
      R"({"tools": [{"inputSchema": )" + schema + R"(, "n\u0061me": "list\u005fapps"}, {"name": "x"}]})";
  // Declared outside the block so that it outlives the catalog. Its name had an escape, so it
  // points at a decoded string in the catalog's storage and not into doc; it stays valid through
  // the tool's share of that storage.
  Tool kept;
  {
    auto c = Parse(doc);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->Tools[0].InputSchemaJSON(), schema);
    EXPECT_EQ(c->Tools[0].InputSchema(), json::Parse(schema).value());
    EXPECT_EQ(c->Tools[0].InputSchema().Field("description")->text, "say \"hi\"\n\u00e9/");
    // Without a schema the text is empty, although InputSchema still gives an empty object.
    EXPECT_EQ(c->Tools[1].InputSchemaJSON(), "");
    kept = c->Tools[0];
  }
  // A copy keeps the catalog's texts alive.
  EXPECT_EQ(kept.Name, "list_apps");
  EXPECT_EQ(kept.InputSchemaJSON(), schema);
  // Here type is the name of a property, and its default is an object with a numeric type. Read as
  // a schema, that default would be a type fault; it passes because a default may be any JSON.
  EXPECT_EQ(kept.InputSchema().Path("properties.type.default")->Field("type")->text, "5");
  kept.SetInputSchema(json::Value::Object());
  // Setting a schema by hand must keep hold of the old storage, since the name still points into
  // it.
  EXPECT_EQ(kept.Name, "list_apps");
  EXPECT_EQ(kept.InputSchemaJSON(), "{}");
}

TEST(Parse, TypeListForms) {
  auto c = Parse(R"({"tools": [{"inputSchema": {"properties": {
      "a": {"type": "string"}, "b": {"type": ["string"]}, "c": {"type": null}}}}]})");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  // All three forms pass the check and are kept as written.
  const json::Value& s = c->Tools[0].InputSchema();
  // The single name stays a string and is not turned into a list of one, so readers of the value
  // must handle both forms, and null.
  EXPECT_EQ(s.Path("properties.a.type")->text, "string");
  EXPECT_EQ(json::Encode(*s.Path("properties.b.type")), R"(["string"])");
  EXPECT_TRUE(s.Path("properties.c.type")->IsNull());
}

TEST(Parse, AbsentOrNullGroups) {
  // The last body is a whole document that is null: it parses without error and leaves the catalog
  // at its defaults.
  for (std::string_view body : {R"({"tools": []})", R"({"groups": null, "tools": []})", "null"}) {
    SCOPED_TRACE(body);
    auto c = Parse(body);
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(c->HasGroups);
  }
  // Presence counts, not content: an empty object sets HasGroups. Load depends on the difference,
  // as it takes a cached catalog as usable only when the flag is set.
  EXPECT_TRUE(Parse(R"({"groups": {}})")->HasGroups);
}

}  // namespace
}  // namespace vesk::catalog

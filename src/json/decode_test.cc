/*
 * Checks the decoder through one record type whose table has plain fields, raw values, a list of
 * records and a map. The decode helper builds that table over a record and runs Decode, after
 * which the tests look at the record or at the error's text. They cover values that land, what
 * null keeps or empties, the exact wording and order of faults, and the limits of WholeNumber.
 */
#include "json/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::json {
namespace {

struct item {
  std::string name;
  int64_t size = 0;
};

// The starting values differ from empty ones, so a test can tell a kept field from a reset one:
// null leaves small at -1 but takes "old" out of names.
struct record {
  std::string text = "default";
  std::optional<std::string> maybe;
  bool flag = false;
  int small = -1;
  std::optional<int64_t> big;
  std::vector<std::string> names = {"old"};
  Value raw;
  Value limit;
  std::vector<item> items;
  std::vector<std::pair<std::string, std::string>> labels;

  // The table points into this object and its callbacks capture this, so the record must stay in
  // place while the table is in use.
  std::vector<Field> fields() {
    return {
        {"text", &text},
        {"maybe", &maybe},
        {"flag", &flag},
        {"small", &small},
        {"big", &big},
        {"names", &names},
        {"raw", &raw},
        {"limit", &limit, false, Kind::Object},
        {"items", Field::Read([this](Decoder& d) {
           d.List("[]item", [&](size_t) {
             item& it = items.emplace_back();
             // These pointers are good only until the next emplace_back, which may move the items.
             // Record is done with them by then.
             const Field f[] = {{"name", &it.name}, {"size", &it.size, true}};
             d.Record("item", f);
           });
         })},
        {"labels", Field::Read([this](Decoder& d) {
           d.Map("map[string]string", [&](const std::string& key) {
             std::string value;
             // Map has already put the key on the path, and Read adds no step of its own, so a
             // fault reads labels.k. A null leaves value empty, which is why "e" is stored with
             // "".
             d.Read({key, &value});
             labels.emplace_back(key, value);
           });
         })},
    };
  }
};

Status decode(std::string_view text, record& r, bool nullRecord = true) {
  // Held in a variable because Decode sees the table only as a span.
  auto f = r.fields();
  return Decode(text, "record", f, nullRecord);
}

TEST(Decode, FieldsByTheTable) {
  record r;
  // "TEXT" and "SIZE" match by ignoring case, and "other" has no field and is dropped. The null
  // for limit passes although its kind is Object, since null is taken before the kind is compared.
  ASSERT_TRUE(decode(R"({"TEXT":"first","text":"t","Maybe":"m","flag":true,"small":-7,"big":9223372036854775807,)"
                     R"("names":["a",null,"c"],"raw":{"x":[1,"2"]},"limit":null,"other":{"deep":[{}]},)"
                     R"("items":[{"name":"i","SIZE":3},{"size":0}],"labels":{"k":"v","e":null}})",
                     r)
                  .has_value());
  EXPECT_EQ(r.text, "t");  // of two members that select a field, the last counts
  EXPECT_EQ(r.maybe, "m");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.small, -7);
  EXPECT_EQ(r.big, INT64_MAX);
  EXPECT_EQ(r.names, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(Encode(r.raw), R"({"x":[1,"2"]})");
  EXPECT_TRUE(r.limit.IsNull());
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].name, "i");
  EXPECT_EQ(r.items[0].size, 3);
  EXPECT_EQ(r.labels, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}, {"e", ""}}));

  record kept;
  ASSERT_TRUE(decode(R"({"text":null,"small":null,"names":null,"maybe":null,"raw":"s\u00e9"})", kept).has_value());
  // The value is parsed, not kept as written: the escape has become the two UTF-8 bytes of U+00E9.
  EXPECT_EQ(kept.raw.text, "s\xc3\xa9");
  EXPECT_EQ(kept.text, "default");
  EXPECT_EQ(kept.small, -1);
  EXPECT_TRUE(kept.names.empty());  // null empties a list
  EXPECT_FALSE(kept.maybe.has_value());
  EXPECT_TRUE(decode(" null ", kept).has_value());
}

TEST(Decode, Faults) {
  struct Case {
    std::string_view text, want;
  };
  // The record's own brace takes one level, so kMaxDepth brackets go one past the limit. Nothing
  // is closed, so the depth fault has to come before the end of the text is met. The string is
  // named because the cases hold only views.
  const std::string deep = R"({"raw":)" + std::string(kMaxDepth, '[');
  const Case cases[] = {
      {R"({"text":1})", "json: cannot unmarshal number into field text of type string"},
      {R"({"flag":"yes"})", "json: cannot unmarshal string into field flag of type bool"},
      {R"({"names":["a",{"b":1}]})", "json: cannot unmarshal object into field names[1] of type string"},
      {R"({"names":"a"})", "json: cannot unmarshal string into field names of type []string"},
      {R"({"small":1.5})", "json: cannot unmarshal number 1.5 into field small of type int"},
      {R"({"small":1e3})", "json: cannot unmarshal number 1e3 into field small of type int"},
      {R"({"small":2147483648})", "json: cannot unmarshal number 2147483648 into field small of type int"},
      {R"({"big":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field big of type int"},
      {R"({"small":"1"})", "json: cannot unmarshal string into field small of type int"},
      {R"({"limit":[]})", "json: cannot unmarshal array into field limit of type object"},
      {R"({"items":[{"name":"a","size":1},{"name":2}]})",
       "json: cannot unmarshal number into field items[1].name of type string"},
      {R"({"items":[{"name":"a"}]})", "json: missing field items[0].size of type item"},
      {R"({"items":{}})", "json: cannot unmarshal object into field items of type []item"},
      {R"({"labels":{"k":1}})", "json: cannot unmarshal number into field labels.k of type string"},
      {"[]", "json: cannot unmarshal array into value of type record"},
      {R"("x")", "json: cannot unmarshal string into value of type record"},
      // The first fault counts, and a syntax fault anywhere comes first.
      {R"({"text":1,"flag":2})", "json: cannot unmarshal number into field text of type string"},
      {R"({"text":1,"flag":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"text":1} x)", "unexpected data after the JSON value"},
      {R"({"text":"a")", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {deep, "exceeded max depth of 1000 nested arrays and objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh record for each case, so that no value carries over.
    record r;
    Status s = decode(c.text, r);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
  }

  // The rest is read past a fault, the faulty field left as it was.
  record r;
  // Both text and small are wrong here; the path below shows that the first is the one reported.
  Status s = decode(R"({"text":1,"flag":true,"small":"x","maybe":"m"})", r);
  ASSERT_NE(s.error().As<DecodeError>(), nullptr);
  EXPECT_EQ(s.error().As<DecodeError>()->Path(), "text");
  EXPECT_EQ(r.text, "default");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.maybe, "m");

  record none;
  // The null is taken before Record runs, so this covers Decode's own fault for it.
  EXPECT_EQ(decode("null", none, /*nullRecord=*/false).error().Text(),
            "json: cannot unmarshal null into value of type record");
}

TEST(WholeNumber, Cases) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  };
  // Both ends of the 64-bit range pass and one step beyond either fails. "1.0" and "1e2" are whole
  // in value but not integer literals, and "-" has no digits left once its sign is removed.
  for (const Case& c : {Case{"0", 0}, Case{"-0", 0}, Case{"42", 42}, Case{"-9223372036854775808", INT64_MIN},
                        Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", std::nullopt},
                        Case{"-9223372036854775809", std::nullopt}, Case{"1.0", std::nullopt},
                        Case{"1e2", std::nullopt}, Case{"", std::nullopt}, Case{"-", std::nullopt},
                        Case{"+1", std::nullopt}, Case{" 1", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WholeNumber(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesk::json

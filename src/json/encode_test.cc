/*
 * Holds the JSON writers to exact output text, from the quoting of one string up to whole
 * documents. The quoting tests feed raw bytes in directly. The document tests get a tree from
 * Parse, ObjectBuilder or RawJSON and encode it compactly, sorted or indented. Expected texts are
 * compared byte for byte, so a change in escaping, member order, number spelling or white space
 * fails here.
 */
#include <gtest/gtest.h>

#include "json/value.h"

namespace vesk::json {
namespace {

TEST(AppendQuoted, Escapes) {
  struct Case { std::string_view in, want; };
  for (const Case& c : {
           Case{"plain text/é€😀", "\"plain text/é€😀\""},
           Case{"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
           Case{"back\\slash", R"("back\\slash")"},
           Case{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
           Case{std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
           Case{"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
           Case{"bad\xff", R"("bad\ufffd")"},
           Case{"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
           Case{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
           Case{"", R"("")"},
       }) {
    SCOPED_TRACE(c.in);
    // Starts non-empty to show that quoting appends and keeps what was there.
    std::string out = "x";
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want));
  }
}

// Long texts skip plain bytes in blocks: a special byte, or a character
// cut by a block's end, is found wherever it falls.
TEST(AppendQuoted, EveryPositionInLongTexts) {
  for (std::string_view special : {std::string_view("<"), std::string_view("\n"), std::string_view("\xc3\xa9"),
                                   std::string_view("\xe2\x80\xa8"), std::string_view("\xff")}) {
    // The two-byte character is the fall-through case: valid text that must come out unescaped,
    // even when a block's end splits it.
    std::string want = special == "<"              ? "\\u003c"
                       : special == "\n"           ? "\\n"
                       : special == "\xe2\x80\xa8" ? "\\u2028"
                       : special == "\xff"         ? "\\ufffd"
                                                  : std::string(special);
    for (size_t at = 0; at < 20; at++) {
      SCOPED_TRACE(testing::Message() << at << " " << want);
      // The filler totals 19 bytes wherever the special text sits, so only its position changes;
      // at = 19 puts it last, with nothing after it.
      std::string in = std::string(at, 'a') + std::string(special) + std::string(19 - at, 'b');
      EXPECT_EQ(Quoted(in), "\"" + std::string(at, 'a') + want + std::string(19 - at, 'b') + "\"");
    }
  }
}

TEST(Encode, OrderSortedAndNumbers) {
  auto v = Parse(R"({"b": [3, {"y": 1, "x": 2}], "a": 1.50, "b": "last", "<": "&"})");
  ASSERT_TRUE(v.has_value());
  // Duplicate names both survive in written order, and 1.50 keeps its trailing zero.
  EXPECT_EQ(Encode(*v), R"({"b":[3,{"y":1,"x":2}],"a":1.50,"b":"last","\u003c":"\u0026"})");
  // Sorting also drops duplicates: of the two "b" members only the later value remains. The order
  // is by the unescaped name, so "<" comes before "a".
  EXPECT_EQ(EncodeSorted(*v), R"({"\u003c":"\u0026","a":1.50,"b":"last"})");
  auto nested = Parse(R"({"z": {"d": [{"q": 1, "p": 2}], "c": null}, "Z": true})");
  ASSERT_TRUE(nested.has_value());
  // Sorting reaches objects inside arrays, and goes by byte value: "Z" before "z".
  EXPECT_EQ(EncodeSorted(*nested), R"({"Z":true,"z":{"c":null,"d":[{"p":2,"q":1}]}})");
}

TEST(EncodeIndented, LocalFileLayout) {
  Value hosts = Value::Object();
  hosts.Append("https://a.example", ObjectBuilder().Add("client_id", "c").Add("list", Value::Array()).Build());
  Value file = ObjectBuilder().Add("hosts", std::move(hosts)).Add("empty", Value::Object()).Build();
  // Empty containers stay on one line at any depth, and no newline follows the last brace.
  EXPECT_EQ(EncodeIndented(file),
            "{\n"
            "  \"hosts\": {\n"
            "    \"https://a.example\": {\n"
            "      \"client_id\": \"c\",\n"
            "      \"list\": []\n"
            "    }\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}");
}

TEST(RawJSON, EmbedsCompactedAndReindents) {
  auto raw = Value::RawJSON(" {\"groups\": {\"apps\": {}},\n \"tools\": [1, 2.0]} ");
  ASSERT_TRUE(raw.has_value()) << raw.error().Text();
  Value record = ObjectBuilder().Add("host", "https://h").Add("body", std::move(*raw)).Build();
  // The white space around and inside the raw text is gone, yet 2.0 is not shortened to 2.
  EXPECT_EQ(Encode(record), R"({"host":"https://h","body":{"groups":{"apps":{}},"tools":[1,2.0]}})");
  EXPECT_EQ(EncodeIndented(record),
            "{\n  \"host\": \"https://h\",\n  \"body\": {\n    \"groups\": {\n      \"apps\": {}\n    },\n"
            "    \"tools\": [\n      1,\n      2.0\n    ]\n  }\n}");
  EXPECT_EQ(Value::RawJSON("{").error().Text(), "unexpected end of JSON input");
}

}  // namespace
}  // namespace vesk::json

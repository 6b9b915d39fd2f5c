#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "json/form.h"

#include "json/value.h"

namespace vesk::json {
namespace {

std::string form(std::string_view body) {
  std::ostringstream out;
  Status s = WriteJSONForm(out, body);
  EXPECT_TRUE(s.has_value()) << body << ": " << s.error().Text();
  return out.str();
}

TEST(JSONForm, Layout) {
  EXPECT_EQ(form(" \n {\"z\":1,\"a\":[]} \n"), "{\n  \"z\": 1,\n  \"a\": []\n}\n");
  EXPECT_EQ(form(R"({"list":[{"id":"1","o":{}},[1,2],[]],"n":null})"),
            "{\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": \"1\",\n"
            "      \"o\": {}\n"
            "    },\n"
            "    [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    []\n"
            "  ],\n"
            "  \"n\": null\n"
            "}\n");
  EXPECT_EQ(form("\"x\""), "\"x\"\n");
  EXPECT_EQ(form("[ ]"), "[]\n");
  EXPECT_EQ(form("{ \n }"), "{}\n");
}

TEST(JSONForm, CopiesTokensUnchanged) {
  // Escapes, number spellings and duplicate names survive as written.
  EXPECT_EQ(form(R"({"a\u0062":"\u003c\/x\"","n":1.50E+10,"n":-0,"big":123456789012345678901234567890})"),
            "{\n  \"a\\u0062\": \"\\u003c\\/x\\\"\",\n  \"n\": 1.50E+10,\n  \"n\": -0,\n"
            "  \"big\": 123456789012345678901234567890\n}\n");
}

TEST(JSONForm, InvalidWritesNothing) {
  struct Case { std::string_view in, want; };
  for (const Case& c : {Case{"", "unexpected end of JSON input"},
                        Case{"   ", "unexpected end of JSON input"},
                        Case{R"({"a":[1,2)", "unexpected end of JSON input"},
                        Case{R"({"a":1}x)", "invalid character 'x' after top-level value"},
                        Case{"{} {}", "invalid character '{' after top-level value"},
                        Case{"[1,,2]", "invalid character ',' looking for beginning of value"},
                        Case{"\"\xff\"", "invalid UTF-8 in string literal"}}) {
    SCOPED_TRACE(c.in);
    std::ostringstream out;
    Status s = WriteJSONForm(out, c.in);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
    EXPECT_EQ(out.str(), "");
  }
}

// The re-indenter of checked text copies ahead of what it keeps and
// trusts the grammar: held to the checking one on what breaks copying
// ahead (tokens across its 16-byte blocks, escapes at their edges, a
// body that ends right after a token) and on every layout.
TEST(JSONForm, CheckedMatchesChecking) {
  std::vector<std::string> cases = {
      "0", "-1.5e-7", "true", "false", "null", "\"\"", "\"x\"", "[]", "{}", "[[]]", "[{}]", "{\"a\":{}}",
      "[ ]", " { \n } ", "\t[1 , 2 ,\r\n3]\n", "{ \"a\" : 1 , \"b\" : [ true , null ] }",
      R"({"a\u0062":"\u003c\/x\"","n":1.50E+10,"n":-0,"big":123456789012345678901234567890})",
      R"(["\\","\"","\\\"","a\\","\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"])",
      "[\"héllo wörld ✓ 日本語 😀\",\"\\ud83d\\ude00\",\"tab\\tnew\\nline\"]",
      R"({"":"","e":[],"o":{},"n":[[],{},[[{}]]]})",
      "[1,22,333,4444,55555,666666,7777777,88888888,999999999,12345678901234567890123]",
  };
  // A quote or a backslash at every place of a 16-byte block, and tokens
  // that end exactly at the end of the text.
  for (size_t at = 0; at < 40; at++) {
    std::string pad(at, 'p');
    cases.push_back("[\"" + pad + "\\\"q\"]");
    cases.push_back("\"" + pad + "\\\\\"");
    cases.push_back("{\"" + pad + "\":\"" + pad + "\",\"k\":" + std::to_string(at) + "}");
    cases.push_back(std::to_string(at * 1234567));
    cases.push_back("\"" + pad + "\"");
  }
  // Deep nesting: the lines of deep levels are longer than one block.
  std::string deep;
  for (int i = 0; i < 300; i++) deep += i % 2 == 0 ? "[" : "{\"k\":";
  deep += "1";
  for (int i = 299; i >= 0; i--) deep += i % 2 == 0 ? "]" : "}";
  cases.push_back(deep);
  // A long list, so the output passes through buffers that fill.
  std::string list = "{\"items\":[";
  for (int i = 0; i < 5000; i++) {
    if (i > 0) list += ",";
    list += R"({"id":")" + std::to_string(i) + R"(","name":"App \")" + std::to_string(i) +
            R"(\u00e9","n":)" + std::to_string(i * 7) + R"(.25,"tags":["a","b"],"o":{}})";
  }
  list += "]}";
  cases.push_back(list);
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 80));
    auto want = Indent(c, "  ");
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(IndentChecked(c), *want + "\n");
    // A value as it appears levels deep in a larger one.
    for (int depth : {0, 3}) {
      std::string got = "x";
      AppendIndented(got, TrimSpace(c), depth);
      std::string outer(static_cast<size_t>(depth), '[');
      std::string whole = outer + std::string(TrimSpace(c)) + std::string(static_cast<size_t>(depth), ']');
      auto nested = Indent(whole, "  ");
      ASSERT_TRUE(nested.has_value());
      // Cut the nested form down to the value's own lines.
      std::string inner = *nested;
      for (int d = 0; d < depth; d++) {
        inner = inner.substr(inner.find('\n') + 1);
        inner = inner.substr(0, inner.rfind('\n'));
      }
      inner = inner.substr(inner.find_first_not_of(' '));
      EXPECT_EQ(got, "x" + inner);
      // Many values into one string, with the text between them.
      std::string many = "x";
      {
        IndentedAppender a(many);
        a.Value(TrimSpace(c), depth);
        a.Put(',');
        a.Line(4);
        a.Value(TrimSpace(c), depth);
      }
      EXPECT_EQ(many, got + ",\n    " + got.substr(1));
    }
  }
}

}  // namespace
}  // namespace vesk::json

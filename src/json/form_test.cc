#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace vesk::json

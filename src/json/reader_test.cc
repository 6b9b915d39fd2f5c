/*
 * Checks the reader's tokens, its agreement with Parse and the raw text it gives back. tokens()
 * drains a reader into a flat list of words, which makes a whole document one comparison. The last
 * test walks one document step by step, so its calls on r depend on their order: each starts where
 * the one before stopped.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"

namespace vesk::json {
namespace {

// Tokens as short words: the kind, and the text of keys, strings and numbers.
std::vector<std::string> tokens(std::string_view text) {
  Reader r(text);
  std::vector<std::string> out;
  // Fault and End have to return, because Next repeats them for ever.
  for (;;) {
    Token t = r.Next();
    switch (t) {
      case Token::Fault: out.push_back("fault: " + r.Failure().Text()); return out;
      case Token::End: return out;
      case Token::BeginObject: out.push_back("{"); break;
      case Token::EndObject: out.push_back("}"); break;
      case Token::BeginArray: out.push_back("["); break;
      case Token::EndArray: out.push_back("]"); break;
      case Token::Key: out.push_back("key " + r.Text()); break;
      case Token::String: out.push_back("string " + r.Text()); break;
      case Token::Number: out.push_back("number " + std::string(r.Raw())); break;
      case Token::True: out.push_back("true"); break;
      case Token::False: out.push_back("false"); break;
      case Token::Null: out.push_back("null"); break;
    }
  }
}

TEST(Reader, Tokens) {
  EXPECT_EQ(tokens(R"( {"a\u0062": [1, -2.5e3, "x\ny", true, false, null, {}], "": {}} )"),
            (std::vector<std::string>{"{", "key ab", "[", "number 1", "number -2.5e3", "string x\ny", "true", "false",
                                      "null", "{", "}", "]", "key ", "{", "}", "}"}));
  EXPECT_EQ(tokens("[1 2]"), (std::vector<std::string>{"[", "number 1",
                                                       "fault: invalid character '2' after array element"}));
  EXPECT_EQ(tokens("7"), (std::vector<std::string>{"number 7"}));
}

// Skipping the document and finishing must accept what Parse accepts, and
// refuse the rest with Parse's own message.
TEST(Reader, SkipAgreesWithParse) {
  // These brackets reach the limit without passing it and are never closed, so the fault is the
  // end of the text, not the depth.
  const std::string deep(kMaxDepth, '[');
  const std::string deepOK = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  const std::vector<std::string_view> docs = {
      "{}", "[]", " null ", R"({"a":[1,{"b":null}],"c":"d"})", "", "{", "[", "[1,", R"({"a")",
      R"({"a":})", R"({"a" 1})", R"({1:2})", "[1,]", R"({"a":1,})", "tru", "nul", "-", "01", "1.", "1e",
      "\"\\x\"", "\"a", "\"\x01\"", "\"\xff\"", "[1] 2", "{} x", std::string_view(deep),
      std::string_view(deepOK), "[[]]]", "{]"};
  for (std::string_view doc : docs) {
    SCOPED_TRACE(doc);
    auto parsed = Parse(doc);
    Reader r(doc);
    // Skip alone accepts "[1] 2", since it stops after the first value; Finish then refuses the 2.
    // After a failed Skip, Finish is not run and the message compared is Skip's.
    const bool ok = r.Skip() && r.Finish();
    ASSERT_EQ(ok, parsed.has_value());
    if (!ok) {
      EXPECT_EQ(r.Failure().Text(), parsed.error().Text());
    }
  }
}

TEST(Reader, SkipGivesTheRawValueAndTheRestOfAContainer) {
  Reader r(R"({"a": [1, {"b": [2]}] , "c": 3, "d": {"e": 4, "f": 5}})");
  ASSERT_EQ(r.Next(), Token::BeginObject);
  ASSERT_EQ(r.Next(), Token::Key);
  ASSERT_TRUE(r.Skip());
  // The raw text ends at the closing bracket; the space before the comma is left out.
  EXPECT_EQ(r.Raw(), R"([1, {"b": [2]}])");
  EXPECT_EQ(r.Depth(), 1);
  ASSERT_EQ(r.Next(), Token::Key);
  EXPECT_EQ(r.Raw(), "c");
  ASSERT_TRUE(r.Skip());
  EXPECT_EQ(r.Raw(), "3");
  {
    Reader text(R"( "a\"b" )");
    ASSERT_TRUE(text.Skip());
    // After Skip the quotes belong to Raw; after Next they do not.
    EXPECT_EQ(text.Raw(), R"("a\"b")");
  }
  ASSERT_EQ(r.Next(), Token::Key);
  ASSERT_EQ(r.Next(), Token::BeginObject);
  EXPECT_EQ(r.Depth(), 2);
  {
    Reader whole(R"([{"e": [4]}, 5])");
    ASSERT_EQ(whole.Next(), Token::BeginArray);
    ASSERT_EQ(whole.Next(), Token::BeginObject);
    ASSERT_TRUE(whole.SkipRest());
    EXPECT_EQ(whole.Raw(), R"({"e": [4]})");
    // The last token is now the inner closing brace, so this steps over ", 5]" and ends the
    // top-level array.
    ASSERT_TRUE(whole.SkipRest());
    EXPECT_EQ(whole.Next(), Token::End);
  }
  ASSERT_EQ(r.Next(), Token::Key);
  ASSERT_TRUE(r.Skip());
  // The last token read is the 4, not an opening bracket, so the rest starts with the comma before
  // "f".
  ASSERT_TRUE(r.SkipRest());
  EXPECT_EQ(r.Raw(), R"(, "f": 5})");
  EXPECT_EQ(r.Depth(), 1);
  EXPECT_EQ(r.Next(), Token::EndObject);
  EXPECT_EQ(r.Next(), Token::End);
  EXPECT_TRUE(r.Finish());
}

}  // namespace
}  // namespace vesk::json

/*
 * Checks the tree parser from the outside: the texts it accepts, the tree it builds and the exact
 * messages of its refusals. Handwritten cases fix single rules of the grammar, the escapes and the
 * nesting limit. The later tests compare functions with one another instead: a built document must
 * come back unchanged through Parse and Encode, and randomly edited text must get the same verdict
 * from Parse and Indent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "json/form.h"
#include "json/internal/scan.h"
#include "json/value.h"

namespace vesk::json {
namespace {

TEST(Parse, KeepsOrderDuplicatesAndLiterals) {
  // Both members named "a" must stay, in the order of the text, and numbers must keep their
  // spelling: the 40-digit one would lose digits as a double, and "-0.5E+3" would come back as
  // -500.
  auto v = Parse(R"( {"b": 1, "a": [true, null, "x"], "a": 12345678901234567890.12345678901234567890, "e": -0.5E+3} )");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  ASSERT_EQ(v->kind, Kind::Object);
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "a");
  const Value& list = v->members[1].value;
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[0].kind, Kind::Bool);
  EXPECT_EQ(list.items[0].text, "true");
  EXPECT_EQ(list.items[1].kind, Kind::Null);
  EXPECT_EQ(list.items[2].kind, Kind::String);
  EXPECT_EQ(v->members[2].value.kind, Kind::Number);
  EXPECT_EQ(v->members[2].value.text, "12345678901234567890.12345678901234567890");
  EXPECT_EQ(v->members[3].value.text, "-0.5E+3");
}

TEST(Parse, DecodesEscapes) {
  auto v = Parse(R"("q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00 \ud800x \udc00 \u003c")");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  // Lone surrogates decode to U+FFFD, as a Go decoder does.
  EXPECT_EQ(v->text, "q\" b\\ s/ \b\f\n\r\t \xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbdx \xef\xbf\xbd <");
  auto key = Parse(R"({"\u0061\n": 1})");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->members[0].key, "a\n");
}

// The unescaper is also given text that String never checked (a cache
// record whose index claims it was): it must stop at the end of the text.
TEST(AppendUnescaped, RefusesCutAndUnknownEscapes) {
  struct Case { std::string_view in; bool ok; std::string_view want; };
  for (const Case& c : {Case{R"(0123\u)", false, "0123"}, Case{R"(\u00)", false, ""},
                        Case{R"(a\u00e)", false, "a"}, Case{R"(a\)", false, "a"},
                        Case{R"(\x41)", false, ""}, Case{R"(\u00zz)", false, ""},
                        Case{R"(\ud83d\u)", false, ""}, Case{R"(\ud83d\ude00!)", true, "\xf0\x9f\x98\x80!"},
                        Case{R"(\u0041\/\n)", true, "A/\n"}}) {
    SCOPED_TRACE(c.in);
    // A copy on the heap of exactly the text, so that AddressSanitizer sees
    // any read past it.
    std::unique_ptr<char[]> text(new char[c.in.size()]);
    // No terminating NUL is copied, so the end pointer alone tells the unescaper where to stop.
    std::memcpy(text.get(), c.in.data(), c.in.size());
    std::string out;
    EXPECT_EQ(scan::AppendUnescaped(out, text.get(), text.get() + c.in.size()), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(Parse, Errors) {
  struct Case { std::string_view in, want; };
  // "01" is the number 0 with data after it, while "1." could still become a number and so counts
  // as cut short. A byte above 0x7f is shown as the character with that code: 0xc3 appears as
  // U+00C3, which is c3 83 in UTF-8. The last case gives its length, 3, because a view made from
  // the literal alone would end at the NUL.
  for (const Case& c : {
           Case{"", "unexpected end of JSON input"},
           Case{" \n\t", "unexpected end of JSON input"},
           Case{R"({"a":)", "unexpected end of JSON input"},
           Case{R"({"a":1)", "unexpected end of JSON input"},
           Case{"[1,", "unexpected end of JSON input"},
           Case{R"("abc)", "unexpected end of JSON input"},
           Case{R"("ab\)", "unexpected end of JSON input"},
           Case{R"("\u12)", "unexpected end of JSON input"},
           Case{"-", "unexpected end of JSON input"},
           Case{"1.", "unexpected end of JSON input"},
           Case{"tru", "unexpected end of JSON input"},
           Case{"{} {}", "unexpected data after the JSON value"},
           Case{R"({"a":1} stray)", "unexpected data after the JSON value"},
           Case{"{}}", "unexpected data after the JSON value"},
           Case{"01", "unexpected data after the JSON value"},
           Case{"x", "invalid character 'x' looking for beginning of value"},
           Case{"[1,]", "invalid character ']' looking for beginning of value"},
           Case{"{,}", "invalid character ',' looking for beginning of object key string"},
           Case{"{1:2}", "invalid character '1' looking for beginning of object key string"},
           Case{R"({"a" 1})", "invalid character '1' after object key"},
           Case{R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
           Case{"[1 2]", "invalid character '2' after array element"},
           Case{"[1}", "invalid character '}' after array element"},
           Case{"\"a\x01\"", "invalid character '\\x01' in string literal"},
           Case{"\"a\nb\"", "invalid character '\\n' in string literal"},
           Case{R"("\q")", "invalid character 'q' in string escape code"},
           Case{R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
           Case{"-a", "invalid character 'a' in numeric literal"},
           Case{"1.e5", "invalid character 'e' after decimal point in numeric literal"},
           Case{"1e+x", "invalid character 'x' in exponent of numeric literal"},
           Case{"trux", "invalid character 'x' in literal true (expecting 'e')"},
           Case{"nul1", "invalid character '1' in literal null (expecting 'l')"},
           Case{"'a'", "invalid character '\\'' looking for beginning of value"},
           Case{"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
           Case{"\"\xff\"", "invalid UTF-8 in string literal"},
           Case{"\"\xc0\xaf\"", "invalid UTF-8 in string literal"},          // overlong
           Case{"\"\xed\xa0\x80\"", "invalid UTF-8 in string literal"},      // surrogate
           Case{"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string literal"},  // above U+10FFFF
           Case{"\"\xe2\x82\"", "invalid UTF-8 in string literal"},          // cut short
           Case{std::string_view("[\0]", 3), "invalid character '\\x00' looking for beginning of value"},
       }) {
    SCOPED_TRACE(c.in);
    auto v = Parse(c.in);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Text(), c.want);
  }
}

TEST(Parse, AcceptsValidUTF8AtBlockEdges) {
  // Multi-byte characters that straddle the 16-byte blocks of the fast scan.
  for (size_t pad = 0; pad < 20; pad++) {
    // Counted from after the opening quote, pad 14 puts the three bytes of the euro sign at
    // offsets 14 to 16, and pad 10 puts the four of the emoji at 13 to 16.
    std::string s = "\"" + std::string(pad, 'a') + "\xe2\x82\xac\xf0\x9f\x98\x80\"";
    auto v = Parse(s);
    ASSERT_TRUE(v.has_value()) << pad << ": " << v.error().Text();
    EXPECT_EQ(v->text, s.substr(1, s.size() - 2));
  }
}

TEST(Parse, DepthIsLimited) {
  // Exactly kMaxDepth arrays inside one another are still allowed; one more pair around them is
  // refused.
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(deep).has_value());
  EXPECT_TRUE(JSONForm(deep).has_value());

  std::string tooDeep = "[" + deep + "]";
  // The limit is spelled out here, so a change of kMaxDepth needs a change of this text.
  const std::string want = "exceeded max depth of 1000 nested arrays and objects";
  EXPECT_EQ(Parse(tooDeep).error().Text(), want);
  EXPECT_EQ(JSONForm(tooDeep).error().Text(), want);

  // Nothing here is closed, so a parser that read on to the end would report the end of input. The
  // depth message must come first.
  std::string hostile(100000, '[');
  EXPECT_EQ(Parse(hostile).error().Text(), want);
  EXPECT_EQ(JSONForm(hostile).error().Text(), want);
  std::string objects;
  for (int i = 0; i < 100000; i++) objects += R"({"a":)";
  EXPECT_EQ(Parse(objects).error().Text(), want);
}

// Containers at one depth of very different sizes, nested and empty ones
// among them: each keeps exactly its own children.
TEST(Parse, SiblingsOfDifferentSizes) {
  std::string doc = "[";
  for (int row = 0; row < 40; row++) {
    if (row > 0) doc += ',';
    // Member counts jump from row to row: 0, 14, 5 and 19 for the first four.
    int n = (row * 37) % 23;
    doc += "{";
    for (int m = 0; m < n; m++) {
      if (m > 0) doc += ',';
      doc += "\"k" + std::to_string(m) + "\":[" + std::string(m % 3 == 0 ? "" : "1,{},[[]]") + "]";
    }
    doc += "}";
  }
  doc += "]";
  auto v = Parse(doc);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  // doc has no white space, so Encode must give it back byte for byte; a child lost, moved or
  // given to a neighbouring container would show.
  EXPECT_EQ(Encode(*v), doc);
  EXPECT_EQ(v->items[1].members.size(), 14u);
}

TEST(ParseFirst, IgnoresWhatFollows) {
  // What follows the first value would make Parse fail. The value itself must still be whole, as
  // the cut object below shows.
  auto v = ParseFirst(R"({"org": "shop"} trailing {)");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Field("org")->text, "shop");
  EXPECT_EQ(ParseFirst("").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst(R"({"a")").error().Text(), "unexpected end of JSON input");
}

// Mutated documents: the parser and the JSON form must agree on what is
// valid, and neither may crash (the sanitizer build runs this too).
TEST(Parse, MutationsAgreeWithJSONForm) {
  const std::string seed =
      R"({"items":[{"id":"a1","n":-1.5e3,"ok":true,"tags":["x","\u00e9\n"],"o":{"k":null}},[],{}],"s":"é"})";
  const std::string alphabet = "{}[],:\"\\ 0-1.eE+tfnulr\x01\xc3\xa9\xff";
  // A fixed seed gives the same documents on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; round++) {
    std::string doc = seed;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; e++) {
      // at can equal the size, which lets an insertion append; erasing and replacing leave the
      // document alone there.
      size_t at = rng() % (doc.size() + 1);
      switch (rng() % 3) {
        case 0: doc.insert(doc.begin() + at, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < doc.size()) doc.erase(at, 1); break;
        default: if (at < doc.size()) doc[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    auto parsed = Parse(doc);
    auto form = Indent(doc, "  ");
    ASSERT_EQ(parsed.has_value(), form.has_value()) << doc;
    if (parsed.has_value()) {
      // Indenting may change only the white space between tokens, so its output must parse to an
      // equal tree.
      auto again = Parse(*form);
      ASSERT_TRUE(again.has_value()) << doc;
      EXPECT_EQ(*again, *parsed) << doc;
    }
  }
}

}  // namespace
}  // namespace vesk::json

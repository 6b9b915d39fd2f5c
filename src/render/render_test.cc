#include "render/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "json/value.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

namespace vesk::render {
namespace {

using ::testing::HasSubstr;

std::string human(std::string_view body) {
  std::ostringstream out;
  Status s = Human(out, body);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return out.str();
}

std::string list(std::string_view body, std::string_view items, const std::vector<std::string>& columns) {
  std::ostringstream out;
  Status s = List(out, body, items, columns);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return out.str();
}

std::string quiet(std::string_view body) {
  std::ostringstream out;
  EXPECT_TRUE(Quiet(out, body).has_value());
  return out.str();
}

std::string yaml(std::string_view body) {
  std::ostringstream out;
  Status s = YAML(out, body);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return out.str();
}

TEST(Human, NestedObjectPrintsSimpleFieldsFirstThenNestedOnes) {
  EXPECT_EQ(human(R"({"name":"shop","description":"line one\nline two\n\n","id":"a1","gone":null,
                     "owner":{"login":"ann","team":{"slug":"core"},"missing":{"x":null}},
                     "tags":["web","prod"],"none":[],"empty":{},"replicas":3,"nulls":[null],
                     "services":[{"id":1,"name":"web"},{"id":2,"name":"worker"}]})"),
            "name:      shop\n"
            "id:        a1\n"
            "tags:      web, prod\n"
            "none:      none\n"
            "replicas:  3\n"
            "nulls:     -\n"
            "description:\n"
            "  line one\n"
            "  line two\n"
            "owner:\n"
            "  login:  ann\n"
            "  team:\n"
            "    slug:  core\n"
            "services:\n"
            "  ID  NAME\n"
            "  1   web\n"
            "  2   worker\n");
}

TEST(Human, TopLevelShapes) {
  struct Case {
    std::string_view body, want;
  };
  for (const Case& c : {
           Case{R"({"a":null,"b":{"c":null}})", "No details.\n"},
           Case{R"({"a":null,"b":1})", "b:  1\n"},
           Case{"[]", "No results.\n"},
           Case{"\"hello\\n\\n\"", "hello\n"},
           Case{"1e3", "1e3\n"},
           Case{"null", "-\n"},
           Case{"true", "true\n"},
           Case{"[1,[]]", "1\n  0 items; use --json to see them\n"},
           Case{R"([1,[2,3],{"a":1},{"b":2}])", "1\n  2\n  3\n\na:  1\n\nb:  2\n"},
           // Names line up by the columns they take, not their bytes.
           Case{R"({"é":1,"abc":2})", "é:    1\nabc:  2\n"},
           Case{R"({"名前":1,"é":2,"a":3})", "名前:  1\né:     2\na:     3\n"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(human(c.body), c.want);
  }
}

TEST(Human, TablesTakeFirstSeenColumnsAndDropNestedOnes) {
  EXPECT_EQ(human(R"([{"id":"1","name":"alpha","tags":["a","b"]},
                      {"name":"b","id":"22","extra":null},
                      {"id":"3","tags":[],"owner":{"n":1}}])"),
            "ID  NAME   TAGS  EXTRA\n"
            "1   alpha  a, b  -\n"
            "22  b      -     -\n"
            "3   -      none  -\n");
  EXPECT_EQ(human(R"([{"owner":{"a":1}},{"owner":{"a":2}},{"owner":{"a":3}}])"),
            "3 items; use --json to see them\n");
}

TEST(Human, CellsAreCutToOneShortLine) {
  std::string hundred(100, 'x');
  EXPECT_EQ(human(R"([{"a":")" + hundred + R"(","b":"two\nlines","c":"tab\there"}])"),
            "A" + std::string(81, ' ') + "B        C\n" + std::string(77, 'x') + "...  two ...  tab here\n");
  // Eighty characters of two bytes each stay whole.
  std::string wide;
  for (int i = 0; i < 80; i++) wide += "é";
  std::string cell = wide;
  internal::CellText(cell);
  EXPECT_EQ(cell, wide);
  cell = wide + "é";
  internal::CellText(cell);
  EXPECT_EQ(cell, wide.substr(0, 77 * 2) + "...");
}

// The short way for a cell needs nothing of ShowControls and CellText: a
// cell it passes must be one they leave as it is, wherever in the eight
// bytes at a time the character that needs them falls.
TEST(Human, PlainCellsNeedNoChange) {
  const std::string base = "abcdefghijklmnopqrstuvw";
  for (std::string_view odd : {"\t", "\n", "\x01", "\x7f", "\xc2\x85", "\xc2\xa9"}) {
    for (size_t at = 0; at <= base.size(); at++) {
      std::string cell = base.substr(0, at) + std::string(odd) + base.substr(at);
      SCOPED_TRACE(cell);
      EXPECT_FALSE(internal::PlainCell(cell));
      EXPECT_FALSE(internal::PlainASCII(cell));
    }
  }
  // A cell shown as it is written, one column a byte, at every place
  // across the 16-byte steps: no byte past ASCII, no escape.
  for (std::string_view odd : {"\\", "\xe6\x9d\xb1", "\xff", "\x1f", "\x7f"}) {
    for (size_t at = 0; at <= base.size(); at++) {
      std::string cell = base.substr(0, at) + std::string(odd) + base.substr(at);
      SCOPED_TRACE(cell);
      EXPECT_FALSE(internal::PlainASCII(cell));
    }
  }
  EXPECT_TRUE(internal::PlainASCII(""));
  EXPECT_TRUE(internal::PlainASCII(" ~https://github.com/acme/app-00001 "));
  EXPECT_TRUE(internal::PlainASCII("{\"x\"}|<b>&[y]=~ and sixteen more"));
  EXPECT_TRUE(internal::PlainASCII(std::string(80, 'x')));
  EXPECT_FALSE(internal::PlainASCII(std::string(81, 'x')));
  for (std::string_view plain : {"", "app-00001", "2025-04-01T08:00:00Z", "\u6771\u4eac\U0001F680", "\u00e9t\u00e9"}) {
    EXPECT_TRUE(internal::PlainCell(plain)) << plain;
  }
  EXPECT_TRUE(internal::PlainCell(std::string(80, 'x')));
  EXPECT_FALSE(internal::PlainCell(std::string(81, 'x')));
  for (std::string cell : {std::string("a\x80" "b"), std::string(80, 'y'), std::string("\u00e9") + std::string(70, 'z')}) {
    ASSERT_TRUE(internal::PlainCell(cell));
    std::string changed = ShowControls(cell);
    internal::CellText(changed);
    EXPECT_EQ(changed, cell);
  }
}

TEST(Human, ParseErrorsWriteNothing) {
  for (std::string_view body : {"", "{\"a\":1} x", "{\"a\":", "[1,]"}) {
    SCOPED_TRACE(body);
    std::ostringstream out;
    for (auto form : {Human, YAML, Quiet}) {
      Status s = form(out, body);
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), json::Parse(body).error().Text());
    }
    Status s = List(out, body, "items", {"id"});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), json::Parse(body).error().Text());
    EXPECT_EQ(out.str(), "");
  }
}

// Texts of the platform must not drive the terminal: every form for people
// shows their control characters (newlines and tabs keep their meaning).
TEST(Forms, ShowControlCharacters) {
  EXPECT_EQ(human(R"({"na\u001bme":"x\u001b]0;t\u0007","long\u001b[2J":"y","n":"a\rb"})"),
            "na^[me:     x^[]0;t^G\n"
            "long^[[2J:  y\n"
            "n:          a^Mb\n");
  EXPECT_EQ(human(R"([{"k\u001b":"\u009b31m"}])"), "K^[\nM-^[31m\n");
  EXPECT_EQ(human(R"("text\u001b[H\nnext")"), "text^[[H\nnext\n");
  EXPECT_EQ(list(R"({"items":[{"name":"a\u001b[1m\tb","n\u001b":1}]})", "items", {"name", "n\x1b"}),
            "NAME      N^[\na^[[1m b  1\n");
  EXPECT_EQ(quiet(R"([{"name":"\u001b[2Jshop"},"x\u007f"])"), "^[[2Jshop\nx^?\n");
}

TEST(Header, Words) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {Case{"primaryHostname", "PRIMARY HOSTNAME"}, Case{"created_at", "CREATED AT"},
                        Case{"URLPath", "URL PATH"}, Case{"id", "ID"}, Case{"owner.name", "OWNER.NAME"},
                        Case{"__a--b  c_", "A B C"}, Case{"ipV4Address", "IP V4ADDRESS"},
                        Case{"HTTPSProxy2", "HTTPS PROXY2"}, Case{"straßeÜber", "STRAßE ÜBER"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Header(c.in), c.want);
  }
}

TEST(List, ColumnsArePathsAndNullsShow) {
  const std::string body = R"({"items":[{"name":"shop","owner":{"name":"ann"},"id":"x"},
                                        {"name":"blog","owner":null},
                                        {"name":"cli","owner":{"name":{"deep":1}}}],"next":null})";
  EXPECT_EQ(list(body, "items", {"name", "owner.name", "nowhere"}),
            "NAME  OWNER.NAME\n"
            "shop  ann\n"
            "blog  -\n"
            "cli   -\n");
  // A path into the result itself, and a column whose values are all null.
  EXPECT_EQ(list(R"({"page":{"rows":[{"a":null,"b":"x\ty"}]}})", "page.rows", {"a", "b"}), "A  B\n-  x y\n");
}

TEST(List, FallsBackToTheHumanForm) {
  EXPECT_EQ(list(R"({"items":[]})", "items", {"id"}), "No results.\n");
  EXPECT_EQ(list(R"({"items":[1,2]})", "items", {"id"}), human(R"({"items":[1,2]})"));
  EXPECT_EQ(list(R"({"items":[{"a":1}]})", "items", {"b"}), "items:\n  A\n  1\n");
  EXPECT_EQ(list(R"({"rows":[{"a":1}]})", "items", {"a"}), "rows:\n  A\n  1\n");
  EXPECT_EQ(list(R"([{"a":1}])", "items", {"a"}), "A\n1\n");
}

TEST(Quiet, Identifiers) {
  struct Case {
    std::string_view body, want;
  };
  for (const Case& c : {
           Case{R"([{"slug":"s","name":"n","id":"i"},{"id":12},{"slug":null,"name":"n2"},{"x":1},[1],null,"t",2])",
                "s\n12\nn2\n-\nt\n2\n"},
           Case{R"({"name":"","id":"x"})", "\n"},
           Case{R"({"id":true,"name":["a"]})", "true\n"},
           Case{R"({"name":"first","name":"second"})", "first\n"},
           Case{R"({"name":"a\u00e9\"b"})", "a\u00e9\"b\n"},
           Case{R"("text")", ""},
           Case{R"({"other":1})", ""},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(quiet(c.body), c.want);
  }
}

TEST(Extract, Cases) {
  struct Case {
    std::string_view body, path, want;
  };
  for (const Case& c : {
           Case{" {\"items\": [ 1, 2 ] , \"n\":0}\n", "items", "[ 1, 2 ]"},
           Case{R"({"a":{"b":{"c":true}}})", "a.b", R"({"c":true})"},
           Case{R"({"items":1,"items":[2]})", "items", "[2]"},
           Case{R"({"it\u0065ms":[3]})", "items", "[3]"},
           Case{R"({"items":[1]} )", "rows", R"({"items":[1]} )"},
           Case{R"([{"items":1}])", "items", R"([{"items":1}])"},
           Case{R"({"a":[1]})", "a.b", R"({"a":[1]})"},
           Case{R"({"items":[1]}x)", "items", R"({"items":[1]}x)"},
           // Any white space around the body goes, not only JSON's.
           Case{"\xc2\xa0{\"items\":[1]}\v", "items", "[1]"},
           Case{R"({"":5})", "", "5"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Extract(c.body, c.path), c.want);
  }
}

TEST(YAML, BlockLayout) {
  EXPECT_EQ(yaml(R"({"a":1,"b":[{"x":1,"y":2}],"c":{"d":"e f"}})"),
            "a: 1\n"
            "b:\n"
            "- x: 1\n"
            "  y: 2\n"
            "c:\n"
            "  d: e f\n");
  EXPECT_EQ(yaml(R"([[1,[]],{"a":{},"b":[],"c":null},"x",[[{"k":"v"}]]])"),
            "- \n"
            "  - 1\n"
            "  - []\n"
            "- a: {}\n"
            "  b: []\n"
            "  c: null\n"
            "- x\n"
            "- \n"
            "  - \n"
            "    - k: v\n");
  EXPECT_EQ(yaml(R"({"a":{"b":[{"c":[1]}]},"a":true})"),
            "a:\n"
            "  b:\n"
            "  - c:\n"
            "    - 1\n"
            "a: true\n");
  EXPECT_EQ(yaml("{}"), "{}\n");
  EXPECT_EQ(yaml("[]"), "[]\n");
  EXPECT_EQ(yaml("null"), "null\n");
  EXPECT_EQ(yaml("-1.5e3"), "-1.5e3\n");
}

TEST(YAML, QuotesWhatAReaderWouldMisread) {
  struct Case {
    std::string_view text, want;
  };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"two words", "two words"},
           Case{"/srv/app.v2/a@b+c-d", "/srv/app.v2/a@b+c-d"},
           Case{"_x", "_x"},
           Case{"", R"("")"},
           Case{"~", R"("~")"},
           Case{"yes", R"("yes")"},
           Case{"Off", R"("Off")"},
           Case{"NULL", R"("NULL")"},
           Case{"True", R"("True")"},
           Case{"no", R"("no")"},
           Case{"123", R"("123")"},
           Case{"1.5", R"("1.5")"},
           Case{"-x", R"("-x")"},
           Case{" lead", R"(" lead")"},
           Case{"trail ", R"("trail ")"},
           Case{"two  spaces", R"("two  spaces")"},
           Case{"key: value", R"("key: value")"},
           Case{"a#b", R"("a#b")"},
           Case{"#comment", R"("#comment")"},
           Case{"*ref", R"("*ref")"},
           Case{"!tag", R"("!tag")"},
           Case{"say \"hi\"", R"("say \"hi\"")"},
           Case{"line\nbreak", R"("line\nbreak")"},
           Case{"<b>&", R"("\u003cb\u003e\u0026")"},
           Case{"a&b", R"("a\u0026b")"},
           Case{"x>y", R"("x\u003ey")"},
           Case{"bell\x07", R"("bell\u0007")"},
           Case{"caf\u00e9", "\"caf\u00e9\""},
           Case{"sep\u2028", R"("sep\u2028")"},
           // Characters that JSON leaves raw but YAML readers refuse or
           // read as a line break.
           Case{"del\x7f", R"("del\x7f")"},
           Case{"c1 \u0080\u009b\u009f", R"("c1 \x80\x9b\x9f")"},
           Case{"nel\u0085x", R"("nel\Nx")"},
           Case{"non\ufffe\uffff\ufffd", "\"non\\uFFFE\\uFFFF\ufffd\""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(internal::YAMLString(c.text), c.want);
    // The same text written raw in a body, where JSON lets it be, and
    // within 16 bytes that are looked at together: as the text decoded.
    if (std::any_of(c.text.begin(), c.text.end(), [](char b) { return b == '"' || b == '\\' || (b >= 0 && b < 0x20); })) {
      continue;
    }
    for (const std::string& text : {std::string(c.text), std::string(c.text) + " and sixteen more"}) {
      EXPECT_EQ(yaml("[\"" + text + "\"]"), "- " + internal::YAMLString(text) + "\n");
    }
  }
  // Names get the reserved-word check of values.
  for (std::string_view name : {"yes", "No", "true", "null", "~", "Off"}) {
    EXPECT_EQ(internal::YAMLKey(name), "\"" + std::string(name) + "\"");
  }
  EXPECT_EQ(internal::YAMLKey("yesterday"), "yesterday");
  EXPECT_EQ(internal::YAMLKey("two words"), R"("two words")");
  EXPECT_EQ(internal::YAMLKey("9lives"), R"("9lives")");
  EXPECT_EQ(internal::YAMLKey("nel\u0085"), R"("nel\N")");
  EXPECT_EQ(yaml(R"({"on":"on","a b":"<","n":1e5})"), "\"on\": \"on\"\n\"a b\": \"\\u003c\"\nn: 1e5\n");
  // Escapes in the body are decoded before the text is judged.
  EXPECT_EQ(yaml(R"({"k\u0031":"\u0041\/b","n":"a\u000ab"})"), "k1: A/b\nn: \"a\\nb\"\n");
}

TEST(Table, AlignsByCharactersAndTrimsTrailingSpaces) {
  internal::Table t(3);
  for (std::string_view cell : {"NAME", "CITY", "NOTE", "zoë", "Zürich", "", "bob", "", "x"}) t.Add(cell);
  internal::Out out;
  t.Write(out, 2);
  EXPECT_EQ(out.String(),
            "  NAME  CITY    NOTE\n"
            "  zoë   Zürich\n"
            "  bob           x\n");
}

TEST(Table, WideAndCombiningCharactersKeepTheirColumns) {
  struct Case {
    std::string_view name, cell, want;
  };
  for (const Case& c : {
           // Two columns a character.
           Case{"cjk", "東京", "  東京  1\n"},
           Case{"emoji", "🚀", "  🚀    1\n"},
           // A combining accent adds no column: e + U+0301.
           Case{"combining", "e\u0301te", "  e\u0301te   1\n"},
           Case{"ascii", "abcd", "  abcd  1\n"},
       }) {
    SCOPED_TRACE(c.name);
    internal::Table t(2);
    for (std::string_view cell : {std::string_view("abcd"), std::string_view("x"), c.cell, std::string_view("1")})
      t.Add(cell);
    internal::Out out;
    t.Write(out, 2);
    EXPECT_EQ(out.String(), std::string("  abcd  x\n") + std::string(c.want));
  }
  EXPECT_EQ(internal::Width("東京🚀e\u0301"), 7u);
  // ASCII is counted eight bytes at a time, up to the first wide character.
  EXPECT_EQ(internal::Width("abcdefgh東京ijklmnopq🚀r"), 24u);
  EXPECT_EQ(internal::Width("abcdefghijklmnopq"), 17u);
  EXPECT_EQ(human(R"([{"city":"東京","n":1},{"city":"Zürich","n":2}])"),
            "CITY    N\n"
            "東京    1\n"
            "Zürich  2\n");
}

// The raw walker must accept exactly what the parser accepts.
TEST(Check, AgreesWithTheParser) {
  std::vector<std::string> bodies = {
      "", " ", "{}", " [1, \"a\", {\"b\": null}] ", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "\"\\x\"", "\"\xff\"",
      "\"\\u12\"", "01", "-", "1.", "1e", "tru", "nul", "[", "{\"a\":[1,{\"b\":2]}", "{} {}", "\"\t\"",
  };
  bodies.push_back(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'));
  bodies.push_back(std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'));
  bodies.push_back("{\"a\":" + std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']') + "}");
  bodies.push_back("{\"a\":" + std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']') + "}");
  bodies.push_back(std::string(100000, '['));
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_EQ(internal::Document::Check(body).has_value(), json::Parse(body).has_value());
  }
}

// A body checked as it arrives, in pieces of any size, gets the verdict of
// one check of the whole; a cut number, escape or UTF-8 sequence must not
// count as a fault before the rest is there.
TEST(Arrival, AgreesWithOneCheckAtEveryCut) {
  const std::vector<std::string> bodies = {
      "", " ", "{}", " [1, \"a\", {\"b\": null}] ", "{\"a\":1,}", "[1 2]", "\"\\x\"", "\"\xff\"", "01", "1.",
      "tru", "[", "{} {}", "12345", " -1.5e+10 ", "\"caf\xc3\xa9 \xe2\x82\xac\"", R"({"k\u00e9":"a\"b","n":[true,false,null]})",
      R"({"items":[{"id":"a","tags":["x","y"],"owner":{"name":"n"}},{"id":"b"}],"next":null})", "[1,{\"a\" 1}]",
      // Cut in the white space before a key.
      "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": [1, 2]\n  }\n}",
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    auto whole = internal::Document::Check(body);
    for (size_t piece : {1, 2, 3, 7}) {
      internal::Arrival a;
      a.Feed(std::string_view(body.data(), 0));
      for (size_t n = piece; n < body.size(); n += piece) a.Feed(std::string_view(body.data(), n));
      auto got = a.Finish(body);
      ASSERT_EQ(got.has_value(), whole.has_value()) << "pieces of " << piece;
      if (got) {
        EXPECT_EQ(got->Top().text, whole->Top().text);
      }
    }
  }
  // Half of another answer first: the body that comes back is checked anew.
  const std::string stale = R"({"items":[{"id":"old")";
  const std::string body = R"([{"id":"x"},{"id":"y"}])";
  internal::Arrival a;
  a.Feed(stale);
  auto got = a.Finish(body);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Top().text, body);
}

// A body checked in pieces on several threads gets the verdict and the
// notes of one walk from the start: where the pieces' guessed beginnings
// are right (rows of lists, at any depth, short and long containers across
// the cuts), where a string fools the guess, and where the fault, the end
// of the value or the nesting limit lies beyond a cut.
TEST(Check, PiecesAgreeWithOneWalk) {
  std::string rows;
  for (int i = 0; i < 150; i++) {
    rows += Format(R"({}{{"id":"r{}","tags":[{{"k":"a"}},{{"k":"b"}}],"s":"{}"}})", i ? ",\n " : "", i,
                   i % 7 == 0 ? R"(},{\"x\":[)" : "plain");
  }
  const std::string deep = std::string(json::kMaxDepth - 3, '[');
  const std::string undeep = std::string(json::kMaxDepth - 3, ']');
  const std::vector<std::string> bodies = {
      R"({"items":[)" + rows + R"(],"next":null})",
      "[" + rows + "]",
      R"([{"a":1},{"b":2},{"c":[{"d":{}},{"e":[]}]},{"f":"},{"}])",
      R"({"a":[{"b":1},{"c":2}],"d":{"e":[{"f":1},{"g":[1,2,3]}]}})",
      R"(  [{"a":1} , {"b":2}  ,{"c":3}]  )",
      // Items too small for a piece to keep every comma of.
      "[" + [] {
        std::string tiny;
        for (int i = 0; i < 3000; i++) tiny += "{},";
        return tiny;
      }() + "{}]",
      // Faults past a cut: a wrong bracket, more after the value, a bad
      // token, a key where an item belongs, the value cut short.
      "[" + rows + "}",
      "[" + rows + R"(],{"z":1})",
      "[" + rows + R"(,{"z":tru}])",
      "[" + rows + R"(,{"z":1},"k":{}])",
      R"({"items":[)" + rows,
      // The nesting limit reached only in a later piece, and just not.
      deep + R"([{"a":1},{"b":[[1]]},{"c":[[[2]]]}])" + undeep,
      deep + R"([{"a":1},{"b":[[1]]},{"c":[2]}])" + undeep,
  };
  auto sorted = [](auto v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    const auto one = internal::Document::Check(body, {0, 0});
    ASSERT_EQ(one.has_value(), json::Parse(body).has_value());
    for (size_t piece : {8, 13, 40, 200}) {
      for (size_t threads : {1, 3}) {
        SCOPED_TRACE(Format("pieces of {} on {} threads", piece, threads));
        // Checked whole, and as it arrives in cuts that fall anywhere.
        internal::Arrival a({piece, threads});
        for (size_t n = 0; n < body.size(); n += 29) a.Feed(std::string_view(body.data(), n));
        for (auto got : {internal::Document::Check(body, {piece, threads}), a.Finish(body)}) {
          ASSERT_EQ(got.has_value(), one.has_value());
          if (!got) continue;
          const internal::BigEnds& want = *one->Top().big;
          const internal::BigEnds& have = *got->Top().big;
          EXPECT_EQ(got->Top().text, one->Top().text);
          EXPECT_EQ(have.ends, want.ends);
          EXPECT_EQ(have.marks, want.marks);
          EXPECT_EQ(sorted(have.counts), sorted(want.counts));
        }
      }
    }
  }
}

// Containers of 64 KiB and more are stepped over through their noted ends;
// what follows them must still be found.
TEST(Check, BigContainersAreSteppedOver) {
  std::string rows;
  for (int i = 0; i < 4000; i++) rows += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"(","s":"]}\""})";
  const std::string body = R"({"big":{"rows":[)" + rows + R"(]},"items":[{"id":"x"},{"id":"y"}],"items":1})";
  ASSERT_GT(body.size(), size_t(64) << 10);
  EXPECT_EQ(list(body, "items", {"id"}), "ID\nx\ny\n");
  EXPECT_EQ(Extract(body, "items"), "1");
  EXPECT_EQ(Extract(body, "big.rows").size(), rows.size() + 2);
  std::string names = quiet("[" + rows + "]");
  EXPECT_EQ(names.substr(0, 6), "r0\nr1\n");
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 4000);
  std::string doc = yaml(body);
  EXPECT_THAT(doc, ::testing::EndsWith("    s: \"]}\\\"\"\nitems:\n- id: x\n- id: y\nitems: 1\n"));
}

// The flags in, the form or the exact refusal out: --json wins over -q,
// both over -o; "-o json" is --json, "-o name" is -q; and an -o that names
// no form is refused whatever the flags say.
TEST(DecideForm, Cases) {
  struct Case {
    std::string_view output;
    bool json, quiet;
    std::optional<Form> want;  // nothing: refused
  };
  for (const Case& c : {
           Case{"", false, false, Form::Table},
           Case{"table", false, false, Form::Table},
           Case{"human", false, false, Form::Table},
           Case{"yaml", false, false, Form::YAML},
           Case{"name", false, false, Form::Name},
           Case{"json", false, false, Form::JSON},
           Case{"", true, false, Form::JSON},
           Case{"", false, true, Form::Name},
           Case{"yaml", false, true, Form::Name},
           Case{"yaml", true, true, Form::JSON},
           Case{"name", true, false, Form::JSON},
           Case{"json", false, true, Form::JSON},
           Case{"Json", false, false, std::nullopt},
           Case{"Json", false, true, std::nullopt},
           Case{"yml", true, false, std::nullopt},
           Case{"csv", false, false, std::nullopt},
           Case{"ya\tml", false, false, std::nullopt},
           Case{" table", false, false, std::nullopt},
       }) {
    SCOPED_TRACE(testing::Message() << Quote(c.output) << " json=" << c.json << " quiet=" << c.quiet);
    Result<Form> got = DecideForm(c.output, c.json, c.quiet);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "unknown output " + Quote(c.output) + ": use table, json, yaml or name");
      EXPECT_NE(got.error().As<usageError>(), nullptr);
    }
  }
  // The rows are in the order of Form, the default first, and only the
  // table is for people.
  for (size_t i = 0; i < Forms().size(); i++) {
    EXPECT_EQ(static_cast<size_t>(Forms()[i].form), i);
    EXPECT_EQ(Forms()[i].machine, Forms()[i].form != Form::Table);
  }
  EXPECT_EQ(FormNames(" (the default)"), "table (the default), json, yaml or name");
}

TEST(PrintFor, ChoosesTheForm) {
  const std::string body = R"({"items":[{"id":"i1","name":"shop"},{"id":"i2","name":"blog"}],"id":"page"})";
  const ListSpec spec{"items", {"name"}};
  auto direct = [&](auto form) {
    std::ostringstream out;
    EXPECT_TRUE(form(out).has_value());
    return out.str();
  };
  const std::string table = direct([&](std::ostream& o) { return List(o, body, "items", {"name"}); });
  const std::string humanForm = direct([&](std::ostream& o) { return Human(o, body); });
  const std::string jsonForm = direct([&](std::ostream& o) { return json::WriteJSONForm(o, body); });
  const std::string yamlForm = direct([&](std::ostream& o) { return YAML(o, body); });
  struct Case {
    Form form;
    const ListSpec* spec;
    std::string want;
  };
  for (const Case& c : {
           Case{Form::Table, &spec, table},
           Case{Form::Table, nullptr, humanForm},
           Case{Form::JSON, &spec, jsonForm},
           Case{Form::JSON, nullptr, jsonForm},
           Case{Form::Name, &spec, "shop\nblog\n"},
           Case{Form::Name, nullptr, "page\n"},
           Case{Form::YAML, &spec, yamlForm},
           Case{Form::YAML, nullptr, yamlForm},
       }) {
    SCOPED_TRACE(testing::Message() << RowOf(c.form).name << (c.spec != nullptr));
    std::ostringstream out;
    Status s = PrintFor(c.form, out, c.spec, body);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(out.str(), c.want);
    // Watched as it arrived, the same body prints the same, whatever the
    // arrival was told to check.
    for (bool told : {false, true}) {
      auto arrival = told ? std::make_unique<Arrival>(c.form, c.spec != nullptr) : std::make_unique<Arrival>();
      arrival->Feed(std::string_view(body.data(), 0));
      arrival->Feed(std::string_view(body.data(), 30));
      std::ostringstream watched;
      s = PrintFor(c.form, watched, c.spec, body, arrival.get());
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(watched.str(), c.want);
    }
  }
  EXPECT_THAT(table, HasSubstr("NAME\nshop\nblog\n"));
}

// Past the size where the JSON form is checked apart from its writing, a
// body watched as it arrived needs no check of its own, and one that turns
// out invalid still prints nothing, with the indenter's message.
TEST(PrintFor, LargeBodiesWatchedAsTheyArrive) {
  std::string body = "{\"items\":[";
  for (int i = 0; body.size() < json::kCheckApartFrom + 1000; i++) {
    body += Format("{}{{\"id\":\"a{}\",\"name\":\"App {}\",\"n\":{}}}", i ? "," : "", i, i, i);
  }
  body += "]}";
  const ListSpec spec{"items", {"id", "name"}};
  for (bool broken : {false, true}) {
    std::string text = broken ? body.substr(0, body.size() - 1) + "x" : body;
    for (Form form : {Form::JSON, Form::Name, Form::YAML, Form::Table}) {
      SCOPED_TRACE(Format("{} {}", RowOf(form).name, broken));
      std::ostringstream plain;
      Status want = PrintFor(form, plain, &spec, text);
      // As a tool's run watches it, and from its first byte.
      for (bool told : {true, false}) {
        auto arrival = told ? std::make_unique<Arrival>(form, true) : std::make_unique<Arrival>();
        for (size_t n = 0; n < text.size(); n += 100000) arrival->Feed(std::string_view(text.data(), n));
        std::ostringstream watched;
        Status got = PrintFor(form, watched, &spec, text, arrival.get());
        ASSERT_EQ(got.has_value(), want.has_value());
        EXPECT_EQ(got.has_value(), !broken);
        if (broken) {
          EXPECT_EQ(got.error().Text(), want.error().Text());
          EXPECT_EQ(watched.str(), "");
        }
        EXPECT_TRUE(watched.str() == plain.str());
      }
    }
    if (!broken) {
      std::ostringstream out;
      ASSERT_TRUE(PrintFor(Form::JSON, out, &spec, text).has_value());
      EXPECT_TRUE(out.str() == json::JSONForm(text).value());
    }
  }
}

// A list of several MiB is made by threads, a share of the rows each: the
// text must be what one thread would make, widths taken over all rows.
TEST(PrintFor, ListsMadeInShares) {
  std::string body = "{\"items\":[";
  std::string yamlWant = "items:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  size_t idWidth = 2, nameWidth = 4;
  for (int i = 0; body.size() < internal::kShareFrom + 100000; i++) {
    std::string id = Format("a{}", i), name = std::string(size_t(i % 17), 'x') + "y";
    if (i == 54321) name = std::string(60, 'w');  // the widest, deep in a later share
    body += Format("{}{{\"id\":\"{}\",\"name\":\"{}\",\"pad\":\"{}\"}}", i ? "," : "", id, name, std::string(20, 'p'));
    yamlWant += Format("- id: {}\n  name: {}\n  pad: {}\n", id, name, std::string(20, 'p'));
    idWidth = std::max(idWidth, id.size());
    nameWidth = std::max(nameWidth, name.size());
    rows.emplace_back(id, name);
  }
  body += "]}";
  ASSERT_GT(rows.size(), size_t(54321));
  auto line = [&](std::string_view a, std::string_view b) {
    return std::string(a) + std::string(idWidth + 2 - a.size(), ' ') + std::string(b) + "\n";
  };
  std::string tableWant = line("ID", "NAME"), namesWant;
  for (const auto& [id, name] : rows) {
    tableWant += line(id, name);
    namesWant += name + "\n";
  }
  const std::string jsonWant = json::JSONForm(body).value();
  for (size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    auto doc = internal::Document::Check(body);
    std::ostringstream table, yamlForm, jsonForm, names;
    const std::string_view items = "items";
    ASSERT_TRUE(internal::ListChecked(table, body, doc, "items", {"id", "name"}, threads).has_value());
    ASSERT_TRUE(internal::YAMLChecked(yamlForm, body, doc, threads).has_value());
    ASSERT_TRUE(internal::JSONChecked(jsonForm, *doc, threads).has_value());
    ASSERT_TRUE(internal::QuietChecked(names, body, doc, &items, threads).has_value());
    EXPECT_TRUE(table.str() == tableWant);
    EXPECT_TRUE(names.str() == namesWant);
    EXPECT_TRUE(yamlForm.str() == yamlWant);
    EXPECT_TRUE(jsonForm.str() == jsonWant);
  }
  // A large list inside the result, among other members.
  const std::string nested = R"({"a":[],"page":{"n":1,"items":)" + body.substr(9, body.size() - 10) + R"(,"z":"\u00e9"}})";
  auto doc = internal::Document::Check(nested);
  std::ostringstream jsonForm;
  ASSERT_TRUE(internal::JSONChecked(jsonForm, *doc, 4).has_value());
  EXPECT_TRUE(jsonForm.str() == json::JSONForm(nested).value());
}

// The shares of a large list come from what the check noted (every 64th
// item of each long array) and must be those a walk over the items finds,
// with white space after the commas, long arrays inside the rows, and a
// body that arrived in pieces; the forms made from them are what one
// thread makes.
TEST(PrintFor, SharesFromTheCheckMatchAWalk) {
  std::string body = "{\"page\":{\"items\": [";
  for (int i = 0; body.size() < internal::kShareFrom + 200000; i++) {
    body += Format("{}{{\"id\":\"a{}\",\"name\":\"{}\"", i ? ",\n  " : "", i, std::string(size_t(i % 23), 'x'));
    if (i % 997 == 0) {
      body += ",\"n\":[";
      for (int k = 0; k < 150; k++) body += Format("{}{}", k ? ", " : "", k);
      body += "]";
    }
    body += "}";
  }
  body += "]}}";
  internal::Arrival arrival;
  arrival.Feed(std::string_view(body.data(), 0));
  for (size_t n = (1 << 20) + 7; n < body.size(); n += (1 << 20) + 7) arrival.Feed(std::string_view(body.data(), n));
  auto doc = arrival.Finish(body);
  ASSERT_TRUE(doc.has_value());
  auto rows = internal::Path(doc->Top(), "page.items");
  ASSERT_TRUE(rows.has_value());
  for (size_t threads : {3, 8}) {
    SCOPED_TRACE(threads);
    auto noted = internal::Pieces(*rows, threads);
    auto walked = internal::Pieces(internal::Raw{rows->text, nullptr, 0}, threads);
    ASSERT_EQ(noted.size(), threads);
    ASSERT_EQ(noted.size(), walked.size());
    for (size_t i = 0; i < noted.size(); i++) {
      EXPECT_EQ(noted[i].first.text, walked[i].first.text);
      EXPECT_EQ(noted[i].count, walked[i].count);
      EXPECT_EQ(noted[i].bytes, walked[i].bytes);
    }
    std::ostringstream table, one, yamlForm, yamlOne, jsonForm, names, namesOne;
    const std::string_view items = "page.items";
    ASSERT_TRUE(internal::QuietChecked(names, body, doc, &items, threads).has_value());
    ASSERT_TRUE(internal::QuietChecked(namesOne, body, doc, &items, 1).has_value());
    EXPECT_TRUE(names.str() == namesOne.str());
    ASSERT_TRUE(internal::ListChecked(table, body, doc, "page.items", {"id", "name", "n"}, threads).has_value());
    ASSERT_TRUE(internal::ListChecked(one, body, doc, "page.items", {"id", "name", "n"}, 1).has_value());
    ASSERT_TRUE(internal::YAMLChecked(yamlForm, body, doc, threads).has_value());
    ASSERT_TRUE(internal::YAMLChecked(yamlOne, body, doc, 1).has_value());
    ASSERT_TRUE(internal::JSONChecked(jsonForm, *doc, threads).has_value());
    EXPECT_TRUE(table.str() == one.str());
    EXPECT_TRUE(yamlForm.str() == yamlOne.str());
    EXPECT_TRUE(jsonForm.str() == json::JSONForm(body).value());
  }
}

// A form's text goes out as its buffer fills, in order, and a failed
// write is reported at the end.
TEST(Out, HandsTheTextOnAsItFills) {
  std::ostringstream sink;
  std::string want;
  {
    internal::Out out(sink);
    for (int i = 0; i < 200000; i++) {
      std::string line = Format("line {}\n", i);
      out.Append(line);
      want += line;
      if (i % 1000 == 0) {
        out.Spaces(3000);
        want += std::string(3000, ' ');
      }
      if (i % 50000 == 7) {
        // A large piece goes out as it is, after what came before it.
        std::string big(std::size_t(700) << 10, static_cast<char>('a' + i % 26));
        out.Append(big);
        want += big;
      }
    }
    EXPECT_LT(sink.str().size(), want.size());
    EXPECT_TRUE(out.Finish().has_value());
  }
  EXPECT_TRUE(sink.str() == want);

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  internal::Out out(broken);
  out.Append(std::string(3 << 20, 'x'));
  Status s = out.Finish();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "writing the output failed");
}

}  // namespace
}  // namespace vesk::render

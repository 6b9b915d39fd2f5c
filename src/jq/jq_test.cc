/*
 * Checks jq expressions from Compile through Run, comparing the text written and the errors. The
 * helper run folds both stages into two strings, so tables can hold successes and failures alike;
 * tests that need an error's type or their own context call Program directly. The large documents
 * pass the size at which reading is split.
 */
#include "jq/jq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"

namespace vesk::jq {
namespace {

struct ran {
  std::string out;
  std::string err;  // empty when the run succeeded
};

ran run(std::string_view expression, std::string_view document) {
  auto program = Program::Compile(expression);
  // The prefix tells a refusal by Compile from an error of the run.
  if (!program) return {"", "compile: " + program.error().Text()};
  std::ostringstream out;
  Status st = (*program)->Run(Context::Background(), document, out);
  return {out.str(), st.has_value() ? "" : st.error().Text()};
}

TEST(Program, PrintsAsJqRawOutputDoes) {
  struct {
    std::string_view expression, document, out, err;
  } cases[] = {
      {".items[].slug", R"({"items":[{"slug":"a"},{"slug":"b\u00e9"}]})", "a\nb\xc3\xa9\n", ""},
      {"", R"({"a":[1,{"b":null}]})", "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}\n", ""},
      {".a, .b", R"({"a":1.50,"b":100000000000000000000})", "1.5\n1e+20\n", ""},
      {"[.[] | . * 2]", "[1,2]", "[\n  2,\n  4\n]\n", ""},
      {"1, error(\"x\"), 2", "null", "1\n", "--jq: x"},
      {"error({})", "null", "", "--jq: (not a string): {}"},
      {".foo", "\"s\"", "", "--jq: Cannot index string with string \"foo\""},
      {"test(\"^a+b$\")", "\"aab\"", "true\n", ""},
      {"input", "1", "", "--jq: break"},  // as jq 1.6 itself says it,
      {"$ENV.PATH == env.PATH and ($ENV | type) == \"object\"", "1", "true\n", ""},
      {"$ARGS", "1", "{\n  \"positional\": [],\n  \"named\": {}\n}\n", ""},
      {"1, halt, 2", "null", "1\n", ""},
      {".", "[1", "", "--jq: reading the result: Unfinished JSON term at EOF at line 1, column 2"},
  };
  for (const auto& c : cases) {
    ran r = run(c.expression, c.document);
    EXPECT_EQ(r.out, c.out) << c.expression;
    EXPECT_EQ(r.err, c.err) << c.expression;
  }
}

TEST(Program, CompileErrorsAreJqsOwnMessages) {
  auto p = Program::Compile(".[");
  ASSERT_FALSE(p.has_value());
  const auto* e = p.error().As<compileError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message,
            "syntax error, unexpected $end (Unix shell quoting issues?) at <top-level>, line 1:\n.[");
}

TEST(Program, AnEndedContextEndsAnExpressionThatNeverYields) {
  // The array is never complete, so jq yields no output and only the deadline can end Run's wait.
  auto p = Program::Compile("[repeat(1)] | length");
  ASSERT_TRUE(p.has_value());
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(50));
  std::ostringstream out;
  Status st = (*p)->Run(ctx, "null", out);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(errDeadlineExceeded));
}

// A document of this size and more is read on several cores, in runs: it
// must come out as the one read whole would.
std::string large(std::string_view open, std::string_view close, int items) {
  std::string doc(open);
  for (int i = 0; i < items; i++) {
    if (i > 0) doc += ',';
    // Brackets, commas and colons inside strings must not count as structure. The slug ends in two
    // backslashes, an even run, so the next quote closes it; decoded, it has 7 characters.
    doc += R"({"slug":"a\"[{,:\\","n":)" + std::to_string(i) + R"(,"tags":["x]","}y"],"e":{}})";
  }
  doc += close;
  return doc;
}

TEST(Program, ReadsALargeDocumentAsJqReadsItWhole) {
  // Items average about 57 bytes; 70000 of them would stay under 4 MiB and be read whole.
  constexpr int kItems = 80000;  // about 5 MiB
  struct {
    std::string document;
    std::string_view expression;
    std::string out;
  } cases[] = {
      {large(R"({"first":1,"items":[)", R"(],"last":[2]})", kItems), "tojson", ""},
      {large("[", "]", kItems), "tojson", ""},
      {large("[[1],", ",[2]]", kItems), "tojson", ""},
      {large("[", "]", kItems) , ".[79999].n, (.[1].slug | length)", "79999\n7\n"},
      {large(R"({"a":1,"items":[)", R"(],"a":2})", kItems), "keys_unsorted, .a", "[\n  \"a\",\n  \"items\"\n]\n2\n"},
      {large(" \n[ ", " ] \n", kItems), "length", "80000\n"},
  };
  for (auto& c : cases) {
    // An empty out expects the document back, since its items are already spaced and escaped as
    // tojson prints them.
    if (c.out.empty()) c.out = c.document.substr(0, c.document.find_last_not_of(" \n") + 1) + "\n";
    ran r = run(c.expression, c.document);
    EXPECT_EQ(r.err, "") << c.document.substr(0, 40);
    // EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(r.out == c.out) << c.document.substr(0, 40) << ": " << r.out.substr(0, 200);
  }
  // What jq refuses, it refuses with its own message and position.
  std::string broken = large("[", "]", kItems);
  // The middle falls in item 40097's number, making it 4#097; inside a string, # would be valid
  // JSON.
  broken[broken.size() / 2] = '#';
  ran r = run(".", broken);
  EXPECT_THAT(r.err, ::testing::StartsWith("--jq: reading the result: Invalid"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("at line 1, column"));
  std::string deep = large("[", "," + std::string(300, '[') + std::string(300, ']') + "]", kItems);
  // The tail is 601 characters, so size - 345 is the 256th inner bracket, which with the outer
  // array makes depth 257.
  EXPECT_EQ(run("length", deep).err,
            "--jq: reading the result: Exceeds depth limit for parsing at line 1, column " +
                std::to_string(deep.size() - 345));
}

}  // namespace
}  // namespace vesk::jq

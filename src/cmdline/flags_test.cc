/*
 * Checks the exact help text, the refusal of a bad value and the integer syntax of flags. The
 * flags are declared with null targets, so their values live inside the FlagSet, and SetFlag and
 * ParseInt are called directly without going through Parse.
 */
#include "cmdline/flags.h"

#include <gtest/gtest.h>

#include "cmdline/parse.h"

namespace vesk::cmdline {
namespace {

// A value that checks its own text, as generated flags do.
class choice final : public Value {
 public:
  // Checks before storing, so a refused text leaves the earlier one in place. The initial empty
  // text counts as a zero default, and the help shows none for "mode".
  Status Set(std::string_view text) override {
    if (text != "a" && text != "b") return Error::New("must be one of a, b");
    text_ = text;
    return Ok();
  }
  std::string String() const override { return text_; }
  std::string Type() const override { return "a|b"; }

 private:
  std::string text_;
};

TEST(FlagUsages, AlignsTypesAndDefaults) {
  FlagSet fs;
  fs.StringVar(nullptr, "output", 'o', "", "how to print results");
  fs.StringVar(nullptr, "host", 0, "https://vesk.example", "the platform");
  fs.BoolVar(nullptr, "yes", 'y', false, "do not ask");
  fs.BoolVar(nullptr, "color", 0, true, "use colors");
  fs.Int64Var(nullptr, "limit", 0, 20, "how many");
  fs.Int64Var(nullptr, "page", 0, 0, "which page");
  fs.DurationVar(nullptr, "wait", 0, std::chrono::minutes(5), "how long");
  fs.DurationVar(nullptr, "timeout", 0, std::chrono::seconds(0), "time limit");
  fs.StringSliceVar(nullptr, "tag", 't', {}, "tags");
  fs.Var(std::make_unique<choice>(), "mode", 0, "the mode");
  fs.StringVar(nullptr, "file", 'f', "", "read the `path` given");
  // Declared but missing from the expected text, which shows that hidden flags are skipped.
  fs.BoolVar(nullptr, "debug", 0, false, "internal").hidden = true;
  // Collected in order of declaration, so the sorted output is the work of FlagUsages itself.
  std::vector<const Flag*> all;
  for (const auto& f : fs.All()) all.push_back(f.get());
  EXPECT_EQ(FlagUsages(all),
            "      --color              use colors (default true)\n"
            "  -f, --file path          read the path given\n"
            "      --host string        the platform (default \"https://vesk.example\")\n"
            "      --limit int          how many (default 20)\n"
            "      --mode a|b           the mode\n"
            "  -o, --output string      how to print results\n"
            "      --page int           which page\n"
            "  -t, --tag strings        tags\n"
            "      --timeout duration   time limit\n"
            "      --wait duration      how long (default 5m0s)\n"
            "  -y, --yes                do not ask\n");}

// The text used when no value is given follows the type without a space, quoted for strings and
// bare for booleans.
TEST(FlagUsages, OptionalValue) {
  FlagSet fs;
  fs.StringVar(nullptr, "level", 0, "", "optional level").noOptDefVal = "info";
  // Overrides the "true" that BoolVar sets; only then does a boolean show the bracketed note.
  fs.BoolVar(nullptr, "off", 0, true, "negated").noOptDefVal = "false";
  EXPECT_EQ(FlagUsages(fs.Sorted()),
            "      --level string[=\"info\"]   optional level\n"
            "      --off[=false]             negated (default true)\n");
}

TEST(SetFlag, CustomValueRefusal) {
  FlagSet fs;
  Flag& f = fs.Var(std::make_unique<choice>(), "mode", 'm', "the mode");
  Status st = internal::SetFlag(f, "c");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "invalid argument \"c\" for \"-m, --mode\" flag: must be one of a, b");
  EXPECT_EQ(st.error().Cause()->Text(), "must be one of a, b");
  // A refusal must not count as the flag having been given.
  EXPECT_FALSE(f.changed);
  ASSERT_TRUE(internal::SetFlag(f, "b").has_value());
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(f.value->String(), "b");
}

TEST(ParseInt, GoSyntax) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  // The last two cases are the exact ends of the range; the negative end has a magnitude one
  // larger than INT64_MAX.
  for (const Case& c : {Case{"0", 0}, Case{"-12", -12}, Case{"+7", 7}, Case{"0x1F", 31}, Case{"0o17", 15},
                        Case{"017", 15}, Case{"0b101", 5}, Case{"1_000", 1000},
                        Case{"9223372036854775807", INT64_MAX}, Case{"-9223372036854775808", INT64_MIN}}) {
    SCOPED_TRACE(c.in);
    auto got = internal::ParseInt(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // "08" fails because the leading zero makes it octal, and "0x" because no digit follows the
  // prefix.
  for (std::string_view bad : {"", "-", "1.5", "08", "0x", "_1", "1__0", "1_", "12a", " 1"}) {
    SCOPED_TRACE(bad);
    auto got = internal::ParseInt(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "strconv.ParseInt: parsing " + std::string(1, '"') + std::string(bad) +
                                      "\": invalid syntax");
  }
  // This is 2^63, which still fits the unsigned accumulator, so the final range check refuses it
  // and not the overflow test in the loop.
  EXPECT_EQ(internal::ParseInt("9223372036854775808").error().Text(),
            "strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
}

}  // namespace
}  // namespace vesk::cmdline

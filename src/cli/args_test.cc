/*
 * Tables of inputs and expected results for the raw argument scans, the switch text and the choice
 * of output form. The last test walks kGlobalOptions itself, so the command scan is checked
 * against the options as declared and not against a second list kept here.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/options.h"

namespace vesk::cli {
namespace {

using Args = std::vector<std::string>;

TEST(HostArgument, Cases) {
  struct Case { Args args; std::optional<std::string> want; };
  for (const Case& c : {
           // The first of two values wins. An empty value after "--host=" is still a value, unlike
           // a missing one, and "--hostile" shows that a shared prefix is not enough.
           Case{{"apps", "--host", "x", "--host", "y"}, "x"},
           Case{{"--host="}, ""},
           Case{{"--host=a.example", "--host", "b"}, "a.example"},
           Case{{"apps", "--host"}, std::nullopt},  // last argument: passed over
           Case{{"exec", "--", "--host", "x"}, std::nullopt},
           Case{{"--hostile", "x"}, std::nullopt},
       }) {
    EXPECT_EQ(hostArgument(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandName, Cases) {
  struct Case { Args args; std::string want; };
  for (const Case& c : {
           // Here "json" belongs to -o, so "apps" is the first free word and the scan stops before
           // --org. The later rows cover options that carry no separate value, such as "-qy" and
           // "--output=yaml".
           Case{{"-o", "json", "apps", "list", "--org", "shop"}, "apps"},
           Case{{"--host", "h", "--org", "o", "--app", "a", "-i", "{}", "whoami"}, "whoami"},
           Case{{"-qy", "--json", "--output=yaml", "orgs"}, "orgs"},
           Case{{"--", "apps"}, ""},
           Case{{}, ""},
           Case{{"__complete", "apps", ""}, "__complete"},
       }) {
    EXPECT_EQ(commandName(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(SwitchOn, Cases) {
  for (std::string_view off : {"", "0", "false", "FALSE", "False"}) EXPECT_FALSE(SwitchOn(off)) << off;
  // Only the exact text "0" is off, so "00" counts as on.
  for (std::string_view on : {"1", "true", "api", "yes", "00"}) EXPECT_TRUE(SwitchOn(on)) << on;
}

}  // namespace
}  // namespace vesk::cli

namespace vesk::cli {
namespace {

// --json wins over -q, both over -o; "-o json" and "-o name" are the flags.
TEST(DecideForm, Precedence) {
  struct Case { std::string output; bool json, quiet; outputForm want; };
  for (const Case& c : {
           // The rows with "Json" show that the names are case-sensitive, and that -q gives the
           // name form even when the -o text is unknown.
           Case{"", false, false, outputForm::table},
           Case{"table", false, false, outputForm::table},
           Case{"human", false, false, outputForm::table},
           Case{"yaml", false, false, outputForm::yaml},
           Case{"yaml", false, true, outputForm::name},
           Case{"yaml", true, true, outputForm::json},
           Case{"name", true, false, outputForm::json},
           Case{"json", false, true, outputForm::json},
           Case{"Json", false, false, outputForm::unknown},
           Case{"Json", false, true, outputForm::name},
       }) {
    runOptions o;
    o.output = c.output;
    o.json = c.json;
    o.quiet = c.quiet;
    EXPECT_EQ(decideForm(o), c.want) << c.output << " json=" << c.json << " quiet=" << c.quiet;
  }
}

// Every global option that takes a value is skipped with its value by the
// scan, in its long and short form; a boolean one alone.
TEST(CommandName, SkipsTheValuesOfTheDeclaredOptions) {
  for (const globalOption& o : kGlobalOptions) {
    std::vector<std::string> forms = {"--" + std::string(o.name)};
    if (o.shorthand != 0) forms.push_back(std::string("-") + o.shorthand);
    for (const auto& f : forms) {
      SCOPED_TRACE(f);
      // With an option that takes a value, "x" is consumed and "apps" is the command; with a
      // boolean one, "x" itself is. A new row in the option table is covered without a change
      // here.
      EXPECT_EQ(commandName({f, "x", "apps"}), o.takesValue() ? "apps" : "x");
    }
  }
}

}  // namespace
}  // namespace vesk::cli

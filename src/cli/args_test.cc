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

// The help of the form options, whose -o part comes from render's forms.
TEST(GlobalOptions, FormHelp) {
  auto help = [](std::string_view name) {
    for (const globalOption& o : kGlobalOptions) {
      if (o.name == name) return helpOf(o);
    }
    return std::string("none");
  };
  EXPECT_EQ(help("output"), "how to print results: table (the default), json, yaml or name");
  EXPECT_EQ(help("json"), "print the raw JSON result, the same as -o json");
  EXPECT_EQ(help("quiet"), "print only the slug, id or name of each result, the same as -o name");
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

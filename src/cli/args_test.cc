#include "cli/args.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

using Args = std::vector<std::string>;

TEST(HostArgument, Cases) {
  struct Case { Args args; std::optional<std::string> want; };
  for (const Case& c : {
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
  for (std::string_view on : {"1", "true", "api", "yes", "00"}) EXPECT_TRUE(SwitchOn(on)) << on;
}

}  // namespace
}  // namespace vesk::cli

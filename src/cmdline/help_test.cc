/*
 * Checks the help output against expected text, down to the spaces that align its columns. Each
 * test builds its own command tree, runs it with arguments as typed, checks how the run ended and
 * then reads what collected in the tree's out stream. The cases go from the root to a group, a
 * leaf, and names or texts holding terminal escapes.
 */
#include <gtest/gtest.h>

#include "cmdline/test_tree.h"

namespace vesk::cmdline {
namespace {

using testing::Tree;

// Groups in their order, ungrouped commands under "Additional Commands:",
// hidden ones left out, the root's persistent flags as its own.
TEST(Help, Root) {
  Tree t;
  ASSERT_EQ(t.Run({"--help"}).value(), Outcome::kHelp);
  EXPECT_EQ(t.out.str(), R"(Vesk runs apps.

Exit codes: 0 ok, 1 error.

Usage:
  vesk [command]

Get started:
  login       Sign in to Vesk

Resources:
  apps        Commands for apps
  shell       Open a terminal

Additional Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  version     Show the version

Flags:
  -h, --help            help for vesk
      --org string      the organization to work in
  -o, --output string   how to print results
  -q, --quiet           print names only
  -v, --version         version for vesk
  -y, --yes             do not ask

Use "vesk [command] --help" for more information about a command.
)");
}

// A runnable group: both usage lines, aliases, examples, lazily declared
// flags with their defaults, and the inherited ones as global flags.
TEST(Help, Group) {
  Tree t;
  // "a" is an alias that resolves to apps. Help asked for as a command ends as kRan, while the
  // --help flag ends as kHelp.
  ASSERT_EQ(t.Run({"help", "a"}).value(), Outcome::kRan);
  // Each flag block sets its own usage column, its longest entry plus three spaces: 15 + 3 for "
  // --limit int", but 19 + 3 for "-o, --output string" under the global flags.
  EXPECT_EQ(t.out.str(), R"(Commands for apps

Usage:
  vesk apps [flags]
  vesk apps [command]

Aliases:
  apps, app, a

Examples:
  vesk apps
  vesk apps get shop

Available Commands:
  delete      Delete an app
  get         Show one app
  scale       Scale an app
  use         Remember the app

Flags:
  -a, --all         list all
  -h, --help        help for apps
      --limit int   how many to list (default 20)

Global Flags:
      --org string      the organization to work in
  -o, --output string   how to print results
  -q, --quiet           print names only
  -y, --yes             do not ask

Use "vesk apps [command] --help" for more information about a command.
)");
}

TEST(Help, LeafAndPadding) {
  Tree t;
  ASSERT_EQ(t.Run({"apps", "get", "--help"}).value(), Outcome::kHelp);
  EXPECT_EQ(t.out.str(), R"(Show one app

Usage:
  vesk apps get <name> [flags]

Flags:
  -f, --field strings   fields to show
  -h, --help            help for get
  -w, --wait duration   how long to wait

Global Flags:
      --org string      the organization to work in
  -o, --output string   how to print results
  -q, --quiet           print names only
  -y, --yes             do not ask
)");
  Tree u;
  u.root.AddCommand(std::make_unique<Command>("much-longer-name", "A long one"))
      .action = [](Command&, const std::vector<std::string>&) { return Ok(); };
  ASSERT_TRUE(u.Run({}).has_value());
  // The name column grows with the longest name: "much-longer-name" has 16 characters, so "apps"
  // gets 13 spaces to reach the same 17. With short names, as in the root test, the texts start
  // after 12.
  EXPECT_NE(u.out.str().find("\n  apps             Commands for apps\n"), std::string::npos) << u.out.str();
  EXPECT_NE(u.out.str().find("\n  much-longer-name A long one\n"), std::string::npos);
}

// Names and texts can come from a server's catalog: help shows their
// control characters instead of sending them to the terminal.
TEST(Help, ShowsControlCharacters) {
  Tree t;
  Command& odd = t.root.AddCommand(std::make_unique<Command>("odd\x1b[2J", "Clears\x1b]0;title\x07 the screen"));
  odd.longHelp = "Long\x1b[H help\non two lines";
  odd.action = [](Command&, const std::vector<std::string>&) { return Ok(); };
  ASSERT_TRUE(t.Run({}).has_value());
  // The spaces are counted on the raw name: 7 bytes and 5 spaces make 12, and ESC shown as "^["
  // then adds one more character.
  EXPECT_NE(t.out.str().find("\n  odd^[[2J     Clears^[]0;title^G the screen\n"), std::string::npos) << t.out.str();
  Tree u;
  Command& again = u.root.AddCommand(std::make_unique<Command>("odd", "short"));
  again.longHelp = "Long\x1b[H help\non two lines";
  again.action = [](Command&, const std::vector<std::string>&) { return Ok(); };
  ASSERT_EQ(u.Run({"odd", "--help"}).value(), Outcome::kHelp);
  // 33 characters reach just past "Usage". The newline inside the long text must survive, though
  // it is a control character too.
  EXPECT_EQ(u.out.str().substr(0, 33), "Long^[[H help\non two lines\n\nUsage");
}

}  // namespace
}  // namespace vesk::cmdline

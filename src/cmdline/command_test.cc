/*
 * Drives a sample command tree through whole command lines and compares what ran, what was printed
 * and the exact error text, so changing a message or a parsing rule breaks a row here. Mostly, a
 * table of cases feeds a new Tree per row; Run executes the words, and the tree's hooks, actions
 * and flag variables leave their marks in its fields for the checks. The Find tests stop before
 * execution and look at the chosen command and leftover words. The last ones build small trees by
 * hand to pin down lookup by name and alias.
 */
#include "cmdline/command.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "cmdline/test_tree.h"
#include "cmdline/usage.h"

namespace vesk::cmdline {
namespace {

using testing::joined;
using testing::Tree;

// Where flags may stand and how their values are read.
TEST(Execute, ParsingRules) {
  struct Case {
    std::vector<std::string> args;
    std::string trace;  // the hook, then what ran with its arguments
    std::string output, org;
    bool quiet, yes;
  };
  // Flags may stand before, between or after the command words, with the value attached, after "="
  // or as the next word. In "-qy" both letters are flags. The trace shows the full path even when
  // an alias was typed, so "a use" gives "vesk apps use". That row also shows that a nearer
  // persistentPreRun replaces the root's instead of adding to it. After "--", "-o" is a plain
  // argument and output stays empty; a lone "-" and an empty word are arguments too.
  for (const Case& c : {
           Case{{"apps", "get", "shop"}, "pre vesk apps get | vesk apps get [shop]", "", "", false, false},
           Case{{"-o", "json", "apps", "get", "shop"}, "pre vesk apps get | vesk apps get [shop]", "json", "", false,
                false},
           Case{{"apps", "-ojson", "get", "shop", "-qy"}, "pre vesk apps get | vesk apps get [shop]", "json", "", true,
                true},
           Case{{"apps", "get", "--org", "acme", "shop", "--output=yaml"}, "pre vesk apps get | vesk apps get [shop]",
                "yaml", "acme", false, false},
           Case{{"--org=", "apps", "get", "-o=name"}, "pre vesk apps get | vesk apps get", "name", "", false, false},
           Case{{"app", "get", "--quiet=false", "-y=true"}, "pre vesk apps get | vesk apps get", "", "", false, true},
           Case{{"a", "use", "shop"}, "own pre vesk apps use | vesk apps use [shop]", "", "", false, false},
           Case{{"shell", "--", "-o", "x"}, "pre vesk shell | vesk shell [-o] [x]", "", "", false, false},
           Case{{"shell", "-", ""}, "pre vesk shell | vesk shell [-] []", "", "", false, false},
           Case{{"apps", "--limit", "5", "--all"}, "pre vesk apps | vesk apps", "", "", false, false},
       }) {
    SCOPED_TRACE(joined(c.args));
    // A new tree for each row, since flag values and the trace stay in the tree after a run.
    Tree t;
    auto r = t.Run(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, Outcome::kRan);
    EXPECT_EQ(joined(t.trace), c.trace);
    EXPECT_EQ(t.output, c.output);
    EXPECT_EQ(t.org, c.org);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.yes, c.yes);
    EXPECT_EQ(t.out.str(), "");
  }
}

// Values are read back through the flags after the run, not through variables. The list flag
// splits at commas and adds up over repeats, so "a,b" and then "c" give [a,b,c].
TEST(Execute, TypedValues) {
  Tree t;
  ASSERT_TRUE(t.Run({"apps", "get", "-w", "1m30s", "-f", "a,b", "--field=c", "--watch"}).has_value());
  // The pointer outlives the temporary result of Find because the command belongs to the tree.
  Command* get = t.root.Find({"apps", "get"})->command;
  EXPECT_EQ(get->LookupFlag("wait")->value->String(), "1m30s");
  EXPECT_EQ(get->LookupFlag("field")->value->String(), "[a,b,c]");
  EXPECT_TRUE(get->Flags().Changed("watch"));
  EXPECT_FALSE(get->LookupFlag("org")->changed);
  // A second run on the same tree. Integers accept a base prefix: 0x1f is 1*16 + 15 = 31.
  EXPECT_TRUE(t.Run({"apps", "--limit", "0x1f"}).has_value());
  EXPECT_EQ(t.root.Find({"apps"})->command->LookupFlag("limit")->value->String(), "31");
}

TEST(Execute, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
    UsageError::Kind kind;
  };
  using K = UsageError::Kind;
  // Within a group of short flags the error quotes only what is left: in "-qx" the q is taken
  // first, so the text says "in -x". Short flags are read byte by byte, so the two-byte letter C3
  // A9 fails on C3, which is quoted as the character U+00C3 (bytes C3 83) while the word itself is
  // echoed unchanged. A control byte is escaped inside the quotes but not after "in". The
  // twenty-digit limit is well formed but beyond 64 bits, hence "out of range" and not "invalid
  // syntax".
  for (const Case& c : {
           Case{{"nope"}, "unknown command \"nope\" for \"vesk\"", K::kUnknownCommand},
           Case{{"ap"}, "unknown command \"ap\" for \"vesk\"\n\nDid you mean this?\n\tapps\n", K::kUnknownCommand},
           Case{{"logn"}, "unknown command \"logn\" for \"vesk\"\n\nDid you mean this?\n\tlogin\n", K::kUnknownCommand},
           Case{{"--org", "x", "shel"},
                "unknown command \"shel\" for \"vesk\"\n\nDid you mean this?\n\tshell\n",
                K::kUnknownCommand},
           Case{{"secrt"}, "unknown command \"secrt\" for \"vesk\"", K::kUnknownCommand},
           Case{{"apps", "extra"}, "unknown command \"extra\" for \"vesk apps\"", K::kUnknownCommand},
           Case{{"login", "now"}, "unknown command \"now\" for \"vesk login\"", K::kUnknownCommand},
           Case{{"apps", "delete"}, "accepts 1 arg(s), received 0", K::kArguments},
           Case{{"apps", "get", "a", "b"}, "accepts at most 1 arg(s), received 2", K::kArguments},
           Case{{"apps", "scale", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", K::kArguments},
           Case{{"apps", "get", "--bogus"}, "flag: unknown flag: --bogus", K::kUnknownFlag},
           Case{{"apps", "get", "--bogus=1"}, "flag: unknown flag: --bogus", K::kUnknownFlag},
           Case{{"apps", "get", "-qx"}, "flag: unknown shorthand flag: 'x' in -x", K::kUnknownFlag},
           Case{{"apps", "get", "-X"}, "flag: unknown shorthand flag: 'X' in -X", K::kUnknownFlag},
           Case{{"apps", "get", "-\xC3\xA9"}, "flag: unknown shorthand flag: '\xC3\x83' in -\xC3\xA9", K::kUnknownFlag},
           Case{{"apps", "get", "-\x01"}, "flag: unknown shorthand flag: '\\x01' in -\x01", K::kUnknownFlag},
           Case{{"apps", "get", "--wait"}, "flag: flag needs an argument: --wait", K::kMissingValue},
           Case{{"apps", "get", "-qw"}, "flag: flag needs an argument: 'w' in -w", K::kMissingValue},
           Case{{"apps", "get", "-w", "soon"},
                "flag: invalid argument \"soon\" for \"-w, --wait\" flag: time: invalid duration \"soon\"",
                K::kInvalidValue},
           Case{{"apps", "--limit=many"},
                "flag: invalid argument \"many\" for \"--limit\" flag: strconv.ParseInt: parsing \"many\": invalid "
                "syntax",
                K::kInvalidValue},
           Case{{"apps", "--limit=99999999999999999999"},
                "flag: invalid argument \"99999999999999999999\" for \"--limit\" flag: strconv.ParseInt: parsing "
                "\"99999999999999999999\": value out of range",
                K::kInvalidValue},
           Case{{"-q=maybe"},
                "flag: invalid argument \"maybe\" for \"-q, --quiet\" flag: strconv.ParseBool: parsing \"maybe\": "
                "invalid syntax",
                K::kInvalidValue},
           Case{{"apps", "get", "---x"}, "flag: bad flag syntax: ---x", K::kBadSyntax},
           // Local flags do not reach subcommands; the root's --version is the root's own.
           Case{{"apps", "get", "--limit", "1"}, "flag: unknown flag: --limit", K::kUnknownFlag},
           Case{{"apps", "--version"}, "flag: unknown flag: --version", K::kUnknownFlag},
       }) {
    SCOPED_TRACE(joined(c.args));
    Tree t;
    // Adds a visible prefix and keeps the first error as the cause, so both the wrapper and the
    // typed error beneath it can be found with As.
    t.root.flagErrorFunc = [](Command&, const Error& e) { return Error::Of(usageError{"flag: " + e.Text()}, e); };
    auto r = t.Run(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // The prefix and the wrapper must appear together: the hook sees flag errors, but not unknown
    // commands or wrong argument counts.
    EXPECT_EQ(r.error().As<usageError>() != nullptr, c.want.starts_with("flag: "));
    // Refusals are typed, whether or not the flag-error hook wrapped them.
    const auto* refused = r.error().As<UsageError>();
    // Stops the row here on failure, because the next check reads through the pointer.
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->kind, c.kind);
    EXPECT_EQ(joined(t.trace), "") << "nothing runs after a refusal";
    EXPECT_EQ(t.out.str() + t.err.str(), "") << "the framework prints nothing";
  }
}

// Below the root too, a word that names no command is refused with the
// root's suggestions, whether or not the group has an action of its own.
TEST(Execute, GroupsRefuseStrayWords) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // "DEL" gets two suggestions for different reasons: ignoring case, it begins "delete", and it is
  // two letter changes away from "get" (d to g, l to t). "status" is near nothing, so its text
  // ends after the first line. The help command refuses a wrong word with the same text as running
  // it would.
  for (const Case& c : {
           Case{{"auth", "tokn"}, "unknown command \"tokn\" for \"vesk auth\"\n\nDid you mean this?\n\ttoken\n"},
           Case{{"auth", "status"}, "unknown command \"status\" for \"vesk auth\""},
           Case{{"auth", "-q", "status"}, "unknown command \"status\" for \"vesk auth\""},
           Case{{"apps", "gt"}, "unknown command \"gt\" for \"vesk apps\"\n\nDid you mean this?\n\tget\n"},
           Case{{"apps", "DEL"}, "unknown command \"DEL\" for \"vesk apps\"\n\nDid you mean this?\n\tdelete\n\tget\n"},
           Case{{"help", "nosuch"}, "unknown command \"nosuch\" for \"vesk\""},
           Case{{"help", "auth", "tokn"},
                "unknown command \"tokn\" for \"vesk auth\"\n\nDid you mean this?\n\ttoken\n"},
       }) {
    SCOPED_TRACE(joined(c.args));
    Tree t;
    // This group has no action, while apps in the sample tree has one; the rows cover both kinds.
    auto auth = std::make_unique<Command>("auth", "Work with the sign-in");
    auth->AddCommand(t.leaf("token", "Print a token"));
    t.root.AddCommand(std::move(auth));
    auto r = t.Run(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(t.out.str(), "") << "no help after a refusal";
  }
  Tree t;
  auto auth = std::make_unique<Command>("auth", "Work with the sign-in");
  auth->AddCommand(t.leaf("token", "Print a token"));
  t.root.AddCommand(std::move(auth));
  // With no word after it, the same group succeeds and shows its help, so only a stray word is an
  // error.
  auto r = t.Run({"auth"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, Outcome::kHelp);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(t.out.str().rfind("Work with the sign-in\n", 0), 0u) << t.out.str();
}

TEST(Execute, ErrorsFromHooksAndActions) {
  Tree t;
  // Replaces the root's hook, which get inherits. The new one writes no trace, so any entry there
  // would mean the action ran in spite of the error.
  t.root.persistentPreRun = [](Command&, const std::vector<std::string>&) -> Status { return Error::New("no"); };
  auto r = t.Run({"apps", "get"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "no");
  EXPECT_EQ(joined(t.trace), "");
}

TEST(Execute, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    Outcome want;
    std::string starts;
    std::string trace = "";
  };
  // Asking for help comes before the argument rule: get takes at most one argument, yet three with
  // --help still show help. The -h and version rows run no hook and leave the trace empty. "help
  // apps get" is an ordinary command instead, so its outcome is kRan and the root's hook runs
  // first.
  for (const Case& c : {
           Case{{}, Outcome::kHelp, "Vesk runs apps."},
           Case{{"--version"}, Outcome::kVersion, "vesk 0.2.0\ncommit: abc\n"},
           Case{{"-v"}, Outcome::kVersion, "vesk 0.2.0\ncommit: abc\n"},
           Case{{"apps", "get", "-h"}, Outcome::kHelp, "Show one app\n\nUsage:\n  vesk apps get <name> [flags]"},
           Case{{"apps", "get", "a", "b", "c", "--help"}, Outcome::kHelp, "Show one app\n\n"},
           Case{{"help", "apps", "get"}, Outcome::kRan, "Show one app\n\n", "pre vesk help"},
           Case{{"completion"}, Outcome::kHelp, "Generate the autocompletion script for vesk for the specified shell."},
       }) {
    SCOPED_TRACE(joined(c.args));
    Tree t;
    auto r = t.Run(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
    // Compares only as many characters as the row gives, leaving the rest of the help free to
    // change.
    EXPECT_EQ(t.out.str().substr(0, c.starts.size()), c.starts);
    EXPECT_EQ(joined(t.trace), c.trace);
  }
}

TEST(Execute, CountsArgumentsBeforeTheDash) {
  struct Case {
    std::vector<std::string> args;
    int want;
  };
  // 0 means the dash came before any argument, which differs from -1 for no dash at all. In the
  // last row -q is a flag and does not count, leaving web and db for 2; the second "--" is already
  // an argument.
  for (const Case& c : {Case{{"shell", "web"}, -1}, Case{{"shell", "web", "--", "ls", "-la"}, 1},
                        Case{{"shell", "--", "ls"}, 0}, Case{{"shell", "-q", "web", "db", "--", "--", "x"}, 2}}) {
    SCOPED_TRACE(joined(c.args));
    Tree t;
    ASSERT_TRUE(t.Run(c.args).has_value());
    EXPECT_EQ(t.argsLenAtDash, c.want);
  }
}

TEST(Execute, PreparesOnlyTheChosenCommand) {
  Tree t;
  ASSERT_TRUE(t.Run({"apps", "get", "shop"}).has_value());
  EXPECT_EQ(t.prepared, 1);
  Tree u;
  ASSERT_TRUE(u.Run({"login"}).has_value());
  EXPECT_EQ(u.prepared, 0);
  // The limit flag is missing because apps was never prepared in this run. Code that looks up such
  // flags must run or prepare the command first, as TypedValues does by running apps.
  EXPECT_EQ(u.root.Find({"apps"})->command->LookupFlag("limit"), nullptr);
}

TEST(Find, DeepestCommandAndTheWordsLeft) {
  struct Case {
    std::vector<std::string> args;
    std::string path, rest;
  };
  // Only the command words are removed; flags and their values stay, in order and unread. A switch
  // such as --all does not swallow the next word, so "get" still names a command, but nothing
  // after "--" does. Below the root an unknown word is simply left over, and refusing it is up to
  // Execute.
  for (const Case& c : {
           Case{{}, "vesk", ""},
           Case{{"-o", "json", "apps", "get", "--org", "shop"}, "vesk apps get", "-o | json | --org | shop"},
           Case{{"apps", "extra", "words"}, "vesk apps", "extra | words"},
           Case{{"a", "--all", "get", "x"}, "vesk apps get", "--all | x"},
           Case{{"apps", "--", "get"}, "vesk apps", "-- | get"},
           // The word after a flag that takes a value is that value.
           Case{{"--org", "apps"}, "vesk", "--org | apps"},
       }) {
    SCOPED_TRACE(joined(c.args));
    Tree t;
    auto f = t.root.Find(c.args);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->command->CommandPath(), c.path);
    EXPECT_EQ(joined(f->rest), c.rest);
  }
  Tree t;
  // At the root, Find itself refuses the unknown word. The switch before it is skipped, and "x"
  // after it is not mentioned.
  EXPECT_EQ(t.root.Find({"-q", "nope", "x"}).error().Text(), "unknown command \"nope\" for \"vesk\"");
}

TEST(Find, ManySiblings) {
  Command root("big");
  for (int i = 0; i < 3000; i++) {
    auto c = std::make_unique<Command>("tool-" + std::to_string(i));
    // Only even numbers get an alias, so "t1000" exists and "t1001" must not be found.
    if (i % 2 == 0) c->SetAliases({"t" + std::to_string(i)});
    root.AddCommand(std::move(c));
    // Lookups while the tree grows, as a builder that skips taken names does.
    ASSERT_NE(root.FindChild("tool-" + std::to_string(i)), nullptr);
  }
  EXPECT_EQ(root.FindChild("tool-2999")->Name(), "tool-2999");
  EXPECT_EQ(root.FindChild("t1000")->Name(), "tool-1000");
  EXPECT_EQ(root.FindChild("t1001"), nullptr);
  // Children keep the order they were added in, so position 5 is tool-5. The index keys are string
  // views, which own no text, so after a rename the old name must be gone as well as the new one
  // found.
  Command& renamed = *root.Children()[5];
  renamed.SetUse("renamed <x>");
  EXPECT_EQ(root.FindChild("renamed"), &renamed);
  EXPECT_EQ(root.FindChild("tool-5"), nullptr);
  // Setting aliases replaces the old list: "t6" stops working and the name tool-6 stays.
  root.Children()[6]->SetAliases({"six"});
  EXPECT_EQ(root.FindChild("six")->Name(), "tool-6");
  EXPECT_EQ(root.FindChild("t6"), nullptr);
}

TEST(Execute, FirstNameOrAliasWins) {
  Command root("r");
  std::string ran;
  for (std::string name : {"one", "two"}) {
    auto c = std::make_unique<Command>(name);
    // Makes "two" both an alias of the first command and the name of the second.
    c->SetAliases({name == "one" ? "two" : "uno"});
    // The name is captured by value because the loop variable is gone by the time the action runs.
    c->action = [&ran, name](Command&, const std::vector<std::string>&) -> Status {
      ran = name;
      return Ok();
    };
    root.AddCommand(std::move(c));
  }
  ASSERT_TRUE(root.Execute({"two"}).has_value());
  // The child added first keeps the word, even though it holds it only as an alias and the later
  // one as its name.
  EXPECT_EQ(ran, "one");
}

}  // namespace
}  // namespace vesk::cmdline

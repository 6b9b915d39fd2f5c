#include <gtest/gtest.h>

#include "cmdline/test_tree.h"

namespace vesk::cmdline {
namespace {

using testing::joined;
using testing::Tree;

// Covers the choice between subcommands, flag names, arguments and flag values, with the directive
// that goes with each. Order matters in the expected text, since the candidates are joined before
// they are compared.
TEST(Complete, Answers) {
  struct Case {
    std::vector<std::string> args;  // the last is the word being typed
    std::string candidates;
    Directive directive;
  };
  for (const Case& c : {
           Case{{""}, "apps\tCommands for apps | completion\tGenerate the autocompletion script for the specified "
                      "shell | help\tHelp about any command | login\tSign in to Vesk | shell\tOpen a terminal | "
                      "version\tShow the version",
                kCompNoFileComp},
           Case{{"ap"}, "apps\tCommands for apps", kCompNoFileComp},
           Case{{"zz"}, "", kCompNoFileComp},
           Case{{"apps", "g"}, "get\tShow one app", kCompNoFileComp},
           Case{{"-o", "json", "app", ""}, "delete\tDelete an app | get\tShow one app | scale\tScale an app | "
                                            "use\tRemember the app",
                kCompNoFileComp},
           // Flag names: inherited first, then the command's own; hidden and given ones left out.
           Case{{"apps", "get", "--w"}, "--wait\thow long to wait", kCompNoFileComp},
           Case{{"apps", "get", "--o"}, "--org\tthe organization to work in | --output\thow to print results",
                kCompNoFileComp},
           Case{{"apps", "get", "-q", "--q"}, "", kCompNoFileComp},
           Case{{"apps", "get", "-f", "a", "--f"}, "--field\tfields to show", kCompNoFileComp},
           Case{{"login", "-"}, "--org\tthe organization to work in | --output\thow to print results | -o\thow to "
                                "print results | --quiet\tprint names only | -q\tprint names only | --yes\tdo not "
                                "ask | -y\tdo not ask | --help\thelp for login | -h\thelp for login",
                kCompNoFileComp},
           // Arguments through the command's function; none after a local flag for subcommands.
           Case{{"apps", "get", ""}, "shop\tthe shop | blog", kCompNoFileComp},
           Case{{"apps", "get", "shop", ""}, "", kCompNoFileComp},
           Case{{"apps", "--all", ""}, "", kCompDefault},
           // Flag values: through the flag's function, else files, or nothing for "no file names".
           Case{{"apps", "get", "--org", ""}, "", kCompDefault},
           Case{{"apps", "get", "--wait=1"}, "", kCompDefault},
           Case{{"apps", "get", "-q", ""}, "shop\tthe shop | blog", kCompNoFileComp},
           // After "--" every word is an argument.
           Case{{"apps", "get", "--", "--w"}, "shop\tthe shop | blog", kCompNoFileComp},
           Case{{"apps", "get", "-h", ""}, "", kCompNoFileComp},
           // A flag waiting for its value before a flag name being typed:
           // flag completion goes on and no argument is dropped.
           Case{{"-o", "--q"}, "--quiet\tprint names only", kCompNoFileComp},
           Case{{"--org", "--", "--q"}, "--quiet\tprint names only", kCompNoFileComp},
           Case{{"-o", "-o", "--y"}, "--yes\tdo not ask", kCompNoFileComp},
           Case{{"apps", "get", "--org", "--y"}, "--yes\tdo not ask", kCompNoFileComp},
           Case{{"nope", ""}, "", kCompDefault},
           Case{{"help", "apps", "l"}, "", kCompNoFileComp},
           Case{{"help", "apps", "u"}, "use\tRemember the app", kCompNoFileComp},
       }) {
    SCOPED_TRACE(joined(c.args));
    // A new tree for each case, because flags given in one case stay marked as changed. After the
    // case with "-q", a shared tree would no longer offer "--quiet".
    Tree t;
    Flag* output = t.root.PersistentFlags().Lookup("output");
    // No expected text contains "json" or "yaml", so a word wrongly taken as the value of "output"
    // would show up in the candidates.
    output->complete = [](Command&, const std::vector<std::string>&, std::string_view) {
      return Completion{{"json", "yaml"}, kCompNoFileComp};
    };
    Completion got = t.root.Complete(c.args);
    EXPECT_EQ(joined(got.candidates), c.candidates);
    EXPECT_EQ(got.directive, c.directive);
    EXPECT_EQ(joined(t.trace), "") << "completion runs no action";
  }
}

// Shows what a flag's function is given. One tree is enough here: the flag being completed is
// taken off before the parse, so no case leaves a flag marked as given.
TEST(Complete, FlagValues) {
  Tree t;
  t.root.PersistentFlags().Lookup("output")->complete = [](Command& cmd, const std::vector<std::string>& args,
                                                           std::string_view word) {
    // The candidate spells out the inputs: the typed part of the value, the command's path and the
    // number of arguments. "json:j:vesk apps get:1" means "j" was typed and "x" was the one
    // argument.
    return Completion{{"json:" + std::string(word) + ":" + cmd.CommandPath() + ":" + std::to_string(args.size())},
                      kCompNoFileComp | kCompNoSpace};
  };
  // This flag has no function, so the setting alone turns the directive from the default, which
  // the test above expects for the same words, into "no files".
  t.root.PersistentFlags().Lookup("org")->noFileNames = true;
  struct Case {
    std::vector<std::string> args;
    std::string candidates;
    Directive directive;
  };
  for (const Case& c : {
           // The value may come as a separate word or after "=", and behind combined shorthands it
           // goes to the last one: "-qo" asks about "o", not "q".
           Case{{"apps", "get", "x", "-o", "j"}, "json:j:vesk apps get:1", kCompNoFileComp | kCompNoSpace},
           Case{{"apps", "get", "--output", ""}, "json::vesk apps get:0", kCompNoFileComp | kCompNoSpace},
           Case{{"apps", "get", "--output=ya"}, "json:ya:vesk apps get:0", kCompNoFileComp | kCompNoSpace},
           Case{{"apps", "get", "-qo=y"}, "json:y:vesk apps get:0", kCompNoFileComp | kCompNoSpace},
           Case{{"apps", "get", "-qo", ""}, "json::vesk apps get:0", kCompNoFileComp | kCompNoSpace},
           Case{{"apps", "get", "--org", ""}, "", kCompNoFileComp},
       }) {
    SCOPED_TRACE(joined(c.args));
    Completion got = t.root.Complete(c.args);
    EXPECT_EQ(joined(got.candidates), c.candidates);
    EXPECT_EQ(got.directive, c.directive);
  }
}

TEST(Complete, ChoicesKeepTheirOrderAndListsCompleteAfterTheComma) {
  Tree t;
  // Deliberately not in alphabetical order, so sorting anywhere on the way would fail the first
  // case.
  t.root.PersistentFlags().Lookup("output")->complete = CompleteChoices({"table", "json", "yaml", "name"});
  struct Case {
    std::vector<std::string> args;
    std::string candidates;
  };
  // In "name,," the head is the whole word and the typed part is empty: "name" is left out, and
  // the other two are offered behind both commas.
  for (const Case& c : {
           Case{{"apps", "get", "-o", ""}, "table | json | yaml | name"},
           Case{{"apps", "get", "-o", "y"}, "yaml"},
           Case{{"apps", "get", "--output=n"}, "name"},
           Case{{"apps", "get", "-o", "x"}, ""},
           // A list flag: the values after the last comma, the chosen ones left out.
           Case{{"apps", "get", "-f", ""}, "id\tthe id | name | url"},
           Case{{"apps", "get", "-f", "id,"}, "id,name | id,url"},
           Case{{"apps", "get", "--field=name,id,u"}, "name,id,url"},
           Case{{"apps", "get", "-f", "name,,"}, "name,,id\tthe id | name,,url"},
       }) {
    SCOPED_TRACE(joined(c.args));
    // The flag returned by LookupFlag is used without a null check, so the command is prepared
    // first, as completions does before its own lookups.
    t.root.Find({"apps", "get"}).value().command->Prepare();
    t.root.Find({"apps", "get"}).value().command->LookupFlag("field")->complete =
        CompleteChoices({"id\tthe id", "name", "url"});
    Completion got = t.root.Complete(c.args);
    EXPECT_EQ(joined(got.candidates), c.candidates);
    // One directive fits all cases, the one for "x" without a match included, since
    // CompleteChoices does not vary it.
    EXPECT_EQ(got.directive, kCompNoFileComp | kCompKeepOrder);
  }
}

// Checks the exact text the scripts read: one candidate per line, then the directive after a
// colon, with the diagnostics kept on the error stream.
TEST(Complete, RequestCommandOutput) {
  Tree t;
  auto r = t.Run({"__complete", "apps", "get", ""});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(t.out.str(), "shop\tthe shop\nblog\n:4\n");
  EXPECT_EQ(t.err.str(), "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // Called by its alias, the same command drops what follows the tab, so "shop\tthe shop" becomes
  // "shop".
  Tree u;
  ASSERT_TRUE(u.Run({"__completeNoDesc", "apps", "get", ""}).has_value());
  EXPECT_EQ(u.out.str(), "shop\nblog\n:4\n");
  Tree v;
  // Run has to succeed although the command is unknown: the shell still gets a directive line, and
  // the reason goes to the error stream.
  ASSERT_TRUE(v.Run({"__complete", "nope", ""}).has_value());
  EXPECT_EQ(v.out.str(), ":0\n");
  EXPECT_EQ(v.err.str(),
            "[Error] unable to find a command for arguments: [nope]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

// The protocol's own commands: the request takes its words as typed,
// flags and all, and wants at least the one being typed; the scripts'
// commands show their use line without "[flags]", as Go programs do.
TEST(Complete, TheProtocolCommandsAsGoProgramsHaveThem) {
  Tree t;
  ASSERT_TRUE(t.Run({"__complete", "apps", "get", "--w"}).has_value());
  EXPECT_EQ(t.out.str(), "--wait\thow long to wait\n:4\n");
  Tree u;
  EXPECT_EQ(u.Run({"__complete"}).error().Text(), "requires at least 1 arg(s), only received 0");
  Tree v;
  v.root.InitDefaultCommands();
  EXPECT_EQ(v.root.Find({"completion", "bash"}).value().command->UseLine(), "vesk completion bash");
  EXPECT_EQ(v.root.Find({"login"}).value().command->UseLine(), "vesk login [flags]");
}

TEST(CompletionCommand, Scripts) {
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    Tree t;
    auto r = t.Run({"completion", shell});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    const std::string script = t.out.str();
    // The space after the name matters: without it the search would also match "__completeNoDesc".
    EXPECT_NE(script.find("__complete "), std::string::npos);
    EXPECT_NE(script.find("vesk"), std::string::npos);
    // A placeholder left in the script would mean that the template and WriteCompletionScript
    // disagree on its spelling.
    for (const char* placeholder : {"%NAME%", "%FN%", "%REQ%"}) EXPECT_EQ(script.find(placeholder), std::string::npos);
    Tree u;
    ASSERT_TRUE(u.Run({"completion", shell, "--no-descriptions"}).has_value());
    EXPECT_NE(u.out.str().find("__completeNoDesc "), std::string::npos);
  }
  Tree t;
  // The shell subcommands take no arguments, and the error names the full path of the command that
  // refused the word.
  EXPECT_EQ(t.Run({"completion", "bash", "extra"}).error().Text(),
            "unknown command \"extra\" for \"vesk completion bash\"");
}

}  // namespace
}  // namespace vesk::cmdline

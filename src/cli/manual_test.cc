#include "cli/manual.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "cli/app_test_util.h"
#include "cli/builtins.h"
#include "cli/environment.h"
#include "cli/exit_codes.h"

namespace vesk::cli {
namespace {

using testing::Harness;

// Every built-in command gets its page, also those that the root holds only
// with a catalog of resources, and writing them never asks the platform.
TEST(Manual, APagePerBuiltinWithoutTheCatalog) {
  Harness h;
  const std::string dir = h.root + "/man";
  auto r = h.Run({"__manpages", dir});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(h.platform.requests.empty());
  for (const builtin& b : builtins()) {
    // The environment topic is the ENVIRONMENT section of vesk(1).
    if (b.name.starts_with("__") || b.name == "environment") continue;
    EXPECT_TRUE(std::filesystem::exists(dir + "/vesk-" + std::string(b.name) + ".1")) << b.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/vesk-__manpages.1"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/vesk-help.1"));

  const std::string root = testing::readFile(dir + "/vesk.1");
  for (const std::string_view section : {"PLATFORM COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    // Matching the whole heading line keeps a mere mention of the words in running text from
    // passing.
    EXPECT_NE(root.find(".SH \"" + std::string(section) + "\"\n"), std::string::npos) << section;
  }
  for (const EnvironmentVariable& v : EnvironmentVariables()) {
    std::string tag = "\n.TP\n\\fB" + std::string(v.name) + "\\fR\n";
    EXPECT_NE(root.find(tag), std::string::npos) << v.name;
  }
  // Hyphens in the date appear escaped in roff, hence \\- in the C++ text.
  EXPECT_NE(root.find(".TH \"VESK\" \"1\" \"2026\\-12\\-17\" \"vesk 0.2.0\" \"Vesk Manual\"\n"), std::string::npos);
}

// The waits and lifetimes the page states are the constants the code
// runs with, written out in words; the exit codes are fail's table, which
// the root's help lists too.
TEST(Manual, StatesTheRealConstantsAndExitCodes) {
  Harness h;
  const std::string dir = h.root + "/man";
  ASSERT_EQ(h.Run({"__manpages", dir}).code, 0);
  const std::string root = testing::readFile(dir + "/vesk.1");
  for (const std::string_view text :
       {"others wait for it up to 15 seconds.", "a lock untouched for 30 seconds counts as left behind",
        "<hash> is 16 hexadecimal digits of its SHA\\-256", "used for ten minutes, then revalidated."}) {
    EXPECT_NE(root.find(text), std::string::npos) << text;
  }
  std::string codes;
  for (const exitCode& e : kExitCodes) codes += Format(".TP\n\\fB{}\\fR\n{}\n", e.code, e.meaning);
  EXPECT_NE(root.find(".PP\n" + codes), std::string::npos) << codes;

  auto help = h.Run({"--help"});
  EXPECT_NE(help.out.find("into an app.\nExit codes: 0 ok, 1 error, 2 usage, 3 not signed in or token refused, "
                          "4 permission denied.\n"),
            std::string::npos)
      << help.out;
}

TEST(Manual, RefusalsAndFailures) {
  Harness h;
  auto r = h.Run({"__manpages"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Error: accepts 1 arg(s), received 0\nRun with --help for usage.\n");
  // A plain file stands where a parent directory is needed, so creating the directory fails. The
  // command line itself was right, so the code is 1, not 2.
  std::ofstream(h.root + "/file") << "x";
  r = h.Run({"__manpages", h.root + "/file/man"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: writing the manual pages into " + h.root + "/file/man: mkdir " + h.root +
                       "/file: not a directory\n");
}

}  // namespace
}  // namespace vesk::cli

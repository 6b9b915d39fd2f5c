/*
 * Checks the roff that manpage.cc writes, first as text and then through the real formatters. The
 * text tests compare whole pages or one cut-out section, so a change in macros, order or escaping
 * shows up here. The last test writes the pages to a temporary directory and has man and lexgrog
 * read them, which covers what a text comparison cannot: that the roff is accepted and renders as
 * typed.
 */
#include "cmdline/manpage.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cmdline/test_tree.h"

namespace vesk::cmdline {
namespace {

using testing::Tree;

// Fixed values, the date above all, keep the .TH line the same on every run.
ManOptions options() {
  ManOptions o;
  o.date = "2026-12-17";
  o.source = "vesk 0.2.0";
  o.manual = "Vesk Manual";
  return o;
}

// Every command the help lists gets a page; hidden ones, "help" and the
// completion requests do not.
TEST(ManPages, OnePagePerListedCommand) {
  Tree t;
  t.root.InitDefaultCommands();
  std::vector<std::string> names;
  for (const ManPage& p : ManPages(t.root, options())) names.push_back(p.name);
  EXPECT_EQ(testing::joined(names),
            "vesk | vesk-apps | vesk-apps-delete | vesk-apps-get | vesk-apps-scale | vesk-apps-use | "
            "vesk-completion | vesk-completion-bash | vesk-completion-fish | vesk-completion-powershell | "
            "vesk-completion-zsh | vesk-login | vesk-shell | vesk-version");
}

TEST(ManPages, CommandPage) {
  Tree t;
  t.root.InitDefaultCommands();
  Command* apps = t.root.FindChild("apps");
  // The tab expands to 8 spaces, which are the whole run's common indent, so the command lands
  // flush left between .nf and .fi.
  apps->longHelp = "List the apps of the organization.\nNames work too.\n\nOr run one:\n\n\tvesk apps get shop";
  // The path is cut off the use line and set in bold, leaving " [flags]" after it. Titles that
  // pass through writeSection or writeFlags come out quoted, those written directly do not, hence
  // "OPTIONS" in quotes beside a bare EXAMPLES. SEE ALSO names the parent before the children.
  EXPECT_EQ(ManPageText(*apps, options()), R"(.TH "VESK\-APPS" "1" "2026\-12\-17" "vesk 0.2.0" "Vesk Manual"
.ad l
.nh
.SH NAME
vesk\-apps \- Commands for apps
.SH SYNOPSIS
\fBvesk apps\fR [flags]
.br
\fBvesk apps\fR [command]
.SH DESCRIPTION
List the apps of the organization.
Names work too.
.PP
Or run one:
.PP
.RS 4
.nf
vesk apps get shop
.fi
.RE
.SH COMMANDS
.TP
\fBdelete\fR
Delete an app
.br
See
.BR vesk\-apps\-delete (1).
.TP
\fBget\fR
Show one app
.br
See
.BR vesk\-apps\-get (1).
.TP
\fBscale\fR
Scale an app
.br
See
.BR vesk\-apps\-scale (1).
.TP
\fBuse\fR
Remember the app
.br
See
.BR vesk\-apps\-use (1).
.SH "OPTIONS"
.TP
\fB\-a\fR, \fB\-\-all\fR
list all
.TP
\fB\-h\fR, \fB\-\-help\fR
help for apps
.TP
\fB\-\-limit\fR \fIint\fR
how many to list (default 20)
.SH "GLOBAL OPTIONS"
.TP
\fB\-\-org\fR \fIstring\fR
the organization to work in
.TP
\fB\-o\fR, \fB\-\-output\fR \fIstring\fR
how to print results
.TP
\fB\-q\fR, \fB\-\-quiet\fR
print names only
.TP
\fB\-y\fR, \fB\-\-yes\fR
do not ask
.SH EXAMPLES
.RS 4
.nf
vesk apps
vesk apps get shop
.fi
.RE
.SH "SEE ALSO"
.BR vesk (1),
.BR vesk\-apps\-delete (1),
.BR vesk\-apps\-get (1),
.BR vesk\-apps\-scale (1),
.BR vesk\-apps\-use (1)
)");
}

// Help texts are the program's, not roff: nothing in them may become a
// request, an escape or a font change.
TEST(ManPages, TextIsEscaped) {
  struct Case {
    std::string help, want;
  };
  // In the fifth case three blank lines give a single .PP, and the final newline gives none
  // because no text follows it. In the sixth the indents are 2, 5 and 2, so 2 comes off and "two"
  // keeps 3 spaces. The blank line inside that run becomes "\&" and does not end it.
  for (const Case& c : {
           Case{".ds x y", "\\&.ds x y\n"},
           Case{"'br", "\\&'br\n"},
           Case{"C:\\temp and \\fB", "C:\\etemp and \\efB\n"},
           Case{"use -o json or --json", "use \\-o json or \\-\\-json\n"},
           Case{"a\n\n\n\nb  \n", "a\n.PP\nb\n"},
           Case{"  one\n     two\n\n  three\nafter", ".RS 4\n.nf\none\n   two\n\\&\nthree\n.fi\n.RE\nafter\n"},
           Case{"  .hidden", ".RS 4\n.nf\n\\&.hidden\n.fi\n.RE\n"},
       }) {
    SCOPED_TRACE(c.help);
    Command cmd("x", "");
    cmd.longHelp = c.help;
    const std::string page = ManPageText(cmd, options());
    const size_t start = page.find(".SH DESCRIPTION\n");
    ASSERT_NE(start, std::string::npos) << page;
    // The description ends where the next section starts, and the default help flag makes sure
    // that an OPTIONS section follows. The title line is 16 characters long with its newline, and
    // end + 1 keeps the newline that closes the last text line.
    const size_t end = page.find("\n.SH ", start + 1);
    EXPECT_EQ(page.substr(start + 16, end + 1 - start - 16), c.want);
  }
}

TEST(ManPages, ExtraSectionsAndNoHelp) {
  Command root("tool", "");
  root.action = [](Command&, const std::vector<std::string>&) { return Ok(); };
  ManOptions o = options();
  o.sections = [](const Command&) {
    ManSection early{"PLATFORM COMMANDS", "Come from the platform.", {}, ManSection::Place::kBeforeOptions};
    // The blank line in the second item must give .IP, not .PP, so that "b" stays inside the item.
    // Quotes are kept as typed here, since they are rewritten only in macro arguments.
    ManSection env{"ENVIRONMENT", "", {{"TOOL_HOST", "where \"it\" goes"}, {"TOOL_DEBUG", "a\n\nb"}}};
    // Returned in the opposite order of the page: the place of a section decides where it goes,
    // not its position in the list.
    return std::vector<ManSection>{env, early};
  };
  EXPECT_EQ(ManPageText(root, o), R"(.TH "TOOL" "1" "2026\-12\-17" "vesk 0.2.0" "Vesk Manual"
.ad l
.nh
.SH NAME
tool \- the tool command
.SH SYNOPSIS
\fBtool\fR [flags]
.SH "PLATFORM COMMANDS"
Come from the platform.
.SH "OPTIONS"
.TP
\fB\-h\fR, \fB\-\-help\fR
help for tool
.SH "ENVIRONMENT"
.TP
\fBTOOL_HOST\fR
where "it" goes
.TP
\fBTOOL_DEBUG\fR
a
.IP
b
)");
}

// man and lexgrog are Debian's programs, run through sh: Linux only.
#ifndef _WIN32
std::string runShell(const std::string& cmd, int* status) {
  // Only standard output is captured, so callers add 2>&1 to see warnings. The status is the raw
  // one from pclose, to be unpacked with WIFEXITED and WEXITSTATUS.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  *status = pclose(p);
  return out;
}

// man(1) formats every page without a warning, shows the texts as they were
// typed, and lexgrog(1) finds each page's summary.
TEST(ManPages, ManAndLexgrogReadThem) {
  if (std::system("command -v man >/dev/null && command -v lexgrog >/dev/null") != 0) {
    GTEST_SKIP() << "no man or lexgrog";
  }
  Tree t;
  t.root.InitDefaultCommands();
  t.root.FindChild("login")->longHelp = ".TH trap\n'also\nC:\\dir -x --y \"q\"\n\n\tindented\tline";
  t.root.FindChild("version")->shortHelp.clear();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("cmdline-man-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const ManPage& p : ManPages(t.root, options())) {
    SCOPED_TRACE(p.name);
    const fs::path file = dir / (p.name + ".1");
    // The temporary stream closes at the end of this statement, so the file is complete before man
    // opens it.
    std::ofstream(file) << p.text;
    int status = 0;
    const std::string rendered =
        runShell("LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l '" + file.string() + "' 2>&1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rendered;
    EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("NAME"), std::string::npos) << rendered;
    const std::string whatis = runShell("lexgrog '" + file.string() + "' 2>&1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << whatis;
    EXPECT_NE(whatis.find(": \"" + p.name + " - "), std::string::npos) << whatis;
    if (p.name == "vesk-login") {
      // The source lines are filled into one, and MANWIDTH=100 leaves room for it unbroken.
      EXPECT_NE(rendered.find(".TH trap 'also C:\\dir -x --y \"q\""), std::string::npos) << rendered;
      // The 11 leading spaces are man's body indent of 7 plus the 4 of .RS. The inner tab stood at
      // column 16 and ran to 24, so 8 spaces stay between the words.
      EXPECT_NE(rendered.find("           indented        line"), std::string::npos) << rendered;
    }
    if (p.name == "vesk-version") {
      // The short help was cleared above, so the summary falls back to the command path.
      EXPECT_NE(whatis.find("\"vesk-version - the vesk version command\""), std::string::npos) << whatis;
    }
  }
  fs::remove_all(dir);
}
#endif  // _WIN32

}  // namespace
}  // namespace vesk::cmdline

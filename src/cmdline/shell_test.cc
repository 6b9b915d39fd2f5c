// Completes command lines of a small program built from the framework in
// real shells, through the scripts that "completion <shell>" prints.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// bash, zsh and fish, and the program on PATH through a symbolic link, are
// Linux's; on Windows the completion scripts are checked as text only.
#ifndef _WIN32
namespace fs = std::filesystem;

struct Case {
  std::string line, want;
};

// The command lines, typed up to the cursor; each shell reports what it
// would offer as "line=>offers" (offers joined with "|").
const std::vector<std::string> kLines = {
    "demo ap",                   // a command
    "demo apps g",               // a subcommand
    "demo apps get --re",        // an option
    "demo -o j",                 // an option's value, through its completion function
    "demo apps get --output=y",  // the same after "="
    "demo apps get ",            // arguments, with descriptions
    "demo zz",                   // nothing, and no file names either
    "demo apps get --region n",  // no completion function: file names
};

class Shells : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cmdline-shells-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::create_symlink(CMDLINE_DEMO, dir_ / "demo");
    std::ofstream(dir_ / "notes.txt") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool have(const std::string& shell) { return std::system(("command -v " + shell + " >/dev/null").c_str()) == 0; }

  // Runs the script in dir_ with the demo on PATH; returns "line=>offers" per line.
  std::map<std::string, std::string> run(const std::string& command, const std::string& script) {
    const fs::path file = dir_ / "script";
    std::ofstream(file) << script;
    const std::string cmd = "cd '" + dir_.string() + "' && PATH='" + dir_.string() +
                            "':\"$PATH\" HOME='" + dir_.string() + "' timeout 60 " + command + " '" +
                            file.string() + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::map<std::string, std::string> got;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      size_t arrow = line.find("=>");
      if (arrow != std::string::npos) got[line.substr(0, arrow)] = line.substr(arrow + 2);
      start = end + 1;
    }
    return got;
  }

  void check(const std::map<std::string, std::string>& got, const std::vector<Case>& want) {
    for (const Case& c : want) {
      auto it = got.find(c.line);
      ASSERT_NE(it, got.end()) << "no answer for " << c.line;
      EXPECT_EQ(it->second, c.want) << c.line;
    }
  }

  std::string quotedLines() {
    std::string s;
    for (const std::string& l : kLines) s += " '" + l + "'";
    return s;
  }

  fs::path dir_;
};

TEST_F(Shells, Bash) {
  if (!have("bash")) GTEST_SKIP() << "no bash";
  // Bash's own word splitting happens in readline; here each line is split
  // as readline would (at blanks, and around "=").
  std::string script = R"(source <(demo completion bash)
compopt() { opts+="$* "; }
t() {
  local line=$1; shift
  COMP_LINE=$line; COMP_POINT=${#line}; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=(); opts=
  __demo_complete
  local IFS='|'
  echo "$line=>${opts}${COMPREPLY[*]}"
}
t 'demo ap' demo ap
t 'demo apps g' demo apps g
t 'demo apps get --re' demo apps get --re
t 'demo -o j' demo -o j
t 'demo apps get --output=y' demo apps get --output = y
t 'demo apps get ' demo apps get ''
t 'demo zz' demo zz
t 'demo apps get --region n' demo apps get --region n
)";
  // "+o default" keeps bash from offering file names; without it bash
  // falls back to them when nothing is offered.
  check(run("bash --norc --noprofile", script),
        {{"demo ap", "+o default apps"},
         {"demo apps g", "+o default get"},
         {"demo apps get --re", "+o default --region"},
         {"demo -o j", "+o default json"},
         {"demo apps get --output=y", "+o default yaml"},
         {"demo apps get ", "+o default shop  (the shop)|blog  (the blog)"},
         {"demo zz", "+o default "},
         {"demo apps get --region n", ""}});
}

TEST_F(Shells, Zsh) {
  if (!have("zsh")) GTEST_SKIP() << "no zsh";
  // An interactive zsh in a pseudo-terminal completes each line with Tab;
  // a wrapper around compadd reports what the completion system offers,
  // and one around the completion function tells when it is done (keys
  // typed ahead would cut a completion short). Markers are typed split by
  // quotes, so that only their output, not their echo, ends a read.
  std::string script = R"(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z 'autoload -U compinit; compinit -u -D; source <(demo completion zsh)'
zpty -w z 'compadd() { local -a h; builtin compadd -O h "$@"; (( ${#h} )) && print -r -- "<<${(j:|:)h}>>"; builtin compadd "$@"; }'
zpty -w z 'functions[_demo_asked]=$functions[_demo]; _demo() { _demo_asked "$@"; print -r -- "<<DO""NE>>"; }'
zpty -w z "print START''ED"
zpty -r z out '*STARTED*'
for line in)" + quotedLines() + R"(; do
  zpty -w -n z "$line"$'\t'
  zpty -r z out '*<<DONE>>*'
  hits=(${(M)${(f)out}:#*<<*>>*})
  h=${hits[-2]}
  print -r -- "$line=>${${h##*<<}%%>>*}"
  zpty -w -n z $'\C-u'
done
zpty -d z
)";
  check(run("zsh -f", script), {{"demo ap", "apps"},
                                {"demo apps g", "get"},
                                {"demo apps get --re", "--region"},
                                {"demo -o j", "json"},
                                {"demo apps get --output=y", "yaml"},
                                {"demo apps get ", "shop|blog"},
                                {"demo zz", ""},
                                {"demo apps get --region n", "notes.txt"}});
}

TEST_F(Shells, Fish) {
  if (!have("fish")) GTEST_SKIP() << "no fish";
  std::string script = R"(demo completion fish | source
for line in)" + quotedLines() + R"(
  set -l offers (complete -C "$line" | string replace \t ' ')
  set -l joined (string join '|' -- $offers)
  echo "$line=>$joined"
end
)";
  check(run("fish --no-config", script), {{"demo ap", "apps Manage apps"},
                                          {"demo apps g", "get Show an app"},
                                          {"demo apps get --re", "--region where it runs"},
                                          {"demo -o j", "json as JSON"},
                                          {"demo apps get --output=y", "--output=yaml as YAML"},
                                          {"demo apps get ", "blog the blog|shop the shop"},
                                          {"demo zz", ""},
                                          {"demo apps get --region n", "notes.txt"}});
}

#endif  // _WIN32

}  // namespace

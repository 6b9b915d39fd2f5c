/*
 * Produces the help on environment variables, with paths and wording that fit the running system.
 * Fixed tables and lines formatted from the os facts are merged once into a shared list.
 * EnvironmentHelp sets that list in two columns, adds the fixed notes on context order and --jq,
 * and environmentCommand carries the result as its long help.
 */
#include "cli/environment.h"

#include <string>
#include <vector>

#include "base/strings.h"
#include "cmdline/command.h"
#include "os/facts.h"

namespace vesk::cli {
namespace {

constexpr EnvironmentVariable kContextVariables[] = {
    {"VESK_HOST",
     "The platform to talk to when --host is not given: https, or plain http for a loopback address only."},
    {"VESK_TOKEN",
     "An access token used instead of the stored sign-in, for scripts; the credentials file is then not read."},
    {"VESK_ORG", "The organization to work in when --org is not given, before the one remembered by vesk orgs use."},
    {"VESK_APP",
     "The app to work on, by name or id, when --app is not given, before the app of the Git clone and the one "
     "remembered by vesk apps use."},
};

// After the directories and VESK_BROWSER, which the system shapes.
constexpr EnvironmentVariable kTraceAndNetworkVariables[] = {
    {"BROWSER", "Used as VESK_BROWSER when that is not set."},
    {"VESK_DEBUG",
     "When set to anything but 0, false or nothing, every request, its outcome and timing, retry decisions and "
     "the catalog cache outcome go to standard error; tokens and codes are never shown."},
    {"HTTPS_PROXY", "The proxy for https requests (or https_proxy)."},
    {"HTTP_PROXY", "The proxy for plain http requests (or http_proxy)."},
    {"NO_PROXY",
     "Comma-separated hosts, domains and address ranges reached without a proxy (or no_proxy); * for all."},
};

// The variables in their order, with the system's lines formatted once:
// the descriptions own their text here.
struct variableList {
  // Owns the formatted descriptions that rows of variables point into, so it must not change once
  // those rows exist. A copy of this struct would still point into the original's strings.
  std::vector<std::string> texts;
  std::vector<EnvironmentVariable> variables;

  // Collects the system's lines in own, then places them in two runs around the trace and network
  // table. The final order is the context variables, the directories and VESK_BROWSER, the trace
  // and network rows, then the certificate variables and PATH.
  variableList() {
    const os::SystemFacts& sys = os::Facts();
    std::vector<std::pair<std::string_view, std::string>> own;
    own.emplace_back("VESK_CONFIG_DIR", "The directory of credentials.json and context.json (default " +
                                            DefaultDirsText(DirRole::config) + ").");
    std::string cache = "The directory of the catalog cache (default " + DefaultDirsText(DirRole::cache);
    // The parenthesis is still open here and is closed on the next line, after this optional last
    // fallback.
    if (sys.cacheBaseMayBeMissing) cache += ", else the cache directory inside the configuration directory";
    own.emplace_back("VESK_CACHE_DIR", cache + ").");
    for (const os::DirectoryVariable& v : sys.directoryVariables) {
      using Role = os::DirectoryVariable::Role;
      // The home directory lies under both defaults, so it gets a sentence naming the two paths
      // instead of the one-directory wording below.
      if (v.role == Role::home) {
        own.emplace_back(v.name, "Where " + UsualDirText(DirRole::config) + " and " + UsualDirText(DirRole::cache) +
                                     " are when the variables above are not set.");
        continue;
      }
      std::string_view what = v.role == Role::config ? "configuration" : "cache";
      own.emplace_back(v.name,
                       "The base of the default " + std::string(what) + " directory" + std::string(v.note) + ".");
    }
    own.emplace_back("VESK_BROWSER",
                     "The program that opens the sign-in page, with arguments if need be (split into words as a "
                     "shell does); the address is added as the last argument (default " +
                         Join(std::vector<std::string_view>(sys.opener.begin(), sys.opener.end()), " ") + ").");
    // Marks where the first run ends: a line added above this goes before the trace and network
    // rows, one added below goes after them.
    size_t systemLines = own.size();
    own.emplace_back("SSL_CERT_FILE",
                     "A file of trusted certificate authorities, used instead of " + std::string(sys.trustStore) + ".");
    std::string dirs = std::string(sys.listSeparatorName) + "-separated directories of ";
    own.emplace_back("SSL_CERT_DIR", sys.trustDirectory.empty()
                                         ? dirs + "further trusted certificate authorities."
                                         : dirs + "trusted certificate authorities, used instead of " +
                                               std::string(sys.trustDirectory) + ".");
    std::string path = "Where git";
    if (sys.openerOnPath) path += ", " + std::string(sys.opener.front());
    own.emplace_back("PATH", path + " and a browser program given without a directory are looked for.");

    // All texts are in place before ownLines takes views of them. Growth after that could move the
    // strings and leave the rows dangling. Moving the texts out leaves the names in own, which
    // ownLines still reads by the same index.
    texts.reserve(own.size());
    for (auto& [name, text] : own) texts.push_back(std::move(text));
    auto ownLines = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; i++) variables.push_back({own[i].first, texts[i]});
    };
    variables.assign(std::begin(kContextVariables), std::end(kContextVariables));
    ownLines(0, systemLines);
    variables.insert(variables.end(), std::begin(kTraceAndNetworkVariables), std::end(kTraceAndNetworkVariables));
    ownLines(systemLines, own.size());
  }
};

const variableList& variables() {
  // Built on the first call and kept for the rest of the run, which keeps the span from
  // EnvironmentVariables valid.
  static const variableList list;
  return list;
}

// Where the organization and app of a command come from, first found wins.
constexpr std::string_view kContextOrder =
    "The organization and app of a command come from the first of these that gives one:\n"
    "\n"
    "  organization  --org, then VESK_ORG, then the one remembered by vesk orgs use\n"
    "  app           --app, then VESK_APP, then the app (in that organization) whose repository is the\n"
    "                Git clone's origin, then the one remembered by vesk apps use";

// Where --jq's language is described, and what of the environment it sees.
constexpr std::string_view kJq =
    "The expression of --jq is jq's own language, from jq's library: jq's manual (man jq, or\n"
    "https://jqlang.github.io/jq/manual/v1.6/) describes it. Its $ENV and env are this environment. It\n"
    "reads no input but the result (input and inputs find no more), and not ~/.jq.";

// Breaks text into lines of at most width columns after indent spaces; the
// first line starts where the caller left off.
std::string wrap(std::string_view text, size_t first, size_t indent, size_t width) {
  std::string out;
  size_t column = first;
  for (std::string_view word : Split(text, " ")) {
    if (word.empty()) continue;
    // The 1 is the space before the word: at column 90 with width 100, a word of 9 still fits and
    // one of 10 wraps. A word at the start of a line is never broken off, so one longer than the
    // width overruns instead of leaving an empty line.
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      // The first word gets no space, since the caller has already padded up to it. The second
      // test matters when a long name made first larger than indent: with first 25 and indent 20,
      // a later line that has reached column 23 still needs its space.
      column = indent;
    } else if (column > first || (column > indent && !out.empty())) {
      out += ' ';
      column++;
    }
    out += word;
    column += word.size();
  }
  return out;
}

}  // namespace

std::string VariableText(std::string_view name) {
  const os::SystemFacts& sys = os::Facts();
  return std::string(sys.variablePrefix) + std::string(name) + std::string(sys.variableSuffix);
}

// Lists the bases in the order of the facts: bases A and B with separator "/" give "A/vesk, else
// B/vesk".
std::string DefaultDirsText(DirRole role) {
  const os::SystemFacts& sys = os::Facts();
  std::string out;
  for (std::string_view base : role == DirRole::config ? sys.configBases : sys.cacheBases) {
    if (!out.empty()) out += ", else ";
    out += std::string(base) + std::string(sys.pathSeparator) + "vesk";
  }
  return out;
}

// Takes the last base, the one DefaultDirsText lists as the final fallback. The list must not be
// empty, as back() has no defined result then.
std::string UsualDirText(DirRole role) {
  const os::SystemFacts& sys = os::Facts();
  return std::string((role == DirRole::config ? sys.configBases : sys.cacheBases).back()) +
         std::string(sys.pathSeparator) + "vesk";
}

std::span<const EnvironmentVariable> EnvironmentVariables() { return variables().variables; }

std::string EnvironmentHelp() {
  constexpr size_t kName = 20, kWidth = 100;
  std::string out = "The environment variables that vesk reads:\n\n";
  for (const EnvironmentVariable& v : EnvironmentVariables()) {
    std::string line = "  " + std::string(v.name);
    // Pads to column 20: "  VESK_HOST" is 11 long and gets 9 spaces. A name that reaches the
    // column gets one space, and wrap is told the real length so that its count stays right.
    line.append(line.size() < kName ? kName - line.size() : 1, ' ');
    out += line + wrap(v.description, line.size(), kName, kWidth) + "\n";
  }
  out += "\n";
  out += kContextOrder;
  out += "\n\n";
  out += kJq;
  return out;
}

std::unique_ptr<cmdline::Command> environmentCommand(App&) {
  // Neither an action nor subcommands: a topic that vesk help lists and shows.
  auto cmd = std::make_unique<cmdline::Command>("environment", "The environment variables that vesk reads");
  // The text is put together when the command is built, so it is ready before anyone asks for
  // help.
  cmd->longHelp = EnvironmentHelp();
  return cmd;
}

}  // namespace vesk::cli

/*
 * Writes the manual pages through a hidden command that first completes the command tree, then
 * renders it and stores one file per page. manualOptions supplies the header and footer and a
 * callback that adds extra sections to the root's page alone. Those sections are assembled from
 * the same tables and constants that the program runs with, such as kExitCodes,
 * EnvironmentVariables and the lock settings, so the page follows a change in them. Paths are
 * worded by the environment helpers and the system facts, so they read as the system's user writes
 * them.
 */
#include "cli/manual.h"

#include <cassert>
#include <chrono>
#include <string>

#include "base/format.h"
#include "catalog/cache.h"
#include "cli/app.h"
#include "cli/builtins.h"
#include "cli/environment.h"
#include "cli/exit_codes.h"
#include "cmdline/command.h"
#include "os/facts.h"
#include "store/store.h"

namespace vesk::cli {
namespace {

using cmdline::ManSection;

constexpr std::string_view kPlatformCommands =
    "Most commands of vesk are not built in: they come from the tool catalog of the platform that it talks to "
    "(--host), one command per resource with one subcommand per tool and an option per input property. They differ "
    "from platform to platform and grow with it, so they are not listed here.\n"
    "\n"
    "vesk --help lists the resources of the platform in use, vesk <resource> --help the commands of one, and "
    "vesk <resource> <command> --help their options. vesk call <tool> runs any tool by name.";

// Where the files are and how they are kept, as the system has it.
std::string filesText() {
  // The system facts decide the wording: the last fallback for the cache is named only where the
  // system's cache base may be missing.
  const os::SystemFacts& sys = os::Facts();
  std::string cache = VariableText("VESK_CACHE_DIR") + ", else " + DefaultDirsText(DirRole::cache);
  if (sys.cacheBaseMayBeMissing) cache += ", else the directory cache inside the configuration directory";
  return "The configuration directory is " + VariableText("VESK_CONFIG_DIR") + ", else " +
         DefaultDirsText(DirRole::config) + "; the cache directory is " + cache + ". " + std::string(sys.privateFiles) +
         ", each replaced at once through a temporary file beside it.";
}

constexpr std::string_view kExamples =
    "Sign in, remember the organization and list its apps:\n"
    "\n"
    "  vesk login\n"
    "  vesk orgs use acme\n"
    "  vesk apps\n"
    "\n"
    "Show one app by its name, as YAML:\n"
    "\n"
    "  vesk apps get shop -o yaml\n"
    "\n"
    "Run any tool by name with a JSON input:\n"
    "\n"
    "  vesk call list_apps '{\"org\": \"acme\"}'\n"
    "\n"
    "In a script, with an access token instead of the stored sign-in, print only names:\n"
    "\n"
    "  VESK_TOKEN=$TOKEN vesk apps -q\n"
    "\n"
    "Print the slug of each static app, with a jq expression (jq's language, see jq(1)):\n"
    "\n"
    "  vesk apps --jq '.items[] | select(.kind == \"static\") | .slug'\n"
    "\n"
    "Turn the Git clone in the current directory into an app:\n"
    "\n"
    "  vesk setup";

// A whole number of seconds or minutes as the pages' prose writes it:
// "15 seconds", "ten minutes" (up to ten in words).
std::string inWords(std::chrono::milliseconds d) {
  static constexpr std::string_view kNumbers[] = {"zero", "one", "two",   "three", "four", "five",
                                                  "six",  "seven", "eight", "nine",  "ten"};
  // The division below would silently drop a fraction of a second, so the duration must be whole
  // seconds.
  assert(d.count() % 1000 == 0);
  long long n = d.count() / 1000;
  std::string_view unit = "second";
  // Only whole minutes change the unit: 600000 ms is 600 seconds and becomes "ten minutes", while
  // 90 seconds stays "90 seconds". Zero stays in seconds, and an hour reads "60 minutes".
  if (n >= 60 && n % 60 == 0) {
    n /= 60;
    unit = "minute";
  }
  // The range check also guards the index into kNumbers, whose last entry is "ten"; from 11 on the
  // number is written in digits.
  std::string number = n >= 0 && n <= 10 ? std::string(kNumbers[n]) : std::to_string(n);
  return Format("{} {}{}", number, unit, n == 1 ? "" : "s");
}

std::vector<ManSection> rootSections() {
  std::vector<ManSection> sections;
  // The place puts this section ahead of the options; the sections below leave it at its default.
  sections.push_back({"PLATFORM COMMANDS", std::string(kPlatformCommands), {}, ManSection::Place::kBeforeOptions});
  ManSection exitStatus{"EXIT STATUS", "A command run in a container by vesk exec ends vesk with its own exit status.", {}};
  for (const exitCode& e : kExitCodes) exitStatus.items.push_back({std::to_string(e.code), std::string(e.meaning)});
  sections.push_back(std::move(exitStatus));
  ManSection environment{"ENVIRONMENT", "", {}};
  for (const EnvironmentVariable& v : EnvironmentVariables()) {
    environment.items.push_back({std::string(v.name), std::string(v.description)});
  }
  sections.push_back(std::move(environment));
  const store::LockSettings lock;  // the waits of every run; only tests shorten them
  // The separator is added here so that the file names below can be appended directly.
  const std::string configDir = UsualDirText(DirRole::config) + std::string(os::Facts().pathSeparator);
  const std::string cacheDir = UsualDirText(DirRole::cache) + std::string(os::Facts().pathSeparator);
  // The figures in these texts are computed from the constants in use. Each hash byte prints as
  // two hexadecimal digits, so 8 bytes make the 16 digits that the page states.
  sections.push_back(
      {"FILES",
       filesText(),
       {{configDir + "credentials.json",
         "The sign-in for each platform address: its tokens, their expiry and the registered client. Changed only "
         "under its lock file."},
        {configDir + "credentials.json.lock",
         Format("Exists while one vesk process changes the credentials; others wait for it up to {}. Its holder "
                "keeps its modification time fresh, and a lock untouched for {} counts as left behind and is removed.",
                inWords(lock.wait), inWords(lock.stale))},
        {configDir + "context.json",
         "The organization and app remembered for each platform address by vesk orgs use and vesk apps use."},
        {cacheDir + "tools-<hash>.json",
         Format("The tool catalog of one platform address (<hash> is {} hexadecimal digits of its SHA-256), with "
                "its entity tag; used for {}, then revalidated.",
                2 * catalog::kCacheNameHashBytes, inWords(catalog::kFresh))},
        {cacheDir + "tools-<hash>.idx",
         "An index of that catalog that spares a start decoding it again; deleting it only costs one slower "
         "start."}}});
  sections.push_back({"EXAMPLES", std::string(kExamples), {}});
  return sections;
}

}  // namespace

cmdline::ManOptions manualOptions(const App& app) {
  cmdline::ManOptions options;
  // Keeps the first ten characters: "2026-12-17T08:00:00Z" becomes "2026-12-17". A shorter date is
  // kept whole.
  options.date = app.Date.substr(0, 10);  // the day of an RFC 3339 time
  options.source = "vesk " + app.Version;
  options.manual = "Vesk Manual";
  // Recognizes the root by its missing parent; every other command gets an empty list and so no
  // extra sections.
  options.sections = [](const cmdline::Command& cmd) {
    return cmd.Parent() == nullptr ? rootSections() : std::vector<ManSection>{};
  };
  return options;
}

std::unique_ptr<cmdline::Command> manualCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("__manpages <dir>", "Write the manual pages into a directory");
  cmd->hidden = true;
  // The action reads args[0] unchecked and relies on this.
  cmd->args = cmdline::ExactArgs(1);
  // Captures app by reference, so app must outlive the command.
  cmd->action = [&app](cmdline::Command& self, const std::vector<std::string>& args) -> Status {
    const std::string& dir = args[0];
    cmdline::Command& root = self.Root();
    // The root holds some built-ins only when the catalog has resources, and
    // none is loaded for this run; every built-in gets its page all the same.
    for (const builtin& b : builtins()) {
      // Skips table rows without a builder, and commands the root already holds, which would
      // otherwise be added twice.
      if (b.build == nullptr || root.FindChild(b.name) != nullptr) continue;
      auto cmd = b.build(app);
      // Set before the move, since the root owns the command afterwards.
      cmd->groupID = std::string(b.group);
      root.AddCommand(std::move(cmd));
    }
    // Puts the directory in front of the message and keeps the original error as the cause.
    auto failed = [&dir](const Error& err) {
      return Error::Wrap(Format("writing the manual pages into {}: {}", dir, err.Text()), err);
    };
    if (Status st = store::MakeDirs(dir); !st) return failed(st.error());
    // Has to follow the loop that completes the tree, since the pages are made from what the root
    // holds now. The first failed write ends the run, and pages written before it stay in the
    // directory.
    for (const cmdline::ManPage& page : cmdline::ManPages(root, manualOptions(app))) {
      if (Status st = store::WriteFile(dir + "/" + page.name + ".1", page.text); !st) return failed(st.error());
    }
    return Ok();
  };
  return cmd;
}

}  // namespace vesk::cli

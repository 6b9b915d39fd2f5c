/*
 * Keeps a fixed table of variable names and descriptions and lays it out as two-column help text.
 * EnvironmentVariables hands out the table itself, while EnvironmentHelp pads each name, passes
 * the description through wrap and ends with the precedence text in kContextOrder.
 * environmentCommand stores that text as the long help of a topic. Nothing here reads the
 * environment: a change in how a variable is treated elsewhere has to be repeated in its
 * description by hand.
 */
#include "cli/environment.h"

#include "base/strings.h"
#include "cmdline/command.h"

namespace vesk::cli {
namespace {

// Row order is the order of the help. Descriptions continued on a second line are adjacent
// literals that the compiler joins, so the space before the closing quote must stay. The _WIN32
// branches describe different defaults and list separators, so an edit to a variable that appears
// in both needs making twice.
constexpr EnvironmentVariable kVariables[] = {
    {"VESK_HOST",
     "The platform to talk to when --host is not given: https, or plain http for a loopback address only."},
    {"VESK_TOKEN",
     "An access token used instead of the stored sign-in, for scripts; the credentials file is then not read."},
    {"VESK_ORG", "The organization to work in when --org is not given, before the one remembered by vesk orgs use."},
    {"VESK_APP",
     "The app to work on, by name or id, when --app is not given, before the app of the Git clone and the one "
     "remembered by vesk apps use."},
#ifdef _WIN32
    {"VESK_CONFIG_DIR", "The directory of credentials.json and context.json (default %AppData%\\vesk)."},
    {"VESK_CACHE_DIR",
     "The directory of the catalog cache (default %LocalAppData%\\vesk, else the cache directory inside the "
     "configuration directory)."},
    {"AppData", "The base of the default configuration directory, the user's roaming application data."},
    {"LocalAppData", "The base of the default cache directory, the user's local application data."},
    {"VESK_BROWSER",
     "The program that opens the sign-in page, with arguments if need be (split into words as a shell does); "
     "the address is added as the last argument (default rundll32 url.dll,FileProtocolHandler)."},
#else
    {"VESK_CONFIG_DIR",
     "The directory of credentials.json and context.json (default $XDG_CONFIG_HOME/vesk, else ~/.config/vesk)."},
    {"VESK_CACHE_DIR", "The directory of the catalog cache (default $XDG_CACHE_HOME/vesk, else ~/.cache/vesk)."},
    {"XDG_CONFIG_HOME", "The base of the default configuration directory; only an absolute path counts."},
    {"XDG_CACHE_HOME", "The base of the default cache directory; only an absolute path counts."},
    {"HOME", "Where ~/.config/vesk and ~/.cache/vesk are when the variables above are not set."},
    {"VESK_BROWSER",
     "The program that opens the sign-in page, with arguments if need be (split into words as a shell does); "
     "the address is added as the last argument (default xdg-open)."},
#endif
    {"BROWSER", "Used as VESK_BROWSER when that is not set."},
    {"VESK_DEBUG",
     "When set to anything but 0, false or nothing, every request, its outcome and timing, retry decisions and "
     "the catalog cache outcome go to standard error; tokens and codes are never shown."},
    {"HTTPS_PROXY", "The proxy for https requests (or https_proxy)."},
    {"HTTP_PROXY", "The proxy for plain http requests (or http_proxy)."},
    {"NO_PROXY",
     "Comma-separated hosts, domains and address ranges reached without a proxy (or no_proxy); * for all."},
#ifdef _WIN32
    {"SSL_CERT_FILE",
     "A file of trusted certificate authorities, used instead of the Windows certificate store (its Root and "
     "Intermediate Certification Authorities)."},
    {"SSL_CERT_DIR", "Semicolon-separated directories of further trusted certificate authorities."},
    {"PATH", "Where git and a browser program given without a directory are looked for."},
#else
    {"SSL_CERT_FILE", "A file of trusted certificate authorities, used instead of the system's bundle."},
    {"SSL_CERT_DIR",
     "Colon-separated directories of trusted certificate authorities, used instead of the system's directory."},
    {"PATH", "Where git, xdg-open and a browser program given without a directory are looked for."},
#endif
};

// Where the organization and app of a command come from, first found wins.
constexpr std::string_view kContextOrder =
    "The organization and app of a command come from the first of these that gives one:\n"
    "\n"
    "  organization  --org, then VESK_ORG, then the one remembered by vesk orgs use\n"
    "  app           --app, then VESK_APP, then the app (in that organization) whose repository is the\n"
    "                Git clone's origin, then the one remembered by vesk apps use";

// Breaks text into lines of at most width columns after indent spaces; the
// first line starts where the caller left off.
std::string wrap(std::string_view text, size_t first, size_t indent, size_t width) {
  // Fills lines greedily, with column counting the characters already on the current line. The
  // caller's own text counts too, through first, although it is not part of the returned string.
  std::string out;
  size_t column = first;
  for (std::string_view word : Split(text, " ")) {
    // Consecutive spaces split into empty words; skipping them collapses the run into one space.
    if (word.empty()) continue;
    // The 1 is the space before the word: at column 95 with width 100, a four-letter word fits
    // exactly and a five-letter one moves down. A word too long for any line is left whole,
    // because no break is made while the column is still at the indent.
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > first || (column > indent && !out.empty())) {
      // No space goes before the first word of a line. The second half of the condition matters
      // when first is beyond indent: with first 27 and indent 20, a continued line at column 25 is
      // not past first but still needs its space.
      out += ' ';
      column++;
    }
    out += word;
    column += word.size();
  }
  return out;
}

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const EnvironmentVariable> EnvironmentVariables() { return kVariables; }

std::string EnvironmentHelp() {
  // Descriptions start at column 20 and lines end by column 100.
  constexpr size_t kName = 20, kWidth = 100;
  std::string out = "The environment variables that vesk reads:\n\n";
  for (const EnvironmentVariable& v : kVariables) {
    std::string line = "  " + std::string(v.name);
    // "  PATH" is 6 characters and gets 14 spaces. A name of 18 characters or more would already
    // fill the column, so it gets one space to keep it apart from its description.
    line.append(line.size() < kName ? kName - line.size() : 1, ' ');
    // The padded length is passed as first, so wrap knows how much of the first line is used;
    // later lines are indented to the same column.
    out += line + wrap(v.description, line.size(), kName, kWidth) + "\n";
  }
  out += "\n";
  // Added without wrap, which would break the alignment of its hand-made lines.
  out += kContextOrder;
  return out;
}

std::unique_ptr<cmdline::Command> environmentCommand(App&) {
  // Neither an action nor subcommands: a topic that vesk help lists and shows.
  auto cmd = std::make_unique<cmdline::Command>("environment", "The environment variables that vesk reads");
  cmd->longHelp = EnvironmentHelp();
  return cmd;
}

}  // namespace vesk::cli

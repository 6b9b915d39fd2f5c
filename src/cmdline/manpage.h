// Manual pages from a command tree: one page in roff (the man(7) macros)
// for each command that the help lists, written from the same use lines,
// help texts, examples and flags that --help prints, so the pages cannot
// drift from the program. What only the program knows (its environment,
// files, exit codes) comes in as extra sections.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cmdline/command.h"

namespace vesk::cmdline {

// A section the program adds to a page. Text reads like help text: lines
// are filled, a blank line starts a paragraph and indented lines are kept
// as they are (commands to type). Items follow the text as a tagged list.
struct ManSection {
  struct Item {
    std::string tag;   // "VESK_HOST", "credentials.json"
    std::string text;  // help-like text
  };
  enum class Place { kBeforeOptions, kAfterOptions };

  std::string title;  // "ENVIRONMENT"
  std::string text;
  std::vector<Item> items;
  Place place = Place::kAfterOptions;
};

struct ManOptions {
  std::string section = "1";
  std::string date;    // the footer's date, "2026-12-17"
  std::string source;  // "vesk 0.2.0"
  std::string manual;  // the header's centre, "Vesk Manual"
  // The program's own sections for a page; none when unset.
  std::function<std::vector<ManSection>(const Command&)> sections;
};

struct ManPage {
  std::string name;  // "vesk-auth-token": the command path joined with "-"
  std::string text;  // roff
};

// The page of one command: NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS,
// GLOBAL OPTIONS, the extra sections, EXAMPLES and SEE ALSO, each only when
// it has something to say. A command without help still gets a valid page.
std::string ManPageText(Command& cmd, const ManOptions& options);

// The pages of root and of every command below it that the help lists
// (neither hidden commands nor "help"), root first, then depth first by name.
std::vector<ManPage> ManPages(Command& root, const ManOptions& options);

// The page name of a command: "vesk auth token" gives "vesk-auth-token".
std::string ManPageName(const Command& cmd);

}  // namespace vesk::cmdline

// The facts of the operating system that help texts print and paths are
// made of: what the system is called, how it writes paths and variables,
// where the user's directories come from, what opens a web page. One
// table per system (facts_linux.cc, facts_win.cc); the help, the manual
// and store format them, so that no text above os/ picks a system.
#pragma once
#include <span>
#include <string_view>

namespace vesk::os {

// A variable of the environment that the user's directories come from.
struct DirectoryVariable {
  enum class Role { config, cache, home };
  std::string_view name;  // "XDG_CONFIG_HOME"
  Role role;
  // What the system says of it beyond its role, with the punctuation that
  // joins it on: "; only an absolute path counts". Empty for home.
  std::string_view note;
};

struct SystemFacts {
  // As `vesk version` and the user agent name it: "linux", "windows".
  std::string_view name;
  // Between a directory and a name inside it.
  std::string_view pathSeparator;
  // Between the directories of a list such as PATH, and its name in a
  // sentence ("Colon-separated").
  char listSeparator;
  std::string_view listSeparatorName;
  // The ending of a program's file ("" or ".exe").
  std::string_view executableSuffix;
  // A variable as the system's shell writes it: prefix + name + suffix.
  std::string_view variablePrefix, variableSuffix;
  // Where the user's configuration and cache directories are, as a user
  // reads it, first found wins ("$XDG_CONFIG_HOME", "~/.config").
  std::span<const std::string_view> configBases, cacheBases;
  // Whether the cache base may be missing where the configuration base
  // is there, so that a program needs another place for its cache.
  bool cacheBaseMayBeMissing;
  // The variables those come from.
  std::span<const DirectoryVariable> directoryVariables;
  // How private files are kept private ("Files are readable by their
  // owner only").
  std::string_view privateFiles;
  // The desktop's opener of web pages, the address added last; whether it
  // is found through PATH.
  std::span<const std::string_view> opener;
  bool openerOnPath;
  // The certificate authorities trusted when nothing else is said, and the
  // directory of them that a list of directories replaces (empty: the
  // directories add to the store).
  std::string_view trustStore;
  std::string_view trustDirectory;
};

// The facts of the system vesk runs on.
const SystemFacts& Facts();

}  // namespace vesk::os

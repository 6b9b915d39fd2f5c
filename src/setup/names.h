// The names setup makes: an app's slug from its name, a name whose slug
// the organisation has not taken yet, and words quoted for a shell.
#pragma once
#include <set>
#include <string>
#include <string_view>

namespace vesk::setup {

// Lower case, runs of anything but a-z and 0-9 as one "-", at most 20
// bytes, never starting with a digit or "-" ("x" goes in front).
std::string slugify(std::string_view text);

// name itself when its slug is free; else its slug with "-2", "-3", ...
// (the base cut so that the whole stays within 20 bytes); name again when
// all up to "-999" are taken.
std::string freeName(std::string_view name, const std::set<std::string>& taken);

// A word as a POSIX shell reads it back: unchanged when it holds only
// letters, digits and "-_./", else in single quotes.
std::string shellWord(std::string_view word);

}  // namespace vesk::setup

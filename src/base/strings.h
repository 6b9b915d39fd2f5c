// Small text helpers shared by every module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk {

// Removes leading and trailing Unicode white space (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep);
// Lower-cases with Unicode simple case folding (utf8proc), for matching names.
std::string ToLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// A command line in one variable (VESK_BROWSER="firefox --new-window") as a
// POSIX shell splits it, without expansions: blanks separate words, single
// quotes keep everything, double quotes and backslashes escape as in sh.
Result<std::vector<std::string>> SplitWords(std::string_view text);

}  // namespace vesk

// Small text helpers shared by every module.
#pragma once
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vesk

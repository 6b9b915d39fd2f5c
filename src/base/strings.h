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

// Whether a lower-case host name is "localhost" or ends in ".localhost":
// names that always mean this machine's loopback addresses, whatever the
// name service says (or whether there is one).
bool IsLocalhostName(std::string_view host);

// Text from elsewhere (the platform, a file) made safe to show on a
// terminal: control characters other than newline and tab in caret
// notation ("^[" for ESC, "^?" for DEL), and the C1 controls U+0080 to
// U+009F as "M-" and the caret of their low bits, as cat -v shows them.
// Everything else, invalid UTF-8 included, is left as it is.
// The path as one from "/": "." and empty parts dropped, ".." taking back a
// part but never climbing above the root ("/a/../../b" is "/b").
std::string CleanRootedPath(std::string_view path);

bool HasControls(std::string_view s);
std::string ShowControls(std::string_view s);
// Where s's first byte below 0x20, DEL or 0xC2 (a C1 control's first
// byte) is, s.size() when none: found eight bytes at a time, since text
// to be shown almost never has one. Newline and tab count too.
size_t PlainPrefix(std::string_view s);

}  // namespace vesk

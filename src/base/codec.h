// The text encodings of bytes that the modules share: hexadecimal digits,
// base64 in the four forms of RFC 4648, and the percent escapes of URLs.
// Each is written once, so that a path, a stored name or a sign-in
// challenge comes out the same whichever module makes it.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk {

// URL escapes use upper-case digits; names and the escapes of quoted text
// lower-case ones.
enum class HexCase { Lower, Upper };

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// The digit of the low four bits of v. Inline: the JSON and YAML writers
// call it per escaped character.
constexpr char HexDigit(unsigned v, HexCase c = HexCase::Lower) {
  return (c == HexCase::Lower ? kHexLower : kHexUpper)[v & 15];
}

namespace internal {
struct hexValues {
  signed char of[256] = {};
  constexpr hexValues() {
    for (int c = 0; c < 256; c++) of[c] = -1;
    for (int v = 0; v < 16; v++) {
      of[static_cast<unsigned char>(kHexLower[v])] = static_cast<signed char>(v);
      of[static_cast<unsigned char>(kHexUpper[v])] = static_cast<signed char>(v);
    }
  }
};
inline constexpr hexValues kHexValues;
}  // namespace internal

// The value of one digit of either case, or -1. A table: the JSON reader
// calls it for each digit of a \u escape.
constexpr int HexValue(char c) { return internal::kHexValues.of[static_cast<unsigned char>(c)]; }

// Two digits per byte, the high four bits first.
std::string HexEncode(std::string_view bytes, HexCase c = HexCase::Lower);
// Pairs of digits of either case back to bytes.
Result<std::string> HexDecode(std::string_view text);

// The standard alphabet (+ /) or the URL-safe one (- _), padded with "="
// to whole groups of four, or not (the Raw forms).
enum class Base64 { Std, URL, RawStd, RawURL };

std::string Base64Encode(std::string_view bytes, Base64 form = Base64::Std);
// Strict: only the form's alphabet, "=" only where the padded forms need
// it at the very end, no padding in the Raw forms; CR and LF are skipped,
// for text broken into lines. Bits beyond the last whole byte are
// ignored. The error names the first byte that is wrong, as "illegal
// base64 data at input byte N" (N the length when the text is cut short).
Result<std::string> Base64Decode(std::string_view text, Base64 form = Base64::Std);

// One path segment as Go's url.PathEscape makes it: the unreserved
// characters of RFC 3986 and "$&+=:@" stay, every other byte becomes %XX,
// so a name cannot reach another path.
std::string EscapePathSegment(std::string_view s);
// A query or form value (application/x-www-form-urlencoded, Go's
// url.QueryEscape): the unreserved characters stay, a blank becomes "+",
// every other byte %XX.
void AppendQueryEscaped(std::string& out, std::string_view s);
std::string EscapeQuery(std::string_view s);
// Percent escapes back to bytes, and "+" to a blank when plusIsBlank (a
// query or form). Every "%" must start two digits.
Result<std::string> PercentDecode(std::string_view s, bool plusIsBlank);

}  // namespace vesk

// Formatting that produces the program's messages byte for byte: {fmt} for
// the layout, Quote for Go-style "%q" quoting.
#pragma once
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vesk {

template <class... Args>
std::string Format(fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format(f, std::forward<Args>(args)...);
}

// Go's strconv.Quote: double quotes; \a \b \f \n \r \t \v \\ \" escaped;
// other control and non-printable characters as \xHH, \uHHHH or \UHHHHHHHH;
// each byte of invalid UTF-8 as \xHH; printable Unicode kept as it is.
std::string Quote(std::string_view s);

// Whether a code point is printable in Go's sense (unicode.IsPrint): letters,
// marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// Decodes one UTF-8 sequence at the start of s. On invalid input returns
// U+FFFD with size 1 (as Go's utf8.DecodeRuneInString does); size 0 for empty.
struct Rune {
  char32_t value;
  size_t size;
};
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);

}  // namespace vesk

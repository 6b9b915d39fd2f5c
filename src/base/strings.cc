/*
 * Trims, re-cases, splits and joins text, cleans slash paths, shows control characters and splits
 * a command line into words, with no state kept between calls. TrimSpace returns a view into the
 * caller's bytes, while the other functions that produce text build new strings. TrimSpace and
 * ToLower step through UTF-8 with DecodeRune and take 0xFFFD with size 1 as an undecodable byte,
 * since a real U+FFFD takes three bytes. HasControls starts where PlainPrefix stops, and
 * ShowControls asks HasControls before rewriting anything.
 */
#include "base/strings.h"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#include "base/format.h"

namespace vesk {

namespace {
bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
}  // namespace

// The result points into the bytes of s, so it must not outlive them.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!isSpace(r.value) || (r.value == 0xFFFD && r.size == 1)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
    Rune r = DecodeRune(s.substr(start));
    // The decoded rune must reach exactly to the end. For a space followed by a stray 0x80, start
    // lands on the space, whose size 1 falls short of 2, so trimming stops instead of cutting the
    // stray byte as if it were the space.
    if (start + r.size != s.size() || !isSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// substr clamps the length, so an s shorter than prefix just compares unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test must come first: the subtraction would wrap for a short s and substr would
  // throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" by "," is "a", "", "b", and empty
// text gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator is found at 0 and removes nothing, so the loop below would never end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  for (;;) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      out.emplace_back(s);
      return out;
    }
    out.emplace_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

namespace {
template <class Parts>
std::string join(const Parts& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string Join(const std::vector<std::string>& parts, std::string_view sep) { return join(parts, sep); }
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep) { return join(parts, sep); }

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
      i++;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // An invalid byte is copied as it is, so damaged text keeps its bytes and two different bad
    // bytes stay different in EqualFold.
    if (r.value == 0xFFFD && r.size == 1) {
      out += static_cast<char>(b);
    } else {
      AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
    }
    i += r.size;
  }
  return out;
}

// Compares rune by rune mappings, so a letter never equals a pair of letters.
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

// The result always starts with a slash and ends with one only when it is the root: "a//b/./c/"
// becomes "/a/b/c".
std::string CleanRootedPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

bool IsLocalhostName(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  if (host == kName) return true;
  // The size test demands at least one character before the dot: ".localhost" has 10 and fails,
  // "a.localhost" has 11 and passes with its dot at 11 - 9 - 1 = 1. In "notlocalhost" that place
  // holds a "t".
  return host.size() > kName.size() + 1 && HasSuffix(host, kName) && host[host.size() - kName.size() - 1] == '.' &&
         host[0] != '.';
}

namespace {

bool c0(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; }
// The second byte of a C1 control in UTF-8, after 0xC2.
bool c1(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

// Adding 0x40 gives the letter: 0x1B becomes 0x5B, "[". DEL would leave ASCII that way, hence its
// own case.
void appendCaret(std::string& out, unsigned char c) {
  out += '^';
  out += c == 0x7f ? '?' : static_cast<char>(c + '@');
}

}  // namespace

size_t PlainPrefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t del = w ^ (0x7F * kOnes);
    const uint64_t c2 = w ^ (0xC2 * kOnes);
    // XOR turns a byte equal to 0x7F or 0xC2 into zero, and (x - 1) & ~x sets the top bit of a
    // zero byte; the first term does likewise for bytes below 0x20. A borrow can mark a neighbour
    // too, but only when a real hit caused it, so the test tells whether the word has one, not
    // where. The byte loop below finds the place.
    if ((((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del) | ((c2 - kOnes) & ~c2)) & kHigh) break;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || c == 0xC2) break;
  }
  return i;
}

bool HasControls(std::string_view s) {
  // The prefix may have stopped at a newline, a tab or the 0xC2 of a harmless character such as
  // U+00A0, so the rest is checked byte by byte.
  for (size_t i = PlainPrefix(s); i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c0(c)) return true;
    if (c == 0xC2 && i + 1 < s.size() && c1(static_cast<unsigned char>(s[i + 1]))) return true;
  }
  return false;
}

std::string ShowControls(std::string_view s) {
  if (!HasControls(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c0(c)) {
      appendCaret(out, c);
    } else if (c == 0xC2 && i + 1 < s.size() && c1(static_cast<unsigned char>(s[i + 1]))) {
      out += "M-";
      // Both bytes are consumed here: 0xC2 0x9B gives 0x1B, shown as "M-^[".
      appendCaret(out, static_cast<unsigned char>(s[++i] - 0x80));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::vector<std::string>> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word's length, so that '' or "" still yields an empty word.
  bool inWord = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) return Error::New("a backslash ends the text");
      if (text[i] != '\n') word += text[i];
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return Error::New("a single quote is not closed");
      word.append(text.substr(i + 1, end - i - 1));
      // Lands on the closing quote, which the loop steps past; what follows joins the same word,
      // so 'a'b is ab.
      i = end;
    } else if (c == '"') {
      for (i++;; i++) {
        if (i == text.size()) return Error::New("a double quote is not closed");
        if (text[i] == '"') break;
        // Inside double quotes a backslash escapes only these, as in sh.
        if (text[i] == '\\' && i + 1 < text.size() && std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
          i++;
          if (text[i] == '\n') continue;
        }
        // A backslash before any other character arrives here itself and is kept: "\c" stays two
        // characters.
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace vesk

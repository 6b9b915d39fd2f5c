// Internal to json/, render/ and catalog/: the token scanner shared by the
// parser, the pull reader (json/reader.h), the re-indenter, render's
// raw-text readers and the catalog's one-pass reader, so all accept
// exactly the same documents and report the same errors. Scanning functions take a position and the end of the input
// and return the position after the token, or nullptr after recording the
// fault in a Fault.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::json::scan {

// Why scanning stopped, turned into the message only when it is reported.
struct Fault {
  enum Code { None, End, Char, BadUTF8, Deep, Trailing } code = None;
  unsigned char c = 0;
  const char* context = "";  // for Char: "looking for beginning of value", ...
};

Error ToError(const Fault& f);

inline const char* Fail(Fault& f, Fault::Code code) {
  f.code = code;
  return nullptr;
}
inline const char* FailChar(Fault& f, unsigned char c, const char* context) {
  f.code = Fault::Char;
  f.c = c;
  f.context = context;
  return nullptr;
}

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(static_cast<unsigned char>(*p))) p++;
  return p;
}

// Length of the valid UTF-8 sequence starting at p (whose first byte is
// not ASCII), or 0 when it is not valid UTF-8.
inline size_t UTF8Length(const char* p, const char* end) {
  auto b0 = static_cast<unsigned char>(p[0]);
  auto at = [&](int i) { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](int i) { return (at(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return end - p >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (end - p < 3 || !cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (end - p < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

inline bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// p is just after the opening quote. Checks the string (escapes, control
// characters, UTF-8) and returns the position after the closing quote;
// escaped tells whether the text needs decoding.
inline const char* String(const char* p, const char* end, bool& escaped, Fault& f) {
  escaped = false;
  while (true) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // A signed compare catches both controls (< 0x20) and non-ASCII bytes.
    const __m128i low = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                 _mm_cmplt_epi8(v, low));
      int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        goto special;
      }
      p += 16;
    }
#endif
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto special;
      p++;
    }
    return Fail(f, Fault::End);
  special:
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      if (end - p < 2) return Fail(f, Fault::End);
      auto e = static_cast<unsigned char>(p[1]);
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          p += 2;
          continue;
        case 'u':
          for (int i = 2; i < 6; i++) {
            if (p + i >= end) return Fail(f, Fault::End);
            auto h = static_cast<unsigned char>(p[i]);
            if (!IsHex(h)) return FailChar(f, h, "in \\u hexadecimal character escape");
          }
          p += 6;
          continue;
        default:
          return FailChar(f, e, "in string escape code");
      }
    }
    if (c < 0x20) return FailChar(f, c, "in string literal");
    size_t n = UTF8Length(p, end);
    if (n == 0) return Fail(f, Fault::BadUTF8);
    p += n;
  }
}

// String for text that String accepted before (a file this program
// checked and wrote): only the closing quote is looked for. Returns the
// position after it, or nullptr when the text ends first.
inline const char* CheckedString(const char* p, const char* end, bool& escaped) {
  escaped = false;
  while (true) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        goto special;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') p++;
    if (p == end) return nullptr;
  special:
    if (*p == '"') return p + 1;
    escaped = true;
    if (end - p < 2) return nullptr;
    p += 2;
  }
}

inline bool IsDigit(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

// p is at the first character ('-' or a digit). Checks the grammar of a
// number and returns the position after it.
inline const char* Number(const char* p, const char* end, Fault& f) {
  if (*p == '-') {
    p++;
    if (p == end) return Fail(f, Fault::End);
    if (!IsDigit(p, end)) return FailChar(f, *p, "in numeric literal");
  }
  if (*p == '0') {
    p++;
  } else {
    while (IsDigit(p, end)) p++;
  }
  if (p < end && *p == '.') {
    p++;
    if (p == end) return Fail(f, Fault::End);
    if (!IsDigit(p, end)) return FailChar(f, *p, "after decimal point in numeric literal");
    while (IsDigit(p, end)) p++;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    if (p < end && (*p == '+' || *p == '-')) p++;
    if (p == end) return Fail(f, Fault::End);
    if (!IsDigit(p, end)) return FailChar(f, *p, "in exponent of numeric literal");
    while (IsDigit(p, end)) p++;
  }
  return p;
}

// p is at the first letter of true, false or null (word). Returns the
// position after the word.
inline const char* Literal(const char* p, const char* end, std::string_view word, Fault& f) {
  static const char* const kContexts[][5] = {
      {"", "in literal true (expecting 'r')", "in literal true (expecting 'u')", "in literal true (expecting 'e')", ""},
      {"", "in literal false (expecting 'a')", "in literal false (expecting 'l')", "in literal false (expecting 's')",
       "in literal false (expecting 'e')"},
      {"", "in literal null (expecting 'u')", "in literal null (expecting 'l')", "in literal null (expecting 'l')", ""},
  };
  int which = word[0] == 't' ? 0 : word[0] == 'f' ? 1 : 2;
  for (size_t i = 1; i < word.size(); i++) {
    if (p + i >= end) return Fail(f, Fault::End);
    if (p[i] != word[i]) return FailChar(f, p[i], kContexts[which][i]);
  }
  return p + word.size();
}

// Decodes the body of a string token (between the quotes), appending to
// out. Lone surrogates become U+FFFD. Never reads past end: a cut or
// unknown escape (text that String did not check) makes it return false,
// with out holding the text decoded so far.
[[nodiscard]] bool AppendUnescaped(std::string& out, const char* p, const char* end);

}  // namespace vesk::json::scan

/*
 * Converts between UTF-8 bytes and code points, and builds quoted text on top of that. Decoding
 * reports a fault in its return value, as U+FFFD with size 1, while a real U+FFFD in the text has
 * size 3, so callers must test both fields. Validation and quoting step through a string by the
 * decoded size, which is at least 1 while bytes remain, so their loops end.
 */
#include "base/format.h"

#include <utf8proc.h>

#include "base/codec.h"

namespace vesk {

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {0xFFFD, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t min;
  char32_t r;
  // min is the smallest code point that needs n bytes, which lets the check after the loop refuse
  // overlong forms: C0 80 gives r = 0, below 0x80.
  if ((b0 & 0xE0) == 0xC0) { n = 2; min = 0x80; r = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; min = 0x800; r = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; min = 0x10000; r = b0 & 0x07; }
  else return {0xFFFD, 1};
  if (s.size() < n) return {0xFFFD, 1};
  for (size_t i = 1; i < n; i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1};
  return {r, n};
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are replaced to keep the
  // output valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: its top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { i++; continue; }
    Rune r = DecodeRune(s.substr(i));
    if (r.value == 0xFFFD && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Separators other than the ASCII space land here with controls, format characters and
    // unassigned code points, so Quote escapes U+00A0.
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    Rune r = b < 0x80 ? Rune{b, 1} : DecodeRune(s.substr(i));
    // Only one byte is consumed, so a cut-off sequence E2 82 yields two separate escapes.
    if (r.value == 0xFFFD && r.size == 1 && b >= 0x80) {
      out += "\\x";
      out += HexDigit(b >> 4);
      // The value is passed unmasked, here and below, so this relies on HexDigit using just the
      // low four bits.
      out += HexDigit(b);
      i++;
      continue;
    }
    char32_t c = r.value;
    // Both characters are printable, so this test must come before IsPrint.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrint(c)) {
      out.append(s.substr(i, r.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HexDigit(c >> 4);
            out += HexDigit(c);
          } else if (c < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += HexDigit(c >> shift);
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += HexDigit(c >> shift);
          }
      }
    }
    i += r.size;
  }
  out += '"';
  return out;
}

}  // namespace vesk

/*
 * Builds the message for a failed scan and decodes the escapes of a string token. Scanners record
 * just a code, a byte and a context in a Fault, so no text is made until ToError is called.
 * AppendUnescaped is a second pass over a string's body, run once its end is known.
 */
#include "json/internal/scan.h"

#include "base/codec.h"
#include "base/format.h"
#include "json/value.h"

namespace vesk::json::scan {

namespace {

// A byte as a Go decoder shows it in a message: 'x', '\n', '\x01', '"'.
std::string quoteChar(unsigned char c) {
  // Both quote characters are spelled out, since the path below only swaps the outer marks of a
  // double-quoted form.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  AppendRune(rune, c);
  std::string q = Quote(rune);
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

// The caller must have checked all four digits: "00e9" gives 14 << 4 | 9 = 0xE9.
char32_t hex4(const char* p) {
  return static_cast<char32_t>(HexValue(p[0]) << 12 | HexValue(p[1]) << 8 | HexValue(p[2]) << 4 | HexValue(p[3]));
}

}  // namespace

Error ToError(const Fault& f) {
  switch (f.code) {
    case Fault::End:
      return Error::New("unexpected end of JSON input");
    case Fault::Char:
      return Error::New("invalid character " + quoteChar(f.c) + " " + f.context);
    case Fault::BadUTF8:
      return Error::New("invalid UTF-8 in string literal");
    case Fault::Deep:
      return Error::New(Format("exceeded max depth of {} nested arrays and objects", kMaxDepth));
    case Fault::Trailing:
      return Error::New("unexpected data after the JSON value");
    case Fault::None:
      break;
  }
  // Reached when no fault was recorded, so the caller still gets an error.
  return Error::New("invalid JSON");
}

bool AppendUnescaped(std::string& out, const char* p, const char* end) {
  auto isHex4 = [&](const char* at) {
    if (end - at < 4) return false;
    for (int i = 0; i < 4; i++) {
      if (!IsHex(static_cast<unsigned char>(at[i]))) return false;
    }
    return true;
  };
  while (p < end) {
    // Jumping to the next backslash lets plain runs be appended in one piece.
    const char* q = static_cast<const char*>(std::memchr(p, '\\', end - p));
    if (q == nullptr) {
      out.append(p, end);
      return true;
    }
    out.append(p, q);
    if (end - q < 2) return false;
    char e = q[1];
    p = q + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': case '\\': case '/': out += e; break;
      case 'u': {
        if (!isHex4(p)) return false;
        char32_t r = hex4(p);
        p += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          // A high surrogate counts only when a low one follows at once.
          if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && isHex4(p + 2)) {
            char32_t low = hex4(p + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
              p += 6;
            } else {
              r = 0xFFFD;
            }
          } else {
            r = 0xFFFD;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = 0xFFFD;
        }
        AppendRune(out, r);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace vesk::json::scan

/*
 * Turns bytes into hex, base64 or percent-escaped text and back, one pass over the input per call.
 * Encoders cannot refuse an input and return a plain string; decoders return a Result and stop at
 * the first fault, so no partly decoded text gets out. Classification goes through constant tables
 * or small predicates, and no call leaves state for the next. Input is read as unsigned bytes,
 * which keeps values from 0x80 up usable as table indexes and in shifts.
 */
#include "base/codec.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace vesk {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// What a byte of base64 text is: a symbol's value, or one of these.
constexpr uint8_t kBad = 0xFF, kLineBreak = 0xFE, kPad = 0xFD;

// Inverts an alphabet at compile time. Every byte starts as bad, then the 64 symbols get their
// positions; since the marks are all above 63, one test against 64 tells a symbol from the rest.
struct Base64Values {
  std::array<uint8_t, 256> of{};
  constexpr explicit Base64Values(const char* alphabet) {
    of.fill(kBad);
    for (uint8_t v = 0; v < 64; v++) of[static_cast<unsigned char>(alphabet[v])] = v;
    of['\r'] = of['\n'] = kLineBreak;
    of['='] = kPad;
  }
};
constexpr Base64Values kStdValues(kStdAlphabet), kURLValues(kURLAlphabet);

bool urlSafe(Base64 form) { return form == Base64::URL || form == Base64::RawURL; }
bool padded(Base64 form) { return form == Base64::Std || form == Base64::URL; }

Error illegalBase64(size_t at) { return Error::New(Format("illegal base64 data at input byte {}", at)); }

// RFC 3986's unreserved characters: letters, digits and "-_.~".
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += HexDigit(c >> 4, HexCase::Upper);
  // HexDigit masks to four bits, so c goes in whole: 0xE9 gives "E" from the shift, then "9".
  out += HexDigit(c, HexCase::Upper);
}

}  // namespace

std::string HexEncode(std::string_view bytes, HexCase c) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += HexDigit(b >> 4, c);
    out += HexDigit(b, c);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Error::New("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    // When both digits are wrong the first is named, so positions are reported in reading order.
    if (hi < 0 || lo < 0) return Error::New(Format("invalid hex digit at input byte {}", hi < 0 ? i : i + 1));
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes, Base64 form) {
  const char* alphabet = urlSafe(form) ? kURLAlphabet : kStdAlphabet;
  const size_t whole = bytes.size() / 3, rest = bytes.size() % 3;
  // The exact length is fixed here, since the code below writes by pointer. Five bytes make one
  // whole group and two left over: 8 characters padded, 4 + 3 = 7 unpadded.
  std::string out(4 * whole + (rest == 0 ? 0 : padded(form) ? 4 : rest + 1), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  for (size_t g = 0; g < whole; g++, in += 3, o += 4) {
    // "foo" packs to 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest > 0) {
    // in[1] may be read only when two bytes are left. Missing bits are zero: "f" gives 25 and 32,
    // "Zg".
    uint32_t v = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    if (padded(form)) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64 form) {
  const Base64Values& values = urlSafe(form) ? kURLValues : kStdValues;
  const bool pads = padded(form);
  // Four symbols make three bytes and a tail at most two more, so this bounds the output; line
  // breaks and padding only leave it too large.
  std::string out(text.size() / 4 * 3 + 2, '\0');
  char* o = out.data();
  uint32_t group = 0;
  size_t symbols = 0;  // of the group so far
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); i++) {
    uint8_t v = values.of[static_cast<unsigned char>(text[i])];
    // Once padding has begun, a symbol falls through to the error; line breaks are still skipped.
    if (v < 64 && pad == 0) {
      group = group << 6 | v;
      if (++symbols == 4) {
        o[0] = static_cast<char>(group >> 16);
        o[1] = static_cast<char>(group >> 8);
        o[2] = static_cast<char>(group);
        o += 3;
        group = 0;
        symbols = 0;
      }
    } else if (v == kLineBreak) {
      continue;
    } else if (v == kPad && pads && pad < 2) {
      // At most two are counted, so a lone symbol can never be padded up to a group of four.
      pad++;
    } else {
      return illegalBase64(i);
    }
  }
  // A padded text is whole groups of four; an unpadded one may end in two
  // or three symbols, never one.
  if (pads ? (symbols + pad) % 4 != 0 : symbols == 1) return illegalBase64(text.size());
  if (symbols >= 2) {
    // Moves the tail to where a full group would have it: "Zg" is 0x660 in 12 bits and becomes
    // 0x660000, whose top byte is "f".
    group <<= 6 * (4 - symbols);
    *o++ = static_cast<char>(group >> 16);
    if (symbols == 3) *o++ = static_cast<char>(group >> 8);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string EscapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // The view leaves out the literal's terminating NUL, so a zero byte is not found here and
    // becomes "%00".
    if (unreserved(c) || std::string_view("$&+=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

// Adds to what out already holds, so a caller can build a longer query in one string.
void AppendQueryEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A real "+" is not unreserved and becomes "%2B", which keeps the two apart when decoded.
      out += '+';
    } else {
      appendEscape(out, c);
    }
  }
}

std::string EscapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendQueryEscaped(out, s);
  return out;
}

Result<std::string> PercentDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // A digit past the end counts as -1, so a text cut short fails like a wrong digit.
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Error::New(Format("invalid URL escape {}", Quote(s.substr(i, 3))));
      out += static_cast<char>(hi << 4 | lo);
      // Steps over the digits, and the loop over the "%". Decoded bytes are not read again:
      // "%2541" gives "%41", not "A".
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vesk

// Text encodings of the protocol: forms, queries and HTML pages.
#include <optional>

#include "oauth/internal.h"

namespace vesk::oauth {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query unescaping: "+" is a blank; a "%" must start two hex digits.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // In "a%4" the "%" is at index 1 and 1 + 2 reaches the size 3, so the string is refused
      // before anything is read past its end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi << 4 | lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void appendQueryEscaped(std::string& out, std::string_view s) {
  // Taken as unsigned so that byte 0xC3 splits into 12 and 3, giving "%C3"; a negative char would
  // index kHex out of range.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string encodeForm(const Form& form) {
  std::string out;
  for (const auto& [key, value] : form) {
    // Each pair writes at least its "=", so out is non-empty from the second pair on, even after
    // an empty key and value.
    if (!out.empty()) out += '&';
    appendQueryEscaped(out, key);
    out += '=';
    appendQueryEscaped(out, value);
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Moves on before the checks below, because their continue would otherwise meet the same pair
    // for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Without "=" eq is npos and substr takes the whole pair, so "c" becomes the key "c" with an
    // empty value.
    auto key = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    // Leaves an existing entry alone. Keys are compared unescaped, so in "a=1&%61=2" the second
    // pair is a duplicate and "1" stays.
    values.try_emplace(std::move(*key), std::move(*value));
  }
  return values;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vesk::oauth

// Text encodings of the protocol: forms and queries, HTML pages and the
// one JSON document the client writes.
#include <optional>

#include "base/format.h"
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
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    values.try_emplace(std::move(*key), std::move(*value));
  }
  return values;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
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

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  auto escape = [&](char32_t r) { out += Format("\\u{:04x}", uint32_t(r)); };
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.value == U'\uFFFD' && r.size == 1) {
      out += "\\ufffd";
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += char(r.value);
    } else if (r.value == '\n') {
      out += "\\n";
    } else if (r.value == '\r') {
      out += "\\r";
    } else if (r.value == '\t') {
      out += "\\t";
    } else if (r.value < 0x20 || r.value == '<' || r.value == '>' || r.value == '&' || r.value == 0x2028 ||
               r.value == 0x2029) {
      escape(r.value);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

}  // namespace vesk::oauth

#include "net/media_type.h"

#include <algorithm>
#include <optional>

#include "base/codec.h"
#include "base/format.h"
#include "base/strings.h"

namespace vesk::net {

namespace {

// RFC 2045 tspecials, and what makes a token.
bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) n++;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string; nullopt when neither is there.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') {
    std::string_view token = consumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // As mail and browsers do, a backslash escapes only a special character.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      out.push_back(s[++i]);
    } else if (c == '\r' || c == '\n') {
      return std::nullopt;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;  // no closing quote
}

// A malformed escape leaves the parameter out; it does not refuse the header.
std::optional<std::string> percentDecode(std::string_view s) {
  auto decoded = PercentDecode(s, false);
  if (!decoded.has_value()) return std::nullopt;
  return std::move(*decoded);
}

// charset'language'percent-encoded, for the charsets every reader knows.
std::optional<std::string> decodeExtended(std::string_view v) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = ToLowerASCII(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return percentDecode(v.substr(q2 + 1));
}

bool validMediaType(std::string_view t) {
  std::string_view rest = t;
  if (consumeToken(rest).empty()) return false;
  if (rest.empty()) return true;  // a disposition: "attachment"
  if (rest[0] != '/') return false;
  rest.remove_prefix(1);
  return !consumeToken(rest).empty() && rest.empty();
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  MediaType out;
  out.type = ToLowerASCII(TrimSpace(value.substr(0, semi)));
  if (!validMediaType(out.type)) return Error::New("mime: expected token after slash");
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  // Parameters of the extended form, and continuations, by base name.
  std::map<std::string, std::map<std::string, std::string>> pieces;
  for (;;) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    if (TrimSpace(rest) == ";") break;  // a trailing semicolon is harmless
    if (rest[0] != ';') return Error::New("mime: invalid media parameter");
    rest = trimLeft(rest.substr(1));
    std::string name = ToLowerASCII(consumeToken(rest));
    if (name.empty()) return Error::New("mime: invalid media parameter");
    rest = trimLeft(rest);
    if (rest.empty() || rest[0] != '=') return Error::New("mime: invalid media parameter");
    rest = trimLeft(rest.substr(1));
    auto v = consumeValue(rest);
    if (!v) return Error::New("mime: invalid media parameter");
    std::map<std::string, std::string>* into = &out.params;
    if (size_t star = name.find('*'); star != std::string::npos) into = &pieces[name.substr(0, star)];
    if (into->contains(name)) return Error::New("mime: duplicate parameter name");
    (*into)[name] = std::move(*v);
  }
  for (auto& [base, parts] : pieces) {
    if (auto single = parts.find(base + "*"); single != parts.end()) {
      if (auto decoded = decodeExtended(single->second)) out.params[base] = std::move(*decoded);
      continue;
    }
    std::string joined;
    bool any = false;
    for (int n = 0;; n++) {
      std::string key = base + "*" + std::to_string(n);
      if (auto plain = parts.find(key); plain != parts.end()) {
        joined += plain->second;
        any = true;
        continue;
      }
      auto encoded = parts.find(key + "*");
      if (encoded == parts.end()) break;
      std::optional<std::string> decoded =
          n == 0 ? decodeExtended(encoded->second) : percentDecode(encoded->second);
      if (!decoded) break;
      joined += *decoded;
      any = true;
    }
    if (any) out.params[base] = std::move(joined);
  }
  return out;
}

namespace {

// Whether every system can hold name as a plain file in the working
// directory, and a terminal shows it as it is: valid UTF-8 with no C1
// control or bidirectional override (which would show another name than
// the one written), none of the characters Windows refuses or reads as a
// drive or a stream ("C:evil.zip", "site.zip:hidden"), no name Windows
// keeps for a device (CON, NUL, COM1, with any ending), no trailing dot or
// blank, which Windows drops.
bool plainFileName(std::string_view name) {
  if (!ValidUTF8(name)) return false;
  for (size_t i = 0; i < name.size();) {
    Rune r = DecodeRune(name.substr(i));
    const char32_t c = r.value;
    if ((c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
        c == 0x200f || c == 0x061c) {
      return false;
    }
    i += r.size;
  }
  if (name.find_first_of("\"<>|?*:") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  std::string stem = ToLowerASCII(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (std::string_view device : {"con", "prn", "aux", "nul"}) {
    if (stem == device) return false;
  }
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9') {
    return false;
  }
  return true;
}

}  // namespace

std::string AttachmentName(std::string_view contentDisposition) {
  auto parsed = ParseMediaType(contentDisposition);
  if (!parsed) return "";
  std::string name;
  if (auto it = parsed->params.find("filename"); it != parsed->params.end()) name = it->second;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string cleaned = CleanRootedPath("/" + name);
  std::string last(baseName(cleaned));
  if (last.empty() || last == "." || last == "..") return "";
  // A hidden name would replace a dot file of the working directory
  // (.bashrc, .profile), a control character a name no one can type.
  if (last[0] == '.') return "";
  for (unsigned char c : last) {
    if (c < 0x20 || c == 0x7f) return "";
  }
  return plainFileName(last) ? last : "";
}

}  // namespace vesk::net

#include "cli/site_rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/codec.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"

namespace vesk::cli {

namespace {

constexpr std::array<std::string_view, 20> kTextExtensions = {
    "html", "htm", "css", "js", "mjs", "cjs", "json", "map", "jsonld", "webmanifest",
    "xml", "rss", "atom", "txt", "md", "csv", "ics", "yaml", "yml", "svg"};

Error usage(std::string message) { return Error::Of(usageError{std::move(message)}); }

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Go's path.Clean for a path that starts with "/".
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

}  // namespace

std::string mebibytes(uint64_t bytes) { return Format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0); }

bool isSiteText(std::string_view path, std::string_view content) {
  std::string_view name = baseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = ToLowerASCII(name.substr(dot + 1));
  if (std::find(kTextExtensions.begin(), kTextExtensions.end(), ext) == kTextExtensions.end()) return false;
  return ValidUTF8(content);
}

bool within(std::string_view dir, std::string_view target) {
  std::string root = CleanRootedPath(dir);
  std::string t = CleanRootedPath(target);
  if (t == root || root == "/") return true;
  return t.size() > root.size() && HasPrefix(t, root) && t[root.size()] == '/';
}

bool hasSiteIndex(const siteFiles& text, const siteFiles& base64) {
  if (text.contains("index.html") || base64.contains("index.html")) return true;
  int pages = 0;
  for (const siteFiles* files : {&text, &base64}) {
    for (const auto& [path, content] : *files) {
      if (path.find('/') == std::string::npos && HasSuffix(ToLowerASCII(path), ".html")) pages++;
    }
  }
  return pages == 1;
}

siteEntry siteEntryRule(std::string_view name, bool isDir) {
  if (isDir) return HasPrefix(name, ".") && name != ".well-known" ? siteEntry::SkipDir : siteEntry::Enter;
  if (name == ".DS_Store" || name == "Thumbs.db") return siteEntry::Skip;
  return siteEntry::File;
}

Status siteLimits::Add(std::string_view path, uint64_t size) {
  if (++files_ > kMaxSiteFiles) {
    return usage(Format("{} holds more than {} files, the most a site may have", dir_, kMaxSiteFiles));
  }
  if (size > kMaxSiteFile) {
    return usage(Format("{} is {}; a file can be at most {}", path, mebibytes(size), mebibytes(kMaxSiteFile)));
  }
  total_ += size;
  if (total_ > kMaxSiteTotal) {
    return usage(Format("the files in {} add up to more than {}, the most a site may have", dir_,
                        mebibytes(kMaxSiteTotal)));
  }
  return Ok();
}

Result<mediaType> parseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  mediaType out;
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

std::string attachmentName(std::string_view contentDisposition) {
  auto parsed = parseMediaType(contentDisposition);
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
  return last;
}

}  // namespace vesk::cli

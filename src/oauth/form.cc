// Text encodings of the protocol: forms, queries and HTML pages.
#include "oauth/internal.h"

#include "base/codec.h"

namespace vesk::oauth {

// The separator depends on whether out is still empty. The first pair leaves at least "=" behind,
// so even a blank first key is followed by "&".
std::string encodeForm(const Form& form) {
  std::string out;
  for (const auto& [key, value] : form) {
    if (!out.empty()) out += '&';
    AppendQueryEscaped(out, key);
    out += '=';
    AppendQueryEscaped(out, value);
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The end is tested first because npos + 1 wraps to 0, which would hand back the same query
    // and loop forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = PercentDecode(pair.substr(0, eq), true);
    // A pair without "=" is a key with an empty value, so "c" gives {"c", ""}.
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key.has_value() || !value.has_value()) continue;
    // try_emplace leaves an existing key alone: "a=1&a=2" yields "1".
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

}  // namespace vesk::oauth

#include "base/uri.h"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

namespace vesk {

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986's reg-name: unreserved, sub-delims and percent-encodings.
bool regName(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) && hexDigit(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return !s.empty();
}

}  // namespace

boost::system::result<boost::urls::url> ParseURI(std::string_view s) {
  namespace urls = boost::urls;
  auto parsed = urls::parse_uri(s);
  if (!parsed) return parsed.error();
  // After an authority a path can only begin with "/": one that does not
  // is the rest of a name the parser cut at its last IPv4 digit.
  const std::string_view path = parsed->encoded_path();
  if (!parsed->has_authority() || parsed->host_type() != urls::host_type::ipv4 || path.empty() || path.front() == '/') {
    return urls::url(*parsed);
  }
  const size_t start = s.find("//") + 2;
  size_t end = s.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = s.size();
  const std::string_view authority = s.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const size_t hostAt = at == std::string_view::npos ? 0 : at + 1;
  std::string_view host = authority.substr(hostAt);
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (!regName(host)) return urls::grammar::error::invalid;
  // Parsed with a stand-in for the name, which then goes in as a name.
  std::string standIn(s.substr(0, start + hostAt));
  standIn += 'h';
  standIn += s.substr(start + hostAt + host.size());
  auto again = urls::parse_uri(standIn);
  if (!again) return again.error();
  urls::url u(*again);
  u.set_encoded_host_name(host);  // a valid reg-name: nothing to throw for
  return u;
}

}  // namespace vesk

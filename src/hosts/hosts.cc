/*
 * Reduces a host as typed to one text of scheme, host and optional port, or an error. Normalize
 * trims, adds a missing scheme, parses, then refuses non-empty parts the result has no room for;
 * when parsing fails, parseProblem words the reason. The lower-cased host goes to IsLoopback,
 * which decides whether plain http may stay. No state is kept between calls.
 */
#include "hosts/hosts.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "base/uri.h"

namespace vesk::hosts {
namespace {

// Characters that may never appear in a URI, escaped or not; naming the
// first one reads better than the parser's generic "leftover".
bool forbiddenInURI(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Scans the text before looking at ec, so "exa mple.com" is blamed on its space whatever code the
// parser gave.
std::string parseProblem(std::string_view url, const boost::system::error_code& ec) {
  for (size_t i = 0; i < url.size();) {
    if (forbiddenInURI(static_cast<unsigned char>(url[i]))) {
      // Every byte of a non-ASCII character counts as forbidden, so the scan stops at its first
      // byte; decoding there lets the message quote the whole character, not a fragment.
      Rune r = DecodeRune(url.substr(i));
      return Format("invalid character {} in address", Quote(url.substr(i, r.size)));
    }
    ++i;
  }
  namespace grammar = boost::urls::grammar;
  if (ec == grammar::error::mismatch) return "invalid scheme";
  if (ec == grammar::error::invalid) return "invalid percent-encoding";
  if (ec == grammar::error::leftover) return "unexpected text after the address";
  return ec.message();
}

}  // namespace

Result<std::string> Normalize(std::string_view raw) {
  const std::string_view text = TrimSpace(raw);
  if (text.empty()) return Error::New("the host is empty");
  std::string url(text);
  if (url.find("://") == std::string::npos) url.insert(0, "https://");

  auto parsed = ParseURI(url);
  if (!parsed) {
    std::string problem = parseProblem(url, parsed.error());
    return Error::Wrap(Format("{} is not a valid host: {}", Quote(raw), problem), Error::New(problem));
  }
  const boost::urls::url_view& u = *parsed;
  // The parser reads "host:x" as host "host", an empty port and the path "x";
  // an authority is only ever followed by "/", "?" or "#".
  if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/') {
    std::string problem = Format("invalid port {} after host", Quote(":" + std::string(u.encoded_path())));
    return Error::Wrap(Format("{} is not a valid host: {}", Quote(raw), problem), Error::New(problem));
  }

  const std::string scheme = ToLowerASCII(u.scheme());
  if (scheme != "https" && scheme != "http") return Error::New(Format("{} must use https", Quote(raw)));
  // A bare "?" or "#" passes, since an empty query or fragment loses nothing when the result is
  // built from scheme and host alone.
  if (!u.has_authority() || u.encoded_host().empty() || u.has_userinfo() ||
      (u.has_query() && !u.encoded_query().empty()) ||
      (u.has_fragment() && !u.encoded_fragment().empty())) {
    return Error::New(Format("{} must be a plain address such as {}", Quote(raw), kDefaultAddress));
  }
  if (!u.encoded_path().empty() && u.encoded_path() != "/") {
    return Error::New(
        Format("{} must not have a path; use the platform's address such as {}", Quote(raw), kDefaultAddress));
  }
  const std::string host = ToLowerASCII(u.encoded_host_and_port());
  if (scheme == "http" && !IsLoopback(host)) {
    return Error::New(Format("{} must use https; plain http is only allowed for localhost", Quote(raw)));
  }
  return scheme + "://" + host;
}

bool IsLoopback(std::string_view host) {
  std::string_view name = host;
  // host:port or [v6]:port; a bare IPv6 address has more than one colon and
  // no brackets, so it is taken whole.
  if (!name.empty() && name.front() == '[') {
    size_t close = name.find(']');
    if (close != std::string_view::npos && close + 1 < name.size() && name[close + 1] == ':') {
      name = name.substr(0, close + 1);
    }
  } else if (size_t colon = name.find(':');
             colon != std::string_view::npos && name.find(':', colon + 1) == std::string_view::npos) {
    name = name.substr(0, colon);
  }
  if (!name.empty() && name.front() == '[') name.remove_prefix(1);
  if (!name.empty() && name.back() == ']') name.remove_suffix(1);
  if (IsLocalhostName(name)) return true;

  boost::system::error_code ec;
  // make_address reads literals and looks nothing up, so any other name fails here and counts as
  // not loopback.
  auto address = boost::asio::ip::make_address(std::string(name), ec);
  if (ec) return false;
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  const auto v6 = address.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
}

}  // namespace vesk::hosts

/*
 * Splits a URL into the parts a connection needs, and turns URLs and durations into text.
 * parseTarget checks the URL and fills a target, whose methods then build their strings from its
 * fields; they rely on a lower-case host without brackets and on a port that is filled in.
 * redactURL takes the raw URL and needs no target.
 */
#include "net/internal/address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "base/uri.h"

namespace vesk::net::internal {

namespace urls = boost::urls;

namespace {

std::string defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// Query names whose values are secrets or one-time codes.
bool secretName(std::string_view name) {
  std::string n = ToLowerASCII(name);
  // Matches anywhere in the name: "access_token" is hidden, and so is "monkey", for its "key".
  for (std::string_view word : {"code", "token", "secret", "password", "passwd", "key", "state", "sig",
                                "auth", "session", "verifier", "credential"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Writes the port even when it is the scheme's default, which authority() drops; brackets keep an
// IPv6 host's colons apart from the port's.
std::string target::hostPort() const { return (ipv6 ? "[" + host + "]" : host) + ":" + port; }

std::string target::authority() const {
  std::string h = ipv6 ? "[" + host + "]" : host;
  return port == defaultPort(scheme) ? h : h + ":" + port;
}

std::string target::absolute() const { return scheme + "://" + authority() + resource; }

bool target::loopback() const {
  if (IsLocalhostName(host)) return true;
  unsigned char buf[16];
  // The whole 127.x.x.x block counts, and further down so does its IPv4-mapped form, such as
  // ::ffff:127.0.0.1.
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(buf, buf + 16, one)) return true;
    return std::equal(buf, buf + 12, mapped) && buf[12] == 127;
  }
  return false;
}

Result<target> parseTarget(std::string_view url) {
  auto parsed = ParseURI(url);
  if (!parsed) return Error::New(Format("invalid address {}: {}", Quote(url), parsed.error().message()));
  const urls::url_view& u = *parsed;
  target t;
  t.scheme = ToLowerASCII(u.scheme());
  if (t.scheme != "http" && t.scheme != "https") {
    return Error::New(Format("unsupported protocol scheme {}", Quote(u.scheme())));
  }
  t.host = ToLowerASCII(u.host_address());
  if (t.host.empty()) return Error::New(Format("invalid address {}: no host", Quote(url)));
  t.ipv6 = u.host_type() == urls::host_type::ipv6;
  t.ipLiteral = t.ipv6 || u.host_type() == urls::host_type::ipv4;
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : defaultPort(t.scheme);
  // The length test comes first so that std::stoi never meets a number too big for int; 65536
  // passes it and fails the range test.
  if (t.port.size() > 5 || std::stoi(t.port) < 1 || std::stoi(t.port) > 65535) {
    return Error::New(Format("invalid address {}: invalid port {}", Quote(url), Quote(t.port)));
  }
  t.resource = u.encoded_target();
  // Without a path, a target of "?x=1" becomes "/?x=1".
  if (t.resource.empty() || t.resource[0] != '/') t.resource.insert(0, "/");
  return t;
}

namespace {

// An address that does not parse may still carry a password: whatever
// comes before the last "@" of what looks like its authority is hidden.
std::string redactUnparsed(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t to = url.find_first_of("/?#", from);
  if (to == std::string_view::npos) to = url.size();
  const size_t at = url.substr(0, to).rfind('@');
  if (at == std::string_view::npos || at < from) return std::string(url);
  return std::string(url.substr(0, from)) + "***" + std::string(url.substr(at));
}

}  // namespace

std::string redactURL(std::string_view url) {
  auto parsed = urls::parse_uri_reference(url);
  if (!parsed) return redactUnparsed(url);
  urls::url_view u = *parsed;
  std::string out;
  if (u.has_scheme()) out += std::string(u.scheme()) + ":";
  if (u.has_authority()) {
    out += "//";
    // Leaves out the user and password; the fragment is not copied either.
    out += u.encoded_host_and_port();
  }
  out += u.encoded_path();
  if (u.has_query()) {
    out += "?";
    bool first = true;
    for (auto p : u.encoded_params()) {
      if (!first) out += "&";
      first = false;
      out += p.key;
      // The name is decoded before the test, so "%74oken" counts as "token"; a parameter without
      // "=" keeps just its name.
      if (p.has_value) out += secretName(p.key.decode()) ? "=REDACTED" : "=" + std::string(p.value);
    }
  }
  return out;
}

std::string durationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms == 0) return "0s";
  if (ms < 1000) return Format("{}ms", ms);
  std::string out;
  long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  if (h > 0) out += Format("{}h", h);
  // Minutes stay after hours even when zero: 3600000 ms gives "1h0m0s".
  if (h > 0 || m > 0) out += Format("{}m", m);
  out += Format("{}", s);
  if (frac > 0) {
    // Zero padding keeps the place value: 1050 ms leaves 50, padded to "050" and trimmed to "05",
    // giving "1.05s".
    std::string f = Format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "s";
}

}  // namespace vesk::net::internal

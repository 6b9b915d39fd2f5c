/*
 * Picks the proxy for a request from environment variables and turns its address into the host,
 * port and Proxy-Authorization value needed to connect. proxyFor first looks for reasons to go
 * direct (no getenv function, no address set, a loopback target, a NO_PROXY match) and reports
 * those as an empty optional, not as an error. What remains is parsed and checked, and a bad
 * address becomes an error whose text went through redactURL. noProxyMatches takes the list entry
 * by entry, as a CIDR range, an IP address or a domain. Nothing is kept between calls.
 */
#include "net/internal/proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/codec.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/uri.h"

namespace vesk::net::internal {

namespace urls = boost::urls;

namespace {

// A variable set to the empty string counts as unset, so the lower-case name is still asked.
std::string firstOf(const getenvFunc& getenv, std::string_view upper, std::string_view lower) {
  std::string v = getenv(upper);
  return v.empty() ? getenv(lower) : v;
}

// An IP address in network order, 4 or 16 bytes; size 0 when s is no address.
struct ipAddr {
  // Not initialised: only the first size bytes mean anything, so check size before reading.
  unsigned char b[16];
  int size = 0;
};
ipAddr parseIP(std::string_view s) {
  ipAddr ip;
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  std::string z(s);
  if (inet_pton(AF_INET, z.c_str(), ip.b) == 1) {
    ip.size = 4;
  } else if (inet_pton(AF_INET6, z.c_str(), ip.b) == 1) {
    ip.size = 16;
  }
  return ip;
}

bool inPrefix(const ipAddr& ip, const ipAddr& net, int bits) {
  if (ip.size != net.size || bits < 0 || bits > net.size * 8) return false;
  for (int i = 0; i < bits; i++) {
    int mask = 0x80 >> (i % 8);
    if ((ip.b[i / 8] & mask) != (net.b[i / 8] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port", "[v6]" or "host"; a bare IPv6 address
// keeps its colons.
void splitHostPort(std::string_view in, std::string_view& host, std::string_view& port) {
  host = in;
  port = {};
  if (!in.empty() && in[0] == '[') {
    size_t close = in.find(']');
    // Without a closing bracket the whole text stays the host and the port stays empty.
    if (close == std::string_view::npos) return;
    host = in.substr(1, close - 1);
    if (close + 1 < in.size() && in[close + 1] == ':') port = in.substr(close + 2);
    return;
  }
  size_t colon = in.rfind(':');
  // First and last colon must be the same one; two or more mean a bare IPv6 address.
  if (colon != std::string_view::npos && in.find(':') == colon) {
    host = in.substr(0, colon);
    port = in.substr(colon + 1);
  }
}

}  // namespace

std::string proxy::hostPort() const { return (ipv6 ? "[" + host + "]" : host) + ":" + port; }

bool noProxyMatches(std::string_view noProxy, std::string_view rawHost, std::string_view port) {
  std::string host = ToLowerASCII(rawHost);
  ipAddr hostIP = parseIP(host);
  for (const std::string& raw : Split(noProxy, ",")) {
    std::string entry = ToLowerASCII(TrimSpace(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      ipAddr net = parseIP(std::string_view(entry).substr(0, slash));
      std::string bits = entry.substr(slash + 1);
      // At most three digits, so std::stoi cannot overflow; inPrefix then refuses a length beyond
      // the address, such as /33 for IPv4.
      if (net.size > 0 && hostIP.size > 0 && !bits.empty() &&
          bits.find_first_not_of("0123456789") == std::string::npos && bits.size() <= 3 &&
          inPrefix(hostIP, net, std::stoi(bits))) {
        return true;
      }
      // An entry with a slash is a range or nothing; it is not tried as a domain.
      continue;
    }
    std::string_view phost, pport;
    splitHostPort(entry, phost, pport);
    if (!pport.empty() && pport != port) continue;
    if (ipAddr ip = parseIP(phost); ip.size > 0) {
      if (hostIP.size == ip.size && std::equal(ip.b, ip.b + ip.size, hostIP.b)) return true;
      continue;
    }
    // The domain is brought to the form ".example.com", so that a suffix match ends at a label:
    // "a.example.com" matches and "notexample.com" does not. An entry written without the leading
    // dot also matches the bare host; "*.example.com" loses its star, starts with a dot and so
    // leaves "example.com" itself out.
    std::string domain(phost);
    if (HasPrefix(domain, "*.")) domain.erase(0, 1);
    bool matchSelf = domain[0] != '.';
    if (matchSelf) domain.insert(0, ".");
    if (HasSuffix(host, domain) || (matchSelf && host == std::string_view(domain).substr(1))) return true;
  }
  return false;
}

Result<std::optional<proxy>> proxyFor(const getenvFunc& getenv, const target& t, bool proxyLoopback) {
  if (!getenv) return std::optional<proxy>();
  std::string raw = t.scheme == "https" ? firstOf(getenv, "HTTPS_PROXY", "https_proxy")
                                        : firstOf(getenv, "HTTP_PROXY", "http_proxy");
  if (raw.empty()) return std::optional<proxy>();
  if (t.loopback() && !proxyLoopback) return std::optional<proxy>();
  if (noProxyMatches(firstOf(getenv, "NO_PROXY", "no_proxy"), t.host, t.port)) return std::optional<proxy>();

  // A bare "host:port" is taken as an http address; this must precede parsing, which needs the
  // scheme.
  if (raw.find("://") == std::string::npos) raw.insert(0, "http://");
  auto bad = [&](std::string_view why) {
    return Error::New(Format("invalid proxy address {}: {}", Quote(redactURL(raw)), why));
  };
  auto parsed = ParseURI(raw);
  if (!parsed) return bad(parsed.error().message());
  const urls::url_view& u = *parsed;
  if (ToLowerASCII(u.scheme()) != "http") {
    return bad(Format("the scheme {} is not supported; use an http:// proxy", Quote(u.scheme())));
  }
  proxy p;
  p.host = ToLowerASCII(u.host_address());
  if (p.host.empty()) return bad("no host");
  p.ipv6 = u.host_type() == urls::host_type::ipv6;
  p.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : "80";
  // The length is tested first, which keeps std::stoi within range.
  if (p.port.size() > 5 || std::stoi(p.port) < 1 || std::stoi(p.port) > 65535) {
    return bad(Format("invalid port {}", Quote(p.port)));
  }
  if (u.has_userinfo()) p.authorization = "Basic " + Base64Encode(u.user() + ":" + u.password());
  return std::optional<proxy>(std::move(p));
}

}  // namespace vesk::net::internal

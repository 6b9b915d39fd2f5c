/*
 * Sends one HTTP/1.1 request over a plain IPv4 socket and parses the answer by hand, giving a test
 * the status and headers without a client in between. RawRequest splits the URL, writes the
 * request, reads until the server closes the connection, and only then parses. Redirects are not
 * followed; ResolveLocation turns a Location value into the URL for a further call.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"

namespace vesk::e2e {
namespace {

// Limits each wait for data, not the whole answer: every piece that arrives starts it anew.
constexpr int kTimeoutMs = 30000;

struct Url {
  std::string host;
  int port = 80;
  std::string target;
};

Result<Url> parseUrl(std::string_view url) {
  if (!HasPrefix(url, "http://")) return Error::New(Format("{} is not an http address", Quote(url)));
  url.remove_prefix(7);
  // For "localhost:8080/a?b" after the scheme, the slash is at 14, the port is 8080 and the target
  // is "/a?b", query included.
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  Url u;
  u.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  size_t colon = authority.rfind(':');
  u.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) u.port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  // inet_pton accepts only numeric addresses and no name lookup is made, so this one name is
  // mapped here.
  if (u.host == "localhost") u.host = "127.0.0.1";
  return u;
}

// Closes the socket on every return path. A copy would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string RawResponse::Header(std::string_view name) const {
  // The first match wins. An absent header and an empty one both give an empty string.
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  if (HasPrefix(location, "http://") || HasPrefix(location, "https://")) return std::string(location);
  // base must be an http URL, as 7 is the length of that prefix. With "h:80/a/b" after it, the
  // slash is at 4, so the first 11 characters are the origin and the path is dropped.
  std::string_view rest = base.substr(std::min(base.size(), size_t(7)));
  size_t slash = rest.find('/');
  std::string origin(base.substr(0, 7 + (slash == std::string_view::npos ? rest.size() : slash)));
  return origin + std::string(location);
}

Result<RawResponse> RawRequest(std::string_view method, std::string_view url,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body) {
  VESK_ASSIGN_OR_RETURN(Url u, parseUrl(url));
  Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return Error::New(Format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(u.port));
  if (::inet_pton(AF_INET, u.host.c_str(), &addr.sin_addr) != 1) {
    return Error::New(Format("{} is not a numeric IPv4 address", Quote(u.host)));
  }
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::New(Format("connecting to {}:{}: {}", u.host, u.port, std::strerror(errno)));
  }
  // Asking for a close lets the read loop take the end of the connection as the end of the answer.
  std::string req = Format("{} {} HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n", method, u.target, u.host, u.port);
  bool length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    length = length || EqualFold(k, "Content-Length");
  }
  // A length given by the caller is left alone, even one that differs from the body's size.
  if (!length && (!body.empty() || method == "POST" || method == "PUT")) req += Format("Content-Length: {}\r\n", body.size());
  req += "\r\n";
  req += body;
  for (size_t off = 0; off < req.size();) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(s.fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return Error::New(Format("writing the request: {}", std::strerror(errno)));
    off += size_t(n);
  }
  std::string raw;
  char buf[16384];
  while (true) {
    pollfd p{s.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kTimeoutMs);
    if (ready <= 0) return Error::New("no answer within 30 seconds");
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0) return Error::New(Format("reading the answer: {}", std::strerror(errno)));
    if (n == 0) break;
    raw.append(buf, size_t(n));
  }
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return Error::New(Format("the answer has no complete header ({} bytes)", raw.size()));
  RawResponse r;
  std::vector<std::string> lines = Split(std::string_view(raw).substr(0, end), "\r\n");
  if (lines.empty() || !HasPrefix(lines[0], "HTTP/1.")) return Error::New("the answer has no status line");
  r.status = std::atoi(lines[0].substr(9, 3).c_str());
  bool chunked = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    std::string k = lines[i].substr(0, colon);
    std::string v(TrimSpace(std::string_view(lines[i]).substr(colon + 1)));
    chunked = chunked || (EqualFold(k, "Transfer-Encoding") && ToLowerASCII(v) == "chunked");
    r.headers.emplace_back(std::move(k), std::move(v));
  }
  std::string_view rest = std::string_view(raw).substr(end + 4);
  if (!chunked) {
    // Everything after the header is the body; Content-Length is not compared with it.
    r.body = std::string(rest);
    return r;
  }
  // From "5\r\nhello\r\n0\r\n", eol is 1 and n is 5: "hello" is taken from offset 3, 1 + 2 + 5 + 2
  // = 10 bytes are dropped, and the size 0 ends the loop. A chunk cut short keeps the bytes that
  // came.
  while (!rest.empty()) {
    size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) break;
    size_t n = std::strtoul(std::string(rest.substr(0, eol)).c_str(), nullptr, 16);
    if (n == 0) break;
    r.body += std::string(rest.substr(eol + 2, n));
    rest.remove_prefix(std::min(rest.size(), eol + 2 + n + 2));
  }
  return r;
}

}  // namespace vesk::e2e

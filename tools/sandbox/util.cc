// Encoding helpers, recorded requests and the text form of fault switches.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "internal.h"

namespace vesk::sandbox {

// Splits request targets and forms, encodes and hashes bytes, builds JSON answers, and parses
// fault switches. Lookups build on each other: a recorded request's query value goes through
// QueryOf and FormGet to ParseForm, which splits the text before PercentDecode touches it. Tokens
// and identifiers are layered the same way, RandomToken on Base64Url and UuidFor on Sha256 and
// Hex. ParseFault first makes a fault from its kind and then lets the settings after it overwrite
// single fields. Lookups that find nothing return an empty string, while parsers that can refuse
// input return an empty optional or an error.
std::string HeaderOf(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string PathOf(std::string_view target) {
  // Without a '?' find gives npos and substr keeps the whole target.
  return std::string(target.substr(0, target.find('?')));
}

// Splits at the first '?', so later ones stay in the query. A target without '?' and one ending in
// it both give an empty string.
std::string QueryOf(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

// Decodes in one pass: "%2541" becomes "%41" and not "A". A '%' without two hex digits after it is
// copied as it stands, so malformed input is not an error.
std::string PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      int v = 0;
      std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      out.push_back(char(v));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside hex. A space becomes "%20", not '+'.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its key or value.
// Order and duplicates are kept: "a=1&&b" gives a with "1" and b with an empty value, and "a=b=c"
// gives a with "b=c".
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace_back(PercentDecode(k, true), PercentDecode(v, true));
  }
  return out;
}

// The first of several equal keys wins. A missing key and an empty value look the same to the
// caller.
std::string FormGet(std::string_view text, std::string_view key) {
  for (auto& [k, v] : ParseForm(text)) {
    if (k == key) return v;
  }
  return {};
}

// Returns the 32 raw digest bytes, not text; pass them through Hex to print them.
std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string Hex(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

namespace {
std::string base64With(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  size_t i = 0;
  // Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
  // neighbouring bits.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One leftover byte makes two characters and two leftover bytes make three: "M" becomes "TQ=="
  // with padding and "TQ" without.
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}
constexpr const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Uses '-' and '_' in place of '+' and '/' and adds no padding, so the result fits in a URL
// without escaping.
std::string Base64Url(std::string_view bytes) {
  return base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string Base64(std::string_view bytes) { return base64With(bytes, kStd, true); }

// Takes the standard alphabet, with or without padding; decoding stops at the first '=' and
// ignores what follows. Other characters, line breaks included, make it fail.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  size_t n = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* p = std::strchr(kStd, c);
    // strchr also matches the terminating zero of the alphabet, so a zero byte needs its own
    // check.
    if (c == 0 || p == nullptr) return std::nullopt;
    // Old bits may overflow out of the top of v, as just the lowest ones are still needed. For
    // "TQ", 19 * 64 + 16 is 1232; shifted right by 4 that is 77, the letter M, and the last four
    // bits are dropped.
    v = (v << 6) | unsigned(p - kStd);
    bits += 6;
    ++n;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((v >> bits) & 0xff));
    }
  }
  // A single character left over carries 6 bits, too few for a byte.
  if (n % 4 == 1) return std::nullopt;
  return out;
}

// The argument counts random bytes, not characters: 3 bytes give 4 characters and 16 give 22.
std::string RandomToken(int bytes) {
  std::string raw(size_t(bytes), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
  return Base64Url(raw);
}

// The same seed gives the same identifier. It takes half of the digest's 64 hex digits and
// overwrites two, so that the result has the form of a version 4 UUID.
std::string UuidFor(std::string_view seed) {
  std::string h = Hex(Sha256(seed)).substr(0, 32);
  h[12] = '4';
  // Maps any hex digit to one of the four variant digits: '7' gives index 3 and so 'b', while 'a'
  // is 49 above '0', which gives index 1 and so '9'.
  h[16] = "89ab"[(h[16] - '0') & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

// Checks length, dashes and hex digits of either case, but not the version or variant digits.
bool IsUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status " + std::to_string(status);
  }
}

Json ProblemDoc(int status, std::string_view code, std::string_view detail) {
  return Json::Object({{"type", "urn:sandbox:problem:" + std::string(code)},
                       {"title", ReasonPhrase(status)},
                       {"status", status},
                       {"code", std::string(code)},
                       {"detail", std::string(detail)}});
}

// Replaces the first header whose name matches without regard to case, keeping the spelling
// already stored; otherwise appends. Returns the response so that calls can be chained.
HttpResponse& HttpResponse::Set(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (EqualFold(k, name)) {
      v = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpResponse HttpResponse::JSON(int status, const Json& body, std::string contentType) {
  HttpResponse r;
  r.status = status;
  r.body = body.Dump();
  r.Set("Content-Type", std::move(contentType));
  return r;
}

HttpResponse ProblemResponse(int status, std::string_view code, std::string_view detail, std::string_view tool) {
  Json doc = ProblemDoc(status, code, detail);
  if (!tool.empty()) doc.Set("tool", std::string(tool));
  return HttpResponse::JSON(status, doc, "application/problem+json");
}

// --- recorded requests ---

std::string RecordedRequest::Header(std::string_view name) const { return HeaderOf(headers, name); }
std::string RecordedRequest::Path() const { return PathOf(target); }
// Empty unless the request is a POST below the prefix. The query is cut off before decoding, and
// '+' stays a plus, as this is a path: "/api/v1/tools/a%20b" gives "a b".
std::string RecordedRequest::Tool() const {
  std::string path = Path();
  constexpr std::string_view prefix = "/api/v1/tools/";
  if (method != "POST" || !HasPrefix(path, prefix)) return {};
  return PercentDecode(std::string_view(path).substr(prefix.size()), false);
}
std::string RecordedRequest::FormValue(std::string_view key) const { return FormGet(body, key); }
std::string RecordedRequest::QueryValue(std::string_view key) const { return FormGet(QueryOf(target), key); }

// --- faults ---

Fault Fault::Of(Kind kind) {
  Fault f;
  f.kind = kind;
  return f;
}
Fault Fault::WithStatus(int status, std::string retryAfter) {
  Fault f = Of(Kind::Status);
  f.status = status;
  f.retryAfter = std::move(retryAfter);
  return f;
}
Fault Fault::Dropped(bool afterRead) { return Of(afterRead ? Kind::DropAfterRead : Kind::DropBeforeRead); }
Fault Fault::Slow(std::chrono::milliseconds delay) {
  Fault f = Of(Kind::Delay);
  f.delay = delay;
  return f;
}
Fault Fault::Hanging() { return Of(Kind::Hang); }

namespace {
// The whole text must be digits: an empty string, "12x", "+5", a negative number and a value too
// large for int all give nullopt.
std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}
}  // namespace

// Parses, for example, "search=503,count=2,retry-after=5" into target "search", status 503, count
// 2 and retryAfter "5". The first '=' ends the target, so a target cannot contain one.
Result<FaultSpec> ParseFault(std::string_view spec) {
  spec = TrimSpace(spec);
  size_t eq = spec.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return Error::New(Format("fault {} must look like TARGET=KIND[,key=value...]", Quote(spec)));
  }
  FaultSpec out;
  out.target = std::string(spec.substr(0, eq));
  std::vector<std::string> parts = Split(spec.substr(eq + 1), ",");
  if (parts.empty() || parts[0].empty()) return Error::New(Format("fault {} names no kind", Quote(spec)));
  const std::string& kind = parts[0];
  if (kind == "drop-before") {
    out.fault = Fault::Dropped(false);
  } else if (kind == "drop-after") {
    out.fault = Fault::Dropped(true);
  } else if (kind == "delay") {
    // One second stands unless an ms setting replaces it.
    out.fault = Fault::Slow(std::chrono::milliseconds(1000));
  } else if (kind == "hang") {
    out.fault = Fault::Hanging();
  } else if (kind == "mute" || kind == "cut") {
    out.fault = Fault::Of(kind == "mute" ? Fault::Kind::Mute : Fault::Kind::Cut);
  } else if (auto status = number(kind); status && *status >= 100 && *status <= 599) {
    out.fault = Fault::WithStatus(*status);
  } else {
    return Error::New(Format("fault kind {} is not a status, drop-before, drop-after, delay, hang, mute or cut", Quote(kind)));
  }
  // Runs after the kind is settled, because the factories above assign the whole fault and would
  // wipe earlier settings. Settings are not matched against the kind, and when one is repeated the
  // last wins.
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    size_t e = part.find('=');
    std::string_view key = part.substr(0, e);
    // A setting without '=' gets an empty value, which count and ms refuse but body and
    // retry-after accept.
    std::string_view value = e == std::string_view::npos ? std::string_view() : part.substr(e + 1);
    if (key == "count") {
      auto n = number(value);
      if (!n) return Error::New(Format("fault count {} is not a whole number", Quote(value)));
      out.count = *n;
    } else if (key == "retry-after") {
      out.fault.retryAfter = std::string(value);
    } else if (key == "ms") {
      auto n = number(value);
      if (!n) return Error::New(Format("fault ms {} is not a whole number", Quote(value)));
      out.fault.delay = std::chrono::milliseconds(*n);
    } else if (key == "body") {
      // The value may contain '=', since the first one ends the key, but not a comma: the text
      // after it would be read as another setting.
      out.fault.body = std::string(value);
      out.fault.contentType = "text/plain; charset=utf-8";
    } else {
      return Error::New(Format("unknown fault setting {}", Quote(key)));
    }
  }
  return out;
}

}  // namespace vesk::sandbox

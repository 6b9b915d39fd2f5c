/*
 * Converts between text such as "1h30m" and a signed count of nanoseconds. Both directions work on
 * an unsigned magnitude and apply the sign at the end, which lets them handle the lowest int64
 * value, whose magnitude does not fit in an int64. ParseDuration adds up one number and unit at a
 * time, checking against the limit as it goes. FormatDuration fills a buffer from its end towards
 * its start, and putFrac and putInt each take the current start and return the new one.
 */
#include "cmdline/duration.h"

#include <cstdint>

#include "base/format.h"

namespace vesk::cmdline {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
// 2^63, the magnitude of the lowest int64 and one more than the highest.
constexpr uint64_t kLimit = uint64_t(1) << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t unitOf(std::string_view u) {
  if (u == "ns") return kNanosecond;
  // The two byte strings are the UTF-8 forms of the micro sign U+00B5 and the Greek letter mu
  // U+03BC, which look alike.
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  // No unit is 0, so 0 can stand for "unknown".
  return 0;
}

// Writes the fraction v/10^prec (".125", trailing zeros and an all-zero
// fraction left out) before position w; returns the new start and v/10^prec.
size_t putFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Digits come out last first, and zeros are skipped until one is not zero. For v = 1500 and prec
  // = 3 this writes ".5" and leaves v = 1 for putInt.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = int(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t putInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  auto invalid = [&] { return Error::New("time: invalid duration " + Quote(orig)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      // Tested before multiplying, so that v * 10 plus a digit cannot wrap around in 64 bits.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + uint64_t(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); i++) {
        // Digits past what fits only lose precision below a nanosecond.
        if (overflow) continue;
        if (frac > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + uint64_t(s[i] - '0');
        // Keeps the power of ten that belongs to frac: ".125" gives frac 125 and scale 1000.
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, so in "5 m" it is " m" with the space, which
    // unitOf does not know.
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); i++) {
    }
    if (i == 0) return Error::New("time: missing unit in duration " + Quote(orig));
    const std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const uint64_t unit = unitOf(name);
    if (unit == 0) return Error::New("time: unknown unit " + Quote(name) + " in duration " + Quote(orig));
    // Divides instead of multiplying to avoid overflow: for hours the largest whole number is
    // 2562047.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (frac > 0) {
      // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 to 3.6e12. The cast cuts off parts of a
      // nanosecond.
      v += uint64_t(double(frac) * (double(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // A total of exactly 2^63 is allowed here and gives the lowest int64; without the minus sign it
  // is one too many.
  if (neg) return Duration(int64_t(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(int64_t(total));
}

std::string FormatDuration(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", has 25 characters.
  char buf[32];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negating after the conversion to unsigned also works for the lowest int64, where -n would
  // overflow.
  uint64_t u = neg ? 0 - uint64_t(n) : uint64_t(n);
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      buf[--w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      // The buffer is filled backwards, so the second byte of the character goes in first.
      buf[--w] = '\xB5';  // U+00B5, as Go prints it
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = putFrac(buf, w, u, prec);
    w = putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Takes nine decimal digits off u, which leaves whole seconds.
    w = putFrac(buf, w, u, 9);
    w = putInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      // Once there are minutes, smaller parts are written even when zero, as in "48h0m0s".
      w = putInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace vesk::cmdline

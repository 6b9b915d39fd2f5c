/*
 * Turns clock times into RFC 3339 text in local time and reads such text back as an instant.
 * Parsing moves one cursor through the text with two small helpers, each of which advances it only
 * on a match, and checks ranges after the whole text is read. The result is normalised to UTC, so
 * the offset in the text does not survive parsing.
 */
#include <ctime>

#include "base/format.h"
#include "os/os.h"
#include "store/store.h"

namespace vesk::store {

using SysClock = std::chrono::system_clock;

std::string FormatRFC3339(SysClock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -0.5 s becomes
  // second -1 plus 500000000 ns.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  const os::LocalTime local = os::ToLocalTime(tt);
  const std::tm& tm = local.fields;
  std::string out = Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = Format("{:09}", nanos);
    // Nanos is not zero here, so a non-zero digit is always found: 120000000 is written as .12.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  const long offset = local.offset;
  if (offset == 0) return out + "Z";
  // The sign is taken off first so that the division and remainder stay non-negative: -12600 s
  // gives 210 minutes, written -03:30.
  const long mins = (offset < 0 ? -offset : offset) / 60;
  return out + Format("{}{:02}:{:02}", offset < 0 ? '-' : '+', mins / 60, mins % 60);
}

namespace {

// Reads exactly n digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, int& value) {
  // On failure pos stays put, but value may already be overwritten.
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, std::string_view one_of) {
  if (pos >= s.size() || one_of.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

Result<SysClock::time_point> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  auto fail = [&] { return Error::New(Format("cannot parse {} as an RFC 3339 time", Quote(text))); };
  size_t pos = 0;
  int y, mo, d, h, mi, s;
  if (!digits(text, pos, 4, y) || !expect(text, pos, "-") || !digits(text, pos, 2, mo) || !expect(text, pos, "-") ||
      !digits(text, pos, 2, d) || !expect(text, pos, "Tt") || !digits(text, pos, 2, h) || !expect(text, pos, ":") ||
      !digits(text, pos, 2, mi) || !expect(text, pos, ":") || !digits(text, pos, 2, s)) {
    return fail();
  }
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t n = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++n) {
      // Digits past the ninth are counted but not added, so a long fraction cannot overflow before
      // it is refused.
      if (n < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (n == 0 || n > 9) return fail();
    // Scales to nanoseconds: .5 is read as 5 with n = 1, then multiplied up to 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ":") || !digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail();
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Trailing text, impossible dates such as 30 February and a leap second (60) are all refused.
  if (pos != text.size() || !date.ok() || h > 23 || mi > 59 || s > 59) return fail();
  const seconds utc = duration_cast<seconds>(sys_days(date).time_since_epoch()) + hours(h) + minutes(mi) +
                      seconds(s) - seconds(offset);
  // The clock spans the years 1677 to 2262; beyond them a time is as good as
  // the end of the range (an expiry that far away never falls due).
  constexpr auto limit = duration_cast<seconds>(SysClock::duration::max()) - seconds(1);
  if (utc > limit) return SysClock::time_point(duration_cast<SysClock::duration>(limit));
  if (utc < -limit) return SysClock::time_point(duration_cast<SysClock::duration>(-limit));
  return SysClock::time_point(duration_cast<SysClock::duration>(utc) + duration_cast<SysClock::duration>(nanoseconds(nanos)));
}

}  // namespace vesk::store

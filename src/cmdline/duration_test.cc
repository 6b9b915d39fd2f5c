/*
 * Checks both directions of the duration code with tables: texts that have to parse to an exact
 * count, texts that have to fail with an exact message, and counts with their printed form. The
 * last test also parses each printed form again, which ties the two functions together.
 */
#include "cmdline/duration.h"

#include <gtest/gtest.h>

namespace vesk::cmdline {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Accepts) {
  struct Case {
    std::string_view in;
    Duration want;
  };
  // Besides plain forms, the cases cover a number without digits on one side of the point, both
  // spellings of the micro unit, a tenth of a nanosecond that is cut off, and both ends of the
  // int64 range.
  for (const Case& c : {
           Case{"0", 0ns}, Case{"+0", 0ns}, Case{"-0", 0ns}, Case{"90s", 90s}, Case{"5m", 5min},
           Case{"1h30m", 90min}, Case{"1.5h", 90min}, Case{"300ms", 300ms}, Case{"1h2m3s4ms5us6ns",
           1h + 2min + 3s + 4ms + 5us + 6ns}, Case{"-1.5s", -1500ms}, Case{".5s", 500ms}, Case{"1.s", 1s},
           Case{"2\xC2\xB5s", 2us}, Case{"2\xCE\xBCs", 2us}, Case{"1.0000000001s", 1s},
           Case{"9223372036854775807ns", Duration(INT64_MAX)}, Case{"-9223372036854775808ns", Duration(INT64_MIN)},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

TEST(ParseDuration, Refuses) {
  struct Case {
    std::string_view in, want;
  };
  // Messages quote the whole input even if only its end is wrong, as in "1h5". The last two cases
  // are too large: one by a single nanosecond, the other because 3000000 hours exceed the 2562047
  // that fit.
  for (const Case& c : {
           Case{"", "time: invalid duration \"\""},
           Case{"5", "time: missing unit in duration \"5\""},
           Case{"1h5", "time: missing unit in duration \"1h5\""},
           Case{"5x", "time: unknown unit \"x\" in duration \"5x\""},
           Case{"5 m", "time: unknown unit \" m\" in duration \"5 m\""},
           Case{".s", "time: invalid duration \".s\""},
           Case{"-", "time: invalid duration \"-\""},
           Case{"s", "time: invalid duration \"s\""},
           Case{"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
           Case{"3000000h", "time: invalid duration \"3000000h\""},
       }) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(FormatDuration, LikeGo) {
  struct Case {
    Duration in;
    std::string_view want;
  };
  // Zero parts are kept after a larger unit ("5m0s") but trailing zeros of a fraction are not
  // ("1.5s"). The lowest int64 is included because its magnitude has no positive int64
  // counterpart.
  for (const Case& c : {
           Case{0ns, "0s"}, Case{5min, "5m0s"}, Case{90min, "1h30m0s"}, Case{1500ms, "1.5s"},
           Case{300ms, "300ms"}, Case{1500us, "1.5ms"}, Case{2us, "2\xC2\xB5s"}, Case{7ns, "7ns"},
           Case{-90s, "-1m30s"}, Case{48h, "48h0m0s"}, Case{1h + 1ns, "1h0m0.000000001s"},
           Case{Duration(INT64_MIN), "-2562047h47m16.854775808s"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
    // The printed form loses nothing, down to the single nanosecond in "1h0m0.000000001s".
    EXPECT_EQ(ParseDuration(FormatDuration(c.in)).value().count(), c.in.count());
  }
}

}  // namespace
}  // namespace vesk::cmdline

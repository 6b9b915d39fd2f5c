/*
 * Compares Quote with a table of expected Go-style results, from plain text through control
 * characters to invalid UTF-8, and checks the string helpers on input that is not plain ASCII.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace vesk {
namespace {

TEST(Quote, MatchesGo) {
  struct Case { std::string_view in, want; };
  for (const Case& c : {
           Case{"plain", R"("plain")"},
           Case{" a\"b\\ ", R"(" a\"b\\ ")"},
           Case{"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
           Case{std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
           Case{"café ✓ 日本", R"("café ✓ 日本")"},
           Case{"\xc2\xa0", R"("\u00a0")"},          // no-break space is not printable
           Case{"\xe2\x80\xa8", R"("\u2028")"},
           Case{"\xff\xfe", R"("\xff\xfe")"},        // invalid UTF-8, byte by byte
           Case{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
           Case{"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // a format character
       }) {
    // The cases share one assertion, so the trace names the input that failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Strings, TrimSpaceAndLower) {
  // E3 80 80 is U+3000, a space of three bytes that has to go as a whole.
  EXPECT_EQ(TrimSpace(" \t\xe3\x80\x80host \n"), "host");
  // An invalid byte is not a space and survives the trim.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(ToLower("ÄPPS Shop"), "äpps shop");
  EXPECT_TRUE(EqualFold("Name", "nAME"));
  EXPECT_EQ(Split("a.b.c", "."), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vesk

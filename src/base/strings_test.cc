/*
 * Checks control display and word splitting through tables of inputs and expected results, each
 * case traced by its input. The control tests hold HasControls to the same answer as ShowControls
 * and move samples across the word boundaries of the fast scan. The splitting test covers quoting,
 * empty words and the three errors.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ShowControls, CaretNotation) {
  struct Case { std::string_view in, want; };
  // The NUL case gives its length, since a view made from a bare pointer would end at the zero
  // byte. The literal with \x9b is split because a hex escape would swallow the digits 31 after
  // it.
  for (const Case& c : {Case{"plain text, ünïcode ✓", "plain text, ünïcode ✓"},
                        Case{"a\nb\tc", "a\nb\tc"},
                        Case{"\x1b]0;pwned\x07", "^[]0;pwned^G"},
                        Case{"\x1b[2J\x1b[H", "^[[2J^[[H"},
                        Case{"cr\rover", "cr^Mover"},
                        Case{std::string_view("nul\0!", 5), "nul^@!"},
                        Case{"del\x7f", "del^?"},
                        Case{"csi\xc2\x9b" "31m nel\xc2\x85", "csiM-^[31m nelM-^E"},
                        Case{"\xc2\xa0 stays, \xc2 cut", "\xc2\xa0 stays, \xc2 cut"},
                        Case{"\xff\xfe", "\xff\xfe"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShowControls(c.in), c.want);
    // Text must change exactly when it holds a control.
    EXPECT_EQ(HasControls(c.in), c.in != c.want);
  }
}

// Read eight bytes at a time: a control is found wherever it sits in the
// word or the tail after the last whole word.
TEST(ShowControls, FoundAtEveryOffset) {
  for (std::string_view c : {"\x01", "\x1f", "\r", "\x7f", "\xc2\x9b", "\n", "\t", "\xc2\xa0", "\xe2\x9c\x93"}) {
    // Newline, tab and U+00A0 stop PlainPrefix without being controls. The check mark has bytes
    // from 0x80 to 0x9F, which count only after 0xC2.
    const bool control = c != "\n" && c != "\t" && c != "\xc2\xa0" && c != "\xe2\x9c\x93";
    // Each string is 21 to 23 bytes, so offsets 0 to 15 start in the two whole words and 16 to 20
    // in the tail. At 7 a two-byte sample straddles both words.
    for (size_t at = 0; at <= 20; at++) {
      std::string s = std::string(at, 'a') + std::string(c) + std::string(20 - at, 'b');
      SCOPED_TRACE(s);
      EXPECT_EQ(HasControls(s), control);
    }
  }
}

TEST(SplitWords, Cases) {
  struct Case {
    std::string_view in;
    std::vector<std::string> want;
  };
  for (const Case& c : {
           Case{"firefox", {"firefox"}},
           Case{"  firefox   --new-window\t", {"firefox", "--new-window"}},
           Case{"'/opt/My Browser/run' -p 'a b'", {"/opt/My Browser/run", "-p", "a b"}},
           Case{R"("/opt/My Browser/run" --x="a \"b\" \c")", {"/opt/My Browser/run", R"(--x=a "b" \c)"}},
           Case{R"(my\ browser ''x'' "")", {"my browser", "x", ""}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.in);
    auto got = SplitWords(c.in);
    // Stops before *got is read, which holds no words after an error.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(SplitWords("open 'x").error().Text(), "a single quote is not closed");
  EXPECT_EQ(SplitWords("open \"x").error().Text(), "a double quote is not closed");
  EXPECT_EQ(SplitWords("open \\").error().Text(), "a backslash ends the text");
}

}  // namespace
}  // namespace vesk

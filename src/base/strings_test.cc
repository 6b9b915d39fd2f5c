#include "base/strings.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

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
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(SplitWords("open 'x").error().Text(), "a single quote is not closed");
  EXPECT_EQ(SplitWords("open \"x").error().Text(), "a double quote is not closed");
  EXPECT_EQ(SplitWords("open \\").error().Text(), "a backslash ends the text");
}

}  // namespace
}  // namespace vesk

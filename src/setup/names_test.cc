#include "setup/names.h"

#include <gtest/gtest.h>

namespace vesk::setup {
namespace {

TEST(Slugify, Cases) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {Case{"My Web App!", "my-web-app"}, Case{"Café Menu", "caf-menu"}, Case{"2048", "x2048"},
                        Case{"", "x"}, Case{"---", "x"}, Case{"Twenty-five letters abcdefghij", "twenty-five-letters"},
                        Case{"my very long app name", "my-very-long-app-nam"},
                        Case{"12345678901234567890", "x1234567890123456789"}, Case{"--Ünïcode--", "n-code"},
                        Case{"ÀB", "b"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(slugify(c.in), c.want);
  }
}

TEST(FreeName, Cases) {
  EXPECT_EQ(freeName("My Shop", {"web"}), "My Shop");
  EXPECT_EQ(freeName("web", {"web"}), "web-2");
  EXPECT_EQ(freeName("Web", {"web", "web-2"}), "web-3");
  EXPECT_EQ(freeName("my very long app name", {"my-very-long-app-nam"}), "my-very-long-app-n-2");
  std::set<std::string> all = {"a"};
  for (int n = 2; n <= 999; n++) all.insert("a-" + std::to_string(n));
  EXPECT_EQ(freeName("A", all), "A");
}

TEST(ShellWord, Cases) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {Case{"web", "web"}, Case{"a-b_c.d/e", "a-b_c.d/e"}, Case{"", ""}, Case{"my web", "'my web'"},
                        Case{"it's", "'it'\\''s'"}, Case{"é", "'é'"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shellWord(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesk::setup

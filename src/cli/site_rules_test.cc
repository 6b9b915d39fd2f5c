/*
 * Checks the site rules through tables of inputs and expected answers, and the limits by stepping
 * a siteLimits up to a boundary and then one past it. Nothing here touches the disk or the
 * platform: paths and contents are literals. The limit messages are compared word for word, so a
 * change of their wording in the rules has to be made here too.
 */
#include "cli/site_rules.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace vesk::cli {
namespace {

TEST(SiteRules, TextOrBase64) {
  struct Case {
    std::string_view path, content;
    bool text;
  };
  // The extension is taken from the last path part: "dir.css/README" has its dot in the directory,
  // and "archive." leaves an empty extension. The byte 0xff cannot occur in UTF-8, so that row is
  // refused for its content despite ".txt".
  for (const Case& c : {
           Case{"index.html", "<p>hi</p>", true},
           Case{"img/logo.svg", "<svg/>", true},
           Case{"data/FEED.RSS", "<rss/>", true},
           Case{"notes.txt", "caf\xc3\xa9", true},
           Case{"notes.txt", "bad \xff byte", false},
           Case{"logo.png", "plain ascii", false},
           Case{".htaccess", "Options -Indexes", false},
           Case{"dir.css/README", "text", false},
           Case{"archive.", "text", false},
           Case{"a/.md", "text", false},
       }) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(isSiteText(c.path, c.content), c.text);
  }
}

TEST(SiteRules, Within) {
  struct Case {
    std::string_view dir, target;
    bool inside;
  };
  // Paths are cleaned before they are compared: "/site/../etc/passwd" becomes "/etc/passwd", while
  // "..hidden" is an ordinary name and stays inside.
  for (const Case& c : {
           Case{"/site", "/site", true},
           Case{"/site", "/site/css/a.css", true},
           Case{"/site", "/site/..hidden", true},
           Case{"/site", "/sites/a", false},
           Case{"/site", "/", false},
           Case{"/site", "/site/../etc/passwd", false},
           Case{"/", "/etc", true},
       }) {
    SCOPED_TRACE(std::string(c.dir) + " " + std::string(c.target));
    EXPECT_EQ(within(c.dir, c.target), c.inside);
  }
}

TEST(SiteRules, IndexPage) {
  struct Case {
    siteFiles text, base64;
    bool has;
  };
  // "Index.html" is not the exact index name; it counts as a page, and with "b.html" that makes
  // two, so the site has no index.
  for (const Case& c : {
           Case{{{"index.html", ""}, {"about.html", ""}}, {}, true},
           Case{{}, {{"index.html", ""}}, true},
           Case{{{"about.html", ""}}, {}, true},
           Case{{{"ABOUT.HTML", ""}, {"css/a.css", ""}}, {}, true},
           Case{{{"a.html", ""}, {"b.html", ""}}, {}, false},
           Case{{{"docs/index.html", ""}}, {}, false},
           Case{{{"index.htm", ""}}, {}, false},
           Case{{{"Index.html", ""}, {"b.html", ""}}, {}, false},
       }) {
    EXPECT_EQ(hasSiteIndex(c.text, c.base64), c.has);
  }
}

TEST(SiteRules, Entries) {
  EXPECT_EQ(siteEntryRule(".git", true), siteEntry::SkipDir);
  EXPECT_EQ(siteEntryRule(".cache", true), siteEntry::SkipDir);
  EXPECT_EQ(siteEntryRule(".well-known", true), siteEntry::Enter);
  EXPECT_EQ(siteEntryRule("css", true), siteEntry::Enter);
  EXPECT_EQ(siteEntryRule(".DS_Store", false), siteEntry::Skip);
  EXPECT_EQ(siteEntryRule("Thumbs.db", false), siteEntry::Skip);
  EXPECT_EQ(siteEntryRule("thumbs.db", false), siteEntry::File);
  EXPECT_EQ(siteEntryRule(".htaccess", false), siteEntry::File);
}

// Gives "" for a success, so a limit that failed to trip shows up as a mismatch with the expected
// message.
std::string usageText(const Status& st) {
  if (st.has_value()) return "";
  EXPECT_NE(st.error().As<usageError>(), nullptr);
  return st.error().Text();
}

TEST(SiteRules, LimitsAtTheirBoundaries) {
  siteLimits one("./public");
  EXPECT_TRUE(one.Add("big.bin", kMaxSiteFile).has_value());
  // One byte over still rounds to 25.0, so both sizes in the message read the same.
  EXPECT_EQ(usageText(one.Add("bigger.bin", kMaxSiteFile + 1)),
            "bigger.bin is 25.0 MiB; a file can be at most 25.0 MiB");

  siteLimits total("./public");
  EXPECT_TRUE(total.Add("a", kMaxSiteFile).has_value());
  EXPECT_TRUE(total.Add("b", kMaxSiteFile).has_value());  // exactly 50 MiB
  EXPECT_EQ(usageText(total.Add("c", 1)),
            "the files in ./public add up to more than 50.0 MiB, the most a site may have");

  siteLimits count("site");
  // Files of one byte keep the total at 5000 bytes, far below its limit, so that the count alone
  // can trip.
  for (int i = 0; i < kMaxSiteFiles; i++) ASSERT_TRUE(count.Add("f", 1).has_value());
  EXPECT_EQ(usageText(count.Add("f", 1)), "site holds more than 5000 files, the most a site may have");

  // The file's size is checked before the total.
  siteLimits order("site");
  EXPECT_TRUE(order.Add("a", kMaxSiteFile).has_value());
  EXPECT_TRUE(order.Add("b", kMaxSiteFile).has_value());
  EXPECT_EQ(usageText(order.Add("huge", kMaxSiteFile * 2)), "huge is 50.0 MiB; a file can be at most 25.0 MiB");
}

TEST(SiteRules, Mebibytes) {
  EXPECT_EQ(mebibytes(0), "0.0 MiB");
  EXPECT_EQ(mebibytes(1572864), "1.5 MiB");
  EXPECT_EQ(mebibytes(26214401), "25.0 MiB");
}

}  // namespace
}  // namespace vesk::cli

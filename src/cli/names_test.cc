/*
 * Pins down the name conversions and the matching of references, mostly with tables of input and
 * expected text. The cases sit at the edges: names that turn reserved after shortening, texts just
 * within and just over the length limit, and addresses that differ only in form. References run
 * against a small list with a shared name and an item without a slug, then against long lists that
 * test how many names the error shows.
 */
#include "cli/names.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace vesk::cli {
namespace {

TEST(FlagName, Cases) {
  struct Case { std::string_view in, want; };
  // "_id" is too short to lose its suffix, while json_id becomes reserved only after losing it.
  for (const Case& c : {Case{"app_id", "app"}, Case{"track_id", "track"}, Case{"dockerfile_path", "dockerfile-path"},
                        Case{"input", "arg-input"}, Case{"org", "arg-org"}, Case{"_id", "-id"},
                        Case{"json_id", "arg-json"}, Case{"service", "service"}}) {
    EXPECT_EQ(flagName(c.in), c.want) << c.in;
  }
}

TEST(FirstSentence, Cases) {
  std::string longText(150, 'x');
  std::string longWant = std::string(97, 'x') + "...";
  struct Case { std::string in, want; };
  // The last row has 100 code points but 101 bytes, as é takes two, so counting bytes would
  // wrongly shorten it.
  for (const Case& c : {Case{"List the apps. Shows all of them.", "List the apps"},
                        Case{"  Get one\napp.  ", "Get one app"},
                        Case{"Version 1.2 is out", "Version 1.2 is out"},
                        Case{longText, longWant},
                        Case{std::string(98, 'y') + "é.", std::string(98, 'y') + "é"}}) {
    EXPECT_EQ(firstSentence(c.in), c.want) << c.in;
  }
  // 100 code points of two bytes each stay whole; 101 are cut at 97 points.
  std::string wide;
  for (int i = 0; i < 101; i++) wide += "é";
  std::string want;
  for (int i = 0; i < 97; i++) want += "é";
  EXPECT_EQ(firstSentence(wide), want + "...");
}

TEST(NormalizeRepo, FormsCompareEqual) {
  for (std::string_view in : {"git@Host:Owner/Repo.git", "https://host/owner/repo/", "ssh://git@host/owner/repo",
                              "git://host/owner/repo.git", " HTTP://host/Owner/Repo.git "}) {
    EXPECT_EQ(normalizeRepo(in), "host/owner/repo") << in;
  }
  // The port stays as a path segment, so this address does not compare equal to the same
  // repository without a port.
  EXPECT_EQ(normalizeRepo("ssh://git@host:22/a/b"), "host/22/a/b");
}

TEST(IsUUID, Cases) {
  EXPECT_TRUE(isUUID("0b9c5a5e-7f3d-4d7e-9a43-2f1c7b9e8d10"));
  EXPECT_TRUE(isUUID("0B9C5A5E-7F3D-4D7E-9A43-2F1C7B9E8D10"));
  // The braces fail by length alone; the next text has the right length and fails on its last
  // digit, g.
  EXPECT_FALSE(isUUID("{0b9c5a5e-7f3d-4d7e-9a43-2f1c7b9e8d10}"));
  EXPECT_FALSE(isUUID("0b9c5a5e-7f3d-4d7e-9a43-2f1c7b9e8d1g"));
  EXPECT_FALSE(isUUID("shop"));
}

// An empty slug or name is left out of the object altogether, so the tests also cover items that
// lack the member.
json::Value item(std::string id, std::string slug, std::string name) {
  json::ObjectBuilder b;
  b.Add("id", id).AddIfNotEmpty("slug", slug).AddIfNotEmpty("name", name);
  return std::move(b).Build();
}

TEST(ResolveReference, MatchesSlugThenNameThenIgnoringCase) {
  std::vector<json::Value> apps = {item("1", "shop", "Shop"), item("2", "blog", "Same"), item("3", "wiki", "Same"),
                                   item("4", "", "Docs")};
  struct Case { std::string_view ref, want; };
  // One row per round of the search: shop is an exact slug, Shop an exact name, and WIKI and docs
  // match only when case is ignored, the last by the name of an item without a slug.
  for (const Case& c : {Case{"shop", "1"}, Case{"Shop", "1"}, Case{"WIKI", "3"}, Case{"docs", "4"}}) {
    auto r = resolveReference("app", c.ref, "in acme", apps);
    ASSERT_TRUE(r.has_value()) << c.ref << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.ref;
  }
  // Two items are named Same, so neither is chosen. The list shows Docs by its name for want of a
  // slug, and first because capitals sort ahead.
  auto twice = resolveReference("app", "Same", "in acme", apps);
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().As<usageError>(), nullptr);
  EXPECT_EQ(twice.error().Text(), R"(no app "Same" in acme (known: Docs, blog, shop, wiki))");
  EXPECT_EQ(resolveReference("track", "x", "in the app", {}).error().Text(),
            R"(no track "x" in the app (vesk tracks list))");

  // Ten known names at most, then how many more.
  std::vector<json::Value> many;
  // Exactly ten names are still shown in full, without a count of the rest.
  for (int i = 0; i < 10; i++) many.push_back(item(std::to_string(i), "app" + std::to_string(i), ""));
  EXPECT_EQ(resolveReference("app", "x", "in acme", many).error().Text(),
            R"(no app "x" in acme (known: app0, app1, app2, app3, app4, app5, app6, app7, app8, app9))");
  // Now 2000 names are known: ten are shown and 1990 counted. Sorting compares text, not numbers,
  // so app10 and app100 come before app2.
  for (int i = 10; i < 2000; i++) many.push_back(item(std::to_string(i), "app" + std::to_string(i), ""));
  EXPECT_EQ(resolveReference("app", "x", "in acme", many).error().Text(),
            R"(no app "x" in acme (known: app0, app1, app10, app100, app1000, app1001, app1002, app1003, app1004, )"
            R"(app1005 and 1990 more))");
}

}  // namespace
}  // namespace vesk::cli

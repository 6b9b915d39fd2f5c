/*
 * Checks DefaultDirs against made-up environments: every lookup goes to a map or a small lambda,
 * so the variables of the process running the tests play no part. The first test builds its paths
 * from the system's separator and runs everywhere. The others exist once for Windows and once for
 * other systems, chosen at compile time, because variable names, path forms and error texts
 * differ.
 */
#include <gtest/gtest.h>

#include <map>

#include "os/facts.h"
#include "store/store.h"

namespace vesk::store {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// A name missing from env yields an empty string, which DefaultDirs reads as unset. The
// std::less<> in Env lets find take the string_view without building a std::string.
Result<Dirs> dirsIn(const Env& env) {
  return DefaultDirs([&](std::string_view k) {
    auto it = env.find(k);
    return it == env.end() ? std::string() : it->second;
  });
}

// The same on every system: vesk's own variables are taken as they are,
// and a cache without a base of its own goes inside the configuration.
TEST(DefaultDirs, OwnVariablesWinAndTheCacheFallsBackInsideTheConfiguration) {
  const std::string sep(os::Facts().pathSeparator);
  auto own = dirsIn({{"VESK_CONFIG_DIR", "rel" + sep + "conf"}, {"VESK_CACHE_DIR", sep + "c"}});
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  EXPECT_EQ(own->Config, "rel" + sep + "conf");
  EXPECT_EQ(own->Cache, sep + "c");
  auto inside = dirsIn({{"VESK_CONFIG_DIR", sep + "conf"}});
  ASSERT_TRUE(inside.has_value()) << inside.error().Text();
  EXPECT_EQ(inside->Config, sep + "conf");
  EXPECT_EQ(inside->Cache, sep + "conf" + sep + "cache");
}

// --- where each system keeps them ---

#ifndef _WIN32
TEST(DefaultDirs, Lookup) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    Env env;
    std::string config, cache;
  };
  for (const Case& c : {
           // XDG_CONFIG_HOME and HOME are set too, so this row fails if they are preferred. The
           // relative rel/conf must come back as it is, with no vesk appended, although a relative
           // XDG base is passed over further down.
           Case{"own variables win", Env{{"VESK_CONFIG_DIR", "rel/conf"}, {"VESK_CACHE_DIR", "/c"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
                "rel/conf", "/c"},
           Case{"xdg", Env{{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}},
                "/x/conf/vesk", "/x/cache/vesk"},
           Case{"home", Env{{"HOME", "/h"}}, "/h/.config/vesk", "/h/.cache/vesk"},
           Case{"relative xdg ignored", Env{{"XDG_CONFIG_HOME", "x"}, {"XDG_CACHE_HOME", "y"}, {"HOME", "/h"}},
                "/h/.config/vesk", "/h/.cache/vesk"},
           Case{"cache inside the config dir", Env{{"VESK_CONFIG_DIR", "/conf"}}, "/conf", "/conf/cache"},
       }) {
    SCOPED_TRACE(c.name);
    auto dirs = DefaultDirs([&](std::string_view k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    });
    // Must stop here on an error, since the lines below dereference dirs; this also leaves the
    // remaining rows unrun.
    ASSERT_TRUE(dirs.has_value()) << dirs.error().Text();
    EXPECT_EQ(dirs->Config, c.config);
    EXPECT_EQ(dirs->Cache, c.cache);
  }
}

TEST(DefaultDirs, NoBaseForTheConfig) {
  // Only a cache base is set: it must not stand in for the config, whose lookup fails first and
  // ends the call.
  auto dirs = DefaultDirs([](std::string_view k) { return k == "XDG_CACHE_HOME" ? std::string("/x") : std::string(); });
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().Text(), "finding the config directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
  // The wrapped error stays reachable, without the prefix that the outer text carries.
  ASSERT_TRUE(dirs.error().Cause().has_value());
  EXPECT_EQ(dirs.error().Cause()->Text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}
#else
TEST(DefaultDirs, Lookup) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    Env env;
    std::string config, cache;
  };
  // The accented letter and the space must reach the results unchanged.
  const std::string profile = "C:\\Users\\J\u00e9 Doe\\AppData";
  for (const Case& c : {
           Case{"own variables win", Env{{"VESK_CONFIG_DIR", "rel\\conf"}, {"VESK_CACHE_DIR", "D:\\c"}, {"AppData", "C:\\x"}},
                "rel\\conf", "D:\\c"},
           Case{"application data", Env{{"AppData", profile + "\\Roaming"}, {"LocalAppData", profile + "\\Local"}},
                profile + "\\Roaming\\vesk", profile + "\\Local\\vesk"},
           Case{"cache inside the config dir", Env{{"VESK_CONFIG_DIR", "C:\\conf"}}, "C:\\conf", "C:\\conf\\cache"},
           Case{"no local application data", Env{{"AppData", "C:\\r"}}, "C:\\r\\vesk", "C:\\r\\vesk\\cache"},
       }) {
    SCOPED_TRACE(c.name);
    auto dirs = DefaultDirs([&](std::string_view k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    });
    ASSERT_TRUE(dirs.has_value()) << dirs.error().Text();
    EXPECT_EQ(dirs->Config, c.config);
    EXPECT_EQ(dirs->Cache, c.cache);
  }
}

TEST(DefaultDirs, NoBaseForTheConfig) {
  // LocalAppData serves the cache alone, so the config lookup still fails.
  auto dirs = DefaultDirs([](std::string_view k) { return k == "LocalAppData" ? std::string("C:\\l") : std::string(); });
  ASSERT_FALSE(dirs.has_value());
  EXPECT_EQ(dirs.error().Text(), "finding the config directory: %AppData% is not defined");
  ASSERT_TRUE(dirs.error().Cause().has_value());
  EXPECT_EQ(dirs.error().Cause()->Text(), "%AppData% is not defined");
}
#endif

}  // namespace
}  // namespace vesk::store

/*
 * Picks the config and cache directories, asking the passed-in getenv so that callers control the
 * environment. A non-empty variable of the program's own is used unchanged; otherwise "vesk" is
 * added to the user's base directory.
 */
#include "store/store.h"

#include "os/dirs.h"

namespace vesk::store {

// Paths are joined as the system writes them.
namespace {
#ifdef _WIN32
constexpr std::string_view kSeparator = "\\";
#else
constexpr std::string_view kSeparator = "/";
#endif
}  // namespace

Result<Dirs> DefaultDirs(const std::function<std::string(std::string_view)>& getenv) {
  Dirs dirs;
  dirs.Config = getenv("VESK_CONFIG_DIR");
  if (dirs.Config.empty()) {
    auto base = os::UserConfigDir(getenv);
    if (!base) return Error::Wrap("finding the config directory: " + base.error().Text(), base.error());
    dirs.Config = *base + std::string(kSeparator) + "vesk";
  }
  dirs.Cache = getenv("VESK_CACHE_DIR");
  if (dirs.Cache.empty()) {
    auto base = os::UserCacheDir(getenv);
    // Only the config directory is essential: without a cache base the cache moves inside it, as
    // in "/conf/cache", so Config must be settled first.
    dirs.Cache = base.has_value() ? *base + std::string(kSeparator) + "vesk"
                                  : dirs.Config + std::string(kSeparator) + "cache";
  }
  return dirs;
}

}  // namespace vesk::store

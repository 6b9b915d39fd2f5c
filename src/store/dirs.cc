/*
 * Settles the config directory before the cache, which may have to go inside it; a failed base
 * lookup is an error for the first but only a fallback for the second.
 */
#include "store/store.h"

#include "os/dirs.h"
#include "os/facts.h"

namespace vesk::store {

Result<Dirs> DefaultDirs(const std::function<std::string(std::string_view)>& getenv) {
  // Paths are joined as the system writes them.
  const std::string sep(os::Facts().pathSeparator);
  Dirs dirs;
  dirs.Config = getenv("VESK_CONFIG_DIR");
  // A variable set to nothing counts as unset.
  if (dirs.Config.empty()) {
    auto base = os::UserConfigDir(getenv);
    if (!base) return Error::Wrap("finding the config directory: " + base.error().Text(), base.error());
    dirs.Config = *base + sep + "vesk";
  }
  dirs.Cache = getenv("VESK_CACHE_DIR");
  if (dirs.Cache.empty()) {
    auto base = os::UserCacheDir(getenv);
    dirs.Cache = base.has_value() ? *base + sep + "vesk"
                                  : dirs.Config + sep + "cache";
  }
  return dirs;
}

}  // namespace vesk::store

// The user's own directories, by the conventions of the operating system.
// The environment is read only through the getenv given, so tests control it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::os {

using Getenv = std::function<std::string(std::string_view)>;

// Where programs keep their configuration: $XDG_CONFIG_HOME when absolute,
// else $HOME/.config.
Result<std::string> UserConfigDir(const Getenv& getenv);
// Where programs keep caches: $XDG_CACHE_HOME when absolute, else
// $HOME/.cache; an error when neither can be found.
Result<std::string> UserCacheDir(const Getenv& getenv);

}  // namespace vesk::os

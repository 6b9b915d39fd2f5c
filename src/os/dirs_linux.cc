#include "os/dirs.h"

namespace vesk::os {

namespace {

// An XDG base directory counts only when absolute; relative values are to
// be ignored, not resolved against whatever the working directory is.
Result<std::string> xdgBase(const Getenv& getenv, std::string_view var, std::string_view homeRelative) {
  std::string base = getenv(var);
  if (!base.empty() && base.front() == '/') return base;
  std::string home = getenv("HOME");
  if (home.empty()) return Error::New("neither $" + std::string(var) + " nor $HOME are defined");
  return home + "/" + std::string(homeRelative);
}

}  // namespace

Result<std::string> UserConfigDir(const Getenv& getenv) { return xdgBase(getenv, "XDG_CONFIG_HOME", ".config"); }

Result<std::string> UserCacheDir(const Getenv& getenv) { return xdgBase(getenv, "XDG_CACHE_HOME", ".cache"); }

}  // namespace vesk::os

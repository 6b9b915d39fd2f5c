#include "store/store.h"

namespace vesk::store {
namespace {

// An XDG base directory counts only when absolute; relative values are to
// be ignored, not resolved against whatever the working directory is.
std::string xdgBase(const std::function<std::string(std::string_view)>& getenv, std::string_view var,
                    std::string_view homeRelative) {
  std::string base = getenv(var);
  if (!base.empty() && base.front() == '/') return base;
  std::string home = getenv("HOME");
  if (home.empty()) return "";
  return home + "/" + std::string(homeRelative);
}

}  // namespace

Result<Dirs> DefaultDirs(const std::function<std::string(std::string_view)>& getenv) {
  Dirs dirs;
  dirs.Config = getenv("VESK_CONFIG_DIR");
  if (dirs.Config.empty()) {
    std::string base = xdgBase(getenv, "XDG_CONFIG_HOME", ".config");
    if (base.empty()) {
      Error cause = Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
      return Error::Wrap("finding the config directory: " + cause.Text(), cause);
    }
    dirs.Config = base + "/vesk";
  }
  dirs.Cache = getenv("VESK_CACHE_DIR");
  if (dirs.Cache.empty()) {
    std::string base = xdgBase(getenv, "XDG_CACHE_HOME", ".cache");
    dirs.Cache = base.empty() ? dirs.Config + "/cache" : base + "/vesk";
  }
  return dirs;
}

}  // namespace vesk::store

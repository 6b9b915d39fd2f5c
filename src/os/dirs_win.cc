#include "os/dirs.h"

namespace vesk::os {

// The roaming and the local application-data directories, as the process
// environment names them (the shell sets both for every user session).
Result<std::string> UserConfigDir(const Getenv& getenv) {
  std::string dir = getenv("AppData");
  if (dir.empty()) return Error::New("%AppData% is not defined");
  return dir;
}

Result<std::string> UserCacheDir(const Getenv& getenv) {
  std::string dir = getenv("LocalAppData");
  if (dir.empty()) return Error::New("%LocalAppData% is not defined");
  return dir;
}

}  // namespace vesk::os

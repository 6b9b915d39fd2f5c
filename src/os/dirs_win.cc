// A stand-in that lets the Windows build link until the real Windows form of
// this file lands.
#include "os/dirs.h"

namespace vesk::os {

Result<std::string> UserConfigDir(const Getenv& getenv) {
  std::string d = getenv("AppData");
  if (d.empty()) return Error::New("%AppData% is not defined");
  return d + "\\vesk";
}
Result<std::string> UserCacheDir(const Getenv& getenv) {
  std::string d = getenv("LocalAppData");
  if (d.empty()) return Error::New("%LocalAppData% is not defined");
  return d + "\\vesk";
}

}  // namespace vesk::os

// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/process.h"
#include "os/stub_win.h"

namespace vesk::os {

Result<ProcessOutput> RunProcess(const Context&, const std::vector<std::string>&, std::string_view) {
  return errUnsupported;
}

}  // namespace vesk::os

// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include "os/browser.h"
#include "os/stub_win.h"

namespace vesk::os {

Status OpenBrowser(std::string_view, const std::function<std::string(std::string_view)>&) { return errUnsupported; }

}  // namespace vesk::os

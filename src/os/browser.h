// The user's web browser.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::os {

// Opens a web page without waiting for it: the program named by
// VESK_BROWSER or BROWSER (through getenv), split into words as a shell
// does, with the address added last; else the desktop's opener. Only a
// failure to start it (or a variable that does not split) is reported.
Status OpenBrowser(std::string_view url, const std::function<std::string(std::string_view)>& getenv);

}  // namespace vesk::os

#include "os/browser.h"

#include "os/os.h"

namespace vesk::os {

Status OpenBrowser(std::string_view url, const std::function<std::string(std::string_view)>& getenv) {
  // VESK_BROWSER or BROWSER name a program to open pages with, as many
  // command-line tools allow; else the desktop's opener.
  std::string program = getenv("VESK_BROWSER");
  if (program.empty()) program = getenv("BROWSER");
  if (program.empty()) program = "xdg-open";
  return Start({program, std::string(url)});
}

}  // namespace vesk::os

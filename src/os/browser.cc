#include "os/browser.h"

#include "base/format.h"
#include "base/strings.h"
#include "os/facts.h"
#include "os/internal/browser.h"
#include "os/os.h"

namespace vesk::os {

Status OpenBrowser(std::string_view url, const std::function<std::string(std::string_view)>& getenv) {
  // VESK_BROWSER or BROWSER name a program to open pages with, as many
  // command-line tools allow; else the desktop's opener.
  // Either may hold arguments too ("firefox --new-window"); the address
  // is the last one.
  // The address may come from the platform: an opener also starts local
  // programs and paths of other schemes.
  const std::string scheme = ToLowerASCII(url.substr(0, url.find(':')));
  if (url.find("://") == std::string_view::npos || (scheme != "http" && scheme != "https")) {
    return Error::New(Format("not opening {}: only http and https addresses are opened", Quote(url)));
  }
  std::string_view variable = "VESK_BROWSER";
  std::string program = getenv(variable);
  if (program.empty()) program = getenv(variable = "BROWSER");
  auto words = internal::SplitProgram(program);
  if (!words) return Error::Wrap(Format("reading {}: {}", variable, words.error()), words.error());
  if (words->empty()) {
    words->assign(Facts().opener.begin(), Facts().opener.end());
    // Never a program of that name planted where the system looks first.
    if (!Facts().openerOnPath) words->front() = internal::SystemProgram(words->front());
  }
  words->push_back(std::string(url));
  return Start(*words);
}

}  // namespace vesk::os

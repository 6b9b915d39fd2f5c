#include "os/browser.h"

#include "base/format.h"
#include "os/facts.h"
#include "os/internal/browser.h"
#include "os/os.h"

namespace vesk::os {

Status OpenBrowser(std::string_view url, const std::function<std::string(std::string_view)>& getenv) {
  // VESK_BROWSER or BROWSER name a program to open pages with, as many
  // command-line tools allow; else the desktop's opener.
  // Either may hold arguments too ("firefox --new-window"); the address
  // is the last one.
  std::string_view variable = "VESK_BROWSER";
  std::string program = getenv(variable);
  if (program.empty()) program = getenv(variable = "BROWSER");
  auto words = internal::SplitProgram(program);
  if (!words) return Error::Wrap(Format("reading {}: {}", variable, words.error()), words.error());
  if (words->empty()) words->assign(Facts().opener.begin(), Facts().opener.end());
  words->push_back(std::string(url));
  return Start(*words);
}

}  // namespace vesk::os

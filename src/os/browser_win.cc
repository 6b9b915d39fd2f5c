#include "os/browser.h"

#include "base/format.h"
#include "os/os.h"

namespace vesk::os {

namespace {

// Words as Windows programs read their command line: a program's path
// keeps its backslashes ("C:\Program Files\Mozilla Firefox\firefox.exe"
// in double quotes), and only backslashes before a double quote escape.
Result<std::vector<std::string>> splitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') n++, i++;
      if (i < text.size() && text[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word += '"';
          continue;
        }
      } else {
        word.append(n, '\\');
      }
      i--;
      continue;
    }
    if (c == '"') {
      // Inside quotes, two quotes stand for one.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        word += '"';
        i++;
        continue;
      }
      quoted = !quoted;
      continue;
    }
    word += c;
  }
  if (quoted) return Error::New("a double quote is not closed");
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace

Status OpenBrowser(std::string_view url, const std::function<std::string(std::string_view)>& getenv) {
  // VESK_BROWSER or BROWSER name a program to open pages with, as many
  // command-line tools allow; else the system's URL opener.
  // Either may hold arguments too ("firefox --new-window"); the address
  // is the last one.
  std::string_view variable = "VESK_BROWSER";
  std::string program = getenv(variable);
  if (program.empty()) program = getenv(variable = "BROWSER");
  auto words = splitCommandLine(program);
  if (!words) return Error::Wrap(Format("reading {}: {}", variable, words.error()), words.error());
  if (words->empty()) return Start({"rundll32", "url.dll,FileProtocolHandler", std::string(url)});
  words->push_back(std::string(url));
  return Start(*words);
}

}  // namespace vesk::os

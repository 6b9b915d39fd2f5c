#include "os/internal/browser.h"

#include "os/wide_win.h"

namespace vesk::os::internal {

// Words as Windows programs read their command line: a program's path
// keeps its backslashes ("C:\Program Files\Mozilla Firefox\firefox.exe"
// in double quotes), and only backslashes before a double quote escape.
Result<std::vector<std::string>> SplitProgram(std::string_view text) {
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

std::string SystemProgram(std::string_view name) {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string(name);
  return Narrow(std::wstring_view(dir, n)) + "\\" + std::string(name) + ".exe";
}

}  // namespace vesk::os::internal

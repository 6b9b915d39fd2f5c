#include "cli/args.h"

#include "base/strings.h"
#include "cli/options.h"

namespace vesk::cli {

std::optional<std::string> hostArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") return std::nullopt;
    if (a == "--host") {
      if (i + 1 < args.size()) return args[i + 1];
      continue;
    }
    if (HasPrefix(a, "--host=")) return a.substr(7);
  }
  return std::nullopt;
}

std::string commandName(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") return "";
    if (takesNextArgument(a)) {
      i++;
      continue;
    }
    if (HasPrefix(a, "-")) continue;
    return a;
  }
  return "";
}

Result<std::vector<std::string>> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) return Error::New("a backslash ends the text");
      if (text[i] != '\n') word += text[i];
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return Error::New("a single quote is not closed");
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (i++;; i++) {
        if (i == text.size()) return Error::New("a double quote is not closed");
        if (text[i] == '"') break;
        // Inside double quotes a backslash escapes only these, as in sh.
        if (text[i] == '\\' && i + 1 < text.size() && std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
          i++;
          if (text[i] == '\n') continue;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool SwitchOn(std::string_view value) { return !value.empty() && value != "0" && ToLowerASCII(value) != "false"; }

}  // namespace vesk::cli

/*
 * Takes the arguments from the process's UTF-16 command line instead of argv, and switches the
 * console's input and output code pages in a way that can be undone.
 */
#include <windows.h>
#include <shellapi.h>

#include "os/args.h"

namespace vesk::os {

namespace {

std::string utf8(const wchar_t* s) {
  // Length -1 makes the count include the final zero: "é" gives 3, and out is cut to 2 bytes. A
  // failure gives 0.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> args;
  for (int i = 1; i < n; i++) args.push_back(utf8(wide[i]));
  // Pointers and strings share one block, so a single LocalFree releases them, after the copying.
  LocalFree(wide);
  return args;
}

std::function<void()> UseUTF8Console() {
  const UINT in = GetConsoleCP();
  const UINT out = GetConsoleOutputCP();
  // Without a console (output to a pipe or file) both are 0: nothing to set.
  if (in == 0 && out == 0) return [] {};
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  return [in, out] {
    if (in != 0) SetConsoleCP(in);
    if (out != 0) SetConsoleOutputCP(out);
  };
}

}  // namespace vesk::os

// The edges between vesk's UTF-8 and Win32's UTF-16, for the os layer's
// Windows files: every path, argument and environment value crosses here
// and goes to the W functions only (the A functions would pass it through
// the ANSI code page, which cannot hold most names). Also the Windows rules
// for quoting a command line, and Win32 error codes as the errno numbers
// that PathError and the callers test for.
#pragma once
#include "os/errno_text.h"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::os {

// Ill-formed input becomes U+FFFD: neither side can name it anyway.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// One argument as CommandLineToArgvW and the C runtime read it back: left
// alone when it holds no blank, tab, newline or double quote (and is not
// empty), else in double quotes with the backslashes before a quote doubled.
std::wstring QuoteWindowsArgument(std::wstring_view arg);
// argv as one command line for CreateProcessW, each argument quoted.
std::wstring WindowsCommandLine(const std::vector<std::string>& argv);

// A variable of the environment, empty when unset.
std::wstring GetenvW(const wchar_t* name);
// Whether s ends with suffix, ASCII letters in either case.
bool EndsWithFold(std::wstring_view s, std::wstring_view suffix);
// "C:\\x" or "\\\\server\\x": not relative to a drive's or the process's directory.
bool IsAbsolutePath(std::wstring_view p);
// The file that program names, or empty. A name with a path in it is
// taken as it is (PATHEXT's endings tried); a bare name is looked for in
// PATH's absolute directories only, never in the working directory or
// the program's own first as the system's own search would: a program
// planted in a repository must not run in the one named's place.
std::wstring LookPath(const std::wstring& program);

// The errno number (ENOENT, EACCES...) that stands for a Win32 error code,
// so that a failure reads and tests as it does on other systems; a code
// without one is kept apart, above kWin32ErrorBase.
constexpr int kWin32ErrorBase = 1 << 20;
int ErrnoFromWin32(DWORD code);
int LastErrno();  // ErrnoFromWin32(GetLastError())
// ErrnoText (os/errno_text.h) gives Windows's own text for the codes above
// kWin32ErrorBase, without its full stop.

}  // namespace vesk::os

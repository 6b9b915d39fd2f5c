#include "os/library.h"
#include "os/wide_win.h"

namespace vesk::os {

Result<Library> Library::Open(std::initializer_list<std::string_view> names) {
  std::string last = "no library to open";
  for (std::string_view name : names) {
    // Only the directory of vesk.exe and System32: never the working
    // directory, where anyone may leave a DLL of that name.
    HMODULE handle = LoadLibraryExW(Widen(name).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle != nullptr) return Library(reinterpret_cast<void*>(handle));
    last = std::string(name) + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  }
  return Error::New(last);
}

void* Library::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace vesk::os

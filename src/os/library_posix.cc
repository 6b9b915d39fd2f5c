#include <dlfcn.h>

#include "os/library.h"

namespace vesk::os {

Result<Library> Library::Open(std::initializer_list<std::string_view> names) {
  std::string last = "no library to open";
  for (std::string_view name : names) {
    // RTLD_NOW: a missing symbol shows here, not halfway through a run.
    if (void* handle = dlopen(std::string(name).c_str(), RTLD_NOW | RTLD_LOCAL)) return Library(handle);
    const char* why = dlerror();
    last = why != nullptr ? why : std::string(name) + ": cannot be opened";
  }
  return Error::New(last);
}

void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace vesk::os

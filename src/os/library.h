// Shared libraries opened while the process runs: what only some runs need
// (the jq library) is loaded by those runs alone, so every other start-up
// stays free of its loading and binding.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::os {

// An opened library; it stays loaded for the rest of the process, which
// keeps every symbol taken from it valid without an owner to outlive.
class Library {
 public:
  // The first of names (file names the system's loader searches for) that
  // opens; the loader's message of the last one otherwise.
  static Result<Library> Open(std::initializer_list<std::string_view> names);
  // The address of a symbol; null when the library has none of that name.
  void* Symbol(const char* name) const;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace vesk::os

// Scratch directories for the store tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <sstream>
#include <string>

#include "os/test_util.h"

namespace vesk::store::testing {

// Owns one directory under the system's temporary path, from construction until destruction
// removes it with all its content.
class TempDir {
 public:
  TempDir() {
    // A fresh name until one is free: create_directory fails on one that exists.
    std::random_device rd;
    for (;;) {
      auto p = std::filesystem::temp_directory_path() / ("vesk-store-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
        path_ = p.string();
        return;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    // Removal must list and change the directory, so a mode that a test took away is given back
    // first. Errors land in ec, since a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Bare names, subdirectories included but not entered. The set makes comparisons independent of
// listing order; a directory that cannot be opened gives an empty set.
inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so the data is flushed and the file closed before the caller
// continues.
inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

using os::test::Mode;

}  // namespace vesk::store::testing

#include "store/store.h"

#include "os/files.h"

namespace vesk::store {

namespace {
// The client's own files are the user's alone.
constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;
}  // namespace

Status MakeDirs(const std::string& dir) { return os::MakeDirs(dir, kDirMode); }

Status WriteFile(const std::string& path, std::string_view data, os::FileStamp* written) {
  return os::WriteFile(path, data, kFileMode, written);
}

}  // namespace vesk::store

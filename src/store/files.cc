/*
 * Passes the store's file work to the os layer with fixed permission bits, so callers cannot pick
 * wider ones.
 */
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

void KeepPrivate(const std::string& path) {
  (void)os::RestrictMode(path, kFileMode);
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    (void)os::RestrictMode(path.substr(0, slash), kDirMode);
  }
}

Result<os::AtomicWriter> NewFileWriter(const std::string& path) { return os::AtomicWriter::Create(path, kFileMode); }

Result<std::optional<std::string>> ReadStateFile(const std::string& path, size_t limit) {
  VESK_ASSIGN_OR_RETURN(auto bytes, os::ReadBytes(path, SIZE_MAX, limit));
  // A missing file is a success without a value, distinct from an empty file.
  if (!bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::string(bytes->data));
}

}  // namespace vesk::store

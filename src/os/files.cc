// What the file operations share on every system: their error value and
// the names of the atomic writer's temporary files.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>

#include "os/errno_text.h"
#include "os/files.h"
#include "os/internal/file_seams.h"
#include "os/internal/files_sys.h"
#include "os/temp_names.h"

namespace vesk::os {

std::string PathError::Text() const {
  std::string reason = ErrnoText(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + reason;
}

Error pathError(std::string op, std::string path, int code) {
  return Error::Of(PathError{std::move(op), std::move(path), code});
}

bool IsNotExist(const Error& err) {
  const PathError* e = err.As<PathError>();
  return e != nullptr && e->code == ENOENT;
}

Result<std::optional<FileBytes>> ReadUnchanged(const std::string& path) {
  sys::File f;
  if (int code = sys::OpenForReading(path, f); code != 0) {
    if (code == ENOENT) return std::optional<FileBytes>();
    return pathError("open", path, code);
  }
  sys::Kind kind;
  FileStamp before;
  if (int code = sys::Describe(f, kind, before); code != 0) return pathError("stat", path, code);
  if (kind == sys::Kind::Other) return Error::New(path + " is not a regular file");
  if (kind == sys::Kind::Directory) return pathError("read", path, EISDIR);
  if (auto& during = internal::fileSeams().duringRead) during(path);
  auto changed = [&] { return Error::New(path + ": the file changed while it was read"); };
  // One buffer of the size the file has, left uninitialised: it is filled
  // whole or refused.
  const size_t size = size_t(before.size);
  std::shared_ptr<char[]> buf = std::make_shared_for_overwrite<char[]>(size + 1);
  size_t got = 0;
  while (got < size) {
    const int64_t n = sys::ReadSome(f, buf.get() + got, size - got);
    if (n < 0) return pathError("read", path, int(-n));
    if (n == 0) return changed();
    got += size_t(n);
  }
  // A byte past the size means it grew meanwhile.
  const int64_t more = sys::ReadSome(f, buf.get() + size, 1);
  if (more < 0) return pathError("read", path, int(-more));
  FileStamp after;
  if (int code = sys::Describe(f, kind, after); code != 0) return pathError("stat", path, code);
  if (more > 0 || after != before) return changed();
  std::string_view data(buf.get(), size);
  return std::optional<FileBytes>(FileBytes{data, std::move(buf), before});
}

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(kTempMark);
  uint64_t r = gen();
  for (size_t i = 0; i < kTempDigits; ++i, r >>= 4) s += kHex[r & 15];
  return s;
}

bool isTempName(std::string_view name) {
  if (name.size() < 2 + kTempMark.size() + kTempDigits || name[0] != '.') return false;
  std::string_view tail = name.substr(name.size() - kTempDigits);
  if (tail.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return name.substr(name.size() - kTempDigits - kTempMark.size(), kTempMark.size()) == kTempMark;
}

namespace internal {

FileSeams& fileSeams() {
  static FileSeams seams;
  return seams;
}

}  // namespace internal

}  // namespace vesk::os

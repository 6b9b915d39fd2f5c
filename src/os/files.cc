// What the file operations share on every system: their error value and
// the names of the atomic writer's temporary files.
#include <cerrno>
#include <cstdint>
#include <random>

#include "os/errno_text.h"
#include "os/files.h"
#include "os/internal/file_seams.h"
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

// What the file operations share on every system: their error value.
#include <cerrno>

#include "os/errno_text.h"
#include "os/files.h"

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

}  // namespace vesk::os

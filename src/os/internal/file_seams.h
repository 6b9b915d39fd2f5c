// Moments inside the file operations where a test steps in, to bring about
// a race with another process that no timing would show reliably. Unset in
// the program, where each costs one test of an empty function.
#pragma once
#include <functional>
#include <string>

namespace vesk::os::internal {

struct FileSeams {
  // AtomicWriter::Commit, just before the rename, with the temporary file.
  std::function<void(const std::string& temp)> beforeRename;
  // ReadUnchanged, once it has the file open and its first stamp.
  std::function<void(const std::string& path)> duringRead;
};
FileSeams& fileSeams();

}  // namespace vesk::os::internal

// The few calls of each system that the operations of files.h and
// site_fs.h are built from: files.cc and site_fs.cc hold every rule (what
// counts as changed, how far a read may grow, when a temporary file is
// abandoned and a lock stale, the walk's order), and files_posix.cc,
// site_fs_posix.cc and their _win.cc twins hold the system calls and
// nothing to decide. Failures are errno numbers (Win32 codes mapped as
// wide_win.h does), which the rules turn into PathErrors naming the
// operation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/files.h"
#include "os/site_fs.h"

namespace vesk::os::sys {

// An open file: a descriptor, or a HANDLE; closed with its owner.
class File {
 public:
  File() = default;
  explicit File(intptr_t native) : native_(native) {}
  File(File&& o) noexcept : native_(std::exchange(o.native_, kNone)) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      (void)Close();
      native_ = std::exchange(o.native_, kNone);
    }
    return *this;
  }
  ~File() { (void)Close(); }
  bool IsOpen() const { return native_ != kNone; }
  intptr_t Native() const { return native_; }
  // 0, or the errno of a failed close; the file is closed either way.
  int Close();

 private:
  // -1 is both "no descriptor" and INVALID_HANDLE_VALUE.
  static constexpr intptr_t kNone = -1;
  intptr_t native_ = kNone;
};

// --- paths ---

// The characters that separate a path's parts.
std::string_view Separators();
// Whether a path is a volume that exists with its drive ("C:"; never on
// POSIX).
bool IsVolume(std::string_view path);

// --- reading ---

// Opens path for reading, following links, without waiting for a FIFO's
// writer, and sharing everything on Windows (a reader must not keep
// another vesk from replacing the file).
int OpenForReading(const std::string& path, File& out);
// What the open file is (never a link) and its stamp now; the stamp of
// anything but a regular file or directory may be left empty.
int Describe(const File& f, FileKind& kind, FileStamp& stamp);
// Reads up to n bytes at the file's position (a signal's interruption is
// retried): the count, 0 at the end, or -errno.
int64_t ReadSome(const File& f, char* to, size_t n);
// The first size bytes of the file mapped read-only; null when the
// system will not map it.
std::shared_ptr<const void> Map(const File& f, size_t size);
// The stamp of path itself, a link not followed.
int StampAt(const std::string& path, FileStamp& stamp);

// --- directories ---

// What path leads to, through links (stat).
int KindAt(const std::string& path, FileKind& kind);
// Removes from path the permission bits that mode lacks, where path is a
// regular file or directory of this user and not a link; whether it did.
bool RestrictModeAt(const std::string& path, unsigned mode);
// Creates one directory with mode (owner-only on Windows when mode has no
// bit for others).
int MakeDir(const std::string& path, unsigned mode);

struct DirEntry {
  std::string name;
  std::optional<FileInfo> info;  // where the listing tells it, links not followed
};
// The entries of dir but "." and "..", in the system's order; a missing
// directory fails on POSIX and is empty on Windows.
Result<std::vector<DirEntry>> ListDir(const std::string& dir);
// The entry itself (follow false: lstat) or what it leads to (stat).
int InfoAt(const std::string& path, bool follow, FileInfo& info);

// --- the atomic writer's temporary files ---

// 0 when files of mode can be created here, else why not (Windows: the
// owner-only ACL cannot be had).
int CanCreateWithMode(unsigned mode);
// Creates name exclusively for writing, with mode as far as the system
// gives it at creation; EEXIST when it exists.
int CreateTemp(const std::string& name, unsigned mode, File& out);
// Marks the writer of a temporary file just created as alive for as long
// as it holds f. False when a cleaner took the file before the mark: the
// writer makes another.
bool MarkWriterAlive(const File& f, const std::string& name);
// Makes the mode exact where the umask narrowed it.
int SetMode(const File& f, unsigned mode);
// Writes up to n bytes: the count or -errno.
int64_t WriteSome(const File& f, const char* from, size_t n);
// Moves the file's position back to its start.
int Rewind(const File& f);
// Cuts the file at its position.
int TruncateHere(const File& f);
// Flushes the file's content to disk.
int Sync(const File& f);
// Renames the open file from its name to `to`, replacing what is there,
// while f (and with it the writer's mark) is held.
int RenameOpen(const File& f, const std::string& from, const std::string& to);
// Makes a rename into dir (empty: the working directory) durable, as far
// as the system can; best effort.
void SyncRename(const File& f, const std::string& dir);
// Removes the writer's own temporary file, which its mark kept at name.
void RemoveOwnTemp(const File& f, const std::string& name);
// Opens a temporary file for its removal when it is a regular file of
// this user that no live writer marks; false otherwise.
bool OpenAbandonedTemp(const std::string& path, File& out);
// Removes the abandoned file f, if path still names it.
void RemoveAbandonedTemp(const File& f, const std::string& path);

// --- lock files ---

// Creates path exclusively (owner-only); EEXIST when it exists, or is
// still going away.
int CreateLock(const std::string& path, File& out);
// Marks the lock's holder alive for as long as this process lives.
void MarkHolderAlive(const File& f);
// Renews the file's modification time.
int Touch(const File& f);
// Whether path is a link (the lock's name never is one), and its removal.
bool IsLink(const std::string& path);
bool RemoveLink(const std::string& path);
// Removes path by name alone.
bool RemovePath(const std::string& path);
// Opens a lock file at path, not following a link, to judge it; ENOENT
// when there is none.
int OpenLockToJudge(const std::string& path, File& out);
// Whether another has already removed the lock file f is open on (its
// name then lingers on Windows while anybody holds it).
bool BeingRemoved(const File& f);
enum class HolderLock { Taken, Held, Unsupported };
// Tries to take the lock that a live holder keeps on its file.
HolderLock TryLockHolder(const File& f);
// Removes the lock file that f was opened on by path, when path still
// names it; whether it did.
bool RemoveJudgedLock(const File& f, const std::string& path);
// Removes the holder's own lock file f from path when path still names it.
void RemoveOwnLock(const File& f, const std::string& path);

}  // namespace vesk::os::sys

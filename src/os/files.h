// Files as vesk uses them: whole reads and read-only mappings, a stamp that
// tells one version of a file from another, atomic replacement (of a whole
// buffer, or streamed), lock files created exclusively and directories with
// modes; the site commands' walk and link resolution are in os/site_fs.h.
// Every failure of a system
// call is a PathError naming the call and the path. Policy (which modes,
// which names, when to wait) belongs to the callers.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vesk::os {

// A failed system call on a path; the text reads "open /p: permission denied".
struct PathError {
  std::string op;
  std::string path;
  int code = 0;  // the system's error number
  std::string Text() const;
};
Error pathError(std::string op, std::string path, int code);
// Whether err is a PathError for a file that does not exist.
bool IsNotExist(const Error& err);

// Which version of a file: a file replaced or changed in any way differs in
// one of these (a change sets the status-change time, which no program can
// set back). Plain data of a fixed layout: it may be stored in other files.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of path itself (a link is not followed); none when missing.
Result<std::optional<FileStamp>> Stamp(const std::string& path);

// Bytes of a file that stay valid while `owner` lives.
struct FileBytes {
  std::string_view data;
  std::shared_ptr<const void> owner;
  FileStamp stamp;  // of the file read
};
// The whole file, none when it does not exist. A regular file of at least
// mapFrom bytes is mapped read-only instead of copied: only for files that
// are replaced by renaming, never rewritten in place. Only a regular file is
// read ("<path> is not a regular file" for a FIFO or a device, which could
// hang or never end), and only up to limit bytes ("<path> is larger than N
// bytes"); a directory fails as its read does.
Result<std::optional<FileBytes>> ReadBytes(const std::string& path, size_t mapFrom = SIZE_MAX,
                                           size_t limit = SIZE_MAX);
// The whole regular file copied into memory, none when it does not exist:
// for a file that others may rewrite in place (a user's), which a mapping
// would turn into a crash once it shrinks under it. A file that changed
// while it was read (its stamp differs after the read from before, or the
// read ended short of its size or went past it) is refused, "<path>: the
// file changed while it was read", rather than returned torn. Not a
// regular file fails as in ReadBytes.
Result<std::optional<FileBytes>> ReadUnchanged(const std::string& path);
// The whole regular file mapped read-only, when it exists, has at least
// minSize bytes and can be mapped; none otherwise.
std::optional<FileBytes> MapFile(const std::string& path, size_t minSize);

// Creates dir and any missing parents with mode; an existing directory is
// fine, whoever made it.
Status MakeDirs(const std::string& dir, unsigned mode);

// Takes from path (a file or directory of this user, a link never
// followed) the permissions that mode does not give, when it has any more;
// whether it did. Windows keeps private files private by their ACL, which
// vesk sets at creation: nothing to take there.
bool RestrictMode(const std::string& path, unsigned mode);

// Replaces path in one step by writing a temporary file beside it
// (".<name>.tmp-" and 16 hexadecimal digits, mode exactly `mode`, flushed
// to disk) and renaming it over the target. A reader sees the old or the
// new content, never a mix; on failure the old file is intact and no
// temporary file is left. The directory must exist. Temporary files in the
// directory that a killed writer abandoned are removed first: they may
// hold live tokens.
class AtomicWriter {
 public:
  static Result<AtomicWriter> Create(const std::string& path, unsigned mode);
  AtomicWriter(AtomicWriter&&) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) noexcept;
  ~AtomicWriter();  // removes the temporary file unless committed

  Status Write(std::string_view data);
  // Replaces what was written so far with data: written over it from the
  // start, then cut to its length, so the room the earlier writes took is
  // used first.
  Status Rewrite(std::string_view data);
  // Flushes, renames over the target and makes the rename durable. With
  // written, it gets the stamp of the file just renamed, taken from the
  // file itself: the path may already name a newer file of another writer.
  Status Commit(FileStamp* written = nullptr);

 private:
  AtomicWriter() = default;
  struct State;
  std::unique_ptr<State> s_;
};
// Removes the temporary files of AtomicWriter in dir that a writer killed
// between creating and renaming one left behind (they may hold tokens).
// A live writer's file is never taken.
void RemoveAbandonedTemporaryFiles(const std::string& dir);
// AtomicWriter for one buffer.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode, FileStamp* written = nullptr);

// A file created exclusively (mode 0600) as a lock between processes. It
// marks its holder as alive for as long as the process lives, where the file
// system allows, so that RemoveStaleLock never takes a live holder's file.
class LockFile {
 public:
  // None when the file exists already.
  static Result<std::optional<LockFile>> TryCreate(const std::string& path);
  LockFile(LockFile&&) noexcept;
  LockFile& operator=(LockFile&&) noexcept;
  ~LockFile();  // removes the file if the name still points at this one
  // Renews the modification time; may be called from another thread.
  Status Touch() const;

 private:
  LockFile() = default;
  struct State;
  std::unique_ptr<State> s_;
};
// Removes the lock file at path when its holder is gone: no live process
// holds its flock and it is more than a moment (2 s) old, or, on a file
// system without flock, it was untouched for longer than staleAge. A link
// at the path (no lock file is one) is removed at once. Whether it did.
bool RemoveStaleLock(const std::string& path, std::chrono::milliseconds staleAge);

}  // namespace vesk::os

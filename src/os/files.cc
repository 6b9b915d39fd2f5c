// The rules of the file operations, written once over the per-system
// primitives of os/internal/files_sys.h: what a read refuses and how far
// it grows, when a temporary file counts as abandoned and a lock file as
// stale, how a path splits into its directory and name.
#include "os/files.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>

#include "base/codec.h"
#include "os/errno_text.h"
#include "os/internal/file_seams.h"
#include "os/internal/files_sys.h"
#include "os/memory.h"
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


namespace {

// The directory of path with its trailing separator (empty for the
// working directory) and the name in it.
struct splitPath {
  std::string dir, base;
};
splitPath split(const std::string& path) {
  const size_t slash = path.find_last_of(sys::Separators());
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

using SysClock = std::chrono::system_clock;

// From this size on a read's buffer comes straight from the system.
constexpr size_t kHugeFrom = size_t(4) << 20;

// n bytes to be filled whole, left uninitialised. A large buffer comes
// from the system on huge pages (filling fresh memory costs a fault a
// page) and goes back to it once dropped, rather than stay in the heap
// while the rest of the site is read.
std::shared_ptr<char[]> readBuffer(size_t n) {
  if (n >= kHugeFrom) {
    if (void* p = MapAnonymous(n)) {
      AdviseHugePages(p, n);
      return std::shared_ptr<char[]>(static_cast<char*>(p), [n](char* q) { Unmap(q, n); });
    }
  }
  return std::make_shared_for_overwrite<char[]>(n);
}

bool olderThan(const FileStamp& st, std::chrono::milliseconds age) {
  auto mtime = SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(st.mtimeSec) + std::chrono::nanoseconds(st.mtimeNsec)));
  return SysClock::now() - mtime > age;
}


// A file open to be read whole, with what it is and its stamp.
struct openFile {
  sys::File file;
  FileKind kind = FileKind::Other;
  FileStamp stamp;
};

// None when path does not exist. Only a regular file or a directory: a
// FIFO or a device could hang or never end.
Result<std::optional<openFile>> openToRead(const std::string& path) {
  openFile o;
  if (int code = sys::OpenForReading(path, o.file); code != 0) {
    if (code == ENOENT) return std::optional<openFile>();
    return pathError("open", path, code);
  }
  if (int code = sys::Describe(o.file, o.kind, o.stamp); code != 0) return pathError("stat", path, code);
  if (o.kind == FileKind::Other) return Error::New(path + " is not a regular file");
  return std::optional<openFile>(std::move(o));
}

}  // namespace

Result<std::optional<FileStamp>> Stamp(const std::string& path) {
  FileStamp stamp;
  if (int code = sys::StampAt(path, stamp); code != 0) {
    if (code == ENOENT) return std::optional<FileStamp>();
    return pathError("stat", path, code);
  }
  return std::optional<FileStamp>(stamp);
}

Result<std::optional<FileBytes>> ReadBytes(const std::string& path, size_t mapFrom, size_t limit) {
  VESK_ASSIGN_OR_RETURN(std::optional<openFile> opened, openToRead(path));
  if (!opened) return std::optional<FileBytes>();
  const sys::File& f = opened->file;
  const FileStamp& stamp = opened->stamp;
  auto tooLarge = [&] { return Error::New(path + " is larger than " + std::to_string(limit) + " bytes"); };
  if (stamp.size > limit) return tooLarge();
  if (opened->kind == FileKind::Directory) return pathError("read", path, EISDIR);
  const size_t size = size_t(stamp.size);
  if (size >= mapFrom && size > 0) {
    if (auto view = sys::Map(f, size)) {
      std::string_view data(static_cast<const char*>(view.get()), size);
      return std::optional<FileBytes>(FileBytes{data, std::move(view), stamp});
    }
  }
  auto s = std::make_shared<std::string>();
  s->resize(size);
  size_t got = 0;
  for (;;) {
    if (got > limit) return tooLarge();
    if (got == s->size()) {
      // All that was measured is read: a small probe tells the end, where
      // growing the text would clear 64 KiB on every read of a state file.
      char probe[4096];
      const int64_t n = sys::ReadSome(f, probe, sizeof probe);
      if (n < 0) return pathError("read", path, int(-n));
      if (n == 0) break;
      // Grown since it was measured: on up to the limit and a byte past it.
      s->append(probe, size_t(n));
      got += size_t(n);
      if (got > limit) return tooLarge();
      s->resize(std::min(got + 65536, limit == SIZE_MAX ? SIZE_MAX : limit + 1));
      continue;
    }
    const int64_t n = sys::ReadSome(f, s->data() + got, s->size() - got);
    if (n < 0) return pathError("read", path, int(-n));
    if (n == 0) break;
    got += size_t(n);
  }
  s->resize(got);
  std::string_view data(*s);
  return std::optional<FileBytes>(FileBytes{data, std::move(s), stamp});
}

Result<std::optional<FileBytes>> ReadUnchanged(const std::string& path) {
  VESK_ASSIGN_OR_RETURN(std::optional<openFile> opened, openToRead(path));
  if (!opened) return std::optional<FileBytes>();
  const sys::File& f = opened->file;
  const FileStamp before = opened->stamp;
  if (opened->kind == FileKind::Directory) return pathError("read", path, EISDIR);
  if (auto& during = internal::fileSeams().duringRead) during(path);
  auto changed = [&] { return Error::New(path + ": the file changed while it was read"); };
  // One buffer of the size the file has, left uninitialised: it is filled
  // whole or refused.
  const size_t size = size_t(before.size);
  std::shared_ptr<char[]> buf = readBuffer(size + 1);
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
  FileKind kind;
  FileStamp after;
  if (int code = sys::Describe(f, kind, after); code != 0) return pathError("stat", path, code);
  if (more > 0 || after != before) return changed();
  std::string_view data(buf.get(), size);
  return std::optional<FileBytes>(FileBytes{data, std::move(buf), before});
}

std::optional<FileBytes> MapFile(const std::string& path, size_t minSize) {
  sys::File f;
  FileKind kind;
  FileStamp stamp;
  if (sys::OpenForReading(path, f) != 0 || sys::Describe(f, kind, stamp) != 0) return std::nullopt;
  if (kind != FileKind::Regular || stamp.size < minSize || stamp.size == 0) return std::nullopt;
  auto view = sys::Map(f, size_t(stamp.size));
  if (!view) return std::nullopt;
  std::string_view data(static_cast<const char*>(view.get()), size_t(stamp.size));
  return FileBytes{data, std::move(view), stamp};
}

Status MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Ok();
  FileKind kind;
  if (sys::KindAt(dir, kind) == 0) {
    if (kind != FileKind::Directory) return pathError("mkdir", dir, ENOTDIR);
    return Ok();
  }
  const std::string_view seps = sys::Separators();
  const size_t end = dir.find_last_not_of(seps);
  if (end == std::string::npos) return Ok();  // a root exists
  // So does a drive's ("C:", "C:\").
  if (sys::IsVolume(std::string_view(dir).substr(0, end + 1))) return Ok();
  const size_t slash = dir.find_last_of(seps, end);
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = dir.substr(0, slash);
    if (!sys::IsVolume(parent)) VESK_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  if (int code = sys::MakeDir(dir, mode); code != 0) {
    // Made by someone else meanwhile is as good as made here.
    if (code == EEXIST && sys::KindAt(dir, kind) == 0 && kind == FileKind::Directory) return Ok();
    return pathError("mkdir", dir, code);
  }
  return Ok();
}

// --- atomic replacement ---

struct AtomicWriter::State {
  std::string target;
  std::string dir;   // with its trailing separator, or empty for the working directory
  std::string name;  // the temporary file; empty once renamed
  sys::File file;

  ~State() {
    if (file.IsOpen() && !name.empty()) sys::RemoveOwnTemp(file, name);
  }
};

AtomicWriter::AtomicWriter(AtomicWriter&&) noexcept = default;
AtomicWriter& AtomicWriter::operator=(AtomicWriter&&) noexcept = default;
AtomicWriter::~AtomicWriter() = default;

Result<AtomicWriter> AtomicWriter::Create(const std::string& path, unsigned mode) {
  auto s = std::make_unique<State>();
  s->target = path;
  auto [dir, base] = split(path);
  s->dir = dir;
  RemoveAbandonedTemporaryFiles(s->dir);
  // The temporary name adds 22 bytes to the target's: a long name is cut
  // (at a character) so that the temporary one still fits in a directory
  // entry, and still reads as one to the sweep.
  std::string stem(base);
  const size_t room = kMaxNameBytes - 1 - kTempMark.size() - kTempDigits;
  if (stem.size() > room) {
    stem.resize(room);
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  const std::string pattern = s->dir + "." + stem + ".*";
  if (int code = sys::CanCreateWithMode(mode); code != 0) return pathError("open", pattern, code);
  for (int attempt = 0; attempt < 100 && !s->file.IsOpen(); ++attempt) {
    std::string name = s->dir + "." + stem + randomSuffix();
    sys::File f;
    if (int code = sys::CreateTemp(name, mode, f); code != 0) {
      if (code != EEXIST) return pathError("open", name, code);
      continue;
    }
    // The mark tells cleaners that its writer is alive. A cleaner may have
    // taken the file for abandoned before it: then a new one is made.
    if (!sys::MarkWriterAlive(f, name)) continue;
    s->file = std::move(f);
    s->name = std::move(name);
  }
  if (!s->file.IsOpen()) return pathError("open", pattern, EEXIST);
  // A private file's mode is exact (a umask may have narrowed it too far
  // for its owner to read); any other keeps what the umask made of it.
  if ((mode & 077) == 0) {
    if (int code = sys::SetMode(s->file, mode); code != 0) return pathError("chmod", s->name, code);
  }
  AtomicWriter w;
  w.s_ = std::move(s);
  return w;
}

Status AtomicWriter::Write(std::string_view data) {
  assert(s_ && s_->file.IsOpen());
  while (!data.empty()) {
    const int64_t n = sys::WriteSome(s_->file, data.data(), data.size());
    if (n < 0) return pathError("write", s_->name, int(-n));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool RestrictMode(const std::string& path, unsigned mode) { return sys::RestrictModeAt(path, mode); }

Status AtomicWriter::Rewrite(std::string_view data) {
  assert(s_ && s_->file.IsOpen());
  if (int code = sys::Rewind(s_->file); code != 0) return pathError("seek", s_->name, code);
  VESK_RETURN_IF_ERROR(Write(data));
  if (int code = sys::TruncateHere(s_->file); code != 0) return pathError("truncate", s_->name, code);
  return Ok();
}

Status AtomicWriter::Commit(FileStamp* written) {
  assert(s_ && s_->file.IsOpen());
  State& s = *s_;
  // Without this a crash soon after the rename can leave an empty file
  // where the old content was.
  if (int code = sys::Sync(s.file); code != 0) return pathError("sync", s.name, code);
  if (auto& before = internal::fileSeams().beforeRename) before(s.name);
  // Renamed while the file, and with it the mark that tells cleaners this
  // writer is alive, is still held: let go first, the file would look
  // abandoned until the rename, and another process's sweep could remove
  // it in that moment.
  if (int code = sys::RenameOpen(s.file, s.name, s.target); code != 0) {
    return Error::Of(PathError{"rename", s.name + " " + s.target, code});
  }
  s.name.clear();
  // The new content is already whole on disk, so a failure here costs
  // nothing a reader could see.
  sys::SyncRename(s.file, s.dir);
  // From the file itself, after the rename (which moves the status-change
  // time on some file systems): the path may already name a newer file of
  // another writer.
  if (written != nullptr) {
    FileKind kind;
    if (int code = sys::Describe(s.file, kind, *written); code != 0) {
      (void)s.file.Close();
      return pathError("stat", s.target, code);
    }
  }
  if (int code = s.file.Close(); code != 0) return pathError("close", s.target, code);
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode, FileStamp* written) {
  VESK_ASSIGN_OR_RETURN(AtomicWriter w, AtomicWriter::Create(path, mode));
  VESK_RETURN_IF_ERROR(w.Write(data));
  return w.Commit(written);
}

// A writer marks its temporary file as alive from the moment it exists
// until it has renamed it, and the system drops the mark when the writer
// dies: a temporary file without the mark was abandoned.
void RemoveAbandonedTemporaryFiles(const std::string& dir) {
  std::string prefix = dir;
  if (!prefix.empty() && sys::Separators().find(prefix.back()) == std::string_view::npos) prefix += '/';
  auto entries = sys::ListDir(prefix.empty() ? "." : prefix);
  if (!entries) return;
  for (const sys::DirEntry& e : *entries) {
    if (!isTempName(e.name)) continue;
    const std::string path = prefix + e.name;
    sys::File f;
    if (sys::OpenAbandonedTemp(path, f)) sys::RemoveAbandonedTemp(f, path);
  }
}

// --- lock files ---

struct LockFile::State {
  std::string path;
  sys::File file;

  ~State() {
    // Only our own file: if a waiter wrongly took the lock over, deleting
    // its file would let a third process in beside it. The mark drops
    // after the name is gone, with the file.
    if (file.IsOpen()) sys::RemoveOwnLock(file, path);
  }
};

LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;

Result<std::optional<LockFile>> LockFile::TryCreate(const std::string& path) {
  sys::File f;
  if (int code = sys::CreateLock(path, f); code != 0) {
    if (code == EEXIST) return std::optional<LockFile>();
    return pathError("open", path, code);
  }
  auto s = std::make_unique<State>();
  s->path = path;
  s->file = std::move(f);
  sys::MarkHolderAlive(s->file);
  LockFile l;
  l.s_ = std::move(s);
  return std::optional<LockFile>(std::move(l));
}

Status LockFile::Touch() const {
  if (int code = sys::Touch(s_->file); code != 0) return pathError("touch", s_->path, code);
  return Ok();
}

// How long a new lock file may be without its holder's mark.
constexpr auto kLockGrace = std::chrono::milliseconds(2000);

bool RemoveStaleLock(const std::string& path, std::chrono::milliseconds staleAge) {
  // A lock file is never a link: one at the path (dangling, say, where no
  // file can be created) holds nothing and counts as left behind.
  if (sys::IsLink(path)) return sys::RemoveLink(path);
  sys::File f;
  if (int code = sys::OpenLockToJudge(path, f); code != 0) {
    // Unreadable (another user's file, say): judge by its age alone. One
    // whose removal is pending cannot even be looked at: it is gone, and
    // removing it again would count as taking the lock over.
    FileStamp st;
    if (code == ENOENT || sys::StampAt(path, st) != 0 || !olderThan(st, staleAge)) return false;
    return sys::RemovePath(path);
  }
  // Its holder marks the file the moment it has made it, and the system
  // drops the mark when the holder dies (killed included): a file whose
  // mark is free and that is past that first moment was left behind. A
  // file system without the mark cannot tell a live holder: age alone
  // decides.
  FileKind kind;
  FileStamp mine;
  if (sys::BeingRemoved(f) || sys::Describe(f, kind, mine) != 0) return false;
  const sys::HolderLock lock = sys::TryLockHolder(f);
  if ((lock == sys::HolderLock::Taken && olderThan(mine, std::min(staleAge, kLockGrace))) ||
      (lock == sys::HolderLock::Unsupported && olderThan(mine, staleAge))) {
    // Holding the mark, no other waiter can judge this file, so the name
    // still pointing at it means we remove this file and no newer one.
    return sys::RemoveJudgedLock(f, path);
  }
  return false;
}

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(kTempMark);
  uint64_t r = gen();
  for (size_t i = 0; i < kTempDigits; ++i, r >>= 4) s += HexDigit(unsigned(r));
  return s;
}

bool isTempName(std::string_view name) {
  if (name.size() < 2 + kTempMark.size() + kTempDigits || name[0] != '.') return false;
  std::string_view tail = name.substr(name.size() - kTempDigits);
  if (tail.find_first_not_of(kHexLower) != std::string_view::npos) return false;
  return name.substr(name.size() - kTempDigits - kTempMark.size(), kTempMark.size()) == kTempMark;
}

namespace internal {

FileSeams& fileSeams() {
  static FileSeams seams;
  return seams;
}

}  // namespace internal

}  // namespace vesk::os

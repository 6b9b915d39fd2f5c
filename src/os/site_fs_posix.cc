#include "os/site_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace vesk::os {

namespace {

Error fileError(std::string op, std::string path, int code) {
  return Error::Of(FileError{std::move(op), std::move(path), code});
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::Link;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

std::string cleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

Status walkDir(const std::string& dir, const std::string& rel,
               const std::function<Result<WalkStep>(const std::string&, const FileInfo&)>& fn) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fileError("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int code = errno;
  ::closedir(d);
  if (code != 0) return fileError("readdirent", dir, code);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fileError("lstat", path, errno);
    FileInfo info = infoOf(st);
    auto step = fn(sub, info);
    if (!step) return step.error();
    if (info.kind == FileKind::Directory && *step == WalkStep::Continue) {
      auto inner = walkDir(path, sub, fn);
      if (!inner) return inner;
    }
  }
  return Ok();
}

std::string randomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

}  // namespace

std::string FileError::Text() const {
  std::string reason = std::strerror(code);
  // The system's texts start with a capital; ours read on after a colon.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + reason;
}

bool FileError::NotExist() const { return code == ENOENT; }

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fileError("lstat", path, errno);
  return infoOf(st);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fileError("stat", path, errno);
  return infoOf(st);
}

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return fileError("lstat", path, errno);
  return std::string(buf);
}

Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanAbsolute(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return fileError("getwd", ".", errno);
  return cleanAbsolute(std::string(buf) + "/" + path);
}

Status Walk(const std::string& root,
            const std::function<Result<WalkStep>(const std::string& rel, const FileInfo& info)>& fn) {
  return walkDir(root == "/" ? "" : root, "", fn);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    // Straight into the string when it has room: the common case of a
    // file whose size did not change since fstat.
    size_t room = out.capacity() - out.size();
    ssize_t n;
    if (room >= sizeof buf) {
      size_t at = out.size();
      out.resize(out.capacity());
      n = ::read(fd, out.data() + at, room);
      out.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    } else {
      n = ::read(fd, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fileError("read", path, code);
    }
  }
  ::close(fd);
  return out;
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& target, int mode) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "." + base + "." + randomSuffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::unique_ptr<AtomicFile>(new AtomicFile(fd, std::move(name), target));
    // The target's own name in the error: that is what the user asked for.
    if (errno != EEXIST) return fileError("open", target, errno);
  }
  return fileError("open", target, EEXIST);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", target_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status AtomicFile::Commit(bool durable) {
  if (durable && ::fsync(fd_) != 0) return fileError("sync", target_, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fileError("close", target_, errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fileError("rename", target_, errno);
  temp_.clear();
  return Ok();
}

}  // namespace vesk::os

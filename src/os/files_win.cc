// A stand-in that lets the Windows build link until the real Windows form of
// this file lands; every call fails with errUnsupported or does nothing.
#include <cerrno>
#include <cstring>

#include "os/files.h"
#include "os/stub_win.h"

namespace vesk::os {

std::string PathError::Text() const { return op + " " + path + ": " + std::strerror(code); }
Error pathError(std::string op, std::string path, int code) {
  return Error::Of(PathError{std::move(op), std::move(path), code});
}
bool IsNotExist(const Error& err) {
  const PathError* e = err.As<PathError>();
  return e != nullptr && e->code == ENOENT;
}
Result<std::optional<FileStamp>> Stamp(const std::string&) { return errUnsupported; }
Result<std::optional<FileBytes>> ReadBytes(const std::string&, size_t, size_t) { return errUnsupported; }
std::optional<FileBytes> MapFile(const std::string&, size_t) { return std::nullopt; }
Status MakeDirs(const std::string&, unsigned) { return errUnsupported; }
struct AtomicWriter::State {};
Result<AtomicWriter> AtomicWriter::Create(const std::string&, unsigned) { return errUnsupported; }
AtomicWriter::AtomicWriter(AtomicWriter&&) noexcept = default;
AtomicWriter& AtomicWriter::operator=(AtomicWriter&&) noexcept = default;
AtomicWriter::~AtomicWriter() = default;
Status AtomicWriter::Write(std::string_view) { return errUnsupported; }
Status AtomicWriter::Commit(FileStamp*) { return errUnsupported; }
void RemoveAbandonedTemporaryFiles(const std::string&) {}
Status WriteFile(const std::string&, std::string_view, unsigned, FileStamp*) { return errUnsupported; }
struct LockFile::State {};
Result<std::optional<LockFile>> LockFile::TryCreate(const std::string&) { return errUnsupported; }
LockFile::LockFile(LockFile&&) noexcept = default;
LockFile& LockFile::operator=(LockFile&&) noexcept = default;
LockFile::~LockFile() = default;
Status LockFile::Touch() const { return errUnsupported; }
bool RemoveStaleLock(const std::string&, std::chrono::milliseconds) { return false; }

}  // namespace vesk::os

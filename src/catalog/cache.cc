// The cache file of one platform address: the catalog as last fetched,
// when, and its entity tag, so that most runs need no request at all.
// The one-shot digest of the low-level interface: EVP_Digest would load
// OpenSSL's providers first, which costs more than the rest of a cached start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalog/catalog.h"
#include "catalog/decode.h"
#include "store/store.h"

namespace vesk::catalog {
namespace {

// Files this large are mapped rather than copied.
constexpr size_t kMapFrom = size_t(1) << 16;

// The bytes of a file; empty when there is none. A large file is mapped:
// the cache file is only ever replaced by renaming another over it, never
// rewritten in place, so the mapped bytes cannot change under the reader.
Result<internal::Text> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return internal::Text{};
    return Error::Of(store::PathError{"open", path, errno});
  }
  auto fail = [&](const char* op) {
    int code = errno;
    ::close(fd);
    return Error::Of(store::PathError{op, path, code});
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat");
  const size_t size = size_t(st.st_size);
  if (S_ISREG(st.st_mode) && size >= kMapFrom) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      std::shared_ptr<const void> owner(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
      return internal::Text{std::string_view(static_cast<const char*>(map), size), std::move(owner)};
    }
  }
  auto s = std::make_shared<std::string>();
  s->resize(size);
  size_t got = 0;
  for (;;) {
    if (got == s->size()) s->resize(s->size() + 65536);  // grown since fstat
    ssize_t n = ::read(fd, s->data() + got, s->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read");
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  s->resize(got);
  return internal::Text{*s, std::move(s)};
}

}  // namespace

std::string CacheFileName(std::string_view host) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX sha;
  SHA256_Init(&sha);
  SHA256_Update(&sha, host.data(), host.size());
  SHA256_Final(digest, &sha);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "tools-";
  for (int i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name + ".json";
}

Result<std::optional<CachedTools>> LoadTools(const std::string& cacheDir, std::string_view host) {
  VESK_ASSIGN_OR_RETURN(auto text, readFile(cacheDir + "/" + CacheFileName(host)));
  if (text.empty()) return std::optional<CachedTools>();
  // A damaged file, or one copied from another platform, is no cache.
  auto file = internal::DecodeCacheFile(text);
  if (!file || file->host != host) return std::optional<CachedTools>();
  CachedTools cached;
  if (!file->fetchedAt.empty()) {
    auto at = store::ParseRFC3339(file->fetchedAt);
    if (!at) return std::optional<CachedTools>();
    cached.FetchedAt = *at;
  }
  cached.Host = std::move(file->host);
  cached.ETag = std::move(file->etag);
  cached.SetBody([text = std::move(file->text), body = file->body] { return body; });
  if (!file->catalog) {
    cached.catalogErr = internal::Invalid(Error::New("unexpected end of JSON input"));
  } else if (file->catalog->has_value()) {
    cached.catalog = std::make_shared<const Catalog>(std::move(**file->catalog));
  } else {
    cached.catalogErr = internal::Invalid(file->catalog->error());
  }
  return std::optional<CachedTools>(std::move(cached));
}

Status SaveTools(const std::string& cacheDir, std::string_view host, std::chrono::system_clock::time_point fetchedAt,
                 std::string_view tag, std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value raw, json::Value::RawJSON(body));
  VESK_RETURN_IF_ERROR(store::MakeDirs(cacheDir));
  std::string out;
  out.reserve(body.size() + 256);
  out += "{\"host\":";
  json::AppendQuoted(out, host);
  out += ",\"fetched_at\":";
  json::AppendQuoted(out, store::FormatRFC3339(fetchedAt));
  if (!tag.empty()) {
    out += ",\"etag\":";
    json::AppendQuoted(out, tag);
  }
  out += ",\"body\":";
  out += raw.text;
  out += '}';
  return store::WriteFile(cacheDir + "/" + CacheFileName(host), out);
}

}  // namespace vesk::catalog

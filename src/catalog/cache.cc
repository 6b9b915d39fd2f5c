// The cache file of one platform address: the catalog as last fetched,
// when, and its entity tag, so that most runs need no request at all.
// The one-shot digest of the low-level interface: EVP_Digest would load
// OpenSSL's providers first, which costs more than the rest of a cached start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/codec.h"
#include "catalog/cache.h"
#include "catalog/cache_internal.h"
#include "catalog/decode.h"
#include "os/files.h"
#include "store/store.h"

namespace vesk::catalog {
namespace {

// Files this large are mapped rather than copied.
constexpr size_t kMapFrom = size_t(1) << 16;

// A cache file holds one answer (at most 64 MiB) and a few short members.
constexpr size_t kCacheFileLimit = (size_t(64) << 20) + 65536;

// Which file was read: the index holds the stamp of the file it was made from.
using FileID = os::FileStamp;

struct fileText {
  internal::Text text;
  FileID id;
};

// The bytes of a file; empty when there is none. A large file is mapped:
// the cache file is only ever replaced by renaming another over it, never
// rewritten in place, so the mapped bytes cannot change under the reader.
// Something other than a regular file in place of it (a FIFO would hang
// the read, /dev/zero never end), or a file far too large to be one, is
// no cache: the next save replaces it. A failed system call is reported.
Result<fileText> readFile(const std::string& path) {
  auto bytes = os::ReadBytes(path, kMapFrom, kCacheFileLimit);
  if (!bytes && bytes.error().As<os::PathError>() == nullptr) return fileText{};
  if (!bytes) return bytes.error();
  if (!*bytes) return fileText{};
  return fileText{{(*bytes)->data, std::move((*bytes)->owner)}, (*bytes)->stamp};
}

// The index beside a cache file: that the file with this FileID was
// decoded in full into a valid catalog, and a snapshot of its tools. A
// start then reads the tools from the snapshot instead of scanning the
// catalog's text, and each input schema only for the command that runs.
// The index is derived data: a missing, damaged or outdated one only costs
// a full decode, after which it is written again. The magic's last byte
// names the snapshot's layout, so an index of another layout is outdated.
constexpr char kIndexMagic[8] = {'v', 'e', 's', 'k', 'i', 'd', 'x', '3'};

struct indexHeader {
  char magic[8];
  FileID id;
  uint64_t size;  // of the snapshot that follows
  uint64_t sum;   // of the snapshot, so that a torn or damaged one is noticed
};

// FNV-1a over 8-byte words: the snapshot is checked on every start.
uint64_t sumOf(std::string_view data) {
  uint64_t h = 14695981039346656037ULL;
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, data.data() + i, 8);
    h = (h ^ w) * 1099511628211ULL;
  }
  for (; i < data.size(); ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
  return h;
}

std::string indexPath(const std::string& cacheDir, std::string_view host) {
  std::string name = CacheFileName(host);
  name.replace(name.size() - 5, 5, ".idx");
  return cacheDir + "/" + name;
}

// The snapshot of the file with id, or none. It is mapped, not read: its
// pages then come from the page cache and cost no copy.
std::optional<internal::Text> readIndex(const std::string& path, const FileID& id) {
  std::optional<os::FileBytes> map = os::MapFile(path, sizeof(indexHeader));
  if (!map) return std::nullopt;
  indexHeader h;
  std::memcpy(&h, map->data.data(), sizeof h);
  const std::string_view snapshot = map->data.substr(sizeof h);
  if (std::memcmp(h.magic, kIndexMagic, 8) != 0 || !(h.id == id) || h.size != snapshot.size() ||
      sumOf(snapshot) != h.sum) {
    return std::nullopt;
  }
  return internal::Text{snapshot, std::move(map->owner)};
}

// Whether the file was last changed long enough before now.
bool settled(const FileID& id, std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::seconds(std::max(id.mtimeSec, id.ctimeSec));
  return now.time_since_epoch() - since >= std::chrono::seconds(3);
}

void writeIndex(const std::string& path, const FileID& id, const std::string& snapshot) {
  indexHeader h{};
  std::memcpy(h.magic, kIndexMagic, 8);
  h.id = id;
  h.size = snapshot.size();
  h.sum = sumOf(snapshot);
  std::string data(reinterpret_cast<const char*>(&h), sizeof h);
  data += snapshot;
  (void)store::WriteFile(path, data);  // without it the next start decodes in full
}

}  // namespace

std::string CacheFileName(std::string_view host) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX sha;
  SHA256_Init(&sha);
  SHA256_Update(&sha, host.data(), host.size());
  SHA256_Final(digest, &sha);
  return "tools-" + HexEncode(std::string_view(reinterpret_cast<const char*>(digest), kCacheNameHashBytes)) +
         ".json";
}

Result<std::optional<CachedTools>> LoadTools(const std::string& cacheDir, std::string_view host) {
  return internal::LoadToolsAt(cacheDir, host, std::chrono::system_clock::now());
}

Result<std::optional<CachedTools>> internal::LoadToolsAt(const std::string& cacheDir, std::string_view host,
                                                         std::chrono::system_clock::time_point now) {
  VESK_ASSIGN_OR_RETURN(auto read, readFile(cacheDir + "/" + CacheFileName(host)));
  if (read.text.empty()) return std::optional<CachedTools>();
  const std::string index = indexPath(cacheDir, host);
  auto known = readIndex(index, read.id);
  auto file = internal::DecodeCacheFile(read.text, known ? &*known : nullptr);
  if (!file && known) {  // a snapshot that does not fit: decode in full
    known.reset();
    file = internal::DecodeCacheFile(read.text);
  }
  // A damaged file, or one copied from another platform, is no cache.
  if (!file || file->host != host) return std::optional<CachedTools>();
  // A file found without its index (written by an older version, or by
  // hand) gets one only once it has been left alone for a while: a change
  // in place within the clock's granularity could keep its FileID.
  // A file without its index may be the work of a run killed before it
  // wrote the index, which then left its temporary file behind.
  if (!known) os::RemoveAbandonedTemporaryFiles(cacheDir);
  if (!known && file->catalog && file->catalog->has_value() && settled(read.id, now)) {
    writeIndex(index, read.id, internal::Snapshot(*file));
  }
  CachedTools cached;
  if (!file->fetchedAt.empty()) {
    auto at = store::ParseRFC3339(file->fetchedAt);
    if (!at) return std::optional<CachedTools>();
    cached.FetchedAt = *at;
  }
  cached.Host = std::move(file->host);
  cached.ETag = std::move(file->etag);
  cached.FromIndex = known.has_value();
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

namespace {

// The record SaveTools writes for host, with the body compacted.
Result<std::shared_ptr<const std::string>> recordText(std::string_view host,
                                                      std::chrono::system_clock::time_point fetchedAt,
                                                      std::string_view tag, std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value raw, json::Value::RawJSON(body));
  auto out = std::make_shared<std::string>();
  out->reserve(raw.text.size() + 256);
  *out += "{\"host\":";
  json::AppendQuoted(*out, host);
  *out += ",\"fetched_at\":";
  json::AppendQuoted(*out, store::FormatRFC3339(fetchedAt));
  if (!tag.empty()) {
    *out += ",\"etag\":";
    json::AppendQuoted(*out, tag);
  }
  *out += ",\"body\":";
  *out += raw.text;
  *out += '}';
  return std::shared_ptr<const std::string>(std::move(out));
}

// Writes the record and, when its body decoded into a valid catalog, the
// index: the file just written holds exactly the bytes decoded, so the next
// start need not decode it in full.
Status writeRecord(const std::string& cacheDir, std::string_view host, const std::string& text,
                   const Result<internal::CacheFile>& file) {
  VESK_RETURN_IF_ERROR(store::MakeDirs(cacheDir));
  os::FileStamp written;
  VESK_RETURN_IF_ERROR(store::WriteFile(cacheDir + "/" + CacheFileName(host), text, &written));
  if (file.has_value() && file->catalog && file->catalog->has_value()) {
    writeIndex(indexPath(cacheDir, host), written, internal::Snapshot(*file));
  }
  return Ok();
}

}  // namespace

Status SaveTools(const std::string& cacheDir, std::string_view host, std::chrono::system_clock::time_point fetchedAt,
                 std::string_view tag, std::string_view body) {
  VESK_ASSIGN_OR_RETURN(auto text, recordText(host, fetchedAt, tag, body));
  return writeRecord(cacheDir, host, *text, internal::DecodeCacheFile(internal::Text{*text, text}));
}

Result<Catalog> internal::SaveFetched(const std::string& cacheDir, std::string_view host,
                                      std::chrono::system_clock::time_point fetchedAt, std::string_view tag,
                                      std::string_view body) {
  auto text = recordText(host, fetchedAt, tag, body);
  if (!text) {
    // Not JSON: told the way Parse tells it (the compacting writer words
    // some faults its own way).
    auto parsed = Parse(body);
    return parsed.has_value() ? Invalid(text.error()) : parsed.error();
  }
  auto file = DecodeCacheFile(Text{**text, *text});
  if (!file) return Invalid(file.error());
  if (!file->catalog) return Invalid(Error::New("unexpected end of JSON input"));
  if (!file->catalog->has_value()) return Invalid(file->catalog->error());
  (void)writeRecord(cacheDir, host, **text, file);  // a failed write only costs a request next run
  return std::move(**file->catalog);
}

}  // namespace vesk::catalog

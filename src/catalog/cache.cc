// The cache file of one platform address: the catalog as last fetched,
// when, and its entity tag, so that most runs need no request at all.
// The one-shot digest of the low-level interface: EVP_Digest would load
// OpenSSL's providers first, which costs more than the rest of a cached start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "catalog/catalog.h"
#include "catalog/decode.h"
#include "store/store.h"

namespace vesk::catalog {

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
  VESK_ASSIGN_OR_RETURN(auto text, internal::ReadPadded(cacheDir + "/" + CacheFileName(host)));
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
  cached.SetBody(std::move(file->body));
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

// The catalog's cache file per platform address (with the index beside it
// that lets a start skip decoding the catalog again), and the rule that
// picks between the cache and the platform at start. The platform is
// reached through the fetch function given, so this part links no network.
#pragma once
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "catalog/catalog.h"

namespace vesk::catalog {

// The cache file of one platform address.
struct CachedTools {
  std::string Host;
  std::chrono::system_clock::time_point FetchedAt;
  std::string ETag;
  // The catalog document as received. A loaded record finds it in its
  // file on first use (only a 304 needs it); SetBody sets it.
  std::string_view Body() const { return body_ ? body_() : std::string_view(); }
  void SetBody(std::function<std::string_view()> body) { body_ = std::move(body); }

  // Filled by LoadTools, which reads the body as a catalog in the same pass.
  std::shared_ptr<const Catalog> catalog;  // null when the body is not a valid catalog
  std::optional<Error> catalogErr;         // why it is not
  // The tools came from the index beside the file, which an earlier full
  // decode of the very same file wrote.
  bool FromIndex = false;

 private:
  std::function<std::string_view()> body_;
};

// "tools-" and the first kCacheNameHashBytes of SHA-256 of the address in
// hex, ".json".
constexpr size_t kCacheNameHashBytes = 8;
std::string CacheFileName(std::string_view host);

// The cached record of host; none when there is no file, when it does not
// decode, or when it belongs to another address.
Result<std::optional<CachedTools>> LoadTools(const std::string& cacheDir, std::string_view host);

// Writes the cache file of host atomically (directory 0700, file 0600).
Status SaveTools(const std::string& cacheDir, std::string_view host, std::chrono::system_clock::time_point fetchedAt,
                 std::string_view tag, std::string_view body);

// --- choosing between the cache and the platform ---

// A cached catalog is used without asking for this long.
constexpr auto kFresh = std::chrono::minutes(10);
// A copy fetched further ahead of the clock than this was written by a
// clock that was wrong (or a hand): it would stay fresh until that time.
constexpr auto kFetchedAhead = std::chrono::minutes(1);
// A catalog request may take this long.
constexpr auto kFetchLimit = std::chrono::seconds(15);

// The platform's answer to a catalog request.
struct Fetched {
  bool notModified = false;  // 304: the cached copy still holds
  std::string etag;
  std::string body;
};
// Asks the platform for the catalog, with If-None-Match when tag is set.
using FetchFunc = std::function<Result<Fetched>(const Context& ctx, std::string_view tag)>;

struct LoadOptions {
  std::string host;      // the normalised address
  std::string cacheDir;
  FetchFunc fetch;
  std::chrono::system_clock::time_point now;
  // Ask the platform even when the cache is fresh.
  bool force = false;
  // A shell-completion run: a cached catalog of any age will do.
  bool completing = false;
  std::chrono::milliseconds fetchLimit = kFetchLimit;
  // When set, the cache outcome goes there ("[api] catalog: ...").
  std::ostream* trace = nullptr;
};

struct LoadResult {
  std::shared_ptr<const Catalog> catalog;  // null when none could be had
  std::optional<Error> err;                // the failed fetch or parse
  bool fetched = false;                    // the platform answered 200 or 304
};

// The catalog of a run: the cache while fresh, else the platform (asked with
// the cached entity tag), else whatever usable copy the cache holds.
LoadResult Load(const Context& ctx, const LoadOptions& options);

}  // namespace vesk::catalog

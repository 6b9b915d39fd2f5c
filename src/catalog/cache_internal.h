// The cache's parts that its tests and Load reach into.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "catalog/cache.h"

namespace vesk::catalog::internal {

// LoadTools as of now, which decides whether the file is old enough to
// get an index.
Result<std::optional<CachedTools>> LoadToolsAt(const std::string& cacheDir, std::string_view host,
                                               std::chrono::system_clock::time_point now);

// A document just fetched: decoded as the cache record that holds it (one
// pass for both), which is then saved with its index when the document is
// a valid catalog. Fails as Parse does; a failed save is ignored.
Result<Catalog> SaveFetched(const std::string& cacheDir, std::string_view host,
                            std::chrono::system_clock::time_point fetchedAt, std::string_view tag,
                            std::string_view body);

}  // namespace vesk::catalog::internal

// Where a run's catalog comes from: the cache while it is fresh, else the
// platform, asked with the cached entity tag, else whatever usable copy the
// cache holds. A failure never ends the run; it is handed back to be shown.
#include <cassert>
#include <ostream>

#include "base/format.h"
#include "catalog/cache.h"
#include "catalog/cache_internal.h"

namespace vesk::catalog {
namespace {

std::string ago(std::chrono::system_clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 0) return "in the future";
  if (s < 60) return Format("{}s ago", s);
  if (s < 3600) return Format("{}m{}s ago", s / 60, s % 60);
  return Format("{}h{}m ago", s / 3600, s / 60 % 60);
}

}  // namespace

LoadResult Load(const Context& ctx, const LoadOptions& o) {
  assert(o.fetch);
  auto note = [&](const std::string& line) {
    if (o.trace) *o.trace << "[api] catalog: " << line << "\n";
  };

  // An unreadable cache is no cache.
  std::optional<CachedTools> cached;
  if (auto loaded = LoadTools(o.cacheDir, o.host); loaded.has_value()) cached = std::move(*loaded);
  std::shared_ptr<const Catalog> usable;
  if (cached && cached->catalog && cached->catalog->HasGroups) usable = cached->catalog;

  if (usable && !o.force) {
    auto age = o.now - cached->FetchedAt;
    if (o.completing) {
      note("using the cached copy (fetched " + ago(age) + ") for completion");
      return {usable, std::nullopt, false};
    }
    if (age < -kFetchedAhead) {
      note("the cached copy was fetched ahead of the clock; asking again");
    } else if (age < kFresh) {
      note("the cached copy is fresh (fetched " + ago(age) + "); no request");
      return {usable, std::nullopt, false};
    }
  }

  std::string tag = usable ? cached->ETag : "";
  note(tag.empty() ? Format("asking {}", o.host) : Format("asking {} with If-None-Match {}", o.host, tag));
  Context limited = ctx.WithTimeout(o.fetchLimit);
  auto answer = o.fetch(limited, tag);
  if (answer.has_value() && answer->notModified && !usable) {
    note("304 Not Modified without a usable cached copy; asking again without a tag");
    answer = o.fetch(limited, "");
    if (answer.has_value() && answer->notModified) {
      answer = Error::New(Format("{} answered 304 Not Modified to a request without an entity tag", o.host));
    }
  }

  if (!answer) {
    note(Format("the request failed ({}); {}", answer.error(),
                usable ? "using the cached copy fetched " + ago(o.now - cached->FetchedAt) : "no catalog"));
    return {usable, answer.error(), false};
  }

  if (answer->notModified) {
    note("304 Not Modified; the cached copy is renewed");
    // A failed cache write only costs a request next run.
    (void)SaveTools(o.cacheDir, o.host, o.now, cached->ETag, cached->Body());
    return {usable, std::nullopt, true};
  }

  // An invalid document leaves the cache file as it was.
  auto parsed = internal::SaveFetched(o.cacheDir, o.host, o.now, answer->etag, answer->body);
  if (!parsed) {
    note(Format("200, {} bytes, not a valid catalog; {}", answer->body.size(),
                usable ? "using the cached copy" : "no catalog"));
    return {usable, parsed.error(), false};
  }
  note(Format("200, {} bytes, {} tools", answer->body.size(), parsed->Tools.size()));
  return {std::make_shared<const Catalog>(std::move(*parsed)), std::nullopt, true};
}

}  // namespace vesk::catalog

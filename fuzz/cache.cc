// The cache record with its index. The first two bytes split the input
// into a record and bytes that damage the index made from it (flipped,
// cut short, or a forged index whole). Whatever the index, the decode
// never crashes, never reads past its texts, and never changes anything
// but the tools it describes: every other member comes out as without it.
#include <cstdint>
#include <string>

#include "catalog/decode.h"
#include "fuzz.h"

namespace {

using namespace vesk;
using catalog::internal::CacheFile;

bool sameRecord(const CacheFile& a, const CacheFile& b) {
  if (a.host != b.host || a.fetchedAt != b.fetchedAt || a.etag != b.etag || a.body != b.body) return false;
  if (a.catalog.has_value() != b.catalog.has_value()) return false;
  if (!a.catalog) return true;
  if (a.catalog->has_value() != b.catalog->has_value()) return false;
  if (!a.catalog->has_value()) return true;
  const catalog::Catalog& x = **a.catalog;
  const catalog::Catalog& y = **b.catalog;
  return x.Version == y.Version && x.Groups.size() == y.Groups.size() && x.Resolvers.size() == y.Resolvers.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = std::min(size - 2, size_t(data[0]) << 8 | data[1]);
  const std::string record(fuzz::text(data + 2, split));
  const std::string damage(fuzz::text(data + 2 + split, size - 2 - split));

  auto full = catalog::internal::DecodeCacheFile(catalog::internal::Owned(record));
  std::string index;
  if (full.has_value() && full->catalog && full->catalog->has_value()) {
    index = catalog::internal::Snapshot(*full);
    // The good index gives the same record and the same tools.
    const catalog::internal::Text known = catalog::internal::Owned(index);
    auto indexed = catalog::internal::DecodeCacheFile(catalog::internal::Owned(record), &known);
    FUZZ_CHECK(indexed.has_value());
    FUZZ_CHECK(sameRecord(*full, *indexed));
    FUZZ_CHECK((*indexed->catalog)->Tools.size() == (**full->catalog).Tools.size());
  }
  // The good index of this record over another record that shares its
  // text up to the end of the tools: the index fits, the rest must still
  // be checked (a cut escape there once read past the end).
  if (!index.empty() && damage.size() > 1 && (damage[0] & 3) == 3) {
    const std::string other = record.substr(0, full->toolsEnd) + damage.substr(1);
    const catalog::internal::Text known = catalog::internal::Owned(index);
    auto alone = catalog::internal::DecodeCacheFile(catalog::internal::Owned(other));
    auto indexed = catalog::internal::DecodeCacheFile(catalog::internal::Owned(other), &known);
    if (alone.has_value() && indexed.has_value()) FUZZ_CHECK(sameRecord(*alone, *indexed));
    if (!alone.has_value()) FUZZ_CHECK(!indexed.has_value());
    return 0;
  }
  // A damaged one: bytes flipped where the damage says, then cut short.
  if (!damage.empty()) {
    if (index.empty() || (damage[0] & 3) == 0) {
      index = damage.substr(1);  // forged whole
    } else {
      for (size_t i = 1; i + 1 < damage.size(); i += 2) {
        if (!index.empty()) index[size_t(uint8_t(damage[i])) * 7 % index.size()] ^= damage[i + 1];
      }
      if ((damage[0] & 3) == 2) index.resize(index.size() * uint8_t(damage[0]) / 256);
    }
  }
  const catalog::internal::Text known = catalog::internal::Owned(index);
  auto forged = catalog::internal::DecodeCacheFile(catalog::internal::Owned(record), &known);
  // Where the record decodes in full, a forged index changes at most the
  // tools (which the same write access could change in the record itself).
  if (full.has_value() && forged.has_value()) FUZZ_CHECK(sameRecord(*full, *forged));
  return 0;
}

// The one-pass reader of catalog documents, shared by Parse and the cache
// (whose file embeds the document).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog/catalog.h"

namespace vesk::catalog::internal {

// A document's bytes and what keeps them alive: the schemas of a catalog
// read from it stay views into it.
struct Text {
  std::string_view view;
  std::shared_ptr<const void> owner;
  bool empty() const { return owner == nullptr; }
};

// A copy of text that owns its bytes.
Text Owned(std::string_view text);

// The catalog document in text.
Result<Catalog> ParseOwned(Text text);

// A decoded cache file: the record, and its body read as a catalog.
struct CacheFile {
  std::string host;
  std::string fetchedAt;
  std::string etag;
  std::string_view body;                   // the body's text, inside text
  std::optional<Result<Catalog>> catalog;  // none when there was no body
  Text text;
  // Where the tools array is in text, after a full decode; 0 when it has none.
  uint32_t toolsBegin = 0, toolsEnd = 0;
};
// The file's text; an error when it is not a cache record at all. With
// known (the Snapshot of an earlier full decode of the very same text),
// the tools are read from the snapshot; everything else is checked as
// usual. A snapshot that does not fit fails the decode.
Result<CacheFile> DecodeCacheFile(Text text, const Text* known = nullptr);
// The tools of a file that DecodeCacheFile decoded in full into a valid
// catalog, in a form that DecodeCacheFile reads back without scanning.
std::string Snapshot(const CacheFile& f);
// The tools of known, a Snapshot of text, whose tools array begins at
// offset at: the end of the array in text, or nullptr when the snapshot
// does not fit the text.
const char* ReadSnapshot(std::string_view known, std::string_view text, size_t at, Catalog& c,
                         std::vector<std::string_view>& schemas);
// Whether known describes a tools array that begins at offset at. A record
// may name its tools more than once (the last one counts, as in a full
// decode); only the array the snapshot was made of is read from it.
bool SnapshotBeginsAt(std::string_view known, size_t at);

// "the tool list is not valid: <cause>"
Error Invalid(const Error& cause);

}  // namespace vesk::catalog::internal

// The one-pass reader of catalog documents, shared by Parse and the cache
// (whose file embeds the document).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
};
// The file's text; an error when it is not a cache record at all.
Result<CacheFile> DecodeCacheFile(Text text);

// "the tool list is not valid: <cause>"
Error Invalid(const Error& cause);

}  // namespace vesk::catalog::internal

// The one-pass reader of catalog documents, shared by Parse and the cache
// (whose file embeds the document): simdjson stays inside the .cc files.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "catalog/catalog.h"

namespace vesk::catalog::internal {

// A document's bytes, readable for at least 64 bytes past its end (the
// reader loads whole blocks), and what keeps them alive.
struct Text {
  std::string_view view;
  size_t capacity = 0;  // readable bytes from view.data()
  std::shared_ptr<const void> owner;
  bool empty() const { return owner == nullptr; }
};

Text Padded(std::string_view text);
// A file's bytes (mapped when it can be); empty when there is no file.
Result<Text> ReadPadded(const std::string& path);

// The catalog document in text, which owns the schemas' text.
Result<Catalog> ParseOwned(Text text);

// A decoded cache file: the record, and its body read as a catalog.
struct CacheFile {
  std::string host;
  std::string fetchedAt;
  std::string etag;
  // The text of the body, found in the file when first asked for.
  std::function<std::string_view()> body;
  std::optional<Result<Catalog>> catalog;  // none when there was no body
};
// The file's text; an error when it is not a cache record at all.
Result<CacheFile> DecodeCacheFile(Text text);

// "the tool list is not valid: <cause>"
Error Invalid(const Error& cause);

}  // namespace vesk::catalog::internal

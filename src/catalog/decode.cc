// Catalog documents and cache records read in one pass straight off their
// bytes (catalog/internal/decoder.h).
#include "catalog/decode.h"

#include "catalog/internal/decoder.h"
#include "catalog/internal/storage.h"

namespace vesk::catalog::internal {

bool decoder::body(CacheFile& f, const std::shared_ptr<const void>& owner) {
  if (!next()) return false;
  const char* start = p_;
  // The body's nesting counts from the body, as it does for Parse.
  const int depth = depth_;
  depth_ = 0;
  catalog::Catalog c;
  std::vector<std::string_view> schemas;
  auto st = std::make_shared<storage>();
  st->owner = owner;
  st->known = knownOwner_;
  // A later body replaces an earlier one, and its tools with it.
  ResetTools();
  if (Catalog(c, schemas, *st)) {
    settle(c, schemas, std::move(st));
    f.catalog = Result<catalog::Catalog>(std::move(c));
  } else {
    if (Syntax()) return false;
    f.catalog = Result<catalog::Catalog>(TypeError());
    ResetTools();
    where_.clear();
    p_ = start;
    depth_ = 0;
    if (!Skip()) return false;
  }
  depth_ = depth;
  f.body = std::string_view(start, size_t(p_ - start));
  return true;
}

// Why a document failed to decode. The whole text counts as checked
// before any of it is decoded, so a syntax fault anywhere comes before a
// type fault met on the way.
namespace {
Error failure(const decoder& d, std::string_view text) {
  if (d.Syntax()) return d.SyntaxError();
  decoder check(text);
  if (!check.Skip() || !check.Rest()) return check.SyntaxError();
  return d.TypeError();
}
}  // namespace

Text Owned(std::string_view text) {
  auto s = std::make_shared<const std::string>(text);
  return Text{*s, s};
}

Error Invalid(const Error& cause) { return Error::Wrap("the tool list is not valid: " + cause.Text(), cause); }

Result<Catalog> ParseOwned(Text text) {
  decoder d(text.view);
  Catalog c;
  std::vector<std::string_view> schemas;
  auto st = std::make_shared<storage>();
  st->owner = std::move(text.owner);
  if (!d.Catalog(c, schemas, *st) || !d.Rest()) return Invalid(failure(d, text.view));
  settle(c, schemas, std::move(st));
  return c;
}

Result<CacheFile> DecodeCacheFile(Text text, const Text* known) {
  decoder d(text.view);
  CacheFile f;
  if (known != nullptr) d.Known(*known);
  if (!d.Cache(f, text.owner) || !d.Rest()) return failure(d, text.view);
  f.toolsBegin = d.ToolsBegin();
  f.toolsEnd = d.ToolsEnd();
  f.text = std::move(text);
  return f;
}

}  // namespace vesk::catalog::internal

// The catalog's own decoder: its field tables, read off the text with
// json::RecordReader. Input schemas are checked as a schema record would
// read them, and kept as the place of their text. Included by decode.cc
// alone, inside an unnamed namespace: with internal linkage the compiler
// inlines the decoder's one-use readers, which a start pays for per tool.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/decode.h"
#include "catalog/internal/storage.h"
#include "json/record.h"

namespace vesk::catalog::internal {
namespace {

inline constexpr std::string_view kCacheNames[] = {"host", "fetched_at", "etag", "body"};
inline constexpr std::string_view kCatalogNames[] = {"version", "groups", "resolvers", "tools"};
inline constexpr std::string_view kToolNames[] = {"name",        "title",  "description", "inputSchema",
                                           "annotations", "scopes", "cli",         "path"};
inline constexpr std::string_view kSchemaNames[] = {"type",  "description", "properties", "required",
                                             "items", "enum",        "anyOf",      "default",
                                             "format", "additionalProperties"};
inline constexpr std::string_view kGroupNames[] = {"summary", "aliases"};
inline constexpr std::string_view kResolverNames[] = {"tool", "input", "items"};
inline constexpr std::string_view kHintNames[] = {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"};
inline constexpr std::string_view kCLINames[] = {"group", "verb", "arg", "pairs", "list"};
inline constexpr std::string_view kListNames[] = {"items", "columns"};

class decoder : public json::RecordReader {
 public:
  explicit decoder(std::string_view text) : RecordReader(text) {}

  // The text was decoded in full before and known is what Snapshot made
  // of it then: strings need no second check, and the tools are read from
  // known instead of the text.
  void Known(const Text& known) {
    known_ = known.view;
    knownOwner_ = known.owner;
    setChecked();
  }
  // The offsets of the tools array in the text, after a full decode.
  uint32_t ToolsBegin() const { return toolsBegin_; }
  uint32_t ToolsEnd() const { return toolsEnd_; }
  void ResetTools() { toolsBegin_ = toolsEnd_ = 0; }

  // schemas gets the text of each tool's schema; texts that need decoding
  // go to st.
  bool Catalog(catalog::Catalog& c, std::vector<std::string_view>& schemas, storage& st) {
    store_ = &st;
    return record("catalog.Catalog", kCatalogNames, [&](int i) {
      switch (i) {
        case 0: return string(&c.Version);
        case 1: return groups(c);
        case 2: return resolvers(c);
        default: return tools(c, schemas);
      }
    });
  }

  bool Cache(CacheFile& f, const std::shared_ptr<const void>& owner) {
    return record("cache record", kCacheNames, [&](int i) {
      switch (i) {
        case 0: return string(&f.host);
        case 1: return string(&f.fetchedAt);
        case 2: return string(&f.etag);
        default: return body(f, owner);
      }
    });
  }


 private:
  // A string kept as a view of the text (or of its decoded form).
  bool view(std::string_view& out) {
    if (!next()) return false;
    if (*p_ == '"') {
      bool escaped;
      if (!rawString(out, escaped)) return false;
      if (escaped) {
        std::string& text = store_->unescaped.emplace_back();
        assign(text, out, true);
        out = text;
      }
      return true;
    }
    if (*p_ == 'n') return null();
    return wrong("string");
  }
  // A list of strings kept as views, as view keeps one.
  bool views(std::vector<std::string_view>& out) {
    if (!next()) return false;
    out.clear();
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]string");
    return elements([&](size_t i) {
      if (!next()) return false;
      if (*p_ == '"' || *p_ == 'n') return view(out.emplace_back());
      wrong("string");
      return at(Format("[{}]", i));
    });
  }
  // A schema, checked as the Schema record reads it.
  bool schema() {
    return record("catalog.Schema", kSchemaNames, [&](int i) -> bool {
      switch (i) {
        case 0:  // one type name, or a list of them
          if (!next()) return false;
          return *p_ == '"' ? string(nullptr) : strings(nullptr);
        case 1:
        case 8: return string(nullptr);
        case 2:
          if (!next()) return false;
          if (*p_ == 'n') return null();
          if (*p_ != '{') return wrong("map[string]catalog.Schema");
          return members([&](std::string_view key) { return schema() || at(key); });
        case 3: return strings(nullptr);
        case 4: return schema();
        case 5:
          if (!next()) return false;
          if (*p_ != '[' && *p_ != 'n') return wrong("[]interface {}");
          return Skip();
        case 6:
          if (!next()) return false;
          if (*p_ == 'n') return null();
          if (*p_ != '[') return wrong("[]catalog.Schema");
          return elements([&](size_t k) { return schema() || at(Format("[{}]", k)); });
        default: return Skip();  // default, additionalProperties: any JSON
      }
    });
  }

  bool groups(catalog::Catalog& c) {
    if (!next()) return false;
    if (*p_ == 'n') {
      c.Groups.clear();
      c.HasGroups = false;
      return null();
    }
    if (*p_ != '{') return wrong("map[string]catalog.GroupInfo");
    c.HasGroups = true;
    return members([&](std::string_view key) {
      GroupInfo& g = c.Groups[std::string(key)];
      g = GroupInfo{};
      return record("catalog.GroupInfo", kGroupNames,
                    [&](int i) { return i == 0 ? string(&g.Summary) : strings(&g.Aliases); }) ||
             at(key);
    });
  }

  bool resolvers(catalog::Catalog& c) {
    if (!next()) return false;
    if (*p_ == 'n') {
      c.Resolvers.clear();
      return null();
    }
    if (*p_ != '{') return wrong("map[string]catalog.Resolver");
    return members([&](std::string_view key) {
      catalog::Resolver& r = c.Resolvers[std::string(key)];
      r = catalog::Resolver{};
      return record("catalog.Resolver", kResolverNames,
                    [&](int i) {
                      if (i == 0) return string(&r.Tool);
                      if (i == 2) return string(&r.Items);
                      return stringMap(r.Input);
                    }) ||
             at(key);
    });
  }

  bool tools(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
    c.Tools.clear();
    schemas.clear();
    // Only the list that counts is described (none when it is null), so
    // that an index is never made of a list a later one replaced.
    ResetTools();
    if (!next()) return false;
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]catalog.Tool");
    toolsBegin_ = uint32_t(p_ - base_);
    bool done = true;
    if (checked() && SnapshotBeginsAt(known_, toolsBegin_)) {
      // A damaged snapshot fails the decode as a syntax fault would; the
      // caller then decodes the text in full.
      const char* after = knownTools(c, schemas);
      if (after == nullptr) return atEnd();
      p_ = after;
    } else {
      done = toolsArray(c, schemas);
    }
    toolsEnd_ = uint32_t(p_ - base_);
    return done;
  }

  // The tools as the snapshot has them; the position after the array, or
  // nullptr when the snapshot does not fit the text.
  const char* knownTools(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
    return ReadSnapshot(known_, std::string_view(base_, size_t(end_ - base_)), size_t(p_ - base_), c, schemas);
  }

  bool toolsArray(catalog::Catalog& c, std::vector<std::string_view>& schemas) {
    // Room for the tools the rest of the text could hold at a guess of their
    // size, so that the list is not copied as it grows: room past the last
    // tool is never written, so it costs no memory.
    const size_t guess = std::min(size_t(end_ - p_) / 1024 + 16, size_t(1) << 20);
    c.Tools.reserve(guess);
    schemas.reserve(guess);
    return elements([&](size_t i) {
      catalog::Tool& t = c.Tools.emplace_back();
      std::string_view& text = schemas.emplace_back();
      return tool(t, text) || at(Format("[{}]", i));
    });
  }

  bool tool(catalog::Tool& t, std::string_view& schemaText) {
    return record("catalog.Tool", kToolNames, [&](int i) -> bool {
      switch (i) {
        case 0: return view(t.Name);
        case 1: return view(t.Title);
        case 2: return view(t.Description);
        case 3: {
          if (!next()) return false;
          const char* start = p_;
          if (!schema()) return false;
          schemaText = std::string_view(start, size_t(p_ - start));
          return true;
        }
        case 4:
          return record("catalog.Annotations", kHintNames, [&](int h) {
            bool* fields[] = {&t.Annotations.ReadOnlyHint, &t.Annotations.DestructiveHint,
                              &t.Annotations.IdempotentHint, &t.Annotations.OpenWorldHint};
            return boolean(*fields[h]);
          });
        case 5: return views(t.Scopes);
        case 6: return cli(t.CLI);
        default: {
          // "path" is checked as the text it is, but not kept: nothing uses it.
          std::string_view path;
          return view(path);
        }
      }
    });
  }

  bool cli(ToolCLI& cli) {
    return record("catalog.ToolCLI", kCLINames, [&](int k) -> bool {
      std::string* fields[] = {&cli.Group, &cli.Verb, &cli.Arg, &cli.Pairs};
      if (k < 4) return string(fields[k]);
      if (!next()) return false;
      if (*p_ == 'n') {
        cli.List.reset();
        return null();
      }
      if (!cli.List) cli.List.emplace();
      ListSpec& list = *cli.List;
      return record("catalog.ListSpec", kListNames,
                    [&](int l) { return l == 0 ? string(&list.Items) : strings(&list.Columns); });
    });
  }

  // The body of a cache record: a catalog that does not decode leaves the
  // record usable (its tag still names the document), so a type fault
  // there is kept and the body read on as plain JSON.
  bool body(CacheFile& f, const std::shared_ptr<const void>& owner);

  std::string_view known_;
  std::shared_ptr<const void> knownOwner_;
  uint32_t toolsBegin_ = 0, toolsEnd_ = 0;
  storage* store_ = nullptr;
};

}  // namespace
}  // namespace vesk::catalog::internal

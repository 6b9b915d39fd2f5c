// The tool catalog: the platform's description of every tool it offers
// (name, input schema, hints, scopes, how it shows on the command line),
// its cache file per platform address, and the rule that picks between the
// cache and the network at start.
//
// Parse is on the path of nearly every run, so it reads the document in
// one pass that checks every input schema but builds none: it keeps where
// each schema's text stands, and InputSchema() builds the value from that
// text on first use, for the one command that runs or shows its help.
#pragma once
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace vesk::sdk {
class Client;
}

namespace vesk::catalog {

// The JSON types a schema allows: "type" as one string or a list of them.
using TypeList = std::vector<std::string>;

// The subset of JSON Schema the client understands.
struct Schema {
  TypeList Type;
  std::string Description;
  std::map<std::string, Schema> Properties;
  std::vector<std::string> Required;
  std::shared_ptr<const Schema> Items;  // null when absent
  std::vector<json::Value> Enum;
  std::vector<Schema> AnyOf;
  std::string Default;               // the JSON text; empty when absent
  std::string Format;
  std::string AdditionalProperties;  // the JSON text; empty when absent
};

// Reads a schema from its JSON value, with the type rules Parse checks.
Result<Schema> DecodeSchema(const json::Value& v);

struct Annotations {
  bool ReadOnlyHint = false;     // no side effects
  bool DestructiveHint = false;  // changes that cannot be undone
  bool IdempotentHint = false;   // repeating has no further effect
  bool OpenWorldHint = false;    // reaches outside the platform
};

struct ListSpec {
  std::string Items;                 // dotted path of the rows in the result
  std::vector<std::string> Columns;  // dotted paths inside a row
};

struct ToolCLI {
  std::string Group;  // empty: no group command
  std::string Verb;   // empty: no command at all
  std::string Arg;    // the property given as the positional argument
  std::string Pairs;  // the mapping property filled from KEY=value arguments
  std::optional<ListSpec> List;
};

// The longer texts of a tool read from a catalog are views into the
// catalog's own storage rather than copies: a start reads every tool of
// the catalog and uses a handful. Every copy of the tool keeps that storage
// alive; a tool made by hand points where its maker says.
struct Tool {
  std::string_view Name;
  std::string_view Title;
  std::string_view Description;
  catalog::Annotations Annotations;
  std::vector<std::string_view> Scopes;
  ToolCLI CLI;
  std::string_view Path;  // carried, not used

  // The input schema; an empty object when the tool has none.
  const json::Value& InputSchema() const;
  // Its JSON text as the catalog has it; empty when absent.
  std::string_view InputSchemaJSON() const;
  // For tools made by hand (tests, stand-ins).
  void SetInputSchema(json::Value schema);

  // The text, the storage behind it and the value once built; shared by
  // copies.
  struct lazySchema;
  std::shared_ptr<lazySchema> schema_;
};

struct GroupInfo {
  std::string Summary;
  std::vector<std::string> Aliases;
};

struct Resolver {
  std::string Tool;                          // the list tool to call
  std::map<std::string, std::string> Input;  // "$org" and "$app_id" are placeholders
  std::string Items;                         // dotted path of the list in its result
};

struct Catalog {
  std::string Version;
  std::map<std::string, GroupInfo> Groups;
  std::map<std::string, catalog::Resolver> Resolvers;
  std::vector<catalog::Tool> Tools;
  // Whether "groups" was present and not null; a cached catalog without
  // it is not used.
  bool HasGroups = false;

  // The first tool of that exact name, or nullptr.
  const catalog::Tool* Tool(std::string_view name) const;
};

// Decodes a catalog document; any failure reads "the tool list is not
// valid: <cause>".
Result<Catalog> Parse(std::string_view body);

// --- the cache ---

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

// "tools-" and the first 8 bytes of SHA-256 of the address in hex, ".json".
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

struct LoadOptions {
  std::string host;      // the normalised address
  std::string cacheDir;
  // Fetches the catalog without a token.
  const sdk::Client* client = nullptr;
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

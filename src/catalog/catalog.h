// The tool catalog: the platform's description of every tool it offers
// (name, input schema, hints, scopes, how it shows on the command line).
// Its cache file and the rule that picks between the cache and the network
// at start are in catalog/cache.h.
//
// Parse is on the path of nearly every run, so it reads the document in
// one pass that checks every input schema but builds none: it keeps where
// each schema's text stands, and InputSchema() builds the value from that
// text on first use, for the one command that runs or shows its help.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace vesk::catalog {

// The JSON types a schema allows: "type" as one string or a list of them.
using TypeList = std::vector<std::string>;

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

}  // namespace vesk::catalog

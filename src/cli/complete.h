// Completion of what people type as values: the forms of -o, the names of
// organizations, apps, tracks and services (from the list tools that the
// catalog's resolvers name), the choices of a schema, and "no file names"
// wherever a file cannot go. Names are asked of the platform within a hard
// bound and kept in the cache directory per host and organization for a
// minute, so a second Tab is answered without the network.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cmdline/flags.h"

namespace vesk::catalog {
struct Tool;
}
namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;
struct field;

// The longest a completion waits for the platform; past it, nothing is offered.
inline constexpr auto kCompletionBound = std::chrono::milliseconds(500);
// How long fetched names are offered again without asking.
inline constexpr auto kCompletionFresh = std::chrono::seconds(60);

class nameCompletion {
 public:
  explicit nameCompletion(App& app) : app_(app) {}

  // Candidates ("name\tdescription") for an input property that names a
  // thing: "org", "app_id", or one with a resolver in the catalog. Empty
  // when nothing is known in time or the property names nothing.
  std::vector<std::string> Names(const Context& ctx, std::string_view property, std::string_view typed);
  // Whether Names can offer anything for the property.
  bool Names(std::string_view property) const;

 private:
  struct listCall {
    std::string tool;
    std::string input;  // JSON, as sent
    std::string items;  // dotted path of the rows
    std::string key;    // what decides the answer, for the cache
  };
  Result<listCall> callFor(const Context& ctx, std::string_view property, bool resolveApp);
  std::string cachePath(const std::string& key) const;
  std::optional<std::vector<std::string>> cached(const std::string& key) const;
  void keep(const std::string& key, const std::vector<std::string>& names) const;

  App& app_;
};

// The root's own options: -o's forms, names for --org and --app, and no
// file names for --host.
void completeRootOptions(App& app, cmdline::Command& root);
// A tool command's flags and positional argument.
void completeToolCommand(App& app, cmdline::Command& cmd, const catalog::Tool& tool, std::vector<field>& fields);

}  // namespace vesk::cli

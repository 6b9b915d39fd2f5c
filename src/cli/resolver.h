// Names where ids are expected, and the current organization and app: fills
// the context properties of a tool's input (options, environment, the Git
// clone, the stored context), turns names into ids through the list tools
// that the catalog's resolvers name, supplies default track and service
// ids, and checks the required properties.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace vesk::catalog {
struct Tool;
}
namespace vesk::sdk {
class Client;
}

namespace vesk::cli {

class App;

class resolver {
 public:
  explicit resolver(App& app) : app_(app) {}

  // The input as the tool gets it: context filled, names turned into ids,
  // defaults supplied; a missing required property is a usage error.
  Status prepare(const Context& ctx, const catalog::Tool& tool, json::Value& input);

  // --org, else VESK_ORG, else the stored context; empty when none.
  std::string currentOrg();
  // --app, else VESK_APP; empty when none.
  std::string explicitApp();
  // The app's id: the input's app_id, --app or VESK_APP, the app whose
  // repository is the Git clone's remote, else the stored context.
  Result<std::string> appID(const Context& ctx, const json::Value& input);

  // The property's value turned into an id through the catalog's resolver
  // for it (app_id through appID); an id, or no value, stays as it is.
  Status resolve(const Context& ctx, const std::string& property, json::Value& input);

 private:
  // A context property's value from the options, then the environment.
  std::string given(std::string_view property);
  std::string gitRemote(const Context& ctx);
  Result<std::vector<json::Value>> listItems(const Context& ctx, std::string_view tool, const json::Value& input,
                                             std::string_view items);
  std::string defaultFor(const Context& ctx, const std::string& property, const json::Value& input);
  Result<sdk::Client*> api();

  App& app_;
};

}  // namespace vesk::cli

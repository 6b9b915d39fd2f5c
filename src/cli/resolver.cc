/*
 * Completes a tool's input in a fixed order. prepare first fills org and app_id from the context,
 * then has resolve turn names into ids, and last asks defaultFor for required properties still
 * absent. The order matters because later lookups pass the org and the app's id to list tools.
 * appID and resolve share listItems for those calls and resolveReference for the matching. Lists
 * are not kept between lookups, so two properties that need the same list call its tool twice.
 */
#include "cli/resolver.h"

#include <algorithm>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "cli/names.h"
#include "cli/options.h"
#include "sdk/sdk.h"
#include "setup/git.h"
#include "store/context.h"

namespace vesk::cli {

namespace {
json::Value orgInput(const std::string& org) {
  json::Value in = json::Value::Object();
  in.Append("org", json::Value::String(org));
  return in;
}
std::string stringMember(const json::Value& input, std::string_view name) {
  const json::Value* v = input.Field(name);
  return v != nullptr && v->IsString() ? v->text.str() : "";
}
// "service_id" becomes "service", the word that messages use for the kind of thing; a property
// without the suffix stays whole.
std::string withoutID(std::string_view property) {
  std::string kindWord(property);
  if (HasSuffix(kindWord, "_id")) kindWord.resize(kindWord.size() - 3);
  return kindWord;
}
}  // namespace

Result<sdk::Client*> resolver::api() { return app_.client(); }

std::string resolver::given(std::string_view property) {
  const contextProperty* p = contextPropertyOf(property);
  if (p == nullptr) return "";
  // An empty option counts as not given and falls through to the variable. The table's member
  // pointer picks the field: for app_id this reads options().app.
  if (const std::string& option = app_.options().*p->option; !option.empty()) return option;
  return app_.Getenv(p->env);
}

std::string resolver::currentOrg() {
  if (std::string org = given("org"); !org.empty()) return org;
  return store::LoadContext(app_.dirs().Config, app_.host()).Org;
}

std::string resolver::explicitApp() { return given("app_id"); }

std::string resolver::gitRemote(const Context& ctx) {
  if (app_.gitRemoteURL) return app_.gitRemoteURL();
  // A failing git, as outside a clone or without an origin, means no remote rather than an error,
  // so appID can go on to the stored context.
  auto url = setup::RunGit(ctx, app_.dir, {"remote", "get-url", "origin"});
  if (!url) return "";
  return std::string(TrimSpace(*url));
}

Result<std::vector<json::Value>> resolver::listItems(const Context& ctx, std::string_view tool,
                                                     const json::Value& input, std::string_view items) {
  VESK_ASSIGN_OR_RETURN(sdk::Client * client, api());
  VESK_ASSIGN_OR_RETURN(std::string body, client->Call(ctx, tool, json::EncodeSorted(input)));
  VESK_ASSIGN_OR_RETURN(json::Value result, json::Parse(body));
  std::vector<json::Value> out;
  // An answer of another shape gives an empty list, not an error; only a failed client, call or
  // parse is reported.
  if (!result.IsObject()) return out;
  const json::Value* list = result.Path(items);
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& item : list->items) {
    if (item.IsObject()) out.push_back(item);
  }
  return out;
}

// Sources are tried from the most to the least explicit, and a UUID from any of them is returned
// without asking the platform. A name is looked up in the current organization's apps.
Result<std::string> resolver::appID(const Context& ctx, const json::Value& input) {
  std::string givenID = stringMember(input, "app_id");
  if (isUUID(givenID)) return givenID;
  std::string reference = !givenID.empty() ? givenID : explicitApp();
  if (isUUID(reference)) return reference;
  std::string org = currentOrg();
  // The clone is consulted only when nothing named an app, and only with an organization, which
  // list_apps is asked for.
  if (reference.empty() && !org.empty()) {
    std::string remote = normalizeRepo(gitRemote(ctx));
    if (!remote.empty()) {
      auto apps = listItems(ctx, "list_apps", orgInput(org), "items");
      // A failed listing is dropped here: the clone is only a hint, and the stored context may
      // still name the app. If several apps share the repository, the first listed wins.
      if (apps.has_value()) {
        for (const auto& a : *apps) {
          if (normalizeRepo(itemText(a, "repoUrl")) == remote) return itemText(a, "id");
        }
      }
    }
  }
  if (reference.empty()) reference = store::LoadContext(app_.dirs().Config, app_.host()).App;
  if (!reference.empty()) {
    // Only a stored value can be a UUID here, since the explicit ones were checked above.
    if (isUUID(reference)) return reference;
    if (org.empty()) {
      return usageErrorf(Format("no organization to look up the app {} in: pass --org or run vesk orgs use <slug>",
                                Quote(reference)));
    }
    VESK_ASSIGN_OR_RETURN(auto apps, listItems(ctx, "list_apps", orgInput(org), "items"));
    return resolveReference("app", reference, "in " + org, apps);
  }
  return usageErrorf("no app: pass --app, run vesk apps use <app>, or run the command in a clone of the app's repository");
}

Status resolver::resolve(const Context& ctx, const std::string& property, json::Value& input) {
  const json::Value* member = input.Field(property);
  // Values that are not strings are left as they are.
  if (member == nullptr || !member->IsString() || isUUID(member->text)) return Ok();
  std::string value = member->text.str();
  if (property == "app_id") {
    VESK_ASSIGN_OR_RETURN(std::string id, appID(ctx, input));
    input.Set(property, json::Value::String(id));
    return Ok();
  }
  const catalog::Resolver* r = app_.resolverOf(property);
  // prepare passes only app_id and properties that have a resolver, so this error is for direct
  // callers of resolve.
  if (r == nullptr) {
    return usageErrorf(Format("{} must be an id, not {}", withoutID(property), Quote(value)));
  }
  json::Value toolInput = json::Value::Object();
  std::string where = "here";
  // The catalog's input is a template: "$org" and "$app_id" stand for current values, and any
  // other text is sent literally. `where` only words the error for an unknown name.
  for (const auto& [key, raw] : r->Input) {
    if (raw == "$org") {
      std::string org = currentOrg();
      if (org.empty()) return usageErrorf("no organization: pass --org or run vesk orgs use <slug>");
      toolInput.Set(key, json::Value::String(org));
    } else if (raw == "$app_id") {
      VESK_ASSIGN_OR_RETURN(std::string id, appID(ctx, input));
      toolInput.Set(key, json::Value::String(id));
      where = "in the app";
    } else {
      toolInput.Set(key, json::Value::String(raw));
    }
  }
  VESK_ASSIGN_OR_RETURN(auto items, listItems(ctx, r->Tool, toolInput, r->Items));
  VESK_ASSIGN_OR_RETURN(std::string id, resolveReference(withoutID(property), value, where, items));
  input.Set(property, json::Value::String(id));
  return Ok();
}

// Every failure gives an empty string, so prepare reports the property as a missing flag instead
// of showing the lookup's error.
std::string resolver::defaultFor(const Context& ctx, const std::string& property, const json::Value& input) {
  const defaultedProperty* d = defaultedPropertyOf(property);
  const catalog::Resolver* r = app_.resolverOf(property);
  if (d == nullptr || r == nullptr) return "";
  auto app = appID(ctx, input);
  if (!app) return "";
  json::Value toolInput = json::Value::Object();
  for (const auto& [key, raw] : r->Input) {
    if (raw == "$app_id") toolInput.Set(key, json::Value::String(*app));
  }
  auto items = listItems(ctx, r->Tool, toolInput, r->Items);
  if (!items) return "";
  // A single item is taken whatever its name. With tracks "dev" and "main", track_id becomes the
  // id of "main"; with two services, service_id stays empty, as it has no preferred name.
  if (items->size() == 1) return itemText((*items)[0], "id");
  if (!d->preferred.empty()) {
    for (const auto& item : *items) {
      if (const json::Value* name = item.Field("name");
          name != nullptr && name->IsString() && name->text == d->preferred) {
        return itemText(item, "id");
      }
    }
  }
  return "";
}

Status resolver::prepare(const Context& ctx, const catalog::Tool& tool, json::Value& input) {
  // The client is built (and the credentials read) before anything else,
  // as a failure to build it must come before any lookup.
  VESK_RETURN_IF_ERROR(api());
  const json::Value& schema = tool.InputSchema();
  if (schemaHas(schema, "org") && input.Field("org") == nullptr) {
    if (std::string org = currentOrg(); !org.empty()) input.Set("org", json::Value::String(org));
  }
  std::vector<std::string> required = requiredOf(schema);
  auto isRequired = [&](std::string_view p) { return std::find(required.begin(), required.end(), p) != required.end(); };
  if (schemaHas(schema, "app_id") && input.Field("app_id") == nullptr) {
    auto id = appID(ctx, input);
    if (id.has_value()) {
      // When app_id is optional, a failed lookup is ignored and the tool is called without it.
      input.Set("app_id", json::Value::String(*id));
    } else if (isRequired("app_id")) {
      return id.error();
    }
  }
  // The names are collected first because resolve changes input, which must not happen while its
  // members are being walked. A repeated key is taken once.
  std::vector<std::string> names;
  for (const auto& m : input.members) {
    if (!schemaHas(schema, m.key)) continue;
    // app_id needs no resolver in the catalog, as resolve hands it to appID.
    if (m.key != "app_id" && app_.resolverOf(m.key) == nullptr) continue;
    if (std::find(names.begin(), names.end(), m.key) == names.end()) names.push_back(m.key.str());
  }
  // Sorting makes the order of lookups, and so the first error, independent of the order of the
  // input. It also puts app_id before service_id and track_id, whose lookups then find an id
  // already in place.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) VESK_RETURN_IF_ERROR(resolve(ctx, name, input));
  // Missing properties are gathered so that one error names them all; a context property also
  // tells how to store a value for later runs.
  std::vector<std::string> missing;
  for (const auto& property : required) {
    if (input.Field(property) != nullptr) continue;
    if (defaultedPropertyOf(property) != nullptr) {
      if (std::string id = defaultFor(ctx, property, input); !id.empty()) {
        input.Set(property, json::Value::String(id));
        continue;
      }
    }
    if (const contextProperty* p = contextPropertyOf(property)) {
      missing.emplace_back(p->missing);
    } else {
      missing.push_back("--" + flagName(property));
    }
  }
  if (!missing.empty()) return usageErrorf("missing required flags: " + Join(missing, ", "));
  return Ok();
}

}  // namespace vesk::cli

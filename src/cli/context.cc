// Names where ids are expected, and the current organisation and app.
#include <algorithm>
#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/schema.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "setup/git.h"
#include "sdk/sdk.h"
#include "store/context.h"

namespace vesk::cli {

std::string App::currentOrg() {
  if (!orgFlag.empty()) return orgFlag;
  if (std::string env = Getenv("VESK_ORG"); !env.empty()) return env;
  return store::LoadContext(dirs.Config, host).Org;
}

std::string App::explicitApp() {
  if (!appFlag.empty()) return appFlag;
  return Getenv("VESK_APP");
}

std::string App::gitRemote(const Context& ctx) {
  if (gitRemoteURL) return gitRemoteURL();
  auto url = setup::RunGit(ctx, dir, {"remote", "get-url", "origin"});
  if (!url) return "";
  return std::string(TrimSpace(*url));
}

Result<std::vector<json::Value>> App::listItems(const Context& ctx, sdk::Client& api, std::string_view tool,
                                                const json::Value& input, std::string_view items) {
  VESK_ASSIGN_OR_RETURN(std::string body, api.Call(ctx, tool, json::EncodeSorted(input)));
  VESK_ASSIGN_OR_RETURN(json::Value result, json::Parse(body));
  std::vector<json::Value> out;
  if (!result.IsObject()) return out;
  const json::Value* list = result.Path(items);
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& item : list->items) {
    if (item.IsObject()) out.push_back(item);
  }
  return out;
}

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
std::string withoutID(std::string_view property) {
  std::string kindWord(property);
  if (HasSuffix(kindWord, "_id")) kindWord.resize(kindWord.size() - 3);
  return kindWord;
}
}  // namespace

Result<std::string> App::appID(const Context& ctx, sdk::Client& api, const json::Value& input) {
  std::string given = stringMember(input, "app_id");
  if (isUUID(given)) return given;
  std::string reference = !given.empty() ? given : explicitApp();
  if (isUUID(reference)) return reference;
  std::string org = currentOrg();
  if (reference.empty() && !org.empty()) {
    std::string remote = normalizeRepo(gitRemote(ctx));
    if (!remote.empty()) {
      auto apps = listItems(ctx, api, "list_apps", orgInput(org), "items");
      if (apps.has_value()) {
        for (const auto& a : *apps) {
          if (normalizeRepo(itemText(a, "repoUrl")) == remote) return itemText(a, "id");
        }
      }
    }
  }
  if (reference.empty()) reference = store::LoadContext(dirs.Config, host).App;
  if (!reference.empty()) {
    if (isUUID(reference)) return reference;
    if (org.empty()) {
      return usageErrorf(Format("no organization to look up the app {}: pass --org or run vesk orgs use <slug>",
                                Quote(reference)));
    }
    VESK_ASSIGN_OR_RETURN(auto apps, listItems(ctx, api, "list_apps", orgInput(org), "items"));
    return resolveReference("app", reference, "in " + org, apps);
  }
  return usageErrorf("no app: pass --app, run vesk apps use <app>, or run the command in a clone of the app's repository");
}

Status App::resolve(const Context& ctx, sdk::Client& api, const std::string& property, json::Value& input) {
  const json::Value* member = input.Field(property);
  if (member == nullptr || !member->IsString() || isUUID(member->text)) return Ok();
  std::string value = member->text.str();
  if (property == "app_id") {
    VESK_ASSIGN_OR_RETURN(std::string id, appID(ctx, api, input));
    input.Set(property, json::Value::String(id));
    return Ok();
  }
  const catalog::Resolver* resolver = resolverOf(property);
  if (resolver == nullptr) {
    return usageErrorf(Format("{} must be an id, not {}", withoutID(property), Quote(value)));
  }
  json::Value toolInput = json::Value::Object();
  std::string where = "here";
  for (const auto& [key, raw] : resolver->Input) {
    if (raw == "$org") {
      std::string org = currentOrg();
      if (org.empty()) return usageErrorf("no organization: pass --org or run vesk orgs use <slug>");
      toolInput.Set(key, json::Value::String(org));
    } else if (raw == "$app_id") {
      VESK_ASSIGN_OR_RETURN(std::string id, appID(ctx, api, input));
      toolInput.Set(key, json::Value::String(id));
      where = "in the app";
    } else {
      toolInput.Set(key, json::Value::String(raw));
    }
  }
  VESK_ASSIGN_OR_RETURN(auto items, listItems(ctx, api, resolver->Tool, toolInput, resolver->Items));
  VESK_ASSIGN_OR_RETURN(std::string id, resolveReference(withoutID(property), value, where, items));
  input.Set(property, json::Value::String(id));
  return Ok();
}

std::string App::defaultFor(const Context& ctx, sdk::Client& api, const std::string& property,
                            const json::Value& input) {
  const catalog::Resolver* resolver = resolverOf(property);
  if (resolver == nullptr) return "";
  auto app = appID(ctx, api, input);
  if (!app) return "";
  json::Value toolInput = json::Value::Object();
  for (const auto& [key, raw] : resolver->Input) {
    if (raw == "$app_id") toolInput.Set(key, json::Value::String(*app));
  }
  auto items = listItems(ctx, api, resolver->Tool, toolInput, resolver->Items);
  if (!items) return "";
  if (items->size() == 1) return itemText((*items)[0], "id");
  if (property == "track_id") {
    for (const auto& item : *items) {
      if (const json::Value* name = item.Field("name"); name != nullptr && name->IsString() && name->text == "main") {
        return itemText(item, "id");
      }
    }
  }
  return "";
}

Status App::prepare(const Context& ctx, const catalog::Tool& tool, json::Value& input) {
  VESK_ASSIGN_OR_RETURN(auto api, client());
  const json::Value& schema = tool.InputSchema();
  if (schemaHas(schema, "org") && input.Field("org") == nullptr) {
    if (std::string org = currentOrg(); !org.empty()) input.Set("org", json::Value::String(org));
  }
  std::vector<std::string> required = requiredOf(schema);
  auto isRequired = [&](std::string_view p) { return std::find(required.begin(), required.end(), p) != required.end(); };
  if (schemaHas(schema, "app_id") && input.Field("app_id") == nullptr) {
    auto id = appID(ctx, *api, input);
    if (id.has_value()) {
      input.Set("app_id", json::Value::String(*id));
    } else if (isRequired("app_id")) {
      return id.error();
    }
  }
  std::vector<std::string> names;
  for (const auto& m : input.members) {
    if (!schemaHas(schema, m.key)) continue;
    if (m.key != "app_id" && resolverOf(m.key) == nullptr) continue;
    if (std::find(names.begin(), names.end(), m.key) == names.end()) names.push_back(m.key.str());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) VESK_RETURN_IF_ERROR(resolve(ctx, *api, name, input));
  std::vector<std::string> missing;
  for (const auto& property : required) {
    if (input.Field(property) != nullptr) continue;
    if (property == "track_id" || property == "service_id") {
      if (std::string id = defaultFor(ctx, *api, property, input); !id.empty()) {
        input.Set(property, json::Value::String(id));
        continue;
      }
    }
    if (property == "org") {
      missing.emplace_back("--org (or vesk orgs use <slug>)");
    } else if (property == "app_id") {
      missing.emplace_back("--app (or vesk apps use <app>)");
    } else {
      missing.push_back("--" + flagName(property));
    }
  }
  if (!missing.empty()) return usageErrorf("missing required flags: " + Join(missing, ", "));
  return Ok();
}

std::unique_ptr<cmdline::Command> App::useCommand(std::string noun, std::string flag, bool setsApp) {
  auto cmd = std::make_unique<cmdline::Command>("use <" + flag + ">", "Make it the current " + noun + " for later commands");
  cmd->longHelp = "Remember the " + noun + " so commands do not need --" + flag +
                  ". A flag still overrides it, and so does VESK_" + ToUpperASCII(flag) + ".";
  cmd->example = Format("  vesk {}s use my-{}", flag, flag);
  cmd->args = cmdline::ExactArgs(1);
  cmd->action = [this, noun, setsApp](cmdline::Command&, const std::vector<std::string>& args) -> Status {
    const std::string& value = args[0];
    VESK_RETURN_IF_ERROR(store::SaveContext(dirs.Config, host, [&](store::Context& c) {
      (setsApp ? c.App : c.Org) = value;
    }));
    *Stdout << Format("Using {} {} on {}.\n", noun, value, host);
    Stdout->flush();
    return Ok();
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> App::contextCommand() {
  auto cmd = std::make_unique<cmdline::Command>("context", "Show or clear the current organization and app");
  cmd->example = "  vesk context\n  vesk context --clear";
  cmd->args = cmdline::NoArgs();
  auto clear = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(clear.get(), "clear", 0, false, "forget the current organization and app");
  cmd->action = [this, clear](cmdline::Command& c, const std::vector<std::string>&) {
    return runContext(c.Ctx(), *clear);
  };
  return cmd;
}

Status App::runContext(const Context&, bool clear) {
  if (clear) {
    VESK_RETURN_IF_ERROR(store::SaveContext(dirs.Config, host, [](store::Context& c) { c = store::Context{}; }));
  }
  store::Context saved = store::LoadContext(dirs.Config, host);
  json::Value out = json::Value::Object();
  out.Append("app", saved.App.empty() ? json::Value::Null() : json::Value::String(saved.App));
  out.Append("host", json::Value::String(host));
  out.Append("org", saved.Org.empty() ? json::Value::Null() : json::Value::String(saved.Org));
  return print(json::Encode(out));
}

}  // namespace vesk::cli

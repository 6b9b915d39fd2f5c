#include "cli/complete.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/resolver.h"
#include "cmdline/command.h"
#include "json/decode.h"
#include "json/value.h"
#include "render/render.h"
#include "sdk/sdk.h"
#include "store/context.h"
#include "store/store.h"

namespace vesk::cli {

namespace {

// FNV-1a: a stable file name for a key; collisions only cost a fetch, as the
// file repeats its key.
std::string keyHash(std::string_view key) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Padding to 16 hex digits keeps every file name the same length.
  return Format("{:016x}", h);
}

// The platform's text is shown with its controls in caret notation, as in
// tables: the shell prints candidates and descriptions to the terminal.
std::string candidateOf(const json::Value& item) {
  std::string slug = ShowControls(itemText(item, "slug"));
  std::string name = ShowControls(itemText(item, "name"));
  if (slug.empty()) return name.empty() ? ShowControls(itemText(item, "id")) : name;
  if (name.empty() || name == slug) return slug;
  return slug + "\t" + name;
}

cmdline::Completion offer(std::vector<std::string> names) {
  return cmdline::Completion{std::move(names), cmdline::kCompNoFileComp};
}

}  // namespace

bool nameCompletion::Names(std::string_view property) const {
  return property == "org" || property == "app_id" || app_.resolverOf(property) != nullptr;
}

Result<nameCompletion::listCall> nameCompletion::callFor(const Context& ctx, std::string_view property,
                                                           bool resolveApp) {
  resolver names(app_);
  const std::string org = names.currentOrg();
  listCall call;
  json::Value input = json::Value::Object();
  std::string appKey;
  if (property == "app_id") {
    if (org.empty()) return Error::New("no organization");
    call.tool = "list_apps";
    call.items = "items";
    input.Set("org", json::Value::String(org));
  } else {
    const catalog::Resolver* r = app_.resolverOf(property);
    if (r == nullptr) return Error::New("no list names it");
    call.tool = r->Tool;
    call.items = r->Items;
    for (const auto& [key, raw] : r->Input) {
      if (raw == "$org") {
        if (org.empty()) return Error::New("no organization");
        input.Set(key, json::Value::String(org));
      } else if (raw == "$app_id") {
        // The app as given decides the answer; its id is looked up only
        // when the names are not kept.
        std::string app = names.explicitApp();
        if (app.empty()) {
          // Without one, the Git clone the command runs in decides first,
          // then the remembered app: the directory stands for the clone.
          std::error_code ec;
          std::string dir = !app_.dir.empty() ? app_.dir : std::filesystem::current_path(ec).string();
          app = "dir=" + dir + "\ncontext=" + store::LoadContext(app_.dirs().Config, app_.host()).App;
        }
        appKey = app;
        if (resolveApp) {
          VESK_ASSIGN_OR_RETURN(std::string id, names.appID(ctx, json::Value::Object()));
          input.Set(key, json::Value::String(id));
        }
      } else {
        input.Set(key, json::Value::String(raw));
      }
    }
  }
  call.input = json::EncodeSorted(input);
  call.key = app_.host() + "\n" + org + "\n" + call.tool + "\n" + call.items + "\n" + appKey + "\n" +
             (appKey.empty() ? call.input : std::string());
  return call;
}

std::string nameCompletion::cachePath(const std::string& key) const {
  return app_.dirs().Cache + "/complete-" + keyHash(key) + ".json";
}

std::optional<std::vector<std::string>> nameCompletion::cached(const std::string& key) const {
  // Read as every state file of ours is: a FIFO in its place would hang
  // Tab, a link to a device fill the memory. Any fault costs one request.
  auto text = store::ReadStateFile(cachePath(key), store::kStateFileLimit);
  if (!text || !*text) return std::nullopt;
  std::string k, at;
  std::vector<std::string> names;
  const json::Field fields[] = {{"key", &k, true}, {"fetched_at", &at, true}, {"names", &names, true}};
  // An entry that does not decode is a miss, as is one of another key.
  if (!json::Decode(**text, "completion cache", fields, /*nullRecord=*/false) || k != key) return std::nullopt;
  auto when = store::ParseRFC3339(at);
  const auto now = app_.Now();
  // A time ahead of the clock is a clock that moved back: not fresh.
  if (!when || *when > now || now - *when >= kCompletionFresh) return std::nullopt;
  return names;
}

void nameCompletion::keep(const std::string& key, const std::vector<std::string>& names) const {
  json::ObjectBuilder b;
  b.Add("key", key).Add("fetched_at", store::FormatRFC3339(app_.Now()));
  json::Value list = json::Value::Array();
  for (const auto& n : names) list.items.push_back(json::Value::String(n));
  json::Value doc = std::move(b).Build();
  doc.Set("names", std::move(list));
  // A lost cache only costs the next Tab a request.
  if (!store::MakeDirs(app_.dirs().Cache)) return;
  (void)store::WriteFile(cachePath(key), json::Encode(doc));
}

// Each early return gives an empty list and skips keep, so a failed request is tried again at the
// next Tab. An answer with no usable rows is kept, and spares further requests while it is fresh.
std::vector<std::string> nameCompletion::Names(const Context& parent, std::string_view property,
                                               std::string_view typed) {
  auto filter = [&](std::vector<std::string> names) {
    // Candidates begin with the word to insert, so the prefix test works with the description
    // still attached.
    std::erase_if(names, [&](const std::string& n) { return !HasPrefix(n, typed); });
    return names;
  };
  auto plan = callFor(parent, property, false);
  if (!plan) return {};
  // A hit needs neither a client nor the app's id, so it makes no request.
  if (auto kept = cached(plan->key)) return filter(std::move(*kept));
  // Everything the platform is asked, the app's id included, shares the bound.
  Context ctx = parent.WithTimeout(kCompletionBound);
  auto call = callFor(ctx, property, true);
  if (!call) return {};
  auto api = app_.client();
  if (!api) return {};
  auto body = (*api)->Call(ctx, call->tool, call->input);
  if (!body) return {};
  auto result = json::Parse(*body);
  if (!result || !result->IsObject()) return {};
  // The catalog says where in the answer the rows are; a path that leads to no array gives no
  // names.
  const json::Value* rows = result->Path(call->items);
  if (rows == nullptr || !rows->IsArray()) return {};
  std::vector<std::string> names;
  for (const auto& item : rows->items) {
    if (!item.IsObject()) continue;
    if (std::string c = candidateOf(item); !c.empty()) names.push_back(std::move(c));
  }
  // Kept before filtering: a fetch after typing "sh" also serves a later Tab after "ap".
  keep(plan->key, names);
  return filter(std::move(names));
}

void completeRootOptions(App& app, cmdline::Command& root) {
  cmdline::FlagSet& flags = root.PersistentFlags();
  std::vector<std::string> forms;
  for (const render::FormRow& row : render::Forms()) forms.emplace_back(row.name);
  if (cmdline::Flag* o = flags.Lookup("output")) o->complete = cmdline::CompleteChoices(std::move(forms));
  if (cmdline::Flag* h = flags.Lookup("host")) h->noFileNames = true;
  for (const contextProperty& p : kContextProperties) {
    cmdline::Flag* f = flags.Lookup(p.property == "org" ? "org" : "app");
    if (f == nullptr) continue;
    std::string property(p.property);
    f->complete = [&app, property](cmdline::Command& cmd, const std::vector<std::string>&, std::string_view typed) {
      return offer(nameCompletion(app).Names(cmd.Ctx(), property, typed));
    };
  }
}

void completeToolCommand(App& app, cmdline::Command& cmd, const catalog::Tool& tool, std::vector<field>& fields) {
  for (const field& f : fields) {
    cmdline::Flag* flag = cmd.Flags().Lookup(f.flag);
    if (flag == nullptr) continue;
    // A property's value is never a local file.
    flag->noFileNames = true;
    // Fixed choices come first, so such a field needs no request even when a list could name its
    // property.
    if (!f.enumChoices.empty()) {
      flag->complete = cmdline::CompleteChoices(f.enumChoices);
      // Only a list of strings takes several choices in one value, separated by commas.
      flag->commaList = f.kind == kind::kindStrings;
    } else if (f.kind == kind::kindString && nameCompletion(app).Names(f.property)) {
      std::string property = f.property;
      flag->complete = [&app, property](cmdline::Command& c, const std::vector<std::string>&, std::string_view typed) {
        return offer(nameCompletion(app).Names(c.Ctx(), property, typed));
      };
    }
  }
  // A tool with pairs gets no name completion for its arguments.
  std::string arg = tool.CLI.Pairs.empty() ? tool.CLI.Arg : std::string();
  const bool named = !arg.empty() && nameCompletion(app).Names(arg);
  // Copies arg and named, so the completer does not depend on the tool or the fields after this
  // function returns.
  cmd.completeArgs = [&app, arg, named](cmdline::Command& c, const std::vector<std::string>& args,
                                        std::string_view typed) {
    // Only the first argument is completed; later ones get an empty offer, which also keeps the
    // shell from suggesting files.
    if (!named || !args.empty()) return offer({});
    return offer(nameCompletion(app).Names(c.Ctx(), arg, typed));
  };
}

}  // namespace vesk::cli

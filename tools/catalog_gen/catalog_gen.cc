/*
 * Builds a tool catalog as one compact JSON string by appending to a single Writer from front to
 * back; no tree is held. Catalog() fixes the list of resources first, then writes groups,
 * resolvers and tools, and writeTool() turns each pairing of a Resource with a ToolSpec into one
 * tool. The Prop tables hold the schema pieces, which writeProp() completes with generated text.
 * One Rand is passed through all of it and decides how long descriptions get and which optional
 * properties appear, so adding, dropping or moving a single draw changes the text generated after
 * it.
 */
#include "catalog_gen.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vesk::bench {
namespace {

// A compact JSON writer for texts we control (no characters to escape).
class Writer {
 public:
  std::string out;

  // first_ is true while no comma is due before the next write. One flag does for all depths:
  // opening sets it, and closing clears it, because the container just closed is itself an element
  // of its parent.
  void Open(char c) { Comma(); out += c; first_ = true; }
  void Close(char c) { out += c; first_ = false; }
  void Key(std::string_view k) {
    Comma();
    Str(k);
    out += ':';
    first_ = true;  // the value follows without a comma
  }
  void String(std::string_view v) { Comma(); Str(v); }
  // Takes finished JSON and counts it as one element for the comma logic, even when it holds
  // several members such as "minimum":0,"maximum":20.
  void Raw(std::string_view v) { Comma(); out += v; }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Int(long v) { Raw(std::to_string(v)); }

  void Member(std::string_view k, std::string_view v) { Key(k); String(v); }
  void Strings(std::string_view k, std::initializer_list<std::string_view> vs) {
    Key(k);
    Open('[');
    for (auto v : vs) String(v);
    Close(']');
  }
  void Strings(std::string_view k, const std::vector<std::string>& vs) {
    Key(k);
    Open('[');
    for (const auto& v : vs) String(v);
    Close(']');
  }

 private:
  void Comma() {
    if (!first_) out += ',';
    first_ = false;
  }
  void Str(std::string_view v) {
    out += '"';
    out += v;
    out += '"';
  }
  bool first_ = true;
};

// Deterministic pseudo-random choices, so every run measures the same text.
class Rand {
 public:
  explicit Rand(uint64_t seed) : s_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  uint32_t Next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits of the state, because the low bits of a generator that wraps at a
    // power of two repeat in short cycles.
    return uint32_t(s_ >> 33);
  }
  // n must be above zero, since it is the divisor. The result lies in 0 to n - 1, so Chance(85)
  // holds for the draws 0 to 84.
  int Below(int n) { return int(Next() % uint32_t(n)); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t s_;
};

const char* const kSentences[] = {
    "The change takes effect with the next deployment of the affected services.",
    "Values are validated by the platform before anything is changed.",
    "Only members with the matching scope may use it; others get a permission error.",
    "The result lists the items in the order the platform keeps them, newest first.",
    "Names are unique within the organization and are used in addresses.",
    "Use the id or the name; names are resolved within the current organization.",
    "Audit events record who made the change and when.",
    "Limits of the organization's plan apply and are reported in the problem document.",
};

std::string Sentences(Rand& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kSentences[r.Below(std::size(kSentences))];
  }
  return s;
}

void Described(Writer& w, Rand& r, std::string_view lead, int sentences) {
  std::string d(lead);
  // Real catalogs explain most properties at length.
  sentences += 1 + r.Below(2);
  d += ' ';
  d += Sentences(r, sentences);
  w.Member("description", d);
}

struct Resource {
  std::string group;     // "apps"
  std::string singular;  // "app"
  std::string plural;    // "apps", the tool-name suffix
  std::string summary;
  std::vector<std::string> aliases;
  std::string parent;    // the property naming the parent: "org", "app_id"
};

// One property's schema: its "type" as JSON (none when empty), a
// description that starts with `lead` ("{}" names the resource) and goes
// on for a few sentences, and further members as JSON.
struct Prop {
  std::string_view name;
  // Raw JSON rather than a plain name, so that it can be a list such as ["string","null"]; a
  // single type therefore carries its own quotes.
  std::string_view type;
  std::string_view lead;
  int sentences;
  std::string_view extra;
};

void writeProp(Writer& w, Rand& r, const Prop& p, std::string_view resource = "") {
  w.Key(p.name);
  w.Open('{');
  if (!p.type.empty()) {
    w.Key("type");
    w.Raw(p.type);
  }
  std::string lead(p.lead);
  if (auto at = lead.find("{}"); at != std::string::npos) lead.replace(at, 2, resource);
  Described(w, r, lead, p.sentences);
  // Skipped when empty because Raw() would leave a comma with nothing after it.
  if (!p.extra.empty()) w.Raw(p.extra);
  w.Close('}');
}

const Prop kOrg{"org", R"("string")", "The organization's slug or id.", 0, ""};
const Prop kApp{"app_id", R"("string")", "The app's id; a name is resolved within the organization.", 0,
                R"("format":"uuid")"};
const Prop kTrack{"track_id", R"("string")",
                  "The track, such as production or staging; the app's default track when left out.", 1,
                  R"("format":"uuid")"};
const Prop kService{"service_id", R"("string")", "The service within the app; the only service when the app has one.",
                    0, R"("format":"uuid")"};
const Prop kName{"name", R"("string")", "Name of the {}: lower-case letters, digits and dashes.", 1,
                 R"("minLength":2,"maxLength":63,"pattern":"^[a-z][a-z0-9-]*$")"};
const Prop kForce{"force", R"("boolean")", "Delete even when other resources still refer to it.", 0, ""};
const Prop kWait[] = {
    {"wait", R"("boolean")", "Wait until the platform reports the outcome.", 0, ""},
    {"timeout_seconds", R"("integer")", "How long to wait at most.", 0, R"("default":300)"},
};

// The entries cover several schema shapes: single types, type lists, enums, nested objects,
// arrays, and entries without a type (notes uses anyOf, config states none at all). Each entry is
// drawn on its own, so none can rely on another being present in the same tool.
const Prop kCreateProps[] = {
    {"region", R"("string")", "Where it runs.", 1,
     R"("enum":["eu-central-1","eu-west-1","eu-north-1","eu-south-1"],"default":"eu-central-1")"},
    {"size", R"("string")", "The instance size; larger sizes cost more per hour.", 1,
     R"("enum":["nano","micro","small","medium","large","xlarge","2xlarge"])"},
    {"replicas", R"("integer")", "How many instances run at once.", 1, R"("minimum":0,"maximum":20,"default":1)"},
    {"memory_mb", R"(["integer","string"])", "Memory in MiB, or auto to let the platform choose.", 0,
     R"("enum":["auto"])"},
    {"cpu", R"("number")", "CPU share in cores, such as 0.25.", 0, R"("minimum":0.05)"},
    {"public", R"("boolean")", "Whether it is reachable from the internet.", 1, R"("default":false)"},
    {"labels", R"("object")", "Labels as KEY=VALUE pairs.", 1, R"("additionalProperties":{"type":"string"})"},
    {"tags", R"("array")", "Free-form tags.", 0, R"("items":{"type":"string"})"},
    {"ports", R"("array")", "Container ports to expose.", 1,
     R"("items":{"type":"integer","minimum":1,"maximum":65535})"},
    {"notes", "", "Notes for the team; null removes them.", 0,
     R"("anyOf":[{"type":"string","maxLength":2000},{"type":"null"}])"},
    {"schedule", R"(["string","null"])", "A cron schedule such as 0 3 * * *; null turns the schedule off.", 0, ""},
    {"strategy", R"("string")", "How new instances replace old ones.", 1,
     R"("enum":["rolling","recreate","blue-green"],"default":"rolling")"},
    {"health_check", R"("object")", "The health check.", 0,
     R"("properties":{"path":{"type":"string","description":"HTTP path that answers 200 when healthy."},)"
     R"("interval_seconds":{"type":"integer","description":"Seconds between checks.","default":10},)"
     R"("timeout_seconds":{"type":"integer","description":"Seconds before a check counts as failed."}},)"
     R"("required":["path"],"additionalProperties":false)"},
    {"env", R"("object")", "Environment variables as KEY=VALUE pairs; secrets are stored encrypted.", 1,
     R"("additionalProperties":{"type":["string","null"]})"},
    {"command", R"(["array","null"])", "The command and its arguments; the image's own when left out.", 0,
     R"("items":{"type":"string"})"},
    {"image", R"("string")", "A container image reference such as registry.example.eu/team/api:1.4.2.", 1, ""},
    {"config", "", "Settings as a JSON object; see the documentation of the resource.", 0, ""},
};
const Prop kListProps[] = {
    {"limit", R"("integer")", "At most this many items.", 0, R"("default":50,"maximum":500)"},
    {"cursor", R"("string")", "The cursor of the next page, from the previous result.", 0, ""},
    {"since", R"("string")", "Only items from this time on, in RFC 3339.", 0, R"("format":"date-time")"},
    {"sort", R"("string")", "Sort order.", 0,
     R"("enum":["name","-name","created_at","-created_at","updated_at","-updated_at"])"},
    {"labels", R"("object")", "Only items with these labels, as KEY=VALUE pairs.", 1,
     R"("additionalProperties":{"type":"string"})"},
};

// Walks down the chain org, app, track, service and stops at the resource's parent, so the levels
// above it are written too. Only org and app_id are added to required; track and service stay
// optional. A volume, with parent service_id, gets all four properties but requires two of them. A
// parent that matches none of the names is treated like service_id.
void writeParent(Writer& w, Rand& r, const Resource& res, std::vector<std::string>& required) {
  if (res.parent.empty()) return;
  writeProp(w, r, kOrg);
  required.push_back("org");
  if (res.parent == "org") return;
  writeProp(w, r, kApp);
  required.push_back("app_id");
  if (res.parent == "app_id") return;
  writeProp(w, r, kTrack);
  if (res.parent == "track_id") return;
  writeProp(w, r, kService);
}

struct ToolSpec {
  std::string verb;
  bool readOnly = false, destructive = false, idempotent = false;
};

// Writes one complete tool object. The verb decides the name, the properties, the cli hints and
// the path: for the group apps, list gives list_apps at /api/v1/apps and update gives update_app
// at /api/v1/apps/{app_id}.
void writeTool(Writer& w, Rand& r, const Resource& res, const ToolSpec& spec, int serial) {
  std::string name = spec.verb + "_" + (spec.verb == "list" ? res.plural : res.singular);
  if (serial > 0) name += "_" + std::to_string(serial);
  const std::string idName = res.singular + "_id";
  // True for the verbs that act on one existing resource: get, update, delete and restart. It adds
  // the required id property, the cli argument and the id in the path, and all three must use the
  // same idName.
  const bool onOne = spec.verb != "list" && spec.verb != "create";

  w.Open('{');
  w.Member("name", name);
  std::string title = spec.verb + " " + (spec.verb == "list" ? res.plural : res.singular);
  title[0] = char(title[0] - 'a' + 'A');
  w.Member("title", title);
  std::string desc = title + (spec.verb == "list" ? " in the current scope. " : ". ") + Sentences(r, 4 + r.Below(4));
  w.Member("description", desc);

  w.Key("inputSchema");
  w.Open('{');
  w.Member("type", "object");
  w.Key("properties");
  w.Open('{');
  // Collected while the properties are written, because the writer only appends and the required
  // list comes after the whole properties object.
  std::vector<std::string> required;
  writeParent(w, r, res, required);
  if (onOne) {
    writeProp(w, r, Prop{idName, R"("string")", "The id or name of the {}.", 1, R"("format":"uuid")"}, res.singular);
    required.push_back(idName);
  }
  if (spec.verb == "list") {
    for (const Prop& p : kListProps) {
      if (r.Chance(90)) writeProp(w, r, p);
    }
  } else if (spec.verb == "create" || spec.verb == "update") {
    if (spec.verb == "create") required.push_back("name");
    writeProp(w, r, kName, res.singular);
    for (const Prop& p : kCreateProps) {
      if (r.Chance(spec.verb == "create" ? 85 : 75)) writeProp(w, r, p);
    }
  } else if (spec.verb == "restart" || spec.verb == "get") {
    for (const Prop& p : kWait) writeProp(w, r, p);
  } else if (spec.verb == "delete") {
    writeProp(w, r, kForce);
  }
  w.Close('}');
  w.Strings("required", required);
  w.Key("additionalProperties");
  w.Bool(false);
  w.Close('}');

  w.Key("annotations");
  w.Open('{');
  w.Key("readOnlyHint");
  w.Bool(spec.readOnly);
  w.Key("destructiveHint");
  w.Bool(spec.destructive);
  w.Key("idempotentHint");
  w.Bool(spec.idempotent);
  w.Key("openWorldHint");
  w.Bool(false);
  w.Close('}');

  // Strings() receives a view of the joined temporary, which lives until the end of this statement
  // and so outlasts the call.
  w.Strings("scopes", {std::string(res.group) + (spec.readOnly ? ":read" : ":write")});

  w.Key("cli");
  w.Open('{');
  w.Member("group", res.group);
  w.Member("verb", spec.verb);
  if (onOne) w.Member("arg", idName);
  if (spec.verb == "list") {
    w.Key("list");
    w.Open('{');
    w.Member("items", "items");
    w.Strings("columns", {"id", "name", "status", "region", "created_at"});
    w.Close('}');
  }
  w.Close('}');
  w.Member("path", "/api/v1/" + res.group + (onOne ? "/{" + idName + "}" : ""));
  w.Close('}');
}

// The resources of a real platform first; generated ones make up the rest.
std::vector<Resource> coreResources() {
  // The order matters: Catalog() hands out the list verb in this order, and its resolvers name the
  // list tools of orgs, apps, tracks and services. Being first, these four are present from six
  // tools on, after whoami and get_version.
  return {
      {"orgs", "org", "orgs", "Organizations you belong to", {"org", "organizations"}, ""},
      {"apps", "app", "apps", "Apps of the organization", {"app"}, "org"},
      {"tracks", "track", "tracks", "Tracks of an app, such as production and staging", {"track"}, "app_id"},
      {"services", "service", "services", "Services of an app", {"service", "svc"}, "track_id"},
      {"deploys", "deployment", "deployments", "Deployments of a track", {"deploy", "deployments"}, "track_id"},
      {"builds", "build", "builds", "Builds of an app's services", {"build"}, "app_id"},
      {"static", "static_file", "static_files", "Static website files of an app", {}, "app_id"},
      {"domains", "custom_domain", "custom_domains", "Custom domains of an app", {"domain"}, "app_id"},
      {"variables", "variable", "variables", "Environment variables of a track", {"vars", "env"}, "track_id"},
      {"volumes", "volume", "volumes", "Persistent volumes of a service", {"volume"}, "service_id"},
      {"members", "member", "members", "Members of the organization", {"member"}, "org"},
      {"tokens", "api_token", "api_tokens", "API tokens of the organization", {"token"}, "org"},
      {"alerts", "alert_rule", "alert_rules", "Alert rules of an app", {"alert"}, "app_id"},
  };
}

const char* const kExtraWords[] = {"queue", "cache", "bucket", "topic", "schedule", "webhook", "secret",
                                   "certificate", "route", "gateway", "database", "backup", "snapshot",
                                   "pipeline", "runner", "cluster", "node", "job", "worker", "registry"};

Resource extraResource(int k) {
  const int n = int(std::size(kExtraWords));
  std::string word = kExtraWords[k % n];
  // The round number keeps names apart once the 20 words are used up: k = 0 gives queue in group
  // queues, k = 20 gives queue2, queues2 and group queues-2.
  std::string suffix = k >= n ? std::to_string(k / n + 1) : "";
  const char* const parents[] = {"org", "app_id", "track_id"};
  Resource res;
  res.singular = word + suffix;
  res.plural = word + "s" + suffix;
  res.group = word + "s" + (suffix.empty() ? "" : "-" + suffix);
  // Every third resource has no summary, and as parents also go by k % 3, these are the ones under
  // a track. Since 20 is no multiple of 3, a word changes parent in the next round: queue belongs
  // to org, queue2 to track_id.
  res.summary = k % 3 == 2 ? "" : "The " + word + "s of the current scope";
  res.aliases = {res.singular};
  res.parent = parents[k % 3];
  return res;
}

// The flags are readOnly, destructive and idempotent, in that order; readOnly also picks the read
// or write scope. The order of the rows is the order in which Catalog() spreads the verbs over the
// resources.
const ToolSpec kVerbs[] = {
    {"list", true, false, true},    {"get", true, false, true},     {"create", false, false, false},
    {"update", false, false, true}, {"delete", false, true, true},  {"restart", false, false, false},
};

}  // namespace

std::string Catalog(int tools) {
  // The count is part of the seed, so the same tool can have different text in catalogs of
  // different sizes.
  Rand r(uint64_t(tools) + 17);
  std::vector<Resource> resources = coreResources();
  // Rounds up, so that resources times the six verbs cover the count and tool names need no serial
  // number: 300 tools need 305 / 6 = 50 resources, 13 core and 37 extra. Small counts keep all 13
  // core ones, since the loop only adds.
  int needed = (tools + int(std::size(kVerbs)) - 1) / int(std::size(kVerbs));
  for (int k = 0; int(resources.size()) < needed; ++k) resources.push_back(extraResource(k));

  Writer w;
  w.out.reserve(size_t(tools) * 3600 + 4096);
  w.Open('{');
  w.Member("version", "2026-11-03");

  w.Key("groups");
  w.Open('{');
  for (const Resource& res : resources) {
    w.Key(res.group);
    w.Open('{');
    if (!res.summary.empty()) w.Member("summary", res.summary);
    w.Strings("aliases", res.aliases);
    w.Close('}');
  }
  w.Close('}');

  w.Key("resolvers");
  w.Open('{');
  auto resolver = [&](std::string_view prop, std::string_view tool,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> input) {
    w.Key(prop);
    w.Open('{');
    w.Member("tool", tool);
    w.Key("input");
    w.Open('{');
    for (auto [k, v] : input) w.Member(k, v);
    w.Close('}');
    w.Member("items", "items");
    w.Close('}');
  };
  resolver("org", "list_orgs", {});
  resolver("app_id", "list_apps", {{"org", "$org"}});
  resolver("track_id", "list_tracks", {{"org", "$org"}, {"app_id", "$app_id"}});
  resolver("service_id", "list_services", {{"org", "$org"}, {"app_id", "$app_id"}});
  w.Close('}');

  w.Key("tools");
  w.Open('[');
  int written = 0;
  // Tools outside every group: reachable through `vesk call` only.
  for (std::string_view name : {"whoami", "get_version"}) {
    if (written == tools) break;
    w.Open('{');
    w.Member("name", name);
    w.Member("title", name == "whoami" ? "Who am I" : "Platform version");
    w.Member("description", name == "whoami"
                                ? "Show the signed-in user, the organizations and the scopes of the token."
                                : "Show the platform's version and build.");
    w.Key("inputSchema");
    w.Raw(R"({"type":"object","properties":{}})");
    w.Key("annotations");
    w.Raw(R"({"readOnlyHint":true,"idempotentHint":true})");
    w.Key("cli");
    w.Raw("{}");
    w.Close('}');
    ++written;
  }
  for (size_t i = 0; written < tools; ++i) {
    // Goes through all resources with one verb before taking the next. With 13 resources, i from 0
    // to 12 gives the list tools, 13 gives get_org and 14 get_app. A count that ends early thus
    // leaves out the later verbs first, not whole resources.
    const Resource& res = resources[i % resources.size()];
    const ToolSpec& spec = kVerbs[(i / resources.size()) % std::size(kVerbs)];
    writeTool(w, r, res, spec, int(i / (resources.size() * std::size(kVerbs))));
    ++written;
  }
  w.Close(']');
  w.Close('}');
  // out is a member, so a plain return would copy the whole document; the move hands over its
  // buffer.
  return std::move(w.out);
}

}  // namespace vesk::bench

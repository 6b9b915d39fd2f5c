/*
 * Builds the JSON text of a tool catalog with a requested number of tools, out of fixed word
 * tables and seeded pseudo-random choices. Catalog gathers the resources, writes the groups and
 * resolvers, then pairs resources with verbs and hands each pair to writeTool, which picks the
 * property writers that suit the verb. One Writer collects the whole document and one Rand is
 * passed by reference through the helpers. The text therefore depends on the order of the draws:
 * adding, dropping or moving one changes the choices after it, and with them the document that is
 * measured.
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
  // Public because Catalog reserves its space up front and moves the finished text out.
  std::string out;

  // Nesting is not tracked, so callers must pair Open and Close themselves, with the matching
  // bracket.
  void Open(char c) { Comma(); out += c; first_ = true; }
  // Leaves first_ false even for an empty container: the container is now an entry of its parent,
  // and the next sibling needs a comma.
  void Close(char c) { out += c; first_ = false; }
  void Key(std::string_view k) {
    Comma();
    Str(k);
    out += ':';
    first_ = true;  // the value follows without a comma
  }
  void String(std::string_view v) { Comma(); Str(v); }
  // Takes ready-made JSON as one value, which may be a whole object. It must be complete, as
  // nothing here looks inside it.
  void Raw(std::string_view v) { Comma(); out += v; }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Int(long v) { Raw(std::to_string(v)); }

  // Two calls in an open object give {"a":"b","c":"d"}: the comma before "c" comes from Key, and
  // none lands before "b" because Key has just set first_.
  void Member(std::string_view k, std::string_view v) { Key(k); String(v); }
  // A braced list at the call picks this overload, since C++ prefers an initializer_list parameter
  // to one that needs a vector built.
  void Strings(std::string_view k, std::initializer_list<std::string_view> vs) {
    Key(k);
    Open('[');
    for (auto v : vs) String(v);
    Close(']');
  }
  // For lists put together at run time, such as the required names; an empty vector gives [].
  void Strings(std::string_view k, const std::vector<std::string>& vs) {
    Key(k);
    Open('[');
    for (const auto& v : vs) String(v);
    Close(']');
  }

 private:
  // Runs before a key or value is written and clears first_, so that whatever comes after this
  // entry is separated from it.
  void Comma() {
    if (!first_) out += ',';
    first_ = false;
  }
  void Str(std::string_view v) {
    out += '"';
    out += v;
    out += '"';
  }
  // True at the start, so the root of the document gets no comma in front.
  bool first_ = true;
};

// Deterministic pseudo-random choices, so every run measures the same text.
class Rand {
 public:
  // Applies one step of the recurrence in Next to the seed, so that small seeds lying close
  // together do not start as small states.
  explicit Rand(uint64_t seed) : s_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  uint32_t Next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits: in a generator that wraps at 2^64 the low bits repeat in short
    // cycles, and Below takes a remainder, which would expose them.
    return uint32_t(s_ >> 33);
  }
  // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
  int Below(int n) { return int(Next() % uint32_t(n)); }
  // Takes one draw whatever the outcome. Chance(90) holds for 0 to 89 out of 0 to 99.
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t s_;
};

// The writer emits the value only, so the caller must write the name with Key first; that lets it
// decide beforehand whether the property appears.
struct Prop {
  std::string name;
  // Writes the property's schema (the value after the name).
  void (*write)(Writer&, Rand&, std::string_view resource);
};

// These go into the document unescaped, so a sentence with a double quote or a backslash would
// break the JSON.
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

// Draws each sentence on its own, so one may occur twice in the same text.
std::string Sentences(Rand& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kSentences[r.Below(std::size(kSentences))];
  }
  return s;
}

// Call it inside an open schema object. The count is a minimum that grows by one or two: 0 gives
// one or two sentences after the lead, 1 gives two or three.
void Described(Writer& w, Rand& r, std::string_view lead, int sentences) {
  std::string d(lead);
  // Real catalogs explain most properties at length.
  sentences += 1 + r.Below(2);
  d += ' ';
  d += Sentences(r, sentences);
  w.Member("description", d);
}

void orgProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "The organization's slug or id.", 0);
  w.Close('}');
}
void appProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  w.Member("format", "uuid");
  Described(w, r, "The app's id; a name is resolved within the organization.", 0);
  w.Close('}');
}
void trackProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  w.Member("format", "uuid");
  Described(w, r, "The track, such as production or staging; the app's default track when left out.", 1);
  w.Close('}');
}
void serviceProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  w.Member("format", "uuid");
  Described(w, r, "The service within the app; the only service when the app has one.", 0);
  w.Close('}');
}
void idProp(Writer& w, Rand& r, std::string_view res) {
  w.Open('{');
  w.Member("type", "string");
  w.Member("format", "uuid");
  Described(w, r, std::string("The id or name of the ") + std::string(res) + ".", 1);
  w.Close('}');
}
// The pattern alone would accept a single letter; minLength is what rules it out.
void nameProp(Writer& w, Rand& r, std::string_view res) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, std::string("Name of the ") + std::string(res) + ": lower-case letters, digits and dashes.", 1);
  w.Key("minLength");
  w.Int(2);
  w.Key("maxLength");
  w.Int(63);
  w.Member("pattern", "^[a-z][a-z0-9-]*$");
  w.Close('}');
}
void regionProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "Where it runs.", 1);
  w.Strings("enum", {"eu-central-1", "eu-west-1", "eu-north-1", "eu-south-1"});
  w.Key("default");
  w.String("eu-central-1");
  w.Close('}');
}
void sizeProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "The instance size; larger sizes cost more per hour.", 1);
  w.Strings("enum", {"nano", "micro", "small", "medium", "large", "xlarge", "2xlarge"});
  w.Close('}');
}
void replicasProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "integer");
  Described(w, r, "How many instances run at once.", 1);
  w.Key("minimum");
  w.Int(0);
  w.Key("maximum");
  w.Int(20);
  w.Key("default");
  w.Int(1);
  w.Close('}');
}
void memoryProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Strings("type", {"integer", "string"});
  Described(w, r, "Memory in MiB, or auto to let the platform choose.", 0);
  w.Strings("enum", {"auto"});
  w.Close('}');
}
void cpuProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "number");
  Described(w, r, "CPU share in cores, such as 0.25.", 0);
  w.Key("minimum");
  // Int takes a long, so a fraction has to go in as raw text.
  w.Raw("0.05");
  w.Close('}');
}
void publicProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "boolean");
  Described(w, r, "Whether it is reachable from the internet.", 1);
  w.Key("default");
  w.Bool(false);
  w.Close('}');
}
// Here additionalProperties is a schema that types the values of free keys; in healthProp it is
// false and closes the object to unknown keys.
void labelsProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "object");
  Described(w, r, "Labels as KEY=VALUE pairs.", 1);
  w.Key("additionalProperties");
  w.Open('{');
  w.Member("type", "string");
  w.Close('}');
  w.Close('}');
}
void tagsProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "array");
  Described(w, r, "Free-form tags.", 0);
  w.Key("items");
  w.Open('{');
  w.Member("type", "string");
  w.Close('}');
  w.Close('}');
}
void portsProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "array");
  Described(w, r, "Container ports to expose.", 1);
  w.Key("items");
  w.Open('{');
  w.Member("type", "integer");
  w.Key("minimum");
  w.Int(1);
  w.Key("maximum");
  w.Int(65535);
  w.Close('}');
  w.Close('}');
}
// Expresses "string or null" with anyOf, while scheduleProp uses a list of types, so a reader of
// the catalog meets both spellings.
void notesProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Key("anyOf");
  w.Open('[');
  w.Open('{');
  w.Member("type", "string");
  w.Key("maxLength");
  w.Int(2000);
  w.Close('}');
  w.Open('{');
  w.Member("type", "null");
  w.Close('}');
  w.Close(']');
  Described(w, r, "Notes for the team; null removes them.", 0);
  w.Close('}');
}
void scheduleProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Strings("type", {"string", "null"});
  Described(w, r, "A cron schedule such as 0 3 * * *; null turns the schedule off.", 0);
  w.Close('}');
}
void strategyProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "How new instances replace old ones.", 1);
  w.Strings("enum", {"rolling", "recreate", "blue-green"});
  w.Key("default");
  w.String("rolling");
  w.Close('}');
}
// The nested properties have fixed descriptions, so only the outer Described call draws from r.
void healthProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "object");
  Described(w, r, "The health check.", 0);
  w.Key("properties");
  w.Open('{');
  w.Key("path");
  w.Open('{');
  w.Member("type", "string");
  w.Member("description", "HTTP path that answers 200 when healthy.");
  w.Close('}');
  w.Key("interval_seconds");
  w.Open('{');
  w.Member("type", "integer");
  w.Member("description", "Seconds between checks.");
  w.Key("default");
  w.Int(10);
  w.Close('}');
  w.Key("timeout_seconds");
  w.Open('{');
  w.Member("type", "integer");
  w.Member("description", "Seconds before a check counts as failed.");
  w.Close('}');
  w.Close('}');
  w.Strings("required", {"path"});
  w.Key("additionalProperties");
  w.Bool(false);
  w.Close('}');
}
void envProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "object");
  Described(w, r, "Environment variables as KEY=VALUE pairs; secrets are stored encrypted.", 1);
  w.Key("additionalProperties");
  w.Open('{');
  w.Strings("type", {"string", "null"});
  w.Close('}');
  w.Close('}');
}
void commandProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Strings("type", {"array", "null"});
  Described(w, r, "The command and its arguments; the image's own when left out.", 0);
  w.Key("items");
  w.Open('{');
  w.Member("type", "string");
  w.Close('}');
  w.Close('}');
}
void limitProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "integer");
  Described(w, r, "At most this many items.", 0);
  w.Key("default");
  w.Int(50);
  w.Key("maximum");
  w.Int(500);
  w.Close('}');
}
void cursorProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "The cursor of the next page, from the previous result.", 0);
  w.Close('}');
}
void sinceProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  w.Member("format", "date-time");
  Described(w, r, "Only items from this time on, in RFC 3339.", 0);
  w.Close('}');
}
void sortProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "Sort order.", 0);
  w.Strings("enum", {"name", "-name", "created_at", "-created_at", "updated_at", "-updated_at"});
  w.Close('}');
}
void imageProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  w.Member("type", "string");
  Described(w, r, "A container image reference such as registry.example.eu/team/api:1.4.2.", 1);
  w.Close('}');
}
// Writes no type at all, the one property writer here to do so; a reader has to cope with a schema
// that has just a description.
void configProp(Writer& w, Rand& r, std::string_view) {
  w.Open('{');
  Described(w, r, "Settings as a JSON object; see the documentation of the resource.", 0);
  w.Close('}');
}

// The group may differ from the tool names: "deploys" holds get_deployment, whose scope is
// deploys:read and whose path starts with /api/v1/deploys.
struct Resource {
  std::string group;     // "apps"
  std::string singular;  // "app"
  std::string plural;    // "apps", the tool-name suffix
  // When empty, Catalog leaves the summary member out of the group.
  std::string summary;
  std::vector<std::string> aliases;
  std::string parent;    // the property naming the parent: "org", "app_id"
};

// Order matters here and in kListProps: writeTool makes one Chance draw per entry, going down the
// table. The writers in both tables ignore the resource argument.
const Prop kCreateProps[] = {
    {"region", regionProp},   {"size", sizeProp},         {"replicas", replicasProp},
    {"memory_mb", memoryProp}, {"cpu", cpuProp},           {"public", publicProp},
    {"labels", labelsProp},   {"tags", tagsProp},         {"ports", portsProp},
    {"notes", notesProp},     {"schedule", scheduleProp}, {"strategy", strategyProp},
    {"health_check", healthProp}, {"env", envProp},       {"command", commandProp},
    {"image", imageProp},     {"config", configProp},
};
const Prop kListProps[] = {
    {"limit", limitProp}, {"cursor", cursorProp}, {"since", sinceProp}, {"sort", sortProp},
    {"labels", labelsProp},
};

// Writes the chain of parents from the outermost down and stops at the resource's own parent. A
// parent of "track_id" gives org, app_id and track_id; an empty one gives nothing. Needs the
// properties object to be open. A parent other than the three compared here gets the whole chain
// down to service_id.
void writeParent(Writer& w, Rand& r, const Resource& res, std::vector<std::string>& required) {
  if (res.parent.empty()) return;
  w.Key("org");
  orgProp(w, r, "");
  required.push_back("org");
  if (res.parent == "org") return;
  w.Key("app_id");
  appProp(w, r, "");
  required.push_back("app_id");
  if (res.parent == "app_id") return;
  // From here on the names are not added to required: the descriptions say that the track falls
  // back to a default and the service to the only one.
  w.Key("track_id");
  trackProp(w, r, "");
  if (res.parent == "track_id") return;
  w.Key("service_id");
  serviceProp(w, r, "");
}

struct ToolSpec {
  std::string verb;
  bool readOnly = false, destructive = false, idempotent = false;
};

// Writes one complete tool object, so the tools array must be open. The verb alone decides the
// shape of the input; spec's flags feed only the annotations and the scope.
void writeTool(Writer& w, Rand& r, const Resource& res, const ToolSpec& spec, int serial) {
  // A list tool takes the plural and the others the singular: list_apps, get_app.
  std::string name = spec.verb + "_" + (spec.verb == "list" ? res.plural : res.singular);
  if (serial > 0) name += "_" + std::to_string(serial);
  const std::string idName = res.singular + "_id";
  // True for verbs that act on an existing item; it adds the id property, the positional argument
  // and the id in the path, which must stay in step.
  const bool onOne = spec.verb != "list" && spec.verb != "create";

  w.Open('{');
  w.Member("name", name);
  std::string title = spec.verb + " " + (spec.verb == "list" ? res.plural : res.singular);
  // Works for verbs that start with a lower-case ASCII letter: "list apps" becomes "List apps".
  title[0] = char(title[0] - 'a' + 'A');
  w.Member("title", title);
  // Adds four to seven sentences, as Below(4) gives 0 to 3.
  std::string desc = title + (spec.verb == "list" ? " in the current scope. " : ". ") + Sentences(r, 4 + r.Below(4));
  w.Member("description", desc);

  w.Key("inputSchema");
  w.Open('{');
  w.Member("type", "object");
  w.Key("properties");
  w.Open('{');
  // Filled while the properties are written and emitted only after they are closed, because the
  // Writer can't go back to an earlier place.
  std::vector<std::string> required;
  writeParent(w, r, res, required);
  if (onOne) {
    w.Key(idName);
    idProp(w, r, res.singular);
    required.push_back(idName);
  }
  if (spec.verb == "list") {
    for (const Prop& p : kListProps) {
      // A skipped property has still used up its draw; list tools thus differ in which filters
      // they offer.
      if (r.Chance(90)) {
        w.Key(p.name);
        p.write(w, r, res.singular);
      }
    }
  } else if (spec.verb == "create" || spec.verb == "update") {
    // An update may leave the name as it is, so it stays optional there.
    if (spec.verb == "create") required.push_back("name");
    w.Key("name");
    nameProp(w, r, res.singular);
    for (const Prop& p : kCreateProps) {
      // The choice is made anew per tool, so create and update of one resource need not offer the
      // same properties.
      if (r.Chance(spec.verb == "create" ? 85 : 75)) {
        w.Key(p.name);
        p.write(w, r, res.singular);
      }
    }
  } else if (spec.verb == "restart" || spec.verb == "get") {
    w.Key("wait");
    w.Open('{');
    w.Member("type", "boolean");
    Described(w, r, "Wait until the platform reports the outcome.", 0);
    w.Close('}');
    w.Key("timeout_seconds");
    w.Open('{');
    w.Member("type", "integer");
    Described(w, r, "How long to wait at most.", 0);
    w.Key("default");
    w.Int(300);
    w.Close('}');
  } else if (spec.verb == "delete") {
    w.Key("force");
    w.Open('{');
    w.Member("type", "boolean");
    w.Member("description", "Delete even when other resources still refer to it.");
    w.Close('}');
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

  // The joined string is a temporary that Strings sees through a string_view; it lives until the
  // end of this statement, by which time its text has been copied.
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
  // For get on apps this is /api/v1/apps/{app_id}; list and create share /api/v1/apps. The
  // parentheses keep the conditional from swallowing the whole sum.
  w.Member("path", "/api/v1/" + res.group + (onOne ? "/{" + idName + "}" : ""));
  w.Close('}');
}

// The resources of a real platform first; generated ones make up the rest.
std::vector<Resource> coreResources() {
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

// Gives a distinct resource for each k from 0 up by walking the words and numbering later rounds.
// For k = 20 the word is queue again and the suffix 20 / 20 + 1 = 2, which makes queue2, queues2
// and the group queues-2.
Resource extraResource(int k) {
  const int n = int(std::size(kExtraWords));
  std::string word = kExtraWords[k % n];
  std::string suffix = k >= n ? std::to_string(k / n + 1) : "";
  const char* const parents[] = {"org", "app_id", "track_id"};
  Resource res;
  res.singular = word + suffix;
  res.plural = word + "s" + suffix;
  res.group = word + "s" + (suffix.empty() ? "" : "-" + suffix);
  // One in three has no summary, so readers also meet groups without one; these are the same ones
  // that get track_id as their parent.
  res.summary = k % 3 == 2 ? "" : "The " + word + "s of the current scope";
  res.aliases = {res.singular};
  res.parent = parents[k % 3];
  return res;
}

// The order decides what a small catalog holds, as Catalog uses up one verb for all resources
// before it takes the next.
const ToolSpec kVerbs[] = {
    {"list", true, false, true},    {"get", true, false, true},     {"create", false, false, false},
    {"update", false, false, true}, {"delete", false, true, true},  {"restart", false, false, false},
};

}  // namespace

std::string Catalog(int tools) {
  // The size is part of the seed, so catalogs of different sizes differ in their choices and are
  // not prefixes of one another.
  Rand r(uint64_t(tools) + 17);
  std::vector<Resource> resources = coreResources();
  // Rounds up so that resources times verbs covers the tools and no pair is needed twice: 300
  // tools give 305 / 6 = 50 resources, of which 37 are generated beside the 13 core ones.
  int needed = (tools + int(std::size(kVerbs)) - 1) / int(std::size(kVerbs));
  for (int k = 0; int(resources.size()) < needed; ++k) resources.push_back(extraResource(k));

  Writer w;
  // An estimate that spares regrowing the string while it fills: 300 tools reserve 1,084,096
  // bytes. A longer document still works, since the string grows as needed.
  w.out.reserve(size_t(tools) * 3600 + 4096);
  w.Open('{');
  w.Member("version", "2026-11-03");

  w.Key("groups");
  w.Open('{');
  for (const Resource& res : resources) {
    // Groups are keys of one object, so their names must be distinct. They are written for all the
    // resources, even those that get no tool in a small catalog.
    w.Key(res.group);
    w.Open('{');
    if (!res.summary.empty()) w.Member("summary", res.summary);
    w.Strings("aliases", res.aliases);
    w.Close('}');
  }
  w.Close('}');

  w.Key("resolvers");
  w.Open('{');
  // Values such as "$org" go out as literal text; nothing is substituted here.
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
  // The inputs match what writeParent makes required for the tool named: nothing for list_orgs,
  // org for list_apps, org and app_id for the other two. The four tools come first in the loop
  // below, so they exist once the catalog has six tools or more.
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
    // Keeps the count exact for a catalog of 0 or 1 tools.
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
  // Walks all resources with the first verb, then all with the second. With 50 resources, i = 0 to
  // 49 gives the list tools and i = 50 starts get with the first resource.
  for (size_t i = 0; written < tools; ++i) {
    const Resource& res = resources[i % resources.size()];
    const ToolSpec& spec = kVerbs[(i / resources.size()) % std::size(kVerbs)];
    // The last argument counts full rounds over all pairs; above zero it is appended to the name
    // to tell the rounds apart.
    writeTool(w, r, res, spec, int(i / (resources.size() * std::size(kVerbs))));
    ++written;
  }
  w.Close(']');
  w.Close('}');
  // The move is needed because out is a member of a local: returning it by name would copy the
  // whole document.
  return std::move(w.out);
}

}  // namespace vesk::bench

// The sandbox platform's behaviour: the catalog with its entity tag, the
// in-memory organisations, apps, tracks, services, deploys, variables and
// static files, the tools that read and change them, bearer tokens with
// scopes, and the OAuth endpoints of a sign-in without a person.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "internal.h"
#include "setup.h"

namespace vesk::sandbox {
namespace {

using Clock = std::chrono::system_clock;
// Ends in a slash, so the catalog's own path, which has none, does not match it; call cuts this
// many characters off to get the tool's name.
constexpr std::string_view kToolsPrefix = "/api/v1/tools/";
constexpr auto kCodeLifetime = std::chrono::minutes(2);

// The id and slug are set once by makeService. update_service may change the name later, but host
// names are built from the slug and so stay the same.
struct Service {
  std::string id, slug, name, kind = "dockerfile", dockerfilePath = "Dockerfile", contextPath = ".", image;
  std::string reachability = "public", size = "small";
  // Without a value the service has no port, and serviceJson shows null for it. The seeded worker
  // is such a service.
  std::optional<int64_t> port = 8080;
  int64_t replicas = 1;
  Json settings = Json::Object();  // further settings given through update_service
};

struct Track {
  std::string id, name, branch, status = "running";
  std::vector<std::pair<std::string, std::string>> variables;
};

// Owns its tracks and services by value, so pointers to them, as trackOf and serviceOf return,
// hold only until the vector they point into or the list of apps changes.
struct App {
  std::string id, orgId, slug, name, kind = "dockerfile", repoUrl, status = "running", createdAt;
  std::vector<Track> tracks;
  std::vector<Service> services;
};

struct Org {
  std::string id, slug, name, plan, role;
  bool personal = false;  // the signed-in person's own organisation
};

// Refers to its app, track and service by id, so whoever deletes an app or a service must also
// remove its deploys.
struct Deploy {
  std::string id, appId, trackId, serviceId, status, commitSha, createdAt;
};

struct Identity {
  std::string email;
  std::optional<std::set<std::string>> scopes;  // none: every scope
};

struct AccessToken {
  Identity who;
  // No value means that the token does not expire.
  std::optional<Clock::time_point> expires;
  std::string family;  // the sign-in it belongs to; revoking the refresh token ends the family
};

struct RefreshToken {
  std::string clientId, family, email;
  std::optional<std::set<std::string>> scopes;
  // Set when the token is exchanged and also when its family is revoked; token refuses it in both
  // cases. The entry stays in the map.
  bool used = false;
};

// A registered client has no secret. What ties a code to it is the redirect address and the PKCE
// challenge that are checked when the code is exchanged.
struct Client {
  std::string name;
  std::vector<std::string> redirectUris;
};

struct Code {
  std::string clientId, redirectUri, challenge;
  std::optional<std::set<std::string>> scopes;
  Clock::time_point expires;
  // A spent code stays in the map with this set, so a second exchange is refused.
  bool used = false;
};

// What call needs to know of a tool: the scopes a token must hold, and the schema its input is
// checked against.
struct CatalogTool {
  std::vector<std::string> scopes;
  Json schema;
};

// Lowercases the name, turns each run of other characters into one dash, and trims to 20
// characters. "My App!" becomes "my-app". The result starts with a letter: "3d" becomes "x3d", and
// a name with no usable character becomes "x".
std::string slugify(std::string_view name) {
  std::string out;
  for (char c : ToLowerASCII(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // The cut can expose a dash at the end, hence the second trim: "Customer Portal Tea X" is cut to
  // "customer-portal-tea-" and ends as "customer-portal-tea".
  if (out.size() > 20) out.resize(20);
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty() || out[0] < 'a' || out[0] > 'z') out = "x" + out;
  return out;
}

// Forty hex digits, the length of a Git SHA-1, made from a hash of the seed; the same seed gives
// the same commit.
std::string commitOf(std::string_view seed) { return Hex(Sha256(seed)).substr(0, 40); }

// Formats in UTC, which the trailing Z promises. gmtime_r writes to the caller's tm and not to a
// shared static one.
std::string isoTime(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A type name that is not listed here accepts any value, so an unusual schema does not block a
// tool.
bool matchesType(const Json& v, std::string_view type) {
  if (type == "string") return v.IsString();
  if (type == "integer") return v.IsInteger();
  if (type == "number") return v.IsNumber();
  if (type == "boolean") return v.IsBool();
  if (type == "object") return v.IsObject();
  if (type == "array") return v.IsArray();
  if (type == "null") return v.IsNull();
  return true;
}

// The wording goes after "must be", so a schema type of string and null reads "must be a string or
// null".
std::string typeWord(std::string_view type) {
  if (type == "integer") return "a whole number";
  if (type == "number") return "a number";
  if (type == "boolean") return "true or false";
  if (type == "object") return "an object";
  if (type == "array") return "a list";
  if (type == "null") return "null";
  return "a " + std::string(type);
}

// Builds the dotted path shown in errors. List positions are joined the same way, so the name in
// the first entry of services is "services.0.name"; the root has the empty path.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Json fieldError(std::string path, std::string message, std::string code) {
  return Json::Object({{"path", std::move(path)}, {"message", std::move(message)}, {"code", std::move(code)}});
}

// The schema subset the catalog uses: type, enum, anyOf, properties,
// required, items, additionalProperties, format uuid, minimum, maximum.
void validate(const Json& schema, const Json& v, const std::string& path, std::vector<Json>& errors) {
  // A tool whose catalog entry has no schema object gets no checks at all.
  if (!schema.IsObject()) return;
  // Each branch writes to its own list, because a failed branch is no error while another one
  // fits. When none fits, one general message replaces the details of the branches. Keywords
  // beside anyOf are not looked at.
  if (const Json* anyOf = schema.Find("anyOf"); anyOf != nullptr && anyOf->IsArray()) {
    bool any = false;
    for (const Json& branch : anyOf->Items()) {
      std::vector<Json> e;
      validate(branch, v, path, e);
      if (e.empty()) any = true;
    }
    if (!any) errors.push_back(fieldError(path, "does not match any of the allowed forms", "invalid_type"));
    return;
  }
  // The type may be a single name or a list of names, and one match is enough. A mismatch ends the
  // check here, so that a wrong type does not bring further errors about ranges or properties.
  if (const Json* type = schema.Find("type"); type != nullptr) {
    std::vector<std::string> types;
    if (type->IsString()) types.push_back(type->Text());
    for (const Json& t : type->Items()) types.push_back(t.Text());
    bool ok = types.empty();
    for (const auto& t : types) ok = ok || matchesType(v, t);
    if (!ok) {
      std::vector<std::string> words;
      for (const auto& t : types) words.push_back(typeWord(t));
      errors.push_back(fieldError(path, "must be " + Join(words, " or "), "invalid_type"));
      return;
    }
  }
  if (const Json* choices = schema.Find("enum"); choices != nullptr && choices->IsArray()) {
    // Choices are compared by their JSON text, so the string "1" and the number 1 are different
    // values. The message lists just the string choices.
    std::string got = v.Dump();
    bool ok = false;
    std::vector<std::string> names;
    for (const Json& c : choices->Items()) {
      ok = ok || c.Dump() == got;
      if (c.IsString()) names.push_back(c.Text());
    }
    if (!ok) {
      errors.push_back(fieldError(path, "must be one of " + Join(names, ", "), "invalid_choice"));
      return;
    }
  }
  if (v.IsString() && schema.Str("format") == "uuid" && !IsUUID(v.Text())) {
    errors.push_back(fieldError(path, Format("must be an id, not {}", Quote(v.Text())), "invalid_id"));
  }
  if (v.IsNumber()) {
    // Both the value and its bounds are compared as doubles. The bounds themselves are allowed,
    // since the tests are strict.
    double d = std::strtod(v.Text().c_str(), nullptr);
    if (const Json* min = schema.Find("minimum"); min != nullptr && d < std::strtod(min->Text().c_str(), nullptr)) {
      errors.push_back(fieldError(path, "must be at least " + min->Text(), "too_small"));
    }
    if (const Json* max = schema.Find("maximum"); max != nullptr && d > std::strtod(max->Text().c_str(), nullptr)) {
      errors.push_back(fieldError(path, "must be at most " + max->Text(), "too_large"));
    }
  }
  if (v.IsObject()) {
    const Json* props = schema.Find("properties");
    if (const Json* req = schema.Find("required"); req != nullptr) {
      for (const Json& name : req->Items()) {
        if (v.Find(name.Text()) == nullptr) errors.push_back(fieldError(join(path, name.Text()), "is required", "required"));
      }
    }
    // A property without a schema of its own is checked against additionalProperties when that is
    // an object, and refused when it is false. When it is true or absent the property passes
    // unchecked.
    const Json* extra = schema.Find("additionalProperties");
    for (const auto& [key, value] : v.Members()) {
      const Json* prop = props != nullptr ? props->Find(key) : nullptr;
      if (prop != nullptr) {
        validate(*prop, value, join(path, key), errors);
      } else if (extra != nullptr && extra->IsObject()) {
        validate(*extra, value, join(path, key), errors);
      } else if (extra != nullptr && extra->IsBool() && !extra->AsBool()) {
        errors.push_back(fieldError(join(path, key), "is not a known property", "unknown_property"));
      }
    }
  }
  if (v.IsArray()) {
    if (const Json* items = schema.Find("items"); items != nullptr) {
      for (size_t i = 0; i < v.Items().size(); ++i) validate(*items, v.Items()[i], join(path, std::to_string(i)), errors);
    }
  }
}

// Answers with a problem document that carries the errors twice: joined into one sentence for
// people, and as a list for programs. A path "port" with "must be at least 1" reads "port must be
// at least 1". The sentence is built first because the list is moved into the document afterwards.
HttpResponse invalidInput(std::string_view tool, std::vector<Json> errors, int status = 400) {
  std::vector<std::string> parts;
  for (const Json& e : errors) {
    std::string p = e.Str("path");
    parts.push_back(p.empty() ? e.Str("message") : p + " " + e.Str("message"));
  }
  Json doc = ProblemDoc(status, "invalid_input", "the input is not valid: " + Join(parts, "; "));
  doc.Set("tool", std::string(tool));
  doc.Set("errors", Json::Array(std::move(errors)));
  return HttpResponse::JSON(status, doc, "application/problem+json");
}

// The OAuth endpoints use the error and error_description members of the OAuth standard, not the
// problem documents of the tools. The no-store header keeps the answer out of caches.
HttpResponse oauthError(int status, std::string_view code, std::string_view description) {
  Json doc = Json::Object({{"error", std::string(code)}});
  if (!description.empty()) doc.Set("error_description", std::string(description));
  HttpResponse r = HttpResponse::JSON(status, doc);
  r.Set("Cache-Control", "no-store");
  return r;
}

// Used where authorize must answer the browser itself because there is no confirmed address to
// redirect to. The text goes into the HTML unescaped, so callers pass fixed sentences.
HttpResponse page(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.body = "<!doctype html><html><head><title>Sandbox sign-in</title></head><body><p>" + std::string(text) +
           "</p></body></html>";
  r.Set("Content-Type", "text/html; charset=utf-8");
  return r;
}

// Repeated scopes collapse in the set, and the empty pieces left by double spaces are dropped.
std::set<std::string> splitScopes(std::string_view text) {
  std::set<std::string> out;
  for (const auto& s : Split(text, " ")) {
    if (!s.empty()) out.insert(s);
  }
  return out;
}

// Turns absent scopes into the catalog's full list, so a token without limits is still described
// by names. The set makes the order alphabetical.
std::string scopeText(const std::optional<std::set<std::string>>& scopes, const std::set<std::string>& all) {
  const std::set<std::string>& s = scopes ? *scopes : all;
  return Join(std::vector<std::string>(s.begin(), s.end()), " ");
}

}  // namespace

// Holds everything the platform remembers. Its methods take no lock: each public method of
// Platform locks mu and then works on this state. The mutex is not recursive, so code in here must
// not call back into Platform's locking methods.
struct Platform::State {
  Options options;
  mutable std::mutex mu;
  std::string address;

  std::string catalog, etag;
  std::map<std::string, CatalogTool> tools;
  // The union of the scopes of the catalog's tools, rebuilt by setCatalog. It bounds what
  // authorize accepts and stands in wherever a token has no scope list.
  std::set<std::string> allScopes;

  std::vector<Org> orgs;
  std::vector<App> apps;
  std::vector<Deploy> deploys;
  StaticSites sites;
  // Grows with each app and deploy made through the tools and goes into their ids, so an app that
  // is deleted and created again under the same name gets a different seed for its id.
  int64_t serial = 0;
  Repositories repositories;

  // Tools whose answer is replaced by this many generated rows. A row count of zero is not stored;
  // SetListRows removes the entry.
  std::map<std::string, int> listRows;
  // Finished bodies by tool and row count. Those two values fix the content completely, so an
  // entry never goes stale.
  std::map<std::pair<std::string, int>, std::shared_ptr<const std::string>> listCache;

  std::string staticToken;
  std::map<std::string, AccessToken> access;
  std::map<std::string, RefreshToken> refresh;
  std::map<std::string, Client> clients;
  std::map<std::string, Code> codes;
  // Lifetime given to newly issued access tokens. Changing it leaves the expiry of tokens already
  // handed out alone.
  std::chrono::seconds ttl{3600};
  // How many of the next token requests are refused with the error and description below; token
  // counts it down.
  int refusals = 0;
  std::string refusalError, refusalDescription;
  // Answers prepared for coming sign-ins, used from the front.
  std::vector<AuthorizeScript> authorizeScripts;

  using Handler = HttpResponse (State::*)(const std::string& tool, const Json& in, const Identity& who);
  // Maps a tool's name to its method. A tool that is in the catalog but not here still works: call
  // echoes its input. A name that is here but not in the catalog cannot be called.
  std::map<std::string, Handler> handlers;

  // Fills the sample data and the handler table. The catalog is still empty afterwards; Platform's
  // constructor sets it next, so tools and scopes exist before the first request.
  explicit State(const Options& o) : options(o), staticToken(o.staticToken), ttl(o.tokenTTL) {
    seed();
    for (const auto& [url, path] : o.repositories) repositories.Add(url, path);
    handlers = {
        {"whoami", &State::whoami},
        {"get_version", &State::getVersion},
        {"list_orgs", &State::listOrgs},
        {"get_org", &State::getOrg},
        {"list_apps", &State::listApps},
        {"get_app", &State::getApp},
        {"scan_repository", &State::scanRepository},
        {"plan_app", &State::planApp},
        {"create_app", &State::createApp},
        {"delete_app", &State::deleteApp},
        {"list_tracks", &State::listTracks},
        {"get_track", &State::getTrack},
        {"create_track", &State::createTrack},
        {"list_services", &State::listServices},
        {"get_service", &State::getService},
        {"update_service", &State::updateService},
        {"delete_service", &State::deleteService},
        {"list_deployments", &State::listDeployments},
        {"get_deployment", &State::getDeployment},
        {"create_deployment", &State::createDeployment},
        {"get_logs", &State::getLogs},
        {"list_variables", &State::listVariables},
        {"set_variables", &State::setVariables},
        {"unset_variables", &State::unsetVariables},
        {"list_static_files", &State::listStaticFiles},
        {"get_static_file", &State::getStaticFile},
        {"set_static_files", &State::setStaticFiles},
    };
  }

  // --- seed data ---

  Org& addOrg(std::string slug, std::string name, std::string plan, std::string role) {
    // Braces evaluate their parts from left to right, so the id is computed from the slug before
    // the slug is moved away. With a parenthesised call that order would not be guaranteed.
    orgs.push_back(Org{UuidFor("org:" + slug), std::move(slug), std::move(name), std::move(plan), std::move(role)});
    return orgs.back();
  }

  // Needs the app's id to be set already, since the service's id is derived from it and the slug.
  // Two services of one app whose names give the same slug would share an id.
  Service makeService(const App& app, std::string name, std::optional<int64_t> port, std::string reach) {
    Service s;
    s.slug = slugify(name);
    s.id = UuidFor("service:" + app.id + ":" + s.slug);
    s.name = std::move(name);
    s.port = port;
    s.reachability = std::move(reach);
    return s;
  }

  Track makeTrack(const App& app, std::string name, std::string branch) {
    Track t;
    // Derived from the app and the track's name, so names must be unique within an app;
    // createTrack checks that. The id has to be made before the name is moved.
    t.id = UuidFor("track:" + app.id + ":" + name);
    t.name = std::move(name);
    t.branch = std::move(branch);
    return t;
  }

  // The returned reference points into the vector and holds only until the next app is added.
  App& addApp(const Org& org, std::string slug, std::string name, std::string repo) {
    App a;
    a.id = UuidFor("app:" + org.slug + ":" + slug);
    a.orgId = org.id;
    a.slug = std::move(slug);
    a.name = std::move(name);
    a.repoUrl = std::move(repo);
    // The day is a single digit from 1 to 9 because of the remainder: the first app gets
    // 2025-03-01 and the fifth 2025-03-05.
    a.createdAt = "2025-03-0" + std::to_string(1 + apps.size() % 9) + "T09:30:00Z";
    apps.push_back(std::move(a));
    return apps.back();
  }

  // The number n tells apart deploys of the same app, track and service: it goes into the id, the
  // commit and the day. With n = 3 the deploy is dated 2025-05-13.
  void addDeploy(const App& app, const Track& t, const Service& s, std::string status, int n) {
    Deploy d;
    d.id = UuidFor("deploy:" + app.id + t.id + s.id + std::to_string(n));
    d.appId = app.id;
    d.trackId = t.id;
    d.serviceId = s.id;
    d.status = std::move(status);
    d.commitSha = commitOf(app.repoUrl + t.branch + std::to_string(n));
    d.createdAt = "2025-05-1" + std::to_string(n % 10) + "T12:00:00Z";
    deploys.push_back(std::move(d));
  }

  void seed() {
    // Copies, not references: adding the next organisation may move the vector's contents. For the
    // same reason each app below is filled in completely before the next one is added.
    Org acme = addOrg("acme", "Acme Inc", "team", "owner");
    Org globex = addOrg("globex", "Globex", "free", "member");
    addOrg("dev", "Dev Example", "free", "owner").personal = true;

    App& shop = addApp(acme, "shop", "Shop", "https://github.com/acme/shop");
    shop.services = {makeService(shop, "web", 8080, "public"), makeService(shop, "worker", std::nullopt, "internal")};
    shop.tracks = {makeTrack(shop, "main", "main"), makeTrack(shop, "staging", "develop")};
    shop.tracks[0].variables = {{"LOG_LEVEL", "info"}, {"SHOP_CURRENCY", "EUR"}};

    App& blog = addApp(acme, "blog", "Blog", "git@github.com:acme/blog.git");
    blog.kind = "static";
    blog.services = {makeService(blog, "site", 80, "public")};
    blog.tracks = {makeTrack(blog, "main", "main")};
    // The image contains zero bytes, so its string is built with an explicit length; made from the
    // bare literal it would end at the first zero.
    sites.Seed(blog.id, blog.tracks[0].id,
               {{"css/site.css", "body { font-family: sans-serif; }\n"},
                {"images/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                {"index.html", "<!doctype html><title>Acme blog</title><h1>Hello</h1>\n"}},
               3);

    // Two apps share a name, so a lookup by that name is ambiguous.
    App& api = addApp(acme, "api", "Backend", "https://github.com/acme/api.git");
    api.services = {makeService(api, "api", 3000, "public"), makeService(api, "db", 5432, "private")};
    api.tracks = {makeTrack(api, "main", "main"), makeTrack(api, "preview", "preview")};
    App& legacy = addApp(acme, "api-legacy", "Backend", "https://github.com/acme/api-legacy");
    legacy.services = {makeService(legacy, "api", 3000, "public")};
    legacy.tracks = {makeTrack(legacy, "production", "master"), makeTrack(legacy, "qa", "qa")};

    App& portal = addApp(globex, "portal", "Customer Portal", "https://gitlab.com/globex/portal.git");
    portal.services = {makeService(portal, "web", 8080, "public")};
    portal.tracks = {makeTrack(portal, "main", "main")};

    for (const App& a : apps) {
      int n = 0;
      for (const Track& t : a.tracks) {
        for (const Service& s : a.services) {
          // The first deploy of each app failed and the rest succeeded. For shop, two tracks and
          // two services give deploys 1 to 4, and only main with web is failed. The status is read
          // before the call raises n.
          const char* status = n == 0 ? "failed" : "deployed";
          addDeploy(a, t, s, status, ++n);
        }
      }
    }
  }

  // --- the catalog ---

  void setCatalog(std::string doc) {
    catalog = std::move(doc);
    // The quotes are part of an entity tag's syntax and are kept in the stored value, so it can be
    // compared directly with what a client sends back.
    etag = "\"" + Hex(Sha256(catalog)).substr(0, 32) + "\"";
    tools.clear();
    allScopes.clear();
    std::optional<Json> parsed = Json::Parse(catalog);
    if (!parsed) return;
    const Json* list = parsed->Find("tools");
    if (list == nullptr) return;
    for (const Json& t : list->Items()) {
      CatalogTool ct;
      if (const Json* s = t.Find("scopes"); s != nullptr) {
        for (const Json& x : s->Items()) {
          ct.scopes.push_back(x.Text());
          allScopes.insert(x.Text());
        }
      }
      if (const Json* schema = t.Find("inputSchema"); schema != nullptr) ct.schema = *schema;
      // When two entries have the same name, the later one replaces the earlier.
      tools[t.Str("name")] = std::move(ct);
    }
  }

  // Answers 304 without a body when the client already holds this catalog. The no-cache header
  // lets clients keep a copy but makes them ask again before using it.
  HttpResponse serveCatalog(const HttpRequest& req) {
    std::string inm = req.Header("If-None-Match");
    bool match = false;
    for (const auto& part : Split(inm, ",")) {
      std::string_view tag = TrimSpace(part);
      // If-None-Match uses the weak comparison, so the W/ mark is dropped: both W/"abc" and "abc"
      // match the tag "abc". A star matches whatever is current.
      if (HasPrefix(tag, "W/")) tag.remove_prefix(2);
      if (tag == etag || tag == "*") match = true;
    }
    HttpResponse r;
    r.Set("ETag", etag);
    r.Set("Cache-Control", "no-cache");
    if (match) {
      r.status = 304;
      return r;
    }
    r.body = catalog;
    r.Set("Content-Type", "application/json");
    return r;
  }

  // --- tokens ---

  std::optional<Identity> identify(std::string_view header, std::string* why) {
    // "Bearer " is 7 characters long, so a header of just that length has no token behind it. The
    // scheme is matched with this exact spelling.
    if (!HasPrefix(header, "Bearer ") || header.size() == 7) {
      *why = "the request has no bearer token";
      return std::nullopt;
    }
    std::string token(header.substr(7));
    // The static token is looked at before the issued ones; it has no expiry and no scope limit.
    // An empty setting turns it off.
    if (!staticToken.empty() && token == staticToken) return Identity{"dev@example.com", std::nullopt};
    auto it = access.find(token);
    if (it == access.end()) {
      *why = "the access token is not valid";
      return std::nullopt;
    }
    // The token is refused from the exact moment of its expiry on. The entry stays in the map, so
    // the answer keeps saying that it expired and not that it is unknown.
    if (it->second.expires && Clock::now() >= *it->second.expires) {
      *why = "the access token expired";
      return std::nullopt;
    }
    return it->second.who;
  }

  // Creates an access token and a refresh token of the same family and stores both. On a refresh
  // the caller passes the old family on, which is what lets revoke end a whole sign-in, however
  // often it was renewed.
  std::pair<std::string, std::string> issue(const std::string& clientId, const std::string& family,
                                            const std::string& email,
                                            const std::optional<std::set<std::string>>& scopes,
                                            std::chrono::seconds lifetime) {
    std::string at = "sbx_at_" + RandomToken(24);
    std::string rt = "sbx_rt_" + RandomToken(24);
    AccessToken a;
    a.who = Identity{email, scopes};
    a.family = family;
    // Zero means the token never expires; a negative lifetime gives one that
    // already has.
    if (lifetime.count() != 0) a.expires = Clock::now() + lifetime;
    access[at] = a;
    refresh[rt] = RefreshToken{clientId, family, email, scopes, false};
    return {at, rt};
  }

  HttpResponse tokenAnswer(const std::string& at, const std::string& rt,
                           const std::optional<std::set<std::string>>& scopes) {
    Json doc = Json::Object({{"access_token", at}, {"token_type", "Bearer"}});
    // Left out when tokens do not expire, since a lifetime of 0 would tell the client the
    // opposite. A negative lifetime is not announced either.
    if (ttl.count() > 0) doc.Set("expires_in", int64_t(ttl.count()));
    doc.Set("refresh_token", rt);
    // A sign-in that asked for no scopes is told the full list here, although the stored token
    // keeps no list and so follows later changes of the catalog.
    doc.Set("scope", scopeText(scopes, allScopes));
    HttpResponse r = HttpResponse::JSON(200, doc);
    r.Set("Cache-Control", "no-store");
    return r;
  }

  // --- OAuth ---

  HttpResponse metadata() {
    // The scopes come from the current catalog and the endpoints from the current address, so the
    // document is built anew for each request and SetAddress must have run before it is useful.
    // The method "none" says that clients have no secret.
    Json scopes = Json::Array();
    for (const auto& s : allScopes) scopes.Push(s);
    return HttpResponse::JSON(
        200, Json::Object({{"issuer", address},
                           {"authorization_endpoint", address + "/oauth/authorize"},
                           {"token_endpoint", address + "/oauth/token"},
                           {"registration_endpoint", address + "/oauth/register"},
                           {"revocation_endpoint", address + "/oauth/revoke"},
                           {"response_types_supported", Json::Array({"code"})},
                           {"grant_types_supported", Json::Array({"authorization_code", "refresh_token"})},
                           {"code_challenge_methods_supported", Json::Array({"S256"})},
                           {"token_endpoint_auth_methods_supported", Json::Array({"none"})},
                           {"scopes_supported", scopes}}));
  }

  static bool loopbackRedirect(std::string_view uri) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
      if (HasPrefix(uri, prefix)) return true;
    }
    return false;
  }

  // Checks every redirect address before it stores anything: one bad address refuses the whole
  // registration. Anyone may register, and the id returned is what authorize and token later look
  // up.
  HttpResponse registerClient(const HttpRequest& req) {
    std::optional<Json> in = Json::Parse(req.body);
    if (!in || !in->IsObject()) return oauthError(400, "invalid_client_metadata", "the body is not a JSON object");
    const Json* uris = in->Find("redirect_uris");
    if (uris == nullptr || !uris->IsArray() || uris->Items().empty()) {
      return oauthError(400, "invalid_redirect_uri", "redirect_uris must list at least one address");
    }
    Client c;
    c.name = in->Str("client_name");
    for (const Json& u : uris->Items()) {
      if (!u.IsString() || !loopbackRedirect(u.Text())) {
        return oauthError(400, "invalid_redirect_uri", "a public client must redirect to a loopback address");
      }
      c.redirectUris.push_back(u.Text());
    }
    std::string id = "sbx_client_" + RandomToken(12);
    clients[id] = c;
    Json answer = Json::Object({{"client_id", id},
                                {"client_name", c.name},
                                {"redirect_uris", *uris},
                                {"grant_types", Json::Array({"authorization_code", "refresh_token"})},
                                {"response_types", Json::Array({"code"})},
                                {"token_endpoint_auth_method", "none"}});
    return HttpResponse::JSON(201, answer);
  }

  HttpResponse redirect(std::string uri, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string sep = uri.find('?') == std::string::npos ? "?" : "&";
    for (const auto& [k, v] : params) {
      uri += sep + k + "=" + PercentEncode(v);
      sep = "&";
    }
    HttpResponse r;
    r.status = 302;
    r.Set("Location", uri);
    r.Set("Cache-Control", "no-store");
    return r;
  }

  // Grants the sign-in at once, without a page to confirm. Checks come first, then a prepared
  // script may change the answer, and the result travels back in the redirect.
  HttpResponse authorize(const HttpRequest& req) {
    std::string q = QueryOf(req.target);
    std::string clientId = FormGet(q, "client_id"), uri = FormGet(q, "redirect_uri");
    std::string state = FormGet(q, "state");
    auto it = clients.find(clientId);
    // Until the client and its redirect address are confirmed, errors are shown as a page.
    // Redirecting here would send the browser to an address that nobody registered.
    if (it == clients.end()) return page(400, "This sign-in link names an unknown client.");
    // The address must equal a registered one character for character, port included.
    if (std::find(it->second.redirectUris.begin(), it->second.redirectUris.end(), uri) == it->second.redirectUris.end()) {
      return page(400, "This sign-in link redirects to an address the client did not register.");
    }
    // From here on the address is known to belong to the client, so errors go back to it with the
    // state it sent, as the OAuth standard asks.
    auto fail = [&](std::string code, std::string description) {
      return redirect(uri, {{"error", code}, {"error_description", description}, {"state", state}, {"iss", address}});
    };
    if (FormGet(q, "response_type") != "code") return fail("unsupported_response_type", "only code is supported");
    if (FormGet(q, "code_challenge").empty() || FormGet(q, "code_challenge_method") != "S256") {
      return fail("invalid_request", "PKCE with S256 is required");
    }
    std::string resource = FormGet(q, "resource");
    if (!resource.empty() && resource != address) return fail("invalid_target", "the resource is not this platform");
    // Stays without a value when the request names no scopes, which gives a token without a limit.
    std::optional<std::set<std::string>> scopes;
    if (std::string s = FormGet(q, "scope"); !s.empty()) {
      scopes = splitScopes(s);
      for (const auto& one : *scopes) {
        if (!allScopes.contains(one)) return fail("invalid_scope", "unknown scope " + one);
      }
    }
    AuthorizeScript script;
    // A script is taken only after the request passed the checks above, so a faulty request does
    // not use one up. With times = 2 the count falls to 1, then to 0, and the script is removed
    // after the second sign-in. One with times at 0 or below stays at the front until the scripts
    // are reset.
    if (!authorizeScripts.empty()) {
      script = authorizeScripts.front();
      if (script.times > 0 && --authorizeScripts.front().times == 0) authorizeScripts.erase(authorizeScripts.begin());
    }
    std::vector<std::pair<std::string, std::string>> params;
    // A script may replace the issuer and the state to show a client wrong values. An issuer it
    // sets to the empty string is left out of the redirect altogether.
    std::string iss = script.iss.value_or(address);
    std::string sentState = script.state.value_or(state);
    if (!script.error.empty()) {
      params.emplace_back("error", script.error);
      if (!script.errorDescription.empty()) params.emplace_back("error_description", script.errorDescription);
    } else if (!script.noCode) {
      std::string code = "sbx_code_" + RandomToken(18);
      // Everything the exchange must repeat or prove is stored with the code: the client, the
      // address and the challenge. The scopes are fixed here as well, since token takes them from
      // the code.
      codes[code] = Code{clientId, uri, FormGet(q, "code_challenge"), scopes, Clock::now() + kCodeLifetime, false};
      params.emplace_back("code", code);
    }
    params.emplace_back("state", sentState);
    if (!iss.empty()) params.emplace_back("iss", iss);
    return redirect(uri, params);
  }

  HttpResponse token(const HttpRequest& req) {
    // Prepared refusals come before all checks, so even a request that is wrong in other ways
    // counts as one of them, and no code or refresh token is spent by it.
    if (refusals > 0) {
      --refusals;
      return oauthError(400, refusalError, refusalDescription);
    }
    const std::string& f = req.body;
    std::string grant = FormGet(f, "grant_type"), clientId = FormGet(f, "client_id");
    if (!clients.contains(clientId)) return oauthError(401, "invalid_client", "unknown client");
    if (grant == "authorization_code") {
      auto it = codes.find(FormGet(f, "code"));
      if (it == codes.end() || it->second.used || Clock::now() > it->second.expires) {
        return oauthError(400, "invalid_grant", "the code is unknown, used or expired");
      }
      Code& code = it->second;
      // Marked before the remaining checks, so a code buys one attempt: an exchange that then
      // fails on the client, address or verifier cannot be repeated with the right values.
      code.used = true;
      if (code.clientId != clientId) return oauthError(400, "invalid_grant", "the code belongs to another client");
      if (code.redirectUri != FormGet(f, "redirect_uri")) return oauthError(400, "invalid_grant", "the redirect_uri differs");
      // PKCE: the client sent the hash of a secret when the sign-in began and now sends the secret
      // itself. Hashing it again must give the same base64url text.
      if (Base64Url(Sha256(FormGet(f, "code_verifier"))) != code.challenge) {
        return oauthError(400, "invalid_grant", "the code_verifier does not match the code_challenge");
      }
      // Each sign-in starts a family of its own; later refreshes stay in it.
      std::string family = RandomToken(9);
      auto [at, rt] = issue(clientId, family, "dev@example.com", code.scopes, ttl);
      return tokenAnswer(at, rt, code.scopes);
    }
    if (grant == "refresh_token") {
      auto it = refresh.find(FormGet(f, "refresh_token"));
      // The refresh tokens are bound to the client they were issued to. Presenting a used one is
      // refused but leaves the rest of its family working.
      if (it == refresh.end() || it->second.used || it->second.clientId != clientId) {
        return oauthError(400, "invalid_grant", "the refresh token is unknown, used or revoked");
      }
      it->second.used = true;  // rotation: every refresh token buys one pair
      RefreshToken old = it->second;
      // The new pair keeps the scopes of the old one; a scope parameter in the request is not
      // read. The earlier access token stays valid until its own expiry.
      auto [at, rt] = issue(clientId, old.family, old.email, old.scopes, ttl);
      return tokenAnswer(at, rt, old.scopes);
    }
    return oauthError(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
  }

  // Either token of a pair ends the whole family. An unknown token also gets a 200, as the
  // revocation standard asks, since the client's aim is already met. The static token is in
  // neither map, so it is not affected.
  HttpResponse revoke(const HttpRequest& req) {
    std::string tok = FormGet(req.body, "token");
    std::string family;
    if (auto it = refresh.find(tok); it != refresh.end()) {
      if (it->second.clientId != FormGet(req.body, "client_id")) return oauthError(401, "invalid_client", "the token belongs to another client");
      family = it->second.family;
    } else if (auto a = access.find(tok); a != access.end()) {
      family = a->second.family;
    }
    if (!family.empty()) {
      // Refresh tokens are marked as used while access tokens are erased. Both are refused
      // afterwards: the first as used or revoked, the second as not valid.
      for (auto& [k, r] : refresh) {
        if (r.family == family) r.used = true;
      }
      std::erase_if(access, [&](const auto& kv) { return kv.second.family == family; });
    }
    return HttpResponse::JSON(200, Json::Object());
  }

  // --- tool calls ---

  HttpResponse call(const HttpRequest& req) {
    std::string name = PercentDecode(std::string_view(PathOf(req.target)).substr(kToolsPrefix.size()), false);
    if (req.method != "POST") {
      return ProblemResponse(405, "method_not_allowed", "tools are called with POST", name).Set("Allow", "POST");
    }
    std::string why;
    std::optional<Identity> who = identify(req.Header("Authorization"), &why);
    if (!who) {
      HttpResponse r = ProblemResponse(401, "invalid_token", why, name);
      // A 401 has to name the scheme a client should use. This header also tells it that the token
      // is at fault, so it can refresh or sign in again.
      r.Set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return r;
    }
    auto tool = tools.find(name);
    if (tool == tools.end()) return ProblemResponse(404, "unknown_tool", Format("there is no tool {}", Quote(name)), name);
    // Without a scope list the token may call everything. An empty list is different: such a token
    // can call only tools that ask for no scope. All missing scopes are collected, so the client
    // can request them in one go.
    if (who->scopes) {
      Json missing = Json::Array();
      std::vector<std::string> names;
      for (const auto& s : tool->second.scopes) {
        if (!who->scopes->contains(s)) {
          missing.Push(s);
          names.push_back(s);
        }
      }
      if (!names.empty()) {
        Json doc = ProblemDoc(403, "insufficient_scope",
                              Format("the token may not call {}; it lacks {}", name, Join(names, " ")));
        doc.Set("tool", name);
        doc.Set("scopes", missing);
        return HttpResponse::JSON(403, doc, "application/problem+json");
      }
    }
    std::string err;
    // An empty body counts as an empty object, so a tool without required input can be called with
    // no body.
    std::optional<Json> input = Json::Parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body), &err);
    if (!input || !input->IsObject()) {
      return invalidInput(name, {fieldError("", input ? "must be a JSON object" : "is not JSON: " + err, "invalid_json")});
    }
    std::vector<Json> errors;
    validate(tool->second.schema, *input, "", errors);
    if (!errors.empty()) return invalidInput(name, std::move(errors));
    // Generated rows replace the handler but not the checks, so a call must still be authorised
    // and valid. The count ignores a limit given in the input.
    if (auto rows = listRows.find(name); rows != listRows.end()) return generatedRows(name, rows->second);
    auto h = handlers.find(name);
    if (h == handlers.end()) {
      // Tools without a handler echo their input, which lets a custom catalog name tools that this
      // program does not implement.
      return HttpResponse::JSON(200, Json::Object({{"ok", true}, {"tool", name}, {"input", *input}}));
    }
    return (this->*(h->second))(name, *input, *who);
  }

  // Builds the body once for each tool and count, and later calls share it through the pointer, so
  // a large list is neither built nor copied again per request.
  HttpResponse generatedRows(const std::string& tool, int n) {
    auto key = std::make_pair(tool, n);
    auto it = listCache.find(key);
    if (it == listCache.end()) {
      std::string body = "{\"items\":[";
      for (int i = 0; i < n; ++i) {
        if (i > 0) body.push_back(',');
        std::string slug = Format("app-{:05d}", i);
        Json row = Json::Object({{"id", UuidFor(tool + ":" + std::to_string(i))},
                                 {"slug", slug},
                                 {"name", Format("App {}", i)},
                                 {"kind", i % 3 == 0 ? "railpack" : "dockerfile"},
                                 {"status", i % 7 == 0 ? "failed" : "running"},
                                 {"repoUrl", "https://github.com/acme/" + slug},
                                 {"createdAt", "2025-04-01T08:00:00Z"}});
        row.DumpTo(body);
      }
      body += "]}";
      it = listCache.emplace(key, std::make_shared<const std::string>(std::move(body))).first;
    }
    HttpResponse r;
    r.shared = it->second;
    r.Set("Content-Type", "application/json");
    return r;
  }

  // Lookups shared by the tools; a failed one answers for the tool.
  const Org* orgOf(const std::string& ref) const {
    for (const Org& o : orgs) {
      if (o.id == ref || o.slug == ref) return &o;
    }
    return nullptr;
  }
  // The pointer goes into the vector of apps, so it must not be kept across adding or deleting an
  // app.
  App* appOf(const std::string& id) {
    for (App& a : apps) {
      if (a.id == id) return &a;
    }
    return nullptr;
  }
  static Track* trackOf(App& app, const std::string& id) {
    for (Track& t : app.tracks) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  static Service* serviceOf(App& app, const std::string& id) {
    for (Service& s : app.services) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  static HttpResponse notFound(const std::string& tool, std::string_view what, std::string_view ref) {
    return ProblemResponse(404, "not_found", Format("there is no {} {}", what, Quote(ref)), tool);
  }

  Json orgJson(const Org& o) const {
    return Json::Object({{"id", o.id},
                         {"slug", o.slug},
                         {"name", o.name},
                         {"plan", o.plan},
                         {"role", o.role},
                         {"personal", o.personal}});
  }
  std::string hostOf(const App& a, const Service& s, const Track& t) const {
    const Org* o = orgOf(a.orgId);
    std::string base = s.slug + "-" + a.slug + "-" + (o != nullptr ? o->slug : "x") + ".apps.sandbox.test";
    // The main track and the app's first track get the plain host, others a prefix: shop's web
    // service is at web-shop-acme.apps.sandbox.test, and on staging at
    // staging--web-shop-acme.apps.sandbox.test. The first track is recognised by its address in
    // memory, so t must be the element of a.tracks itself and not a copy.
    return t.name == "main" || &t == &a.tracks.front() ? base : t.name + "--" + base;
  }
  Json serviceJson(const App& a, const Service& s) const {
    Json j = Json::Object({{"id", s.id},
                           {"slug", s.slug},
                           {"name", s.name},
                           {"kind", s.kind},
                           {"port", s.port ? Json(*s.port) : Json()},
                           {"reachability", s.reachability},
                           {"size", s.size},
                           {"replicas", s.replicas}});
    if (s.kind == "dockerfile") j.Set("dockerfilePath", s.dockerfilePath);
    if (!s.image.empty()) j.Set("image", s.image);
    j.Set("contextPath", s.contextPath);
    // The host shown on a service is that of the first track; trackJson lists the addresses of the
    // others. A service that is not public has none.
    if (s.reachability == "public" && !a.tracks.empty()) j.Set("hostname", hostOf(a, s, a.tracks.front()));
    // Settings that update_service did not recognise are written last, beside the built-in
    // members.
    for (const auto& [k, v] : s.settings.Members()) j.Set(k, v);
    return j;
  }
  Json trackJson(const App& a, const Track& t) const {
    Json services = Json::Array();
    for (const Service& s : a.services) {
      Json e = Json::Object({{"service", s.name}});
      if (s.reachability == "public") e.Set("url", "https://" + hostOf(a, s, t));
      services.Push(std::move(e));
    }
    return Json::Object({{"id", t.id}, {"name", t.name}, {"branch", t.branch}, {"status", t.status}, {"services", services}});
  }
  Json appSummary(const App& a) const {
    return Json::Object({{"id", a.id},
                         {"slug", a.slug},
                         {"name", a.name},
                         {"kind", a.kind},
                         {"status", a.status},
                         {"repoUrl", a.repoUrl},
                         {"createdAt", a.createdAt}});
  }
  Json appJson(const App& a) const {
    Json j = appSummary(a);
    if (const Org* o = orgOf(a.orgId)) j.Set("org", Json::Object({{"id", o->id}, {"slug", o->slug}}));
    // The first public service in the order of the list gives the app its main address. An app
    // with none, or without tracks, has neither of the two members.
    const Service* primary = nullptr;
    for (const Service& s : a.services) {
      if (primary == nullptr && s.reachability == "public") primary = &s;
    }
    if (primary != nullptr && !a.tracks.empty()) {
      std::string host = hostOf(a, *primary, a.tracks.front());
      j.Set("primaryHostname", host);
      j.Set("primaryUrl", "https://" + host);
    }
    Json services = Json::Array(), tracks = Json::Array();
    for (const Service& s : a.services) services.Push(serviceJson(a, s));
    for (const Track& t : a.tracks) tracks.Push(trackJson(a, t));
    j.Set("services", services);
    j.Set("tracks", tracks);
    return j;
  }
  static Json items(Json list) { return Json::Object({{"items", std::move(list)}}); }
  static HttpResponse ok(const Json& j) { return HttpResponse::JSON(200, j); }

  // Finds the app of the input, or answers for the tool.
  App* requireApp(const std::string& tool, const Json& in, HttpResponse* fail) {
    App* a = appOf(in.Str("app_id"));
    if (a == nullptr) *fail = notFound(tool, "app", in.Str("app_id"));
    return a;
  }

// Starts a handler that works on one app: it declares the pointer and returns the 404 from the
// handler itself when there is no such app. It relies on the parameters being called tool and in.
// It also leaves fail_ in scope, which the variable tools use again for requireTrack.
#define SANDBOX_APP(var)                       \
  HttpResponse fail_;                          \
  App* var = requireApp(tool, in, &fail_);     \
  if (var == nullptr) return fail_

  HttpResponse whoami(const std::string&, const Json&, const Identity& who) {
    Json scopes = Json::Array();
    // A token without a scope list can write. Otherwise one scope ending in ":write" is enough:
    // apps:read with deploys:write is reported as read and write.
    bool write = !who.scopes.has_value();
    for (const auto& s : who.scopes ? *who.scopes : allScopes) {
      scopes.Push(s);
      write = write || HasSuffix(s, ":write");
    }
    Json orgList = Json::Array();
    for (const Org& o : orgs) orgList.Push(Json::Object({{"slug", o.slug}, {"name", o.name}, {"role", o.role}}));
    return ok(Json::Object({{"user", Json::Object({{"id", UuidFor("user:" + who.email)}, {"email", who.email}})},
                            {"access", write ? "read and write" : "read only"},
                            {"scopes", scopes},
                            {"orgs", orgList}}));
  }

  HttpResponse getVersion(const std::string&, const Json&, const Identity&) {
    return ok(Json::Object({{"version", "2025.6.0"}, {"api", "v1"}, {"sandbox", true}}));
  }

  HttpResponse listOrgs(const std::string&, const Json&, const Identity&) {
    Json list = Json::Array();
    for (const Org& o : orgs) list.Push(orgJson(o));
    return ok(items(list));
  }

  HttpResponse getOrg(const std::string& tool, const Json& in, const Identity&) {
    const Org* o = orgOf(in.Str("org"));
    if (o == nullptr) return notFound(tool, "organization", in.Str("org"));
    Json j = orgJson(*o);
    int64_t count = std::count_if(apps.begin(), apps.end(), [&](const App& a) { return a.orgId == o->id; });
    j.Set("apps", count);
    j.Set("limits", Json::Object({{"apps", 25}, {"vcpu", 16}, {"memoryGiB", 64}}));
    return ok(j);
  }

  HttpResponse listApps(const std::string& tool, const Json& in, const Identity&) {
    const Org* o = orgOf(in.Str("org"));
    if (o == nullptr) return notFound(tool, "organization", in.Str("org"));
    // Without a limit 100 apps are listed. A limit of 0 gives an empty list, not an unlimited one.
    int64_t limit = in.Find("limit") != nullptr ? in.Find("limit")->AsInt(100) : 100;
    Json list = Json::Array();
    for (const App& a : apps) {
      if (a.orgId == o->id && int64_t(list.Items().size()) < limit) list.Push(appSummary(a));
    }
    return ok(items(list));
  }

  HttpResponse getApp(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    // The app's own record as well, as the platform's overview carries it.
    Json j = appJson(*a);
    j.Set("app", Json::Object({{"id", a->id}, {"name", a->name}, {"slug", a->slug}}));
    return ok(j);
  }

  // --- setting up a repository (the scan and the plan live in setup.cc) ---

  std::set<std::string> slugsOf(const Org& org) const {
    std::set<std::string> taken;
    for (const App& a : apps) {
      if (a.orgId == org.id) taken.insert(a.slug);
    }
    return taken;
  }

  HttpResponse scanRepository(const std::string& tool, const Json& in, const Identity&) {
    const Org* o = orgOf(in.Str("org"));
    if (o == nullptr) return notFound(tool, "organization", in.Str("org"));
    std::vector<Json> errors;
    // Scan reports failures through errors and can replace this status through the pointer; 400
    // stands unless it does.
    int status = 400;
    Json scan = repositories.Scan(o->slug, in.Str("repo_url"), in.Str("branch"), errors, &status);
    if (!errors.empty()) return invalidInput(tool, std::move(errors), status);
    return ok(scan);
  }

  HttpResponse planApp(const std::string& tool, const Json& in, const Identity&) {
    const Org* o = orgOf(in.Str("org"));
    if (o == nullptr) return notFound(tool, "organization", in.Str("org"));
    // The same check as in createApp with the same arguments, so a plan is refused for the same
    // reasons as the creation would be. Planning changes nothing in the state.
    if (auto errors = CheckApp(o->slug, in, slugsOf(*o)); !errors.empty()) return invalidInput(tool, std::move(errors));
    // The commit is looked up only when a branch is named; otherwise the plan is given an empty
    // one.
    std::string commit = in.Str("branch").empty() ? "" : repositories.CommitOf(in.Str("repoUrl"), in.Str("branch"));
    return ok(PlanApp(o->slug, in, commit));
  }

  HttpResponse createApp(const std::string& tool, const Json& in, const Identity&) {
    const Org* o = orgOf(in.Str("org"));
    if (o == nullptr) return notFound(tool, "organization", in.Str("org"));
    if (auto errors = CheckApp(o->slug, in, slugsOf(*o)); !errors.empty()) return invalidInput(tool, std::move(errors));
    App a;
    a.slug = slugify(in.Str("name"));
    // The slug and id have to be set before any track or service is made, because their ids are
    // derived from the app's. The serial number sets this app apart from a deleted one with the
    // same slug.
    a.id = UuidFor("app:" + o->slug + ":" + a.slug + ":" + std::to_string(++serial));
    a.orgId = o->id;
    a.name = in.Str("name");
    a.kind = in.Str("kind").empty() ? "dockerfile" : in.Str("kind");
    a.repoUrl = in.Str("repoUrl");
    a.status = "deploying";
    a.createdAt = isoTime(Clock::now());
    std::string branch = in.Str("branch").empty() ? "main" : in.Str("branch");
    a.tracks = {makeTrack(a, "main", branch)};
    // Helm charts and manifests are treated as one unit: all services take the app's reachability
    // and none gets a port, whatever their entries say. For other kinds each service decides for
    // itself, and internal is the default.
    bool whole = a.kind == "helm" || a.kind == "manifests";
    std::string appReach = in.Str("reachability").empty() ? "internal" : in.Str("reachability");
    if (const Json* list = in.Find("services")) {
      for (const Json& s : list->Items()) {
        if (!s.IsObject()) continue;
        std::string reach = whole ? appReach : (s.Str("reachability").empty() ? "internal" : s.Str("reachability"));
        // The port is passed as absent, which overrides the default of 8080 in Service; a service
        // has a port only if its entry gives a number.
        Service svc = makeService(a, s.Str("name"), std::nullopt, reach);
        if (const Json* port = s.Find("port"); !whole && port != nullptr && port->IsNumber()) svc.port = port->AsInt();
        // Empty or missing members fall back: the kind to that of the app, the others to the
        // defaults of Service.
        svc.kind = s.Str("kind").empty() ? a.kind : s.Str("kind");
        if (!s.Str("size").empty()) svc.size = s.Str("size");
        if (!s.Str("image").empty()) svc.image = s.Str("image");
        if (!s.Str("dockerfilePath").empty()) svc.dockerfilePath = s.Str("dockerfilePath");
        if (!s.Str("contextPath").empty()) svc.contextPath = s.Str("contextPath");
        a.services.push_back(std::move(svc));
      }
    }
    // Must come before the app is moved into the vector, which leaves the local one empty. Each
    // service gets its own serial number, so the ids of the deploys differ.
    for (const Service& s : a.services) addDeploy(a, a.tracks.front(), s, "building", int(++serial));
    apps.push_back(std::move(a));
    return HttpResponse::JSON(200, appJson(apps.back()));
  }

  HttpResponse deleteApp(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    // Copied because the erase below destroys the app that a points to, and the answer still needs
    // both values.
    std::string id = a->id, slug = a->slug;
    std::erase_if(deploys, [&](const Deploy& d) { return d.appId == id; });
    std::erase_if(apps, [&](const App& x) { return x.id == id; });
    return ok(Json::Object({{"deleted", true}, {"id", id}, {"slug", slug}}));
  }

  HttpResponse listTracks(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Json list = Json::Array();
    for (const Track& t : a->tracks) {
      list.Push(Json::Object({{"id", t.id}, {"slug", t.name}, {"name", t.name}, {"branch", t.branch}, {"status", t.status}}));
    }
    return ok(items(list));
  }

  HttpResponse getTrack(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = trackOf(*a, in.Str("track_id"));
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    return ok(trackJson(*a, *t));
  }

  HttpResponse createTrack(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    // Track ids are derived from the name, so a second track with the same name would also have
    // the same id.
    for (const Track& t : a->tracks) {
      if (t.name == in.Str("name")) {
        return invalidInput(tool, {fieldError("name", Format("is taken: {} already has a track {}", a->slug, t.name), "taken")});
      }
    }
    a->tracks.push_back(makeTrack(*a, in.Str("name"), in.Str("branch")));
    a->tracks.back().status = "deploying";
    // Reads the track back from the vector, because hostOf compares its address with that of the
    // app's first track.
    return ok(trackJson(*a, a->tracks.back()));
  }

  HttpResponse listServices(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Json list = Json::Array();
    for (const Service& s : a->services) list.Push(serviceJson(*a, s));
    return ok(items(list));
  }

  HttpResponse getService(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Service* s = serviceOf(*a, in.Str("service_id"));
    if (s == nullptr) return notFound(tool, "service", in.Str("service_id"));
    return ok(serviceJson(*a, *s));
  }

  // Applies each member of the input to the matching field when its type fits, and keeps any other
  // as a further setting. The ids that find the service are skipped. "changed" lists the members
  // that were sent, even if a value is the same as before.
  HttpResponse updateService(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Service* s = serviceOf(*a, in.Str("service_id"));
    if (s == nullptr) return notFound(tool, "service", in.Str("service_id"));
    Json changed = Json::Array();
    for (const auto& [key, value] : in.Members()) {
      if (key == "app_id" || key == "service_id") continue;
      changed.Push(key);
      if (key == "name" && value.IsString()) {
        // Only the displayed name changes. The slug, the id and with them the host names stay as
        // they were.
        s->name = value.Text();
      } else if (key == "port" && value.IsNumber()) {
        s->port = value.AsInt();
      } else if (key == "size" && value.IsString()) {
        s->size = value.Text();
      } else if (key == "replicas" && value.IsNumber()) {
        s->replicas = value.AsInt();
      } else if (key == "public" && value.IsBool()) {
        // The flag knows two of the reachabilities: true gives public and false gives internal,
        // also for a service that was private before.
        s->reachability = value.AsBool() ? "public" : "internal";
      } else {
        s->settings.Set(key, value);
      }
    }
    return ok(Json::Object({{"service", serviceJson(*a, *s)}, {"changed", changed}}));
  }

  HttpResponse deleteService(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    std::string id = in.Str("service_id");
    if (serviceOf(*a, id) == nullptr) return notFound(tool, "service", id);
    std::erase_if(a->services, [&](const Service& s) { return s.id == id; });
    // Deploys refer to the service by id, so they go with it and listings do not show entries
    // without a service.
    std::erase_if(deploys, [&](const Deploy& d) { return d.serviceId == id; });
    return ok(Json::Object({{"deleted", true}, {"id", id}}));
  }

  Json deployJson(App& a, const Deploy& d) {
    Track* t = trackOf(a, d.trackId);
    Service* s = serviceOf(a, d.serviceId);
    return Json::Object({{"id", d.id},
                         {"service", s != nullptr ? s->name : ""},
                         {"track", t != nullptr ? t->name : ""},
                         {"status", d.status},
                         {"commitSha", d.commitSha},
                         {"createdAt", d.createdAt}});
  }

  HttpResponse listDeployments(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    std::string track = in.Str("track_id"), service = in.Str("service_id");
    int64_t limit = in.Find("limit") != nullptr ? in.Find("limit")->AsInt(20) : 20;
    Json list = Json::Array();
    // Deploys are appended as they are made, so walking backwards lists the newest first. An empty
    // track or service filter matches everything, and the two combine when both are given. The
    // default limit is 20.
    for (auto it = deploys.rbegin(); it != deploys.rend(); ++it) {
      if (it->appId != a->id || (!track.empty() && it->trackId != track) || (!service.empty() && it->serviceId != service)) continue;
      if (int64_t(list.Items().size()) < limit) list.Push(deployJson(*a, *it));
    }
    return ok(items(list));
  }

  HttpResponse getDeployment(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    for (const Deploy& d : deploys) {
      if (d.appId == a->id && d.id == in.Str("deployment_id")) {
        Json j = deployJson(*a, d);
        // The steps are derived from the status and not stored. A failed deploy shows a failed
        // build and a skipped rollout; a deployed one shows all three steps done.
        j.Set("steps", Json::Array({Json::Object({{"name", "clone"}, {"status", "done"}}),
                                    Json::Object({{"name", "build"}, {"status", d.status == "failed" ? "failed" : "done"}}),
                                    Json::Object({{"name", "rollout"}, {"status", d.status == "deployed" ? "done" : "skipped"}})}));
        return ok(j);
      }
    }
    return notFound(tool, "deploy", in.Str("deployment_id"));
  }

  HttpResponse createDeployment(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = trackOf(*a, in.Str("track_id"));
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    std::string service = in.Str("service_id");
    // Checked before the loop, so an unknown service is a 404 and not an empty list of deploys.
    if (!service.empty() && serviceOf(*a, service) == nullptr) return notFound(tool, "service", service);
    Json created = Json::Array();
    for (const Service& s : a->services) {
      // Without a service_id each service of the app gets a deploy. An app without services gives
      // an empty list.
      if (!service.empty() && s.id != service) continue;
      Deploy d;
      d.id = UuidFor("deploy:new:" + std::to_string(++serial));
      d.appId = a->id;
      d.trackId = t->id;
      d.serviceId = s.id;
      d.status = "building";
      // Without a commit the hash of the repository and branch stands in, so repeated deploys of a
      // track show the same commit.
      d.commitSha = in.Str("commit_sha").empty() ? commitOf(a->repoUrl + t->branch) : in.Str("commit_sha");
      d.createdAt = isoTime(Clock::now());
      deploys.push_back(d);
      created.Push(deployJson(*a, d));
    }
    return ok(items(created));
  }

  HttpResponse getLogs(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = trackOf(*a, in.Str("track_id"));
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    Service* s = serviceOf(*a, in.Str("service_id"));
    if (s == nullptr) return notFound(tool, "service", in.Str("service_id"));
    int64_t lines = in.Find("lines") != nullptr ? in.Find("lines")->AsInt(100) : 100;
    // The upper bound is the number of sample messages, which keeps the index below in range;
    // change both together. The index also fills a single digit of the time, so more than ten
    // lines would need another format.
    lines = std::clamp<int64_t>(lines, 0, 5);
    static const char* messages[] = {"starting", "listening on :8080", "GET / 200 3ms", "GET /health 200 1ms",
                                     "GET /api/items 200 12ms"};
    Json entries = Json::Array();
    for (int64_t i = 0; i < lines; ++i) {
      entries.Push(Json::Object({{"time", Format("2025-06-01T10:00:0{}Z", i)},
                                 {"pod", s->slug + "-7d9f8-abcde"},
                                 {"message", messages[i]}}));
    }
    return ok(Json::Object({{"service", s->name}, {"track", t->name}, {"entries", entries}}));
  }

  // The counterpart of requireApp for tools that must name a track: null means that *fail holds
  // the 404 to return.
  Track* requireTrack(App& a, const std::string& tool, const Json& in, HttpResponse* fail) {
    Track* t = trackOf(a, in.Str("track_id"));
    if (t == nullptr) *fail = notFound(tool, "track", in.Str("track_id"));
    return t;
  }

  static Json variablesJson(const Track& t) {
    Json list = Json::Array();
    for (const auto& [k, v] : t.variables) list.Push(Json::Object({{"name", k}, {"value", v}, {"secret", false}}));
    return list;
  }

  HttpResponse listVariables(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = requireTrack(*a, tool, in, &fail_);
    if (t == nullptr) return fail_;
    return ok(items(variablesJson(*t)));
  }

  HttpResponse setVariables(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = requireTrack(*a, tool, in, &fail_);
    if (t == nullptr) return fail_;
    Json changed = Json::Array();
    // The list is dereferenced without a test: this relies on the schema that call has already
    // applied making variables a required object.
    for (const auto& [k, v] : in.Find("variables")->Members()) {
      changed.Push(k);
      // Named apart: clang 14 cannot capture a structured binding.
      const auto& key = k;
      // A known name gets its new value in place, so names stay unique; a new one is appended.
      // Variables that the input does not mention are kept.
      auto it = std::find_if(t->variables.begin(), t->variables.end(), [&](const auto& p) { return p.first == key; });
      if (it != t->variables.end()) {
        it->second = v.Text();
      } else {
        t->variables.emplace_back(k, v.Text());
      }
    }
    // Sorted by name after the additions, so the listing does not depend on the order in which
    // variables were set.
    std::sort(t->variables.begin(), t->variables.end());
    return ok(Json::Object({{"track", t->name}, {"changed", changed}, {"items", variablesJson(*t)}}));
  }

  HttpResponse unsetVariables(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = requireTrack(*a, tool, in, &fail_);
    if (t == nullptr) return fail_;
    Json removed = Json::Array();
    for (const Json& n : in.Find("names")->Items()) {
      size_t before = t->variables.size();
      std::erase_if(t->variables, [&](const auto& p) { return p.first == n.Text(); });
      // Only names that were really there are reported as removed; unknown ones are passed over
      // without an error.
      if (t->variables.size() != before) removed.Push(n.Text());
    }
    return ok(Json::Object({{"track", t->name}, {"removed", removed}, {"items", variablesJson(*t)}}));
  }

  // Decides by the ending, in lower case only. The result also decides how getStaticFile sends a
  // file: types that begin with "text/" go as plain text.
  static std::string contentTypeOf(std::string_view path) {
    if (HasSuffix(path, ".html")) return "text/html; charset=utf-8";
    if (HasSuffix(path, ".css")) return "text/css; charset=utf-8";
    if (HasSuffix(path, ".js")) return "text/javascript; charset=utf-8";
    if (HasSuffix(path, ".png")) return "image/png";
    if (HasSuffix(path, ".svg")) return "image/svg+xml";
    return "application/octet-stream";
  }

  // The track of a static-site tool's input: the named one, else the first.
  static Track* siteTrack(App& a, const Json& in) {
    if (in.Str("track_id").empty()) return a.tracks.empty() ? nullptr : &a.tracks.front();
    return trackOf(a, in.Str("track_id"));
  }

  HttpResponse listStaticFiles(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = siteTrack(*a, in);
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    const StaticSites::Version* v = sites.Newest(a->id, t->id);
    Json list = Json::Array();
    if (v != nullptr) {
      for (const auto& [path, bytes] : v->files) {
        list.Push(Json::Object({{"path", path}, {"size", int64_t(bytes.size())}, {"contentType", contentTypeOf(path)}}));
      }
    }
    // A track on which nothing was published is no error here: it has a null version and an empty
    // list. getStaticFile answers 404 in that case.
    return ok(Json::Object({{"version", v != nullptr ? Json(v->number) : Json()}, {"items", list}}));
  }

  HttpResponse getStaticFile(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = siteTrack(*a, in);
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    if (const StaticSites::Version* v = sites.Newest(a->id, t->id)) {
      for (const auto& [path, bytes] : v->files) {
        if (path != in.Str("path")) continue;
        Json j = Json::Object({{"path", path}, {"contentType", contentTypeOf(path)}, {"size", int64_t(bytes.size())}});
        // Text goes out as it is and everything else as base64, since arbitrary bytes do not fit
        // into a JSON string. An SVG file is sent as base64 too, because its type begins with
        // "image/".
        if (HasPrefix(contentTypeOf(path), "text/")) {
          j.Set("content", bytes);
        } else {
          j.Set("contentBase64", Base64(bytes));
        }
        return ok(j);
      }
    }
    return notFound(tool, "file", in.Str("path"));
  }

  // Gathers text files and base64 files into one list and publishes them together as a new
  // version. All undecodable entries are reported at once, and with any error nothing is
  // published.
  HttpResponse setStaticFiles(const std::string& tool, const Json& in, const Identity&) {
    SANDBOX_APP(a);
    Track* t = siteTrack(*a, in);
    if (t == nullptr) return notFound(tool, "track", in.Str("track_id"));
    StaticSites::Files files;
    std::vector<Json> errors;
    if (const Json* text = in.Find("files")) {
      for (const auto& [p, v] : text->Members()) files.emplace_back(p, v.Text());
    }
    if (const Json* b64 = in.Find("files_base64")) {
      for (const auto& [p, v] : b64->Members()) {
        std::optional<std::string> bytes = Base64Decode(v.Text());
        if (!bytes) {
          errors.push_back(fieldError("files_base64." + p, "is not valid base64", "invalid_base64"));
        } else {
          files.emplace_back(p, *bytes);
        }
      }
    }
    // The second test avoids telling a caller that no file was given when the files were there but
    // could not be decoded.
    if (files.empty() && errors.empty()) errors.push_back(fieldError("files", "give at least one file", "required"));
    if (!errors.empty()) return invalidInput(tool, std::move(errors));
    const StaticSites::Version& v = sites.Publish(a->id, t->id, std::move(files));
    // An app without services has no service to build a host from, so its own slug is used.
    std::string host = a->services.empty() ? a->slug + ".apps.sandbox.test" : hostOf(*a, a->services.front(), *t);
    Json result = Json::Object({{"app", Json::Object({{"id", a->id}, {"name", a->name}})},
                                {"track", Json::Object({{"id", t->id}, {"name", t->name}})},
                                {"version", v.number},
                                {"files", int64_t(v.files.size())},
                                {"status", v.status}});
    if (!v.message.empty()) result.Set("message", v.message);
    // The address is given only when publishing ended as deployed; otherwise the status, and a
    // message if there is one, explain the result.
    if (v.status == "deployed") result.Set("url", "https://" + host);
    return ok(result);
  }

  // GET /api/v1/apps/<id>/static-files.zip[?track_id=&version=]
  HttpResponse staticZip(const HttpRequest& req, std::string_view path) {
    // Cuts the id out from between "/api/v1/apps/", 13 characters, and "/static-files.zip", 17
    // characters. A path of 33 characters leaves 3 for the id. The length test in handle keeps the
    // subtraction from wrapping around.
    std::string id = PercentDecode(path.substr(13, path.size() - 13 - 17), false);
    if (req.method != "GET") return ProblemResponse(405, "method_not_allowed", "the files are downloaded with GET");
    std::string why;
    std::optional<Identity> who = identify(req.Header("Authorization"), &why);
    if (!who) {
      HttpResponse r = ProblemResponse(401, "invalid_token", why);
      r.Set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return r;
    }
    // A download is no tool of the catalog, so its scope is checked here and not by call.
    if (who->scopes && !who->scopes->contains("deploys:read")) {
      Json doc = ProblemDoc(403, "insufficient_scope", "the token may not download static files; it lacks deploys:read");
      doc.Set("scopes", Json::Array({"deploys:read"}));
      return HttpResponse::JSON(403, doc, "application/problem+json");
    }
    App* a = appOf(id);
    if (a == nullptr) return ProblemResponse(404, "not_found", Format("there is no app {}", Quote(id)));
    std::string query = QueryOf(req.target);
    std::string trackID = FormGet(query, "track_id");
    // Without a track_id the app's first track is meant, as in siteTrack.
    Track* t = trackID.empty() ? (a->tracks.empty() ? nullptr : &a->tracks.front()) : trackOf(*a, trackID);
    if (t == nullptr) return ProblemResponse(404, "not_found", Format("there is no track {}", Quote(trackID)));
    std::string version = FormGet(query, "version");
    const StaticSites::Version* v = nullptr;
    // A version that is asked for must exist; the newest is not used in its place, so a caller
    // never gets other files than it named.
    if (!version.empty()) {
      v = sites.Find(a->id, t->id, std::atoll(version.c_str()));
      if (v == nullptr) return ProblemResponse(404, "not_found", Format("{} has no version {}", t->name, version));
    } else {
      v = sites.Newest(a->id, t->id);
      if (v == nullptr) return ProblemResponse(404, "not_found", Format("{} has no static files", t->name));
    }
    return sites.Download(a->slug, *v);
  }
#undef SANDBOX_APP

  // A terminal needs what run_shell_command and run_container need.
  std::optional<HttpResponse> authorizeTerminal(const HttpRequest& req) {
    std::string why;
    std::optional<Identity> who = identify(req.Header("Authorization"), &why);
    if (!who) {
      HttpResponse r = ProblemResponse(401, "invalid_token", why);
      r.Set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return r;
    }
    if (who->scopes && !who->scopes->contains("deploys:write")) {
      Json doc = ProblemDoc(403, "insufficient_scope", "the token may not open a terminal; it lacks deploys:write");
      doc.Set("scopes", Json::Array({"deploys:write"}));
      return HttpResponse::JSON(403, doc, "application/problem+json");
    }
    return std::nullopt;
  }

  // Routes by the path without its query. The OAuth endpoints match path and method together, so a
  // wrong method there ends in the 404 at the bottom, while the catalog, the tools and the
  // download answer 405.
  HttpResponse handle(const HttpRequest& req) {
    std::string path = PathOf(req.target);
    if (path == "/api/v1/tools") {
      if (req.method != "GET" && req.method != "HEAD") return ProblemResponse(405, "method_not_allowed", "the catalog is read with GET");
      return serveCatalog(req);
    }
    if (HasPrefix(path, kToolsPrefix)) return call(req);
    // 30 is the length of the prefix and the ending together, so the id has at least one
    // character. Without this test "/api/v1/apps/static-files.zip", 29 characters, would match
    // both by sharing a slash.
    if (HasPrefix(path, "/api/v1/apps/") && HasSuffix(path, "/static-files.zip") && path.size() > 30) {
      return staticZip(req, path);
    }
    if (path == "/.well-known/oauth-authorization-server") return metadata();
    if (path == "/oauth/register" && req.method == "POST") return registerClient(req);
    if (path == "/oauth/authorize" && req.method == "GET") return authorize(req);
    if (path == "/oauth/token" && req.method == "POST") return token(req);
    if (path == "/oauth/revoke" && req.method == "POST") return revoke(req);
    if (path == "/" || path == "/healthz") return ok(Json::Object({{"sandbox", true}, {"address", address}}));
    return ProblemResponse(404, "not_found", Format("nothing is at {}", Quote(path)));
  }
};

// An empty catalog option selects the sample catalog. No lock is needed yet, as nobody else can
// know the object during construction.
Platform::Platform(const Options& options) : s_(std::make_unique<State>(options)) {
  s_->setCatalog(options.catalog.empty() ? Server::SampleCatalog() : options.catalog);
}
Platform::~Platform() = default;

// Set apart from the constructor. The address becomes the issuer, the base of the OAuth endpoints
// and the only resource that authorize accepts, so sign-ins depend on it being right.
void Platform::SetAddress(std::string address) {
  std::lock_guard lock(s_->mu);
  s_->address = std::move(address);
}

HttpResponse Platform::Handle(const HttpRequest& req) {
  // Held for the whole request, so requests are handled one at a time and a handler sees no
  // half-made change by another.
  std::lock_guard lock(s_->mu);
  return s_->handle(req);
}

std::optional<HttpResponse> Platform::AuthorizeTerminal(const HttpRequest& req) {
  std::lock_guard lock(s_->mu);
  return s_->authorizeTerminal(req);
}

// Replaces the catalog while the server runs. Tokens already issued keep the scopes they have,
// even those that the new catalog no longer names.
void Platform::SetCatalog(std::string document) {
  std::lock_guard lock(s_->mu);
  s_->setCatalog(std::move(document));
}
std::string Platform::Catalog() const {
  std::lock_guard lock(s_->mu);
  return s_->catalog;
}
std::string Platform::ETag() const {
  std::lock_guard lock(s_->mu);
  return s_->etag;
}
void Platform::AddRepository(std::string url, std::string path) {
  std::lock_guard lock(s_->mu);
  s_->repositories.Add(url, std::move(path));
}

void Platform::SetListRows(std::string tool, int rows) {
  std::lock_guard lock(s_->mu);
  // Zero or less removes the entry, which brings back the tool's ordinary answer.
  if (rows <= 0) {
    s_->listRows.erase(tool);
  } else {
    s_->listRows[std::move(tool)] = rows;
  }
}
void Platform::AddToken(std::string token, std::vector<std::string> scopes, std::string email) {
  std::lock_guard lock(s_->mu);
  AccessToken a;
  a.who.email = std::move(email);
  // An empty list means no limit, not a token without rights. The token has no expiry either.
  if (!scopes.empty()) a.who.scopes = std::set<std::string>(scopes.begin(), scopes.end());
  // The family is made from the token itself, so revoking it ends this token alone. The text must
  // be built before the token is moved into the map below.
  a.family = "static:" + token;
  s_->access[std::move(token)] = std::move(a);
}
void Platform::SetTokenTTL(std::chrono::seconds ttl) {
  std::lock_guard lock(s_->mu);
  s_->ttl = ttl;
}
void Platform::RefuseTokens(int times, std::string error, std::string description) {
  std::lock_guard lock(s_->mu);
  // Replaces what was left of an earlier setting and does not add to it. token counts this down.
  s_->refusals = times;
  s_->refusalError = std::move(error);
  s_->refusalDescription = std::move(description);
}
void Platform::ScriptAuthorize(AuthorizeScript script) {
  std::lock_guard lock(s_->mu);
  s_->authorizeScripts.push_back(std::move(script));
}
// Gives a finished sign-in without going through the browser: it registers a client of its own and
// issues a pair for it. The refresh token then works at the token endpoint with the returned
// client id.
Grant Platform::IssueGrant(std::vector<std::string> scopes, std::optional<std::chrono::seconds> ttl) {
  std::lock_guard lock(s_->mu);
  Grant g;
  g.clientId = "sbx_client_" + RandomToken(12);
  s_->clients[g.clientId] = Client{"Sandbox grant", {"http://127.0.0.1:1/callback"}};
  std::optional<std::set<std::string>> set;
  if (!scopes.empty()) set = std::set<std::string>(scopes.begin(), scopes.end());
  // A lifetime given here applies to this first access token; a later refresh uses the platform's
  // current one.
  auto [at, rt] = s_->issue(g.clientId, RandomToken(9), "dev@example.com", set, ttl.value_or(s_->ttl));
  g.accessToken = at;
  g.refreshToken = rt;
  // A grant without a limit still reports scopes by name, taken from the catalog as it is now.
  g.scopes = scopes.empty() ? std::vector<std::string>(s_->allScopes.begin(), s_->allScopes.end()) : scopes;
  return g;
}
void Platform::ScriptDownload(DownloadScript script) {
  std::lock_guard lock(s_->mu);
  s_->sites.ScriptDownload(std::move(script));
}
void Platform::ScriptPublish(PublishScript script) {
  std::lock_guard lock(s_->mu);
  s_->sites.ScriptPublish(std::move(script));
}
// Drops prepared refusals, sign-ins and site scripts. Tokens, apps, generated rows and the catalog
// are left alone.
void Platform::ResetScripts() {
  std::lock_guard lock(s_->mu);
  s_->refusals = 0;
  s_->authorizeScripts.clear();
  s_->sites.ResetScripts();
}

}  // namespace vesk::sandbox

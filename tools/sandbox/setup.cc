/*
 * Reduces repository addresses to keys, lists the ways a commit can be deployed, and checks and
 * plans app inputs. A key with a registered clone path is read from disk and through git; for any
 * other, branches and files are made up from the address. Scan resolves the branch to a commit
 * first, then fetches that commit's tree, builds the options from its file names and marks the
 * preferred one last. CheckApp and PlanApp keep no state and both go through slugOf, so the slug
 * tested for clashes is the one that ends up in hostnames. Between calls only the clone paths and
 * the trees already read are kept, both in Repositories.
 */
#include "setup.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "internal.h"

namespace vesk::sandbox {
namespace {

// Gives 1 to 20 characters of a-z, 0-9 and single inner dashes, starting with a letter. "42
// Birds!" becomes "42-birds-", loses the trailing dash and gets a letter in front: "x42-birds". A
// name with no usable character becomes "x".
std::string slugOf(std::string_view name) {
  std::string out;
  for (char c : ToLowerASCII(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  if (out.size() > 20) out.resize(20);
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty() || out[0] < 'a' || out[0] > 'z') out = "x" + out;
  // The added "x" can make 21 characters, so the cut and the trim of dashes are both done again.
  if (out.size() > 20) out.resize(20);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The repository's name: the last part of its path, without ".git".
std::string repoName(std::string_view url) {
  // Going through the key means the name is lower case, which the word tests in Scan and imagine
  // rely on.
  std::string key = RepositoryKey(url);
  size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// A shell word for popen: the sandbox runs git on paths its own caller gave.
std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Inside single quotes the shell has no escape, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs git in dir and returns its standard output. The args go to the shell as they are, so
// callers must quote each variable part themselves. A command that ran but printed nothing gives
// an empty string, not nullopt.
std::optional<std::string> git(const std::string& dir, const std::string& args) {
  std::string cmd = "git -C " + shellQuoted(dir) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A non-zero status drops the output read so far, so callers never see a partial listing.
  if (status != 0) return std::nullopt;
  return out;
}

// A repository's branches, as its refs name them.
struct refsOf {
  // Stays "main" when HEAD holds a bare commit id or cannot be read.
  std::string defaultBranch = "main";
  std::map<std::string, std::string> branches;  // name → commit
};

// Read from the files of the Git directory rather than with git: a scan of
// a commit already read then starts no process at all.
refsOf readRefs(const std::string& clone) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A clone with a working tree keeps its refs under .git; a bare one is itself the Git directory.
  fs::path dir = fs::is_directory(fs::path(clone) / ".git", ec) ? fs::path(clone) / ".git" : fs::path(clone);
  refsOf r;
  auto read = [](const fs::path& p) {
    // A missing file reads as an empty string, so a clone without packed-refs needs no special
    // case.
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string head(TrimSpace(read(dir / "HEAD")));
  // 16 is the length of "ref: refs/heads/"; the rest of the line is the branch, slashes included.
  if (HasPrefix(head, "ref: refs/heads/")) r.defaultBranch = head.substr(16);
  for (const auto& line : Split(read(dir / "packed-refs"), "\n")) {
    size_t sp = line.find(' ');
    // Skips the header line and the "^" lines, which give the commit behind an annotated tag. A
    // line with a space in it is not empty, so line[0] exists.
    if (sp == std::string::npos || line[0] == '#' || line[0] == '^') continue;
    std::string_view ref = std::string_view(line).substr(sp + 1);
    if (HasPrefix(ref, "refs/heads/")) r.branches[std::string(ref.substr(11))] = line.substr(0, sp);
  }
  // Loose refs are read after packed ones and overwrite them: git leaves the old packed entry in
  // place when a branch moves, so the loose file is the current one.
  fs::path heads = dir / "refs" / "heads";
  // The walk is recursive because a branch such as feature/login is a file in a subdirectory. If
  // the directory is missing, ec is set and the loop body does not run.
  for (auto it = fs::recursive_directory_iterator(heads, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string id(TrimSpace(read(it->path())));
    // A full hexadecimal SHA-1 id has 40 characters; shorter content, such as that of an empty
    // file, is not taken as a commit. The path below heads, with forward slashes, is the branch
    // name.
    if (id.size() >= 40) r.branches[fs::relative(it->path(), heads, ec).generic_string()] = id;
  }
  return r;
}

// The files of one commit, and the contents of the few a scan reads.
std::shared_ptr<Repositories::tree> readTree(const std::string& clone, const std::string& commit);

}  // namespace

// Defined outside the unnamed namespace because it is a member of Repositories, and before
// readTree's body, which needs the complete type.
struct Repositories::tree {
  std::vector<std::string> files;
  std::map<std::string, std::string> contents;
};

namespace {

// Starts one git process for the listing and one more for each Dockerfile or Chart.yaml, which is
// why Scan keeps the result. When the listing fails the tree has no files.
std::shared_ptr<Repositories::tree> readTree(const std::string& clone, const std::string& commit) {
  auto t = std::make_shared<Repositories::tree>();
  if (auto files = git(clone, "ls-tree -r --name-only " + shellQuoted(commit))) {
    for (const auto& f : Split(*files, "\n")) {
      if (!f.empty()) t->files.push_back(f);
    }
  }
  for (const auto& f : t->files) {
    // For a file at the root find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
    // is the base name.
    std::string base = f.substr(f.find_last_of('/') + 1);
    if (base == "Dockerfile" || base == "Chart.yaml") {
      // A file whose text cannot be read stays in files but gets no entry in contents.
      if (auto text = git(clone, "cat-file -p " + shellQuoted(commit + ":" + f))) t->contents[f] = *text;
    }
  }
  return t;
}

// A repository the sandbox was not told about, imagined from its name.
void imagine(std::string_view url, refsOf& refs, Repositories::tree& t) {
  // The default branch is left at "main", which is among these three, so a scan that names no
  // branch finds one.
  for (const char* b : {"main", "develop", "staging"}) refs.branches[b] = ImaginedCommit(url, b);
  std::string name = repoName(url);
  // The tests run in order and the first match decides: "helm-stack" gets the chart files, not the
  // three services. A name with "empty" in it has branches but no files, and so no options.
  if (name.find("empty") != std::string::npos) return;
  if (name.find("chart") != std::string::npos || name.find("helm") != std::string::npos) {
    t.files = {"Dockerfile", "deploy/chart/Chart.yaml", "deploy/chart/values.yaml"};
    t.contents["deploy/chart/Chart.yaml"] = "apiVersion: v2\nname: " + name + "\nversion: 0.1.0\n";
  } else if (name.find("stack") != std::string::npos || name.find("mono") != std::string::npos) {
    t.files = {"api/Dockerfile", "web/Dockerfile", "worker/Dockerfile", "k8s/deployment.yaml"};
    t.contents["api/Dockerfile"] = "FROM golang:1.22\nEXPOSE 8080\n";
    t.contents["web/Dockerfile"] = "FROM node:20\nEXPOSE 3000\n";
    t.contents["worker/Dockerfile"] = "FROM golang:1.22\n";
  } else {
    t.files = {"Dockerfile", "package.json"};
    t.contents["Dockerfile"] = "FROM node:20\nEXPOSE 8080\n";
  }
}

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
std::string baseOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The first port a Dockerfile exposes; none without EXPOSE.
std::optional<int64_t> exposed(const std::string& dockerfile) {
  for (const auto& line : Split(dockerfile, "\n")) {
    std::string_view l = TrimSpace(line);
    if (!HasPrefix(ToLowerASCII(l.substr(0, 7)), "expose ")) continue;
    // atoll stops at the first character that is not a digit, so "EXPOSE 8080/tcp" gives 8080.
    // "EXPOSE $PORT" gives 0, fails the range test, and the search goes on to the next line.
    int64_t port = std::atoll(std::string(TrimSpace(l.substr(7))).c_str());
    if (port > 0 && port <= 65535) return port;
  }
  return std::nullopt;
}

std::string chartName(const std::string& chart, const std::string& fallback) {
  for (const auto& line : Split(chart, "\n")) {
    // The line is not trimmed first, so only a top-level name counts and the indented names of
    // maintainers or dependencies are passed over.
    if (HasPrefix(line, "name:")) return std::string(TrimSpace(std::string_view(line).substr(5)));
  }
  return fallback;
}

// The fields that every option's input shares; Scan adds the services, and for charts and
// manifests a reachability for the whole app.
Json baseInput(const std::string& org, const std::string& name, const std::string& kind, const std::string& repoUrl,
               const std::string& branch) {
  return Json::Object({{"org", org}, {"name", name}, {"kind", kind}, {"repoUrl", repoUrl}, {"branch", branch}});
}

// Every option starts as not recommended, since the choice depends on which other kinds turn up;
// Scan sets it once the list is complete.
Json option(std::string id, std::string kind, std::string label, std::string description, Json input) {
  return Json::Object({{"id", std::move(id)},
                       {"kind", std::move(kind)},
                       {"label", std::move(label)},
                       {"description", std::move(description)},
                       {"recommended", false},
                       {"input", std::move(input)}});
}

// Compares whole paths, so only files at the root count: "web/package.json" is no match. The order
// of the table decides between several, so package.json beside go.mod gives Node.js. Null means no
// known language.
const char* languageOf(const std::vector<std::string>& files) {
  for (const auto& [file, language] : std::vector<std::pair<std::string, const char*>>{
           {"package.json", "Node.js"}, {"go.mod", "Go"}, {"requirements.txt", "Python"}, {"pyproject.toml", "Python"},
           {"Gemfile", "Ruby"}, {"Cargo.toml", "Rust"}, {"composer.json", "PHP"}, {"pom.xml", "Java"}}) {
    if (std::find(files.begin(), files.end(), file) != files.end()) return language;
  }
  return nullptr;
}

}  // namespace

std::string RepositoryKey(std::string_view url) {
  std::string s = ToLowerASCII(TrimSpace(url));
  for (std::string_view prefix : {"https://", "http://", "ssh://", "git://", "git+ssh://", "ssh+git://"}) {
    if (HasPrefix(s, prefix)) {
      s.erase(0, prefix.size());
      break;
    }
  }
  // User information must go before the colon is looked for, because "user:token@host/..." has a
  // colon of its own. An "@" after the first slash belongs to the path and stays.
  if (size_t at = s.find('@'); at != std::string::npos && at < s.find('/')) s.erase(0, at + 1);
  if (size_t colon = s.find(':'); colon != std::string::npos && colon < s.find('/')) {
    // A port, or the ":" of the short form.
    size_t slash = s.find('/', colon);
    std::string_view between = std::string_view(s).substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    // Only digits between the colon and the next slash make a port, which is removed together with
    // its colon. Anything else is the owner, and the colon becomes the slash before it.
    bool port = !between.empty() && std::all_of(between.begin(), between.end(), [](char c) { return c >= '0' && c <= '9'; });
    s.erase(colon, port ? between.size() + 1 : 1);
    if (!port) s.insert(colon, "/");
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  // Slashes are trimmed on both sides of this step: "repo.git/" hides the suffix until the first
  // trim, and "repo/.git" leaves a slash for the second.
  if (HasSuffix(s, ".git")) s.resize(s.size() - 4);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The first 40 of the hash's 64 hexadecimal digits, the length of a Git commit id. It depends on
// the key, so every address form of a repository gives the same commit, while the branch counts
// with its case.
std::string ImaginedCommit(std::string_view repoUrl, std::string_view branch) {
  return Hex(Sha256(RepositoryKey(repoUrl) + "#" + std::string(branch))).substr(0, 40);
}

Repositories::Repositories() = default;
Repositories::~Repositories() = default;

// Adding an address whose key is already known replaces the clone path.
void Repositories::Add(std::string_view url, std::string path) { paths_[RepositoryKey(url)] = std::move(path); }

std::string Repositories::CommitOf(const std::string& repoUrl, const std::string& branch) {
  auto path = paths_.find(RepositoryKey(repoUrl));
  if (path == paths_.end()) return ImaginedCommit(repoUrl, branch);
  // The refs are read anew on each call, so a commit just made in the clone is seen at once.
  refsOf refs = readRefs(path->second);
  auto it = refs.branches.find(branch);
  return it == refs.branches.end() ? "" : it->second;
}

// Returns a null Json on refusal, with one error added and *status set; on success neither is
// touched. Each call reads or imagines the refs again, and only the trees of registered clones are
// kept.
Json Repositories::Scan(const std::string& org, const std::string& repoUrl, const std::string& wanted,
                        std::vector<Json>& errors, int* status) {
  auto refuse = [&](int code, std::string path, std::string message, std::string errCode) {
    *status = code;
    errors.push_back(Json::Object({{"path", std::move(path)}, {"message", std::move(message)}, {"code", std::move(errCode)}}));
    return Json();
  };
  std::string name = repoName(repoUrl);
  auto path = paths_.find(RepositoryKey(repoUrl));
  refsOf refs;
  // Stays null for a registered clone until the branch is known, since its tree depends on the
  // commit.
  std::shared_ptr<const tree> files;
  if (path != paths_.end()) {
    refs = readRefs(path->second);
    if (refs.branches.empty()) return refuse(422, "repo_url", Format("{} cannot be read.", repoUrl), "unreachable");
  } else {
    // Applies to unregistered addresses only; a registered clone with "private" in its name is
    // read as usual.
    if (name.find("private") != std::string::npos) {
      return refuse(422, "credentialId", Format("Vesk has no Git credential that can read {}.", repoUrl),
                    "credential_required");
    }
    auto imagined = std::make_shared<tree>();
    imagine(repoUrl, refs, *imagined);
    files = imagined;
  }
  std::string branch = wanted.empty() ? refs.defaultBranch : wanted;
  auto at = refs.branches.find(branch);
  if (at == refs.branches.end()) {
    return refuse(422, "branch", Format("there is no branch {} in {}.", branch, repoUrl), "unknown_branch");
  }
  if (!files) {
    // The key is the clone path and the commit, and a commit's content cannot change, so an entry
    // needs no refresh. A new commit simply gets an entry of its own.
    auto& kept = scanned_[path->second + "#" + at->second];
    if (!kept) kept = readTree(path->second, at->second);
    files = kept;
  }
  const tree& t = *files;
  // A copy, because the tree is shared and const while operator[] below may insert. A file whose
  // text was not read then gives an empty string: no port, or the directory as chart name.
  std::map<std::string, std::string> contents = t.contents;

  Json options = Json::Array();
  // Dockerfiles: one service per Dockerfile, named after its directory.
  std::vector<std::string> dockerfiles;
  for (const auto& f : t.files) {
    if (baseOf(f) == "Dockerfile") dockerfiles.push_back(f);
  }
  if (!dockerfiles.empty()) {
    Json services = Json::Array();
    bool publicOne = false;
    for (const auto& d : dockerfiles) {
      std::string dir = dirOf(d);
      std::optional<int64_t> port = exposed(contents[d]);
      // Only the first Dockerfile with a port becomes public. With api on 8080, web on 3000 and a
      // worker without EXPOSE, api is public and the other two are internal.
      bool pub = port.has_value() && !publicOne;
      publicOne = publicOne || pub;
      // "services/api/Dockerfile" gives "api"; a Dockerfile at the root has no directory to be
      // named after.
      services.Push(Json::Object({{"name", dir == "." ? "web" : baseOf(dir)},
                                  {"kind", "dockerfile"},
                                  {"dockerfilePath", d},
                                  {"contextPath", dir},
                                  {"port", port ? Json(*port) : Json()},
                                  {"reachability", pub ? "public" : "internal"},
                                  {"size", "small"}}));
    }
    Json input = baseInput(org, name, "dockerfile", repoUrl, branch);
    input.Set("services", services);
    std::string what = dockerfiles.size() == 1 && dockerfiles[0] == "Dockerfile"
                           ? std::string("Build the Dockerfile at the root of the repository.")
                           : Format("Build {} as {} services.", Join(dockerfiles, ", "), dockerfiles.size());
    options.Push(option("dockerfile", "dockerfile", "Dockerfile", what, input));
  }
  if (const char* language = languageOf(t.files)) {
    Json input = baseInput(org, name, "railpack", repoUrl, branch);
    input.Set("services", Json::Array({Json::Object({{"name", "web"},
                                                     {"kind", "railpack"},
                                                     {"contextPath", "."},
                                                     {"port", 8080},
                                                     {"reachability", "public"},
                                                     {"size", "small"}})}));
    options.Push(option("railpack", "railpack", "Railpack",
                        Format("Detect {} and build it without a Dockerfile.", language), input));
  }
  for (const auto& f : t.files) {
    if (baseOf(f) != "Chart.yaml") continue;
    std::string dir = dirOf(f);
    Json input = baseInput(org, name, "helm", repoUrl, branch);
    // Set on the app, not on the service, because PlanApp takes the reachability of charts and
    // manifests from there.
    input.Set("reachability", "public");
    input.Set("services", Json::Array({Json::Object({{"name", chartName(contents[f], baseOf(dir))},
                                                     {"kind", "helm"},
                                                     {"contextPath", dir}})}));
    // The directory is part of the id, so a repository with several charts gets options that can
    // be told apart.
    options.Push(option("helm:" + dir, "helm", "Helm chart", Format("Install the chart in {} as one unit.", dir), input));
  }
  std::set<std::string> manifestDirs;
  for (const auto& f : t.files) {
    std::string dir = dirOf(f);
    // Only files directly in these top-level directories count, so "k8s/base/app.yaml" does not.
    // The set gives one option per directory, however many files it holds.
    if ((dir == "k8s" || dir == "manifests") && (HasSuffix(f, ".yaml") || HasSuffix(f, ".yml"))) manifestDirs.insert(dir);
  }
  for (const auto& dir : manifestDirs) {
    Json input = baseInput(org, name, "manifests", repoUrl, branch);
    input.Set("reachability", "internal");
    input.Set("services", Json::Array({Json::Object({{"name", name}, {"kind", "manifests"}, {"contextPath", dir}})}));
    options.Push(option("manifests:" + dir, "manifests", "Kubernetes manifests",
                        Format("Apply the manifests in {} as they are.", dir), input));
  }
  // The platform prefers a Dockerfile, then a chart, then Railpack.
  std::string preferred;
  for (const char* kind : {"dockerfile", "helm", "railpack", "manifests"}) {
    for (const Json& o : options.Items()) {
      // Keeps the id of the first option of the best kind present. With a chart and a root
      // package.json but no Dockerfile, the chart is recommended over Railpack.
      if (preferred.empty() && o.Str("kind") == kind) preferred = o.Str("id");
    }
  }
  for (Json& o : options.Items()) o.Set("recommended", o.Str("id") == preferred);
  return Json::Object({{"repoUrl", repoUrl},
                       {"branch", branch},
                       {"defaultBranch", refs.defaultBranch},
                       {"commitSha", at->second},
                       {"options", options}});
}

// Gathers the errors of all fields so that they can be shown together; an empty result means the
// input is accepted. The name gives at most one error, as its tests form one chain.
std::vector<Json> CheckApp(const std::string& org, const Json& in, const std::set<std::string>& taken) {
  std::vector<Json> errors;
  auto refuse = [&](std::string path, std::string message, std::string code) {
    errors.push_back(Json::Object({{"path", std::move(path)}, {"message", std::move(message)}, {"code", std::move(code)}}));
  };
  std::string name = in.Str("name");
  if (TrimSpace(name).empty()) {
    refuse("name", "must not be empty", "required");
  } else if (name.size() > 60) {
    refuse("name", "must be at most 60 characters", "too_long");
  } else if (name.find_first_of("/\\:\t\n\r") != std::string::npos) {
    refuse("name", "must not contain /, \\ or :", "invalid_name");
  } else if (taken.contains(slugOf(name))) {
    refuse("name", Format("is taken: {} already has an app {}", org, slugOf(name)), "taken");
  }
  std::string kind = in.Str("kind");
  // A chart or a set of manifests is deployed as one unit, so its services need no port to be
  // public.
  bool whole = kind == "helm" || kind == "manifests";
  if (const Json* services = in.Find("services"); services != nullptr && services->IsArray()) {
    std::set<std::string> seen;
    // The index counts skipped items too, so the path in an error points at the right place in the
    // caller's list.
    for (size_t i = 0; i < services->Items().size(); ++i) {
      const Json& s = services->Items()[i];
      if (!s.IsObject()) continue;
      if (!seen.insert(slugOf(s.Str("name"))).second) {
        refuse(Format("services.{}.name", i), "is used by another service", "duplicate");
      }
      const Json* port = s.Find("port");
      // Scan writes null for a Dockerfile without EXPOSE, so a port that is present but not a
      // number counts as none.
      bool hasPort = port != nullptr && port->IsNumber();
      if (!whole && s.Str("reachability") == "public" && !hasPort) {
        refuse(Format("services.{}.reachability", i), "cannot be public without a port", "needs_port");
      }
    }
  }
  return errors;
}

Json PlanApp(const std::string& org, const Json& in, const std::string& commit) {
  std::string slug = slugOf(in.Str("name"));
  std::string kind = in.Str("kind");
  bool whole = kind == "helm" || kind == "manifests";
  // Used only for charts and manifests; for other kinds each service has its own reachability.
  std::string appReach = in.Str("reachability").empty() ? "internal" : in.Str("reachability");
  Json services = Json::Array();
  std::string primary;
  if (const Json* list = in.Find("services")) {
    for (const Json& s : list->Items()) {
      if (!s.IsObject()) continue;
      std::string sslug = slugOf(s.Str("name"));
      Json p = Json::Object({{"name", s.Str("name")},
                             {"slug", sslug},
                             {"kind", s.Str("kind").empty() ? kind : s.Str("kind")},
                             {"contextPath", s.Str("contextPath").empty() ? "." : s.Str("contextPath")}});
      if (!s.Str("dockerfilePath").empty()) p.Set("dockerfilePath", s.Str("dockerfilePath"));
      if (!s.Str("image").empty()) p.Set("image", s.Str("image"));
      const Json* port = s.Find("port");
      // For charts and manifests port and size are null even when the input gives them, and the
      // app's reachability replaces the service's.
      p.Set("port", port != nullptr && !whole ? *port : Json());
      std::string reach = whole ? appReach : (s.Str("reachability").empty() ? "internal" : s.Str("reachability"));
      p.Set("reachability", reach);
      p.Set("size", whole ? Json() : Json(s.Str("size").empty() ? "small" : s.Str("size")));
      if (reach == "public") {
        // Service "API" of app "Shop" in organisation acme gets the first label "api-shop-acme". A
        // chart gets "shop-acme", without the service, so all its services share one host.
        std::string host = whole ? slug + "-" + org + ".apps.sandbox.test" : sslug + "-" + slug + "-" + org + ".apps.sandbox.test";
        p.Set("hostname", host);
        // The first public service in the input's order gives the app its main address.
        if (primary.empty()) primary = host;
      }
      services.Push(std::move(p));
    }
  }
  Json plan = Json::Object({{"name", in.Str("name")}, {"slug", slug}, {"kind", kind}});
  std::string branch = in.Str("branch");
  plan.Set("branch", branch.empty() ? Json() : Json(branch));
  // The commit is null without a branch, and also when CommitOf found no such branch and returned
  // an empty string.
  plan.Set("commitSha", branch.empty() || commit.empty() ? Json() : Json(commit));
  if (!primary.empty()) {
    plan.Set("primaryHostname", primary);
    plan.Set("primaryUrl", "https://" + primary);
  } else {
    // With nothing public the plan still names the app's host, but gives a reason in place of a
    // URL.
    plan.Set("primaryHostname", slug + "-" + org + ".apps.sandbox.test");
    plan.Set("primaryReason", "no service is public yet");
  }
  plan.Set("services", services);
  // Warnings do not stop a plan; the object is present even when empty.
  Json warnings = Json::Object();
  if (services.Items().empty()) warnings.Set("services", "the app has no services yet");
  if (kind == "helm") warnings.Set("ingress", "the chart's own Ingress is replaced by Vesk's address");
  plan.Set("warnings", warnings);
  return plan;
}

}  // namespace vesk::sandbox

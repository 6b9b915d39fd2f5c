// The platform's part of setup: the scan of the pushed repository, the
// way to deploy and the app's name, and the proposal of plan_app.
#include <charconv>
#include <set>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/setup.h"
#include "setup/names.h"

namespace vesk::cli {

namespace {

// Reads members of one object into a record, as a decoder that matches
// names exactly or else ignoring case; null leaves a field as it was and
// the first member of a wrong type ends the record with an error.
class recordReader {
 public:
  recordReader(const json::Value& object, std::string_view record) : object_(object), record_(record) {}

  void text(std::string_view key, std::string& into) {
    if (const json::Value* v = member(key, json::Kind::String)) into = v->text.str();
  }
  void text(std::string_view key, std::optional<std::string>& into) {
    if (const json::Value* v = member(key, json::Kind::String)) into = v->text.str();
  }
  void boolean(std::string_view key, bool& into) {
    if (const json::Value* v = member(key, json::Kind::Bool)) into = v->text == "true";
  }
  void integer(std::string_view key, std::optional<int64_t>& into) {
    const json::Value* v = member(key, json::Kind::Number);
    if (v == nullptr) return;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
    if (ec != std::errc() || end != v->text.data() + v->text.size()) {
      fail(Format("{}.{} is {}, not a whole number", record_, key, v->text.view()));
      return;
    }
    into = n;
  }
  // A list of objects, each read by each().
  template <class Each>
  void list(std::string_view key, Each each) {
    const json::Value* v = member(key, json::Kind::Array);
    if (v == nullptr) return;
    for (const auto& item : v->items) {
      if (item.IsNull()) continue;
      if (!item.IsObject()) {
        fail(Format("{}.{} holds {}, not an object", record_, key, json::KindName(item.kind)));
        return;
      }
      each(item);
    }
  }
  const json::Value* raw(std::string_view key) const { return json::FieldFold(object_, key); }
  const json::Value* member(std::string_view key, json::Kind kind) {
    const json::Value* v = json::FieldFold(object_, key);
    if (v == nullptr || v->IsNull()) return nullptr;
    if (v->kind != kind) {
      fail(Format("{}.{} is {}, not {}", record_, key, json::KindName(v->kind), json::KindName(kind)));
      return nullptr;
    }
    return v;
  }
  void fail(std::string why) {
    if (!err_) err_ = Error::New("reading the platform's answer: " + why);
  }
  Status done() const {
    if (err_) return *err_;
    return Ok();
  }
  std::optional<Error>& err() { return err_; }

 private:
  const json::Value& object_;
  std::string record_;
  std::optional<Error> err_;
};

Result<json::Value> parseObject(std::string_view body, std::string_view record) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, json::Parse(body));
  if (doc.IsNull()) return json::Value::Object();
  if (!doc.IsObject()) {
    return Error::New(Format("reading the platform's answer: the {} is {}, not an object", record, json::KindName(doc.kind)));
  }
  return doc;
}

// A nested record read with the same reader, its error kept by the outer one.
template <class Fill>
void nested(recordReader& outer, const json::Value& object, std::string_view record, Fill fill) {
  recordReader inner(object, record);
  fill(inner);
  if (auto st = inner.done(); !st) outer.err() = st.error();
}

}  // namespace

Result<repoScan> decodeScan(std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, parseObject(body, "scan"));
  repoScan s;
  recordReader r(doc, "scan");
  r.text("repoUrl", s.RepoURL);
  r.text("branch", s.Branch);
  r.text("defaultBranch", s.DefaultBranch);
  r.text("commitSha", s.CommitSha);
  r.list("options", [&](const json::Value& item) {
    scanOption o;
    nested(r, item, "option", [&](recordReader& in) {
      in.text("id", o.ID);
      in.text("kind", o.Kind);
      in.text("label", o.Label);
      in.text("description", o.Description);
      in.boolean("recommended", o.Recommended);
      if (const json::Value* v = in.raw("input"); v != nullptr && v->IsObject()) o.Input = *v;
    });
    s.Options.push_back(std::move(o));
  });
  VESK_RETURN_IF_ERROR(r.done());
  return s;
}

Result<appPlan> decodePlan(std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, parseObject(body, "proposal"));
  appPlan p;
  recordReader r(doc, "proposal");
  r.text("name", p.Name);
  r.text("slug", p.Slug);
  r.text("kind", p.Kind);
  r.text("branch", p.Branch);
  r.text("commitSha", p.CommitSha);
  r.text("primaryHostname", p.PrimaryHostname);
  r.text("primaryUrl", p.PrimaryURL);
  r.text("primaryReason", p.PrimaryReason);
  r.list("services", [&](const json::Value& item) {
    plannedService s;
    nested(r, item, "service", [&](recordReader& in) {
      in.text("name", s.Name);
      in.text("slug", s.Slug);
      in.text("kind", s.Kind);
      in.text("dockerfilePath", s.DockerfilePath);
      in.text("contextPath", s.ContextPath);
      in.text("image", s.Image);
      in.integer("port", s.Port);
      in.text("reachability", s.Reachability);
      in.text("size", s.Size);
      in.text("hostname", s.Hostname);
    });
    p.Services.push_back(std::move(s));
  });
  if (const json::Value* w = r.member("warnings", json::Kind::Object)) {
    for (const auto& m : w->members) {
      if (m.value.IsNull()) continue;
      if (!m.value.IsString()) {
        r.fail(Format("proposal.warnings.{} is {}, not string", m.key.view(), json::KindName(m.value.kind)));
        break;
      }
      p.Warnings.emplace_back(m.key.str(), m.value.text.str());
    }
  }
  VESK_RETURN_IF_ERROR(r.done());
  return p;
}

Result<appOverview> decodeOverview(std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value doc, parseObject(body, "app"));
  appOverview o;
  recordReader r(doc, "app");
  if (const json::Value* app = r.member("app", json::Kind::Object)) {
    nested(r, *app, "app.app", [&](recordReader& in) {
      in.text("id", o.App.ID);
      in.text("name", o.App.Name);
      in.text("slug", o.App.Slug);
    });
  }
  r.text("primaryHostname", o.PrimaryHostname);
  r.text("primaryUrl", o.PrimaryURL);
  r.list("services", [&](const json::Value& item) {
    appOverview::service s;
    nested(r, item, "app.services", [&](recordReader& in) {
      in.text("name", s.Name);
      in.text("slug", s.Slug);
    });
    o.Services.push_back(std::move(s));
  });
  r.list("tracks", [&](const json::Value& item) {
    appOverview::track t;
    nested(r, item, "app.tracks", [&](recordReader& in) {
      in.text("name", t.Name);
      in.list("services", [&](const json::Value& entry) {
        appOverview::trackService ts;
        nested(in, entry, "app.tracks.services", [&](recordReader& e) {
          e.text("service", ts.Service);
          e.text("url", ts.URL);
        });
        t.Services.push_back(std::move(ts));
      });
    });
    o.Tracks.push_back(std::move(t));
  });
  VESK_RETURN_IF_ERROR(r.done());
  return o;
}

Status setupRun::scanRepository() {
  json::Value in = json::Value::Object();
  in.Append("org", json::Value::String(org));
  in.Append("repo_url", json::Value::String(repo.RepoURL));
  if (!flags.branch.empty()) in.Append("branch", json::Value::String(flags.branch));
  write(flags.branch.empty() ? std::string("Scanning the repository...\n")
                                   : Format("Scanning {} of the repository...\n", flags.branch));
  auto body = calls->Call(ctx, "scan_repository", json::EncodeSorted(in));
  if (!body) {
    const auto* p = body.error().As<sdk::Problem>();
    if (p == nullptr || p->Errors.empty()) return body.error();
    std::vector<std::string> messages;
    std::string hint = " Check that it is pushed.";
    for (const auto& fe : p->Errors) {
      std::string m = fe.Message;
      if (HasSuffix(m, ".")) m.pop_back();
      messages.push_back(std::move(m));
      if (fe.Path == "branch") {
        std::string branch = !flags.branch.empty() ? flags.branch : !repo.Branch.empty() ? repo.Branch : "<branch>";
        hint = Format(" Push it first: git push -u {} {}", repo.Remote, branch);
      } else if (fe.Path == "credentialId") {
        hint = Format(
            " Give Vesk a Git credential for it with vesk credentials create --org {}, or under Organization, Git "
            "credentials, then run vesk setup again.",
            org);
      }
    }
    return Error::New(Format("could not scan {}: {}.{}", repo.RepoURL, Join(messages, "; "), hint));
  }
  VESK_ASSIGN_OR_RETURN(scan, decodeScan(*body));
  if (scan.Options.empty()) return Error::New(Format("the scan of {} found no way to deploy it", repo.RepoURL));
  return Ok();
}

Status setupRun::chooseOption() {
  const scanOption* chosen = nullptr;
  for (const auto& o : scan.Options) {
    if (flags.option.empty() ? o.Recommended : o.ID == flags.option) {
      chosen = &o;
      break;
    }
  }
  if (chosen == nullptr && !flags.option.empty()) {
    const scanOption* byKind = nullptr;
    int count = 0;
    for (const auto& o : scan.Options) {
      if (o.Kind == flags.option) {
        byKind = &o;
        count++;
      }
    }
    if (count == 1) chosen = byKind;
  }
  if (chosen == nullptr && flags.option.empty()) chosen = &scan.Options.front();
  if (chosen == nullptr) {
    std::vector<std::string> ids;
    for (const auto& o : scan.Options) ids.push_back(o.ID);
    return usageErrorf(Format("no way to deploy the repository called {}; the scan found {}", Quote(flags.option),
                              Join(ids, ", ")));
  }
  std::string name = flags.name;
  if (name.empty()) {
    std::set<std::string> taken;
    for (const auto& app : apps) taken.insert(itemText(app, "slug"));
    const json::Value* proposed = chosen->Input.IsObject() ? chosen->Input.Field("name") : nullptr;
    name = setup::freeName(proposed != nullptr && proposed->IsString() ? proposed->text.view() : "", taken);
  }
  return use(*chosen, std::move(name));
}

Status setupRun::use(const scanOption& chosen, std::string name) {
  if (!chosen.Input.IsObject()) return Error::New(Format("the scan has no create_app input for {}", chosen.ID));
  input = chosen.Input;  // a deep copy: the scan keeps its own values
  input.Set("org", json::Value::String(org));
  input.Set("name", json::Value::String(name));
  option = &chosen;
  return Ok();
}

Status setupRun::planApp() {
  auto body = calls->Call(ctx, "plan_app", json::EncodeSorted(input));
  if (!body) {
    const auto* p = body.error().As<sdk::Problem>();
    if (p == nullptr || p->Status != 400 || p->Errors.empty()) return body.error();
    plan.reset();
    planRaw.clear();
    problems = p->Errors;
    return Ok();
  }
  VESK_ASSIGN_OR_RETURN(appPlan decoded, decodePlan(*body));
  plan = std::move(decoded);
  planRaw = std::move(*body);
  problems.clear();
  return Ok();
}

std::string describeProblem(const json::Value& input, const sdk::FieldError& fe) {
  std::string_view path = fe.Path;
  size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (head.empty()) return fe.Message;
  if (head == "services") {
    size_t dot2 = rest.find('.');
    std::string_view index = rest.substr(0, dot2);
    std::string field(dot2 == std::string_view::npos ? std::string_view() : rest.substr(dot2 + 1));
    std::vector<const json::Value*> services;
    if (const json::Value* list = input.Field("services"); list != nullptr && list->IsArray()) {
      for (const auto& s : list->items) {
        if (s.IsObject()) services.push_back(&s);
      }
    }
    size_t n = 0;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
    if (!index.empty() && ec == std::errc() && end == index.data() + index.size() && n < services.size()) {
      for (char& c : field) {
        if (c == '.') c = ' ';
      }
      return Format("{} {}: {}", itemText(*services[n], "name"), field, fe.Message);
    }
  }
  return Format("{}: {}", fe.Path, fe.Message);
}

}  // namespace vesk::cli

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
#include "json/decode.h"
#include "setup/names.h"

namespace vesk::cli {

namespace {

// The platform's answers speak of their records by name: "service.port is
// string, not number", "the scan is array, not an object".
Error answerError(const Error& cause) {
  // Only a json::DecodeError is reworded here; another kind of error goes back to the caller
  // unchanged.
  const auto* e = cause.As<json::DecodeError>();
  if (e == nullptr) return cause;
  // An empty path means the body itself had the wrong type, so there is no member to name. A scan
  // answered as [] gives "the scan is array, not an object".
  if (e->path.empty()) {
    return Error::New(Format("reading the platform's answer: the {} is {}, not an object", e->record,
                             json::KindName(e->got)));
  }
  // From the innermost record's member on.
  size_t from = e->path.size() - 1;
  while (from > 0 && e->path[from].how != json::DecodeError::Step::Member) --from;
  // The text starts with the record that owns the last member in the path, so outer records drop
  // out. A string port in a service reads "service.port", not a chain that starts at the proposal.
  std::string where(e->path[from].record);
  for (size_t i = from; i < e->path.size(); ++i) {
    // List positions are left out of the text, while member names and map keys stay, as in
    // "proposal.warnings.a".
    if (e->path[i].how != json::DecodeError::Step::Index) where += "." + e->path[i].text;
  }
  std::string why;
  // A path that ends in a list position, where an object was wanted, means the item itself has the
  // wrong type. The list is then named as the holder: "proposal.services holds string, not an
  // object".
  if (e->path.back().how == json::DecodeError::Step::Index && e->wantKind == json::Kind::Object) {
    why = Format("{} holds {}, not an object", where, json::KindName(e->got));
  } else if (!e->number.empty()) {
    // The number is filled in when the value was numeric but did not fit a whole-number field, so
    // the text shows the value itself: "service.port is 80.5, not a whole number".
    why = Format("{} is {}, not a whole number", where, e->number);
  } else {
    why = Format("{} is {}, not {}", where, json::KindName(e->got), json::KindName(e->wantKind));
  }
  return Error::New("reading the platform's answer: " + why);
}

// A list of records of one name; null items are skipped.
template <class T, class Fields>
json::Field::Read records(std::vector<T>& out, std::string_view record, Fields fields) {
  // The reader keeps a reference to out and a view of record, so both must outlive the decode. The
  // callers pass string literals and members of a local that lives until decodeAnswer returns.
  return [&out, record, fields](json::Decoder& d) {
    d.List(record, [&](size_t) {
      if (d.Null()) return;
      T item;
      // The fields point into this one item, so they are built anew for each element and must not
      // be used once the item has been moved into the list.
      const std::vector<json::Field> f = fields(item);
      if (d.Record(record, f)) out.push_back(std::move(item));
    });
  };
}

}  // namespace

// The record name is what answerError prints for the outermost object, so it is part of the text a
// person reads. setupRun::create uses this too, for the answer of create_app.
Status decodeAnswer(std::string_view body, std::string_view record, std::span<const json::Field> fields) {
  if (auto st = json::Decode(body, record, fields); !st) return answerError(st.error());
  return Ok();
}

// An option whose input is absent or not an object keeps a null Input. The scan still decodes, and
// use() refuses that option only when it is chosen.
Result<repoScan> decodeScan(std::string_view body) {
  repoScan s;
  const json::Field fields[] = {
      {"repoUrl", &s.RepoURL}, {"branch", &s.Branch}, {"defaultBranch", &s.DefaultBranch}, {"commitSha", &s.CommitSha},
      {"options", records(s.Options, "option", [](scanOption& o) {
         return std::vector<json::Field>{
             {"id", &o.ID}, {"kind", &o.Kind}, {"label", &o.Label}, {"description", &o.Description},
             {"recommended", &o.Recommended},
             // Anything but an object is no input.
             {"input", json::Field::Read([&o](json::Decoder& d) {
                // The value is read whole into a generic json::Value first, so a string or a list
                // is consumed and dropped instead of failing the decode of the scan.
                json::Value v;
                d.Read({"input", &v});
                if (v.IsObject()) o.Input = std::move(v);
              })},
         };
       })},
  };
  VESK_RETURN_IF_ERROR(decodeAnswer(body, "scan", fields));
  return s;
}

Result<appPlan> decodePlan(std::string_view body) {
  appPlan p;
  const json::Field fields[] = {
      {"name", &p.Name}, {"slug", &p.Slug}, {"kind", &p.Kind}, {"branch", &p.Branch}, {"commitSha", &p.CommitSha},
      {"primaryHostname", &p.PrimaryHostname}, {"primaryUrl", &p.PrimaryURL}, {"primaryReason", &p.PrimaryReason},
      {"services", records(p.Services, "service", [](plannedService& s) {
         return std::vector<json::Field>{
             {"name", &s.Name}, {"slug", &s.Slug}, {"kind", &s.Kind}, {"dockerfilePath", &s.DockerfilePath},
             {"contextPath", &s.ContextPath}, {"image", &s.Image}, {"port", &s.Port},
             {"reachability", &s.Reachability}, {"size", &s.Size}, {"hostname", &s.Hostname},
         };
       })},
      {"warnings", json::Field::Read([&](json::Decoder& d) {
         // The map is kept as pairs of key and text. Reading into an optional lets a null pass and
         // be dropped: {"a":"first","b":null} leaves one pair. A number is still a decode error.
         d.Map("warnings", [&](const std::string& key) {
           std::optional<std::string> text;
           d.Read({key, &text});
           if (text) p.Warnings.emplace_back(key, std::move(*text));
         });
       })},
  };
  VESK_RETURN_IF_ERROR(decodeAnswer(body, "proposal", fields));
  return p;
}

Result<appOverview> decodeOverview(std::string_view body) {
  appOverview o;
  // These fields stand outside the reader below because its lambda captures them by reference, and
  // they have to live until decodeAnswer returns.
  const json::Field appFields[] = {{"id", &o.App.ID}, {"name", &o.App.Name}, {"slug", &o.App.Slug}};
  const json::Field fields[] = {
      {"app", json::Field::Read([&](json::Decoder& d) { d.Record("app.app", appFields); })},
      {"primaryHostname", &o.PrimaryHostname},
      {"primaryUrl", &o.PrimaryURL},
      {"services", records(o.Services, "app.services", [](appOverview::service& s) {
         return std::vector<json::Field>{{"name", &s.Name}, {"slug", &s.Slug}};
       })},
      {"tracks", records(o.Tracks, "app.tracks", [](appOverview::track& t) {
         return std::vector<json::Field>{
             {"name", &t.Name},
             {"services", records(t.Services, "app.tracks.services", [](appOverview::trackService& ts) {
                return std::vector<json::Field>{{"service", &ts.Service}, {"url", &ts.URL}};
              })},
         };
       })},
  };
  VESK_RETURN_IF_ERROR(decodeAnswer(body, "app", fields));
  return o;
}

// Fills scan, which chooseOption, use and show read, so it runs before them. A later scan replaces
// the options that the member option points into, so an option must be chosen again after it.
Status setupRun::scanRepository() {
  json::Value in = json::Value::Object();
  in.Append("org", json::Value::String(org));
  in.Append("repo_url", json::Value::String(repo.RepoURL));
  // The branch is sent only when the flag names one; otherwise the request has no branch member at
  // all.
  if (!flags.branch.empty()) in.Append("branch", json::Value::String(flags.branch));
  write(flags.branch.empty() ? std::string("Scanning the repository...\n")
                                   : Format("Scanning {} of the repository...\n", flags.branch));
  auto body = calls->Call(ctx, "scan_repository", json::EncodeSorted(in));
  if (!body) {
    const auto* p = body.error().As<sdk::Problem>();
    // Only a problem that names fields is turned into advice below. Other failures, such as one
    // without field errors, are returned as they came.
    if (p == nullptr || p->Errors.empty()) return body.error();
    std::vector<std::string> messages;
    std::string hint = " Check that it is pushed.";
    for (const auto& fe : p->Errors) {
      std::string m = fe.Message;
      // The final full stop goes because the messages are joined with "; " and the format adds one
      // stop of its own: "A." and "B." become "A; B." before the hint.
      if (HasSuffix(m, ".")) m.pop_back();
      messages.push_back(std::move(m));
      // The hint is replaced, not added to, so with several matching field errors the last one
      // decides the advice.
      if (fe.Path == "branch") {
        // The branch in the push command is the flag's, else the one of the local repository, else
        // a placeholder for the person to fill in.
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
  // An empty list is an error here because chooseOption takes scan.Options.front() without a
  // check.
  if (scan.Options.empty()) return Error::New(Format("the scan of {} found no way to deploy it", repo.RepoURL));
  return Ok();
}

Status setupRun::chooseOption() {
  const scanOption* chosen = nullptr;
  for (const auto& o : scan.Options) {
    // Without the flag the first recommended option wins; with it only an exact ID matches in this
    // pass.
    if (flags.option.empty() ? o.Recommended : o.ID == flags.option) {
      chosen = &o;
      break;
    }
  }
  // No ID matched, so the flag is tried as a kind. It counts only if exactly one option has that
  // kind: with two "dockerfile" options count is 2, nothing is chosen, and the error below lists
  // the IDs.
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
  // Without a flag and without a recommendation, the first option of the scan is taken.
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
    // Input may be null for an option without a create_app input, so it is checked before the
    // lookup. use() reports that case afterwards.
    const json::Value* proposed = chosen->Input.IsObject() ? chosen->Input.Field("name") : nullptr;
    name = setup::freeName(proposed != nullptr && proposed->IsString() ? proposed->text.view() : "", taken);
  }
  return use(*chosen, std::move(name));
}

// Makes an option the current one and starts input afresh from it, so edits made under an earlier
// option are lost apart from the name handed in. The check comes first, so a refusal leaves input
// and option as they were.
Status setupRun::use(const scanOption& chosen, std::string name) {
  if (!chosen.Input.IsObject()) return Error::New(Format("the scan has no create_app input for {}", chosen.ID));
  input = chosen.Input;  // a deep copy: the scan keeps its own values
  // The org and name are set after the copy so that they replace whatever the scan proposed for
  // them.
  input.Set("org", json::Value::String(org));
  input.Set("name", json::Value::String(name));
  // This is a pointer into scan.Options, not a copy, so chosen must be an element of that list and
  // the list must not change while option is in use.
  option = &chosen;
  return Ok();
}

// Asks the platform about the current input and leaves one of two states: a plan with no problems,
// or problems with no plan. show and adjust tell the two apart by problems alone.
Status setupRun::planApp() {
  auto body = calls->Call(ctx, "plan_app", json::EncodeSorted(input));
  if (!body) {
    const auto* p = body.error().As<sdk::Problem>();
    // A 400 with field errors is an answer about the input, which the person can still change, so
    // it is stored and Ok is returned. Other failures end the step.
    if (p == nullptr || p->Status != 400 || p->Errors.empty()) return body.error();
    // The earlier plan is dropped because it describes an input that has since changed; otherwise
    // edit and report would go on reading it.
    plan.reset();
    planRaw.clear();
    problems = p->Errors;
    return Ok();
  }
  // Decoding goes into a local first, so a malformed answer leaves the former plan and raw text in
  // place. The body is moved only after it has been read.
  VESK_ASSIGN_OR_RETURN(appPlan decoded, decodePlan(*body));
  plan = std::move(decoded);
  planRaw = std::move(*body);
  problems.clear();
  return Ok();
}

// Turns a field path into words. "services.1.port" splits into the head "services", the index "1"
// and the field "port", and reads "api port: ..." if the second service is named api.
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
        // Items that are not objects are skipped, so the index counts objects only, in the same
        // order as setupRun::inputServices.
        if (s.IsObject()) services.push_back(&s);
      }
    }
    size_t n = 0;
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
    // The index must be a number to its last character and within the list. "services.x.port",
    // "services.7.port" with two services, and plain "services" fall through to the raw path.
    if (!index.empty() && ec == std::errc() && end == index.data() + index.size() && n < services.size()) {
      for (char& c : field) {
        // The rest of a nested path is read as words: "health.path" becomes "health path".
        if (c == '.') c = ' ';
      }
      return Format("{} {}: {}", itemText(*services[n], "name"), field, fe.Message);
    }
  }
  return Format("{}: {}", fe.Path, fe.Message);
}

}  // namespace vesk::cli

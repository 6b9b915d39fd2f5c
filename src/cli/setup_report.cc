// The end of setup: the app created from the accepted input and made the
// current one, and the report, for people (what was made, its addresses,
// the next commands) or for scripts (one document, or the slug).
#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/setup.h"
#include "render/columns.h"
#include "render/render.h"
#include "setup/names.h"
#include "store/context.h"

namespace vesk::cli {

namespace {

json::Value gitJSON(const setup::gitState& g) {
  // Value::Number takes the literal as text, so the counts are written out in decimal first.
  auto n = [](int64_t v) { return json::Value::Number(std::to_string(v)); };
  return json::ObjectBuilder()
      .Add("root", g.Root)
      .Add("remote", g.Remote)
      .Add("remoteUrl", g.RemoteURL)
      .Add("repoUrl", g.RepoURL)
      .Add("branch", g.Branch)
      .Add("commit", g.Commit)
      .Add("upstream", g.Upstream)
      .Add("upstreamGone", json::Value::Bool(g.UpstreamGone))
      .Add("ahead", n(g.Ahead))
      .Add("behind", n(g.Behind))
      .Add("changed", n(g.Changed))
      .Add("untracked", n(g.Untracked))
      .Add("defaultBranch", g.DefaultBranch)
      .Build();
}

std::string first7(const std::optional<std::string>& sha) {
  if (!sha || sha->empty()) return "-";
  return sha->substr(0, 7);
}

// One row of the next steps: the command to type and what it is for.
struct step {
  std::string command, what;
};

}  // namespace

// Sends the accepted input, then reads the new app back with get_app, because the report needs its
// tracks and addresses. Only the id and slug are taken from the first answer.
Status setupRun::create() {
  VESK_ASSIGN_OR_RETURN(std::string created, calls->Call(ctx, "create_app", json::EncodeSorted(input)));
  std::string id, slug;
  const json::Field fields[] = {{"id", &id}, {"slug", &slug}};
  VESK_RETURN_IF_ERROR(decodeAnswer(created, "app", fields));
  // The app is made current before it is read back, so a failure of get_app still leaves the
  // context pointing at the app that now exists.
  VESK_RETURN_IF_ERROR(remember(slug));
  json::Value in = json::Value::Object();
  in.Append("app_id", json::Value::String(id));
  VESK_ASSIGN_OR_RETURN(std::string overview, calls->Call(ctx, "get_app", json::EncodeSorted(in)));
  return report(overview, false);
}

Status setupRun::remember(std::string_view slug) {
  // The callback sets only the org and the app, and touches no other member of the stored context.
  return store::SaveContext(ctx, a.dirs().Config, a.host(), [&](store::Context& c) {
    c.Org = org;
    c.App = std::string(slug);
  });
}

// Covers three endings: no document means a dry run, a document with existing means the app was
// there before, and a document without it means it was just created. The full result is built
// first, since JSON and YAML print it whole.
Status setupRun::report(const std::optional<std::string>& appDocument, bool existing) {
  bool created = appDocument.has_value() && !existing;
  json::ObjectBuilder result;
  result.Add("repository", gitJSON(repo)).Add("org", org);
  // Without a chosen option there is neither an input nor a plan to report, so those members are
  // left out.
  if (option != nullptr) {
    result.AddIfNotEmpty("option", option->ID);
    if (input.IsObject() && !input.members.empty()) {
      // This is the same sorted encoding that create() sends, so a script sees the request as it
      // was made.
      VESK_ASSIGN_OR_RETURN(json::Value sorted, json::Value::RawJSON(json::EncodeSorted(input)));
      result.Add("input", std::move(sorted));
    }
    if (!planRaw.empty()) {
      VESK_ASSIGN_OR_RETURN(json::Value raw, json::Value::RawJSON(planRaw));
      result.Add("plan", std::move(raw));
    }
  }
  json::Value list = json::Value::Array();
  for (const auto& w : warnings) list.Append(json::Value::String(w));
  result.Add("warnings", std::move(list))
      .Add("existing", json::Value::Bool(existing))
      .Add("created", json::Value::Bool(created));
  if (appDocument) {
    VESK_ASSIGN_OR_RETURN(json::Value raw, json::Value::RawJSON(*appDocument));
    result.Add("app", std::move(raw));
  } else {
    result.Add("app", json::Value::Null());
  }
  appOverview o;
  if (appDocument) {
    // Decoding comes before the form is looked at, so a malformed document fails in all forms
    // before anything is printed.
    VESK_ASSIGN_OR_RETURN(o, decodeOverview(*appDocument));
  }

  render::Form form = a.options().form;
  if (form == render::Form::Name) {
    std::string slug = o.App.Slug;
    // In a dry run the overview is empty, and the slug the platform planned is printed instead.
    if (slug.empty() && plan) slug = plan->Slug;
    *a.Stdout << slug << "\n";
    a.Stdout->flush();
    return Ok();
  }
  if (form == render::Form::JSON || form == render::Form::YAML) return a.print(json::Encode(result.Build()));

  std::ostream& w = *a.Stdout;
  if (!appDocument) {
    w << "\nNothing was created (--dry-run).\n";
    w.flush();
    return Ok();
  }
  std::string text = "\n";
  if (existing) {
    text += Format("{} in {} deploys this repository.\n", o.App.Name, org);
  } else if (plan && plan->Branch) {
    text += Format("Created {} in {}. Vesk deploys {} ({}) now and on every push to it.\n", o.App.Name, org,
                   *plan->Branch, first7(plan->CommitSha));
  } else {
    text += Format("Created {} in {}.\n", o.App.Name, org);
  }
  std::string pairs;
  if (o.PrimaryURL) pairs += Format("  {}\t{}\n", *o.PrimaryURL, "primary address");
  for (const auto& t : o.Tracks) {
    for (const auto& s : t.Services) {
      // A service without a URL has no address to list.
      if (!s.URL) continue;
      std::string label = s.Service;
      // The track is named only when there are several; with one track the service's name says
      // enough.
      if (o.Tracks.size() > 1) label += " in " + t.Name;
      pairs += Format("  {}\t{}\n", *s.URL, label);
    }
  }
  if (!pairs.empty()) text += "\n" + render::Columns(pairs);
  text += "\n";

  std::vector<step> steps;
  if (existing) steps.push_back({"vesk apps get " + setup::shellWord(o.App.Slug), "see its tracks and services"});
  if (!o.Tracks.empty() && !o.Tracks.front().Services.empty()) {
    const auto& firstTrack = o.Tracks.front();
    // The first service of the first track serves as the example in the commands below.
    const std::string& service = firstTrack.Services.front().Service;
    std::string word;
    // Tracks refer to services by name, while the command is given the slug, so the slug is looked
    // up here. Without one, the name goes through shellWord to make it usable as one word.
    for (const auto& s : o.Services) {
      if (s.Name == service && !s.Slug.empty()) {
        word = s.Slug;
        break;
      }
    }
    if (word.empty()) word = setup::shellWord(service);
    std::string base = existing ? "list the deploys" : "follow the first deploy";
    // The service is named in the deploys command only if the track has more than one; otherwise
    // the plain command is enough.
    if (firstTrack.Services.size() > 1) {
      steps.push_back({"vesk deploys --service " + word, base + " of " + service});
    } else {
      steps.push_back({"vesk deploys", base});
    }
    steps.push_back({"vesk logs get " + word, "read the logs of " + service});
  }
  // A hostname without a URL, in a track with several services, leaves open which of them it
  // serves, so the person is told how to choose. The "<service>" in the command is meant to be
  // filled in.
  if (!o.PrimaryURL && o.PrimaryHostname && !o.Tracks.empty() && o.Tracks.front().Services.size() > 1) {
    steps.push_back({"vesk apps set-primary-track --service <service>", "choose the service " + *o.PrimaryHostname + " serves"});
  }
  if (!existing && plan && plan->Branch) {
    steps.push_back({"vesk webhooks create", "deploy at once on every push; without it Vesk checks " + *plan->Branch +
                                                 " every minute"});
  }
  text += "Next steps:\n";
  std::string stepLines;
  for (const auto& s : steps) stepLines += Format("  {}\t{}\n", s.command, s.what);
  text += render::Columns(stepLines);
  // A dry run that found an existing app gets this far too, and it must not claim that the current
  // app was changed.
  if (!flags.dryRun) text += Format("\n{} in {} is the current app now (vesk context).\n", o.App.Slug, org);
  w << text;
  w.flush();
  return Ok();
}

}  // namespace vesk::cli

// The setup command and the order of its steps: the clone, the
// organisation, an app that already deploys the repository, then the scan,
// the proposal and its creation.
#include "cli/setup.h"

#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/names.h"
#include "cli/resolver.h"
#include "cmdline/command.h"
#include "render/columns.h"
#include "setup/names.h"

namespace vesk::cli {

namespace {

constexpr std::string_view kSetupLong =
    "Run it in a clone of the repository to deploy. It checks that your work is pushed, scans the\n"
    "repository like the web app's wizard, proposes an app with the defaults it finds (how to deploy\n"
    "it, its services, ports, reachability and size) and the addresses it gets, and creates it once you\n"
    "accept. The new app becomes the current one. When the organization already has an app\n"
    "for the repository, it shows that one instead.\n"
    "\n"
    "--yes accepts the proposal without asking; --name, --branch, --option and --org change it first.\n"
    "--dry-run only shows it. -o json prints the proposal or the result as JSON.";

json::Value orgInput(const std::string& org) {
  json::Value in = json::Value::Object();
  in.Append("org", json::Value::String(org));
  return in;
}

// A missing member counts as false, so callers can pass the result of Field directly.
bool isTrue(const json::Value* v) { return v != nullptr && v->kind == json::Kind::Bool && v->text == "true"; }

}  // namespace

std::unique_ptr<cmdline::Command> setupCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("setup", "Set up the Git repository in this directory as an app");
  cmd->longHelp = std::string(kSetupLong);
  cmd->example =
      "  vesk setup\n  vesk setup --yes --org shop --name web\n  vesk setup --option railpack --branch develop --dry-run -o json";
  cmd->args = cmdline::NoArgs();
  // The flag set stores into this object by address after setupCommand has returned. The action
  // shares ownership, which keeps it alive as long as the action itself.
  auto flags = std::make_shared<setupFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->name, "name", 0, "", "the app's name (default: the repository's name)");
  f.StringVar(&flags->branch, "branch", 0, "", "the branch its first track follows (default: the repository's default branch)");
  f.StringVar(&flags->option, "option", 0, "",
              "how to deploy it: a way the scan found, such as dockerfile, railpack or helm:deploy/chart (default: the "
              "recommended one)");
  f.BoolVar(&flags->dryRun, "dry-run", 0, false, "show the proposal without creating anything");
  // The run is built here and not earlier, because its constructor reads the output form, which is
  // decided just before actions run. It gets its own copy of the parsed flags.
  cmd->action = [&app, flags](cmdline::Command& c, const std::vector<std::string>&) {
    setupRun run(app, c.Ctx(), *flags);
    return run.run();
  };
  return cmd;
}

setupRun::setupRun(App& app, const Context& c, setupFlags f) : a(app), ctx(c), flags(std::move(f)) {
  // In a machine form the progress text and questions go to standard error, so that standard
  // output holds only the result.
  out = a.machineOutput() ? a.Stderr : a.Stdout;
}

setupRun::~setupRun() = default;

void setupRun::write(std::string_view text) {
  *out << text;
  // Flushed each time, so the text is visible before a slow call or a question that follows it.
  out->flush();
}

// Goes from the cheapest check to the creation, and each step uses what earlier ones stored in the
// members: repo, then calls, org, apps and scan. The first failing step ends the run. A null ask
// means that no question may be put, and the later steps test it for that.
Status setupRun::run() {
  bool yes = a.options().yes;
  bool interactive = !yes && a.IsTerminal && a.IsTerminal();
  // --yes leaves ask null even on a terminal. A dry run on a terminal still has it, so the
  // organization can be picked and an existing app declined.
  if (interactive) {
    ask = std::make_unique<setup::prompt>(ctx, *a.Stdin, *out);
  } else if (!yes && !flags.dryRun) {
    // Refused before Git or the platform is touched. A dry run passes without a terminal because
    // it creates nothing.
    return usageErrorf(
        "vesk setup asks before it creates anything and there is no terminal to ask on: pass --yes to accept its "
        "proposal (--org, --name, --branch and --option change it), or --dry-run to only show it");
  }
  auto inspected = setup::inspectGit(
      [&](const std::vector<std::string>& args) { return setup::RunGit(ctx, a.dir, args); });
  if (!inspected) return inspected.error();
  repo = std::move(*inspected);
  write(Format("Repository    {}\n", repo.RepoURL));
  // The client is fetched only after the clone has been inspected, so a problem with the clone is
  // reported first. listItems needs calls to be set, hence its place before chooseOrg.
  VESK_ASSIGN_OR_RETURN(calls, a.client());
  VESK_ASSIGN_OR_RETURN(bool listed, chooseOrg());
  // When chooseOrg has listed the organizations and asked, the choice is already on the screen.
  if (!listed) write(Format("Organization  {}\n", org));
  VESK_ASSIGN_OR_RETURN(apps, listItems("list_apps", orgInput(org)));
  // found points into apps, so apps must stay unchanged until showExisting is done with it.
  if (const json::Value* found = existing()) {
    VESK_ASSIGN_OR_RETURN(bool showIt, offerExisting(*found));
    if (showIt) return showExisting(*found);
  }
  VESK_RETURN_IF_ERROR(scanRepository());
  VESK_RETURN_IF_ERROR(chooseOption());
  // Needs the branch and commit that the scan stored. It is worked out once, outside the loop, so
  // adjusting the proposal does not repeat the warnings.
  warnings = repo.warnings(scan.Branch, scan.CommitSha, !flags.branch.empty());
  if (!warnings.empty()) {
    std::string text = "\n";
    for (const auto& w : warnings) text += Format("! {}\n", w);
    write(text);
  }
  // Each round plans and shows the proposal again, so what the user accepts is what was last
  // shown. A dry run, or a run without questions, leaves after one round.
  for (;;) {
    VESK_RETURN_IF_ERROR(planApp());
    show();
    if (flags.dryRun || !ask) break;
    VESK_ASSIGN_OR_RETURN(bool accepted, adjust());
    if (accepted) return create();
  }
  // Reached only without an accepted answer. The proposal has been shown by now, and a dry run
  // with problems ends in this error too.
  if (!problems.empty()) {
    return usageErrorf(
        "the proposal cannot be created as it is: change it with --name, --branch or --option, or run vesk setup on a "
        "terminal to adjust it");
  }
  if (!flags.dryRun) return create();
  return report(std::nullopt, false);
}

// Sets org and returns true only if the user picked it from a printed list. A current organization
// from the options, the environment or the stored context is taken without a call.
Result<bool> setupRun::chooseOrg() {
  org = resolver(a).currentOrg();
  if (!org.empty()) return false;
  VESK_ASSIGN_OR_RETURN(auto orgs, listItems("list_orgs", json::Value::Object()));
  if (orgs.empty()) return Error::New("you belong to no organization: create one with vesk orgs create --name <name>");
  // The default is the first personal organization, or the first one listed if none is personal.
  // For shop, ann (personal), def is 1.
  size_t def = 0;
  for (size_t i = 0; i < orgs.size(); i++) {
    if (isTrue(orgs[i].Field("personal"))) {
      def = i;
      break;
    }
  }
  // With one organization, or with no way to ask, the default is used and run prints it.
  if (orgs.size() > 1 && ask) {
    std::string lines;
    std::vector<std::string> slugs;
    for (size_t i = 0; i < orgs.size(); i++) {
      std::string name = itemText(orgs[i], "name");
      if (isTrue(orgs[i].Field("personal"))) name += " (personal)";
      // The numbers shown start at 1, while pick's result indexes slugs from 0. slugs is filled in
      // the same order as the lines, which keeps the two in step.
      lines += Format("  {}\t{}\t{}\n", i + 1, itemText(orgs[i], "slug"), name);
      slugs.push_back(itemText(orgs[i], "slug"));
    }
    write(render::Columns(lines));
    VESK_ASSIGN_OR_RETURN(size_t picked, ask->pick("Organization", slugs, def));
    org = slugs[picked];
    return true;
  }
  org = itemText(orgs[def], "slug");
  return false;
}

// The object entries of the list's "items"; none when the answer holds no list.
Result<std::vector<json::Value>> setupRun::listItems(std::string_view tool, const json::Value& in) {
  VESK_ASSIGN_OR_RETURN(std::string body, calls->Call(ctx, tool, json::EncodeSorted(in)));
  VESK_ASSIGN_OR_RETURN(json::Value result, json::Parse(body));
  std::vector<json::Value> out;
  const json::Value* list = result.IsObject() ? result.Field("items") : nullptr;
  // An answer without an "items" array is treated as an empty list, not as an error.
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& item : list->items) {
    if (item.IsObject()) out.push_back(item);
  }
  return out;
}

// Without --name the first app of this repository matches. With --name its slug must match too, so
// a new name lets a second app be set up for the same repository.
const json::Value* setupRun::existing() const {
  std::string mine = normalizeRepo(repo.RepoURL);
  std::string wanted = flags.name.empty() ? "" : setup::slugify(flags.name);
  for (const auto& app : apps) {
    if (normalizeRepo(itemText(app, "repoUrl")) != mine) continue;
    if (flags.name.empty() || itemText(app, "slug") == wanted) return &app;
  }
  return nullptr;
}

Result<bool> setupRun::offerExisting(const json::Value& app) {
  // With no one to ask, the existing app is shown, so --yes does not create a second one.
  if (!ask) return true;
  write(Format("\n{} already deploys this repository in {}.\n", itemText(app, "name"), org));
  for (;;) {
    VESK_ASSIGN_OR_RETURN(std::string answer, ask->line("Show it instead of setting up another app? [Y/n]: "));
    std::string lower = ToLower(answer);
    // Just pressing Enter means yes; an answer that is neither yes nor no asks again.
    if (lower.empty() || lower == "y" || lower == "yes") return true;
    if (lower == "n" || lower == "no") return false;
  }
}

Status setupRun::showExisting(const json::Value& app) {
  json::Value in = json::Value::Object();
  in.Append("app_id", json::Value::String(itemText(app, "id")));
  VESK_ASSIGN_OR_RETURN(std::string doc, calls->Call(ctx, "get_app", json::EncodeSorted(in)));
  // Done only after get_app has succeeded, so a failed call does not reach remember. A dry run
  // skips it.
  if (!flags.dryRun) VESK_RETURN_IF_ERROR(remember(itemText(app, "slug")));
  return report(doc, true);
}

}  // namespace vesk::cli

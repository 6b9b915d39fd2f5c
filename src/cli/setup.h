// vesk setup: the Git clone in the working directory becomes an app. One
// run inspects the clone, settles the organisation, offers an app that
// already deploys the repository, has the platform scan the repository
// and plan an app, lets a person adjust the proposal on a terminal, and
// creates it, or only shows it (--dry-run), or accepts it unasked (--yes).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/decode.h"
#include "json/value.h"
#include "sdk/sdk.h"
#include "setup/git.h"
#include "setup/prompt.h"

namespace vesk::cmdline {
class Command;
}

namespace vesk::cli {

class App;

// The command's own options.
struct setupFlags {
  std::string name;
  std::string branch;
  std::string option;
  bool dryRun = false;
};

// The row of the table of built-in commands.
std::unique_ptr<cmdline::Command> setupCommand(App& app);

// One way to deploy that the scan found.
struct scanOption {
  std::string ID;
  std::string Kind;
  std::string Label;
  std::string Description;
  bool Recommended = false;
  json::Value Input;  // the create_app input; null when absent
};

// What scan_repository answers.
struct repoScan {
  std::string RepoURL;
  std::string Branch;
  std::string DefaultBranch;
  std::string CommitSha;
  std::vector<scanOption> Options;
};

struct plannedService {
  std::string Name;
  std::string Slug;
  std::string Kind;
  std::optional<std::string> DockerfilePath;
  std::string ContextPath;
  std::optional<std::string> Image;
  std::optional<int64_t> Port;
  std::string Reachability;
  std::optional<std::string> Size;
  std::optional<std::string> Hostname;
};

// What plan_app answers: the proposal.
struct appPlan {
  std::string Name;
  std::string Slug;
  std::string Kind;
  std::optional<std::string> Branch;
  std::optional<std::string> CommitSha;
  std::optional<std::string> PrimaryHostname;
  std::optional<std::string> PrimaryURL;
  std::optional<std::string> PrimaryReason;
  std::vector<plannedService> Services;
  std::vector<std::pair<std::string, std::string>> Warnings;
};

// The parts of get_app's document that the report reads.
struct appOverview {
  struct app {
    std::string ID, Name, Slug;
  };
  struct service {
    std::string Name, Slug;
  };
  struct trackService {
    std::string Service;
    std::optional<std::string> URL;
  };
  struct track {
    std::string Name;
    std::vector<trackService> Services;
  };
  app App;
  std::optional<std::string> PrimaryHostname;
  std::optional<std::string> PrimaryURL;
  std::vector<service> Services;
  std::vector<track> Tracks;
};

// A platform's answer as a record of fields, its faults in the words of
// setup's messages.
Status decodeAnswer(std::string_view body, std::string_view record, std::span<const json::Field> fields);
Result<repoScan> decodeScan(std::string_view body);
Result<appPlan> decodePlan(std::string_view body);
Result<appOverview> decodeOverview(std::string_view body);

// The BUILD cell of a planned service.
std::string buildOf(const plannedService& s);
// A whole number from an integer, a floating-point number (truncated) or
// its JSON text; none for anything else.
std::optional<int64_t> intOf(const json::Value* v);

// A problem the platform found in the create_app input, for a person: a
// service named by its name rather than its index in input.
std::string describeProblem(const json::Value& input, const sdk::FieldError& fe);

// The state of one run of setup; nothing outlives it.
class setupRun {
 public:
  setupRun(App& a, const Context& ctx, setupFlags flags);
  ~setupRun();

  // The whole run, from the clone to the report.
  Status run();

  // --- the flow ---
  Result<bool> chooseOrg();  // whether the list of organisations was shown
  const json::Value* existing() const;
  Result<bool> offerExisting(const json::Value& app);
  Status showExisting(const json::Value& app);

  // --- scan, way to deploy and plan ---
  Status scanRepository();
  Status chooseOption();
  Status use(const scanOption& option, std::string name);
  Status planApp();

  // --- the proposal ---
  void show();
  Result<bool> adjust();  // whether the proposal was accepted
  Status otherOption();
  std::vector<std::string> choices(std::string_view property) const;
  Status edit();

  // --- creation and report ---
  Status create();
  Status remember(std::string_view slug);
  Status report(const std::optional<std::string>& appDocument, bool existing);

 private:
  App& a;
  Context ctx;
  sdk::Client* calls = nullptr;  // the run's, owned by App
  setupFlags flags;
  std::ostream* out = nullptr;
  std::unique_ptr<setup::prompt> ask;  // none when the run asks nothing
  setup::gitState repo;
  std::string org;
  std::vector<json::Value> apps;
  repoScan scan;
  const scanOption* option = nullptr;  // one of scan.Options
  json::Value input;
  std::optional<appPlan> plan;
  std::string planRaw;
  std::vector<sdk::FieldError> problems;
  std::vector<std::string> warnings;

  std::string inputName() const;
  Result<std::vector<json::Value>> listItems(std::string_view tool, const json::Value& in);
  std::vector<json::Value*> inputServices();
  // Progress, questions' context and tables, on the progress stream.
  void write(std::string_view text);
};

}  // namespace vesk::cli

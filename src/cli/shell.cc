/*
 * Builds the shell and exec commands and turns their arguments into one request for a terminal
 * session. The action of each command calls its run function, which splits the words at --,
 * refuses what cannot be sent as typed, and takes a copy of a catalog tool that requires just the
 * ids the request needs. The resolver prepares an input object against that tool; the request is a
 * second object, built from the prepared ids and the options. The flag parser must have filled the
 * option structs before an action reads them.
 */
#include "cli/shell.h"

#include "base/format.h"
#include "cli/app.h"
#include "cli/resolver.h"
#include "cli/terminal_session.h"
#include "cmdline/command.h"
#include "json/value.h"

namespace vesk::cli {

namespace {

constexpr std::string_view kShellHelp =
    "Open a terminal in a running container of a service in one track, or run one command there with -- command.\n"
    "Vesk picks a running pod of the service, a ready one first, unless --pod names one, and the service's\n"
    "container unless --container names another. Without a command it starts bash, else sh. The session ends\n"
    "after an hour. Every session is in the organization's audit log, never what it printed.\n"
    "\n"
    "Permission: deploys:write";

// GitHub's container registry.
constexpr std::string_view kGitHubRegistry = "ghcr.io";

// A function and not a constant, because the registry's name is formatted into the text.
std::string execHelp() {
  return Format(
      "Run a container from an image of your choice in a track of the app: in the track's namespace,\n"
      "with the network reach of its services and, with --service, that service's variables and secrets, for\n"
      "example a database client against the app's database. The image comes from Docker Hub, {},\n"
      "the app's own images in Vesk's registry or a registry the organization has a registry credential\n"
      "for. -- command runs instead of the image's command.\n"
      "The container counts against the organization's vCPU limit while it runs, ends after an hour and is\n"
      "removed when it ends. Every session is in the organization's audit log, never what it printed.\n"
      "\n"
      "Permission: deploys:write",
      kGitHubRegistry);
}

// One array element per word: the words are never joined, so a space or quote inside one survives.
// The two words ls and "/my data" go out as two elements.
json::Value commandValue(const std::vector<std::string>& words) {
  json::Value list = json::Value::Array();
  for (const auto& w : words) list.Append(json::Value::String(w));
  return list;
}

// What is sent must be what was typed: JSON would carry invalid UTF-8 as
// U+FFFD, and the remote would run another command or image.
Status checkUTF8(std::initializer_list<std::pair<std::string_view, const std::string*>> flags,
                 const std::vector<std::string>& command) {
  // The values come as pointers to the options, and the first bad one ends the check. An option
  // that was not given is an empty string, which passes.
  for (const auto& [name, value] : flags) {
    if (!ValidUTF8(*value)) return usageErrorf(Format("--{} is not valid UTF-8: {}", name, Quote(*value)));
  }
  for (const auto& w : command) {
    if (!ValidUTF8(w)) return usageErrorf(Format("the command after -- is not valid UTF-8: {}", Quote(w)));
  }
  return Ok();
}

// An empty string means that the flag was not given; runShell then leaves the member out.
struct shellOptions {
  std::string track, pod, container;
};

// Empty means not given here too. Only image may not stay empty, which runExec checks itself.
struct execOptions {
  std::string image, service, track, size;
};

Status runShell(App& app, const Context& ctx, const cmdline::Command& cmd, const std::vector<std::string>& args,
                const shellOptions& o) {
  auto [before, after] = splitCommand(cmd, args);
  // Only the words before -- count: "shell web -- ls -la" has one, "shell web ls" has two and is
  // refused. None at all is accepted, and the service is then left to prepare.
  if (before.size() > 1) return usageErrorf("give one service, then -- and the command");
  VESK_RETURN_IF_ERROR(checkUTF8({{"pod", &o.pod}, {"container", &o.container}}, after));
  VESK_ASSIGN_OR_RETURN(catalog::Tool tool, terminalTool(app, "run_shell_command", {"track_id", "service_id"}));
  json::Value input = json::Value::Object();
  if (!before.empty()) input.Set("service_id", json::Value::String(before[0]));
  if (!o.track.empty()) input.Set("track_id", json::Value::String(o.track));
  // Only the ids go through prepare, which completes input in place; pod, container and command
  // are added to the request afterwards as typed.
  VESK_RETURN_IF_ERROR(resolver(app).prepare(ctx, tool, input));
  json::Value request = json::Value::Object();
  // Both ids are dereferenced without a test. That rests on terminalTool having listed them as
  // required, so that prepare fills them in or fails; keep the list above and these two lines in
  // step.
  request.Set("track_id", *input.Field("track_id"));
  request.Set("service_id", *input.Field("service_id"));
  if (!o.pod.empty()) request.Set("pod", json::Value::String(o.pod));
  if (!o.container.empty()) request.Set("container", json::Value::String(o.container));
  if (!after.empty()) request.Set("command", commandValue(after));
  return terminalSession(app).runTerminal(ctx, "/api/v1/shell", std::move(request), false);
}

Status runExec(App& app, const Context& ctx, const cmdline::Command& cmd, const std::vector<std::string>& args,
               const execOptions& o) {
  auto [before, after] = splitCommand(cmd, args);
  // exec takes no word before --. Without this check, the words of "exec --image busybox sh" would
  // be dropped and the image's own command would run.
  if (!before.empty()) return usageErrorf("put the command after --, e.g. vesk exec --image busybox -- sh");
  if (o.image.empty()) return usageErrorf("missing required flags: --image");
  VESK_RETURN_IF_ERROR(checkUTF8({{"image", &o.image}, {"size", &o.size}}, after));
  VESK_ASSIGN_OR_RETURN(catalog::Tool tool, terminalTool(app, "run_container", {"track_id"}));
  json::Value input = json::Value::Object();
  input.Set("image", json::Value::String(o.image));
  if (!o.track.empty()) input.Set("track_id", json::Value::String(o.track));
  if (!o.service.empty()) input.Set("service_id", json::Value::String(o.service));
  VESK_RETURN_IF_ERROR(resolver(app).prepare(ctx, tool, input));
  json::Value request = json::Value::Object();
  request.Set("track_id", *input.Field("track_id"));
  // service_id is not in the required list, so it may still be absent after prepare and is tested
  // first, unlike track_id.
  if (const json::Value* service = input.Field("service_id")) request.Set("service_id", *service);
  // Read from the option again, so the image is sent as typed whatever prepare did to input.
  request.Set("image", json::Value::String(o.image));
  if (!o.size.empty()) request.Set("size", json::Value::String(o.size));
  if (!after.empty()) request.Set("command", commandValue(after));
  return terminalSession(app).runTerminal(ctx, "/api/v1/exec", std::move(request), true);
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> splitCommand(const cmdline::Command& cmd,
                                                                           const std::vector<std::string>& args) {
  // The number of arguments before --, negative without one. For "web -- ls -la" it is 1 and args
  // holds web, ls, -la, which gives {web} and {ls, -la}. The upper bound keeps the iterators
  // inside args. When -- comes last, the second list is empty, so the callers treat it as no
  // command.
  int dash = cmd.ArgsLenAtDash();
  if (dash < 0 || static_cast<size_t>(dash) > args.size()) return {args, {}};
  return {std::vector<std::string>(args.begin(), args.begin() + dash),
          std::vector<std::string>(args.begin() + dash, args.end())};
}

Result<catalog::Tool> terminalTool(const App& app, std::string_view name, const std::vector<std::string>& required) {
  // Null without a catalog as well as without the tool; both give the same error.
  const catalog::Tool* found = app.catalog() ? app.catalog()->Tool(name) : nullptr;
  if (found == nullptr) return Error::New(Format("{} has no {}; it may run an older Vesk", app.host(), name));
  // The change goes into a copy, so the catalog's own tool keeps its required list.
  catalog::Tool tool = *found;
  json::Value schema = found->InputSchema();
  if (!schema.IsObject()) schema = json::Value::Object();
  json::Value list = json::Value::Array();
  for (const auto& r : required) list.Append(json::Value::String(r));
  // Replaces the whole list: a property that the tool requires but the caller does not name
  // becomes optional in the copy.
  schema.Set("required", std::move(list));
  tool.SetInputSchema(std::move(schema));
  return tool;
}

std::unique_ptr<cmdline::Command> shellCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("shell [service] [-- command...]",
                                                "Open a shell in a running container of a service");
  cmd->longHelp = std::string(kShellHelp);
  cmd->example = "  vesk shell web\n  vesk shell db --track production --pod db-0\n  vesk shell web -- ls -la /data";
  // Any number passes here, since the words after -- are arguments too; runShell limits those
  // before it.
  cmd->args = cmdline::ArbitraryArgs();
  // The flags write into opts through raw pointers, so it must live as long as the command; the
  // action's copy of the shared pointer sees to that. app is held by reference and must outlive
  // the command.
  auto opts = std::make_shared<shellOptions>();
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&opts->track, "track", 0, "", "the track, by name or id (default: the app's only track, or main)");
  f.StringVar(&opts->pod, "pod", 0, "", "the pod to open the shell in, e.g. db-0 (default: a running pod of the service)");
  f.StringVar(&opts->container, "container", 0, "", "the container of the pod (default: the service's own)");
  cmd->action = [&app, opts](cmdline::Command& c, const std::vector<std::string>& args) {
    return runShell(app, c.Ctx(), c, args, *opts);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> execCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("exec --image <image> [--service <service>] [-- command...]",
                                                "Run a one-off container next to the app, with a terminal");
  cmd->longHelp = execHelp();
  cmd->example =
      "  vesk exec --image mariadb:11 --service web -- mariadb -h db -u root -p\n"
      "  vesk exec --image busybox --track production -- sh";
  cmd->args = cmdline::ArbitraryArgs();
  auto opts = std::make_shared<execOptions>();
  cmdline::FlagSet& f = cmd->Flags();
  // The flag set is told of the requirement only in the help text; runExec enforces it.
  f.StringVar(&opts->image, "image", 0, "", "the image to run, e.g. mariadb:11 (required)");
  f.StringVar(&opts->service, "service", 0, "",
              "give the container the variables and secrets of this service, by name or id");
  f.StringVar(&opts->track, "track", 0, "", "the track, by name or id (default: the app's only track, or main)");
  f.StringVar(&opts->size, "size", 0, "",
              "the container's size: xsmall (the default), small, medium, large or xlarge");
  cmd->action = [&app, opts](cmdline::Command& c, const std::vector<std::string>& args) {
    return runExec(app, c.Ctx(), c, args, *opts);
  };
  return cmd;
}

}  // namespace vesk::cli

// The current organization and app: vesk context, and the use commands of
// the orgs and apps groups.
#include "cli/context.h"

#include <ostream>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/complete.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "store/context.h"

namespace vesk::cli {

// The noun and flag shape the texts, while setsApp decides what is stored and completed. With
// "organization", "org" and false, the usage is "use <org>", the help names --org and VESK_ORG,
// and the example reads "vesk orgs use my-org".
std::unique_ptr<cmdline::Command> useCommand(App& app, std::string noun, std::string flag, bool setsApp) {
  auto cmd = std::make_unique<cmdline::Command>("use <" + flag + ">", "Make it the current " + noun + " for later commands");
  cmd->longHelp = "Remember the " + noun + " so commands do not need --" + flag +
                  ". A flag still overrides it, and so does VESK_" + ToUpperASCII(flag) + ".";
  cmd->example = Format("  vesk {}s use my-{}", flag, flag);
  cmd->args = cmdline::ExactArgs(1);
  // The lambdas run after this function has returned, so they copy its parameters and refer only
  // to app, which must outlive the command.
  cmd->completeArgs = [&app, setsApp](cmdline::Command& c, const std::vector<std::string>& args,
                                      std::string_view typed) {
    cmdline::Completion out{{}, cmdline::kCompNoFileComp};
    if (args.empty()) out.candidates = nameCompletion(app).Names(c.Ctx(), setsApp ? "app_id" : "org", typed);
    return out;
  };
  cmd->action = [&app, noun, setsApp](cmdline::Command& cmd, const std::vector<std::string>& args) -> Status {
    const std::string& value = args[0];
    // The callback assigns one field and leaves the other as it was handed in. A failed save
    // returns here, before the line that reports success.
    VESK_RETURN_IF_ERROR(store::SaveContext(cmd.Ctx(), app.dirs().Config, app.host(), [&](store::Context& c) {
      (setsApp ? c.App : c.Org) = value;
    }));
    *app.Stdout << Format("Using {} {} on {}.\n", noun, value, app.host());
    app.Stdout->flush();
    return Ok();
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> contextCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("context", "Show or clear the current organization and app");
  cmd->example = "  vesk context\n  vesk context --clear";
  cmd->args = cmdline::NoArgs();
  // The flag set writes through the raw pointer while parsing, and the action reads the value
  // later. The action's shared ownership keeps the bool alive after this function returns.
  auto clear = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(clear.get(), "clear", 0, false, "forget the current organization and app");
  cmd->action = [&app, clear](cmdline::Command& c, const std::vector<std::string>&) {
    return runContext(app, c.Ctx(), *clear);
  };
  return cmd;
}

// Prints the context as it stands after any clearing, so one result shape serves both forms of the
// command.
Status runContext(App& app, const Context& ctx, bool clear) {
  if (clear) {
    VESK_RETURN_IF_ERROR(
        store::SaveContext(ctx, app.dirs().Config, app.host(), [](store::Context& c) { c = store::Context{}; }));
  }
  // Read back from the store even after a clear, so the output shows what is saved and not what
  // was meant to be.
  store::Context saved = store::LoadContext(app.dirs().Config, app.host());
  json::Value out = json::Value::Object();
  // An unset value is printed as null and its key is kept, so a --jq expression finds app, host
  // and org in every result.
  out.Append("app", saved.App.empty() ? json::Value::Null() : json::Value::String(saved.App));
  out.Append("host", json::Value::String(app.host()));
  out.Append("org", saved.Org.empty() ? json::Value::Null() : json::Value::String(saved.Org));
  return app.print(json::Encode(out));
}

}  // namespace vesk::cli

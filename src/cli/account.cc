// The account commands: logout, whoami, auth token and version.
#include "cli/account.h"

#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/buildinfo.h"
#include "cli/sign_in.h"
#include "cmdline/command.h"
#include "json/value.h"
#include "oauth/oauth.h"
#include "render/render.h"
#include "store/store.h"

namespace vesk::cli {

namespace {

// The remote disconnect comes before the local removal because it needs the endpoint, client id
// and refresh token held in the stored entry. Only a failure to read or update the store makes
// logout fail; having no entry is reported and counts as success.
Status runLogout(App& app, const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(auto entry, app.credentials().Get(app.host()));
  if (!entry) {
    *app.Stdout << Format("Not signed in to {}.\n", app.host());
    app.Stdout->flush();
    return Ok();
  }
  // An entry without a revocation endpoint skips the remote step and is just dropped from the
  // store.
  if (!entry->RevocationEndpoint.empty()) {
    Status revoked = oauth::Revoke(ctx, app.http(), entry->RevocationEndpoint, entry->ClientID, entry->RefreshToken,
                                   "refresh_token");
    // A failed revocation goes to standard error and does not return, so the local sign-in is
    // still removed when the platform cannot be reached.
    if (!revoked) {
      *app.Stderr << Format("Could not disconnect the CLI at {} ({}); disconnect it under Settings, Agents.\n", app.host(),
                        revoked.error());
      app.Stderr->flush();
    }
  }
  // The callback ignores the current credential and returns a successful Result holding an empty
  // optional: no credential, as opposed to an error.
  auto removed = app.credentials().Update(ctx, app.host(), [](std::optional<store::Credential>) -> Result<std::optional<store::Credential>> {
    return std::optional<store::Credential>();
  });
  if (!removed) return removed.error();
  *app.Stdout << Format("Signed out of {}.\n", app.host());
  app.Stdout->flush();
  return Ok();
}

Status runWhoami(App& app, const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(sdk::Client * api, app.client());
  VESK_ASSIGN_OR_RETURN(std::string body, api->Call(ctx, "whoami", json::Value::Object()));
  // JSON output passes the answer through before decodeWhoami runs, so it does not depend on the
  // fields the decoder knows.
  if (app.options().form == render::Form::JSON) return app.print(body);
  VESK_ASSIGN_OR_RETURN(whoamiRecord record, decodeWhoami(body));
  if (app.options().form == render::Form::Name) {
    *app.Stdout << record.email << "\n";
    app.Stdout->flush();
    return Ok();
  }
  std::string token;
  // This is the same test App::client makes when it picks the token source, so the line describes
  // the token the call above used.
  if (app.usingEnvToken()) {
    token = "from VESK_TOKEN";
  } else {
    // The call just succeeded with the stored sign-in, so it is there: the
    // run reads the credentials file once, for the token.
    token = Format("signed in with vesk login, refreshed automatically (stored in {})", app.credentials().Location());
  }
  std::string out = Format("host:    {}\nuser:    {}\ntoken:   {}\naccess:  {}\nscopes:  {}\n", app.host(), record.email,
                           token, record.access, Join(record.scopes, " "));
  // An absent, null or empty list of organizations leaves out the whole section. The presence
  // check must come first, since the other tests dereference the optional.
  if (record.orgs && !(record.orgs->IsArray() && record.orgs->items.empty()) && !record.orgs->IsNull()) {
    // The table is rendered into a string so that each line can be indented by two spaces. Its
    // trailing newlines are cut first, or Split would yield empty last pieces that print as blank
    // indented lines.
    std::ostringstream rendered;
    VESK_RETURN_IF_ERROR(render::Human(rendered, json::Encode(*record.orgs)));
    std::string text = rendered.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out += "\norgs:\n";
    for (const auto& line : Split(text, "\n")) out += "  " + line + "\n";
  }
  *app.Stdout << out;
  app.Stdout->flush();
  return Ok();
}

// Standard output gets the token and a newline and nothing else, so a script can capture it. A
// token from the environment is printed as it stands, without touching the credential store or the
// network.
Status runAuthToken(App& app, const Context& ctx) {
  if (app.usingEnvToken()) {
    *app.Stdout << app.Getenv("VESK_TOKEN") << "\n";
    app.Stdout->flush();
    return Ok();
  }
  VESK_ASSIGN_OR_RETURN(auto entry, app.credentials().Get(app.host()));
  // Unlike in logout, a missing sign-in is an error here, because there is no token to print.
  if (!entry) return errNotSignedIn;
  storedTokens tokens(app);
  VESK_ASSIGN_OR_RETURN(std::string token, tokens.Refresh(ctx, entry->AccessToken));
  *app.Stdout << token << "\n";
  app.Stdout->flush();
  return Ok();
}

Status runVersion(App& app) {
  if (app.options().form == render::Form::JSON) {
    // EncodeSorted orders the keys, so the order of the appends does not matter; the toolchain's
    // name is itself a key and lands wherever it sorts.
    json::Value v = json::Value::Object();
    v.Append("arch", json::Value::String(std::string(TargetArch())));
    v.Append("commit", json::Value::String(app.Commit));
    v.Append("date", json::Value::String(app.Date));
    v.Append(std::string(ToolchainName()), json::Value::String(std::string(TrimSpace(ToolchainVersion()))));
    v.Append("os", json::Value::String(std::string(TargetOS())));
    v.Append("version", json::Value::String(app.Version));
    return app.print(json::EncodeSorted(v));
  }
  if (app.options().form == render::Form::Name) {
    *app.Stdout << app.Version << "\n";
  } else {
    *app.Stdout << versionText(app);
  }
  app.Stdout->flush();
  return Ok();
}

}  // namespace

// The toolchain label is padded to 8 columns, the width of "commit: " and "built:  ", so the
// values line up: a three-letter name gives 4 characters with its colon and gets 4 spaces. The
// length check matters because resize would cut a longer label short.
std::string versionText(const App& app) {
  std::string label = std::string(ToolchainName()) + ":";
  if (label.size() < 8) label.resize(8, ' ');
  return Format("vesk {}\ncommit: {}\nbuilt:  {}\n{}{} {}/{}\n", app.Version, app.Commit, app.Date, label,
                TrimSpace(ToolchainVersion()), TargetOS(), TargetArch());
}

// The action keeps a reference to app, so the App must outlive the command; Run ensures this by
// holding the tree inside the App.
std::unique_ptr<cmdline::Command> logoutCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("logout", "Disconnect the CLI from Vesk and forget its sign-in");
  cmd->args = cmdline::NoArgs();
  cmd->action = [&app](cmdline::Command& c, const std::vector<std::string>&) { return runLogout(app, c.Ctx()); };
  return cmd;
}

std::unique_ptr<cmdline::Command> whoamiCommand(App& app) {
  auto cmd =
      std::make_unique<cmdline::Command>("whoami", "Show who you are signed in as, where, and what the CLI may do");
  cmd->args = cmdline::NoArgs();
  cmd->action = [&app](cmdline::Command& c, const std::vector<std::string>&) { return runWhoami(app, c.Ctx()); };
  return cmd;
}

// The auth command has no action of its own and only groups its subcommand. The token command is
// set up in full before AddCommand, which takes ownership of it.
std::unique_ptr<cmdline::Command> authCommand(App& app) {
  auto auth = std::make_unique<cmdline::Command>("auth", "Work with the CLI's sign-in");
  auth->args = cmdline::NoArgs();
  auto token = std::make_unique<cmdline::Command>("token", "Print a fresh access token for scripts and the SDKs");
  token->args = cmdline::NoArgs();
  token->action = [&app](cmdline::Command& c, const std::vector<std::string>&) { return runAuthToken(app, c.Ctx()); };
  auth->AddCommand(std::move(token));
  return auth;
}

std::unique_ptr<cmdline::Command> versionCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("version", "Show the CLI's version, commit and build date");
  cmd->args = cmdline::NoArgs();
  cmd->action = [&app](cmdline::Command&, const std::vector<std::string>&) { return runVersion(app); };
  return cmd;
}

}  // namespace vesk::cli

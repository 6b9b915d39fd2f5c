// Sign-in and the account commands: login, logout, whoami, auth token and
// version.
#include "cli/account.h"

#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/buildinfo.h"
#include "cmdline/command.h"
#include "cmdline/duration.h"
#include "json/value.h"
#include "oauth/oauth.h"
#include "oauth/receiver.h"
#include "os/os.h"
#include "render/render.h"
#include "store/store.h"

namespace vesk::cli {

namespace {
constexpr auto kExpiryMargin = std::chrono::seconds(60);

std::chrono::system_clock::time_point expiry(std::chrono::system_clock::time_point now, int64_t expiresIn) {
  return now + std::chrono::seconds(expiresIn);
}

struct whoamiRecord {
  std::string id;
  std::string email;
  std::string access;
  std::vector<std::string> scopes;
  std::optional<json::Value> orgs;
};

std::string textOf(const json::Value* v) { return v != nullptr && v->IsString() ? v->text.str() : ""; }

Result<whoamiRecord> decodeWhoami(std::string_view body) {
  VESK_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  if (!v.IsObject()) return Error::New(Format("json: cannot unmarshal {} into a whoami record", json::KindName(v.kind)));
  whoamiRecord r;
  if (const json::Value* user = json::FieldFold(v, "user")) {
    r.id = textOf(json::FieldFold(*user, "id"));
    r.email = textOf(json::FieldFold(*user, "email"));
  }
  r.access = textOf(json::FieldFold(v, "access"));
  if (const json::Value* scopes = json::FieldFold(v, "scopes")) {
    for (const auto& s : scopes->items) {
      if (s.IsString()) r.scopes.push_back(s.text.str());
    }
  }
  if (const json::Value* orgs = json::FieldFold(v, "orgs")) r.orgs = *orgs;
  return r;
}
}  // namespace

std::string clientName(std::string_view hostname) {
  if (hostname.empty()) return "Vesk CLI";
  std::string name = "Vesk CLI on " + std::string(hostname);
  if (name.size() > 100) name.resize(100);
  return name;
}

Result<std::string> storedTokens::Token(const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(auto entry, app_.creds->Get(app_.host));
  if (!entry) return errNotSignedIn;
  if (app_.Now() + kExpiryMargin < entry->ExpiresAt) return entry->AccessToken;
  return Refresh(ctx, entry->AccessToken);
}

Result<std::string> storedTokens::Refresh(const Context& ctx, std::string_view stale) {
  std::string token;
  bool lost = false;
  auto updated = app_.creds->Update(
      ctx, app_.host, [&](std::optional<store::Credential> entry) -> Result<std::optional<store::Credential>> {
        if (!entry) return errNotSignedIn;
        auto now = app_.Now();
        if (entry->AccessToken != stale && now + kExpiryMargin < entry->ExpiresAt) {
          token = entry->AccessToken;
          return entry;
        }
        auto fresh = oauth::Refresh(ctx, app_.http(), entry->TokenEndpoint, entry->ClientID, entry->RefreshToken);
        if (!fresh) {
          if (const auto* oe = fresh.error().As<oauth::Error>();
              oe != nullptr && (oe->Code == "invalid_grant" || oe->Code == "invalid_client")) {
            lost = true;
            return std::optional<store::Credential>();
          }
          return Error::Wrap(Format("refreshing the sign-in to {}: {}", app_.host, fresh.error()), fresh.error());
        }
        store::Credential next = *entry;
        next.AccessToken = fresh->AccessToken;
        if (!fresh->RefreshToken.empty()) next.RefreshToken = fresh->RefreshToken;
        next.ExpiresAt = expiry(app_.Now(), fresh->ExpiresIn);
        if (!fresh->Scope.empty()) next.Scope = fresh->Scope;
        token = fresh->AccessToken;
        return std::optional<store::Credential>(std::move(next));
      });
  if (!updated) return updated.error();
  if (lost) return errSignInExpired;
  return token;
}

Status App::runLogin(const Context& ctx, bool noBrowser, const std::string& scope, std::chrono::nanoseconds timeout) {
  std::ostream& err = *Stderr;
  if (usingEnvToken()) err << "Note: VESK_TOKEN is set, so other commands keep using it until you unset it.\n";
  net::HttpClient& httpClient = http();
  VESK_ASSIGN_OR_RETURN(oauth::Metadata meta, oauth::Discover(ctx, httpClient, host));
  VESK_ASSIGN_OR_RETURN(std::string state, oauth::NewState());
  VESK_ASSIGN_OR_RETURN(oauth::PKCE pkce, oauth::NewPKCE());
  VESK_ASSIGN_OR_RETURN(std::unique_ptr<oauth::Receiver> receiver, oauth::Listen(state, meta.Issuer));
  VESK_ASSIGN_OR_RETURN(std::string clientID, oauth::Register(ctx, httpClient, meta.RegistrationEndpoint,
                                                              clientName(hostname()), receiver->RedirectURI()));
  std::string address =
      oauth::AuthorizeURL(meta, clientID, receiver->RedirectURI(), pkce.Challenge, state, scope);
  if (noBrowser) {
    err << Format("Open this address in a browser to sign in to {}:\n\n  {}\n\n", host, address);
  } else {
    err << Format("Opening your browser to sign in to {}.\nIf it does not open, visit:\n\n  {}\n\n", host, address);
    err.flush();
    if (Status opened = OpenBrowser(address); !opened) {
      err << Format("Could not open a browser ({}); open the address yourself.\n", opened.error());
    }
  }
  err << "Waiting for you to allow the Vesk CLI...\n";
  err.flush();
  Context waitCtx = ctx.WithTimeout(std::chrono::duration_cast<Context::Clock::duration>(timeout));
  auto code = receiver->Wait(waitCtx);
  if (!code) {
    if (code.error().Is(errDeadlineExceeded) && !ctx.Done()) {
      return Error::New(Format("gave up waiting for the browser after {}; run vesk login again",
                               cmdline::FormatDuration(timeout)));
    }
    return Error::Wrap(Format("signing in: {}", code.error()), code.error());
  }
  receiver->Close();
  auto tokens = oauth::Exchange(ctx, httpClient, meta.TokenEndpoint, clientID, *code, receiver->RedirectURI(),
                                pkce.Verifier);
  if (!tokens) return Error::Wrap(Format("signing in: {}", tokens.error()), tokens.error());
  auto previous = creds->Get(host);
  std::optional<store::Credential> before = previous.has_value() ? *previous : std::nullopt;
  store::Credential fresh;
  fresh.ClientID = clientID;
  fresh.AccessToken = tokens->AccessToken;
  fresh.RefreshToken = tokens->RefreshToken;
  fresh.Scope = tokens->Scope;
  fresh.ExpiresAt = expiry(Now(), tokens->ExpiresIn);
  fresh.TokenEndpoint = meta.TokenEndpoint;
  fresh.RevocationEndpoint = meta.RevocationEndpoint;
  auto stored = creds->Update(ctx, host, [&](std::optional<store::Credential>) -> Result<std::optional<store::Credential>> {
    return std::optional<store::Credential>(fresh);
  });
  if (!stored) return stored.error();
  if (before && !before->RevocationEndpoint.empty() && !before->RefreshToken.empty()) {
    // The previous sign-in is replaced either way; a failed revocation only
    // leaves a client that the user can disconnect on the platform.
    (void)oauth::Revoke(ctx, httpClient, before->RevocationEndpoint, before->ClientID, before->RefreshToken,
                        "refresh_token");
  }
  sdk::Client api = baseClient();
  api.Tokens = std::make_shared<storedTokens>(*this);
  auto who = api.Call(ctx, "whoami", json::Value::Object());
  if (!who) {
    *Stdout << Format("Signed in to {}.\n", host);
    Stdout->flush();
    return Ok();
  }
  whoamiRecord record = decodeWhoami(*who).value_or(whoamiRecord{});
  // The e-mail address is only for display; losing it costs nothing.
  (void)creds->Update(ctx, host, [&](std::optional<store::Credential> entry) -> Result<std::optional<store::Credential>> {
    if (entry) entry->Email = record.email;
    return entry;
  });
  *Stdout << Format("Signed in to {} as {}.\nAccess: {}\n", host, record.email, record.access);
  Stdout->flush();
  return Ok();
}

Status App::runLogout(const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(auto entry, creds->Get(host));
  if (!entry) {
    *Stdout << Format("Not signed in to {}.\n", host);
    Stdout->flush();
    return Ok();
  }
  if (!entry->RevocationEndpoint.empty()) {
    Status revoked = oauth::Revoke(ctx, http(), entry->RevocationEndpoint, entry->ClientID, entry->RefreshToken,
                                   "refresh_token");
    if (!revoked) {
      *Stderr << Format("Could not disconnect the CLI at {} ({}); disconnect it under Settings, Agents.\n", host,
                        revoked.error());
      Stderr->flush();
    }
  }
  auto removed = creds->Update(ctx, host, [](std::optional<store::Credential>) -> Result<std::optional<store::Credential>> {
    return std::optional<store::Credential>();
  });
  if (!removed) return removed.error();
  *Stdout << Format("Signed out of {}.\n", host);
  Stdout->flush();
  return Ok();
}

Status App::runWhoami(const Context& ctx) {
  VESK_ASSIGN_OR_RETURN(auto api, client());
  VESK_ASSIGN_OR_RETURN(std::string body, api->Call(ctx, "whoami", json::Value::Object()));
  if (json) return json::WriteJSONForm(*Stdout, body);
  VESK_ASSIGN_OR_RETURN(whoamiRecord record, decodeWhoami(body));
  if (quiet) {
    *Stdout << record.email << "\n";
    Stdout->flush();
    return Ok();
  }
  std::string token;
  if (usingEnvToken()) {
    token = "from VESK_TOKEN";
  } else {
    token = "signed in with vesk login";
    auto entry = creds->Get(host);
    if (entry.has_value() && entry->has_value()) {
      token += Format(", refreshed automatically (stored in {})", creds->Path());
    }
  }
  std::string out = Format("host:    {}\nuser:    {}\ntoken:   {}\naccess:  {}\nscopes:  {}\n", host, record.email,
                           token, record.access, Join(record.scopes, " "));
  if (record.orgs && !(record.orgs->IsArray() && record.orgs->items.empty()) && !record.orgs->IsNull()) {
    std::ostringstream rendered;
    VESK_RETURN_IF_ERROR(render::Human(rendered, json::Encode(*record.orgs)));
    std::string text = rendered.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out += "\norgs:\n";
    for (const auto& line : Split(text, "\n")) out += "  " + line + "\n";
  }
  *Stdout << out;
  Stdout->flush();
  return Ok();
}

Status App::runAuthToken(const Context& ctx) {
  if (usingEnvToken()) {
    *Stdout << Getenv("VESK_TOKEN") << "\n";
    Stdout->flush();
    return Ok();
  }
  VESK_ASSIGN_OR_RETURN(auto entry, creds->Get(host));
  if (!entry) return errNotSignedIn;
  storedTokens tokens(*this);
  VESK_ASSIGN_OR_RETURN(std::string token, tokens.Refresh(ctx, entry->AccessToken));
  *Stdout << token << "\n";
  Stdout->flush();
  return Ok();
}

std::string App::versionText() const {
  std::string label = std::string(ToolchainName()) + ":";
  if (label.size() < 8) label.resize(8, ' ');
  return Format("vesk {}\ncommit: {}\nbuilt:  {}\n{}{} {}/{}\n", Version, Commit, Date, label,
                TrimSpace(ToolchainVersion()), TargetOS(), TargetArch());
}

Status App::runVersion() {
  if (json) {
    json::Value v = json::Value::Object();
    v.Append("arch", json::Value::String(std::string(TargetArch())));
    v.Append("commit", json::Value::String(Commit));
    v.Append("date", json::Value::String(Date));
    v.Append(std::string(ToolchainName()), json::Value::String(std::string(TrimSpace(ToolchainVersion()))));
    v.Append("os", json::Value::String(std::string(TargetOS())));
    v.Append("version", json::Value::String(Version));
    return json::WriteJSONForm(*Stdout, json::EncodeSorted(v));
  }
  if (quiet) {
    *Stdout << Version << "\n";
  } else {
    *Stdout << versionText();
  }
  Stdout->flush();
  return Ok();
}

}  // namespace vesk::cli

namespace vesk::cli {

std::unique_ptr<cmdline::Command> App::loginCommand() {
  auto cmd = std::make_unique<cmdline::Command>("login", "Sign in to Vesk in your browser");
  cmd->longHelp =
      "Sign in through your browser and allow the Vesk CLI. Vesk asks what the CLI may do; tick Write where\n"
      "it should make changes. The sign-in is kept per host in " +
      creds->Path() + "\nand refreshed automatically.";
  cmd->args = cmdline::NoArgs();
  struct options {
    bool noBrowser = false;
    std::string scope;
    cmdline::Duration timeout = std::chrono::minutes(5);
  };
  auto opts = std::make_shared<options>();
  cmd->Flags().BoolVar(&opts->noBrowser, "no-browser", 0, false, "print the sign-in address instead of opening a browser");
  cmd->Flags().StringVar(&opts->scope, "scope", 0, "",
                         "the permissions to ask for, space separated (default: offer all of them)");
  cmd->Flags().DurationVar(&opts->timeout, "timeout", 0, opts->timeout, "how long to wait for the browser");
  cmd->action = [this, opts](cmdline::Command& c, const std::vector<std::string>&) {
    return runLogin(c.Ctx(), opts->noBrowser, opts->scope, opts->timeout);
  };
  return cmd;
}

void App::addAccountCommands(cmdline::Command& root) {
  auto logout = std::make_unique<cmdline::Command>("logout", "Disconnect the CLI from Vesk and forget its sign-in");
  logout->groupID = "account";
  logout->args = cmdline::NoArgs();
  logout->action = [this](cmdline::Command& c, const std::vector<std::string>&) { return runLogout(c.Ctx()); };

  auto whoami =
      std::make_unique<cmdline::Command>("whoami", "Show who you are signed in as, where, and what the CLI may do");
  whoami->groupID = "account";
  whoami->args = cmdline::NoArgs();
  whoami->action = [this](cmdline::Command& c, const std::vector<std::string>&) { return runWhoami(c.Ctx()); };

  auto auth = std::make_unique<cmdline::Command>("auth", "Work with the CLI's sign-in");
  auth->groupID = "account";
  auth->args = cmdline::NoArgs();
  auto token = std::make_unique<cmdline::Command>("token", "Print a fresh access token for scripts and the SDKs");
  token->args = cmdline::NoArgs();
  token->action = [this](cmdline::Command& c, const std::vector<std::string>&) { return runAuthToken(c.Ctx()); };
  auth->AddCommand(std::move(token));

  auto version = std::make_unique<cmdline::Command>("version", "Show the CLI's version, commit and build date");
  version->args = cmdline::NoArgs();
  version->action = [this](cmdline::Command&, const std::vector<std::string>&) { return runVersion(); };

  root.AddCommand(std::move(logout));
  root.AddCommand(std::move(whoami));
  root.AddCommand(std::move(auth));
  root.AddCommand(std::move(version));
}

}  // namespace vesk::cli

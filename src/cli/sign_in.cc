/*
 * Signs the user in through OAuth in the browser and afterwards supplies access tokens from the
 * stored sign-in. login obtains the tokens, saves them as the host's credential and then uses
 * storedTokens to ask who signed in. storedTokens hands out its cached token until that comes
 * within its margin of expiry, then refreshes it inside a credentials update, where the stored
 * entry shows whether another process was faster. Both record a token's times through issued, and
 * marginOf reads them back, so these two must agree on what a missing issue time means.
 */
#include "cli/sign_in.h"

#include <ostream>

#include "base/errors.h"
#include "base/format.h"
#include "cli/app.h"
#include "cmdline/command.h"
#include "cmdline/duration.h"
#include "json/decode.h"
#include "oauth/oauth.h"
#include "oauth/receiver.h"
#include "store/store.h"

namespace vesk::cli {

namespace {
constexpr auto kExpiryMargin = std::chrono::seconds(60);

// A token due within the margin counts as expired. A token whose whole
// lifetime is shorter than twice the margin gets half its lifetime
// instead: with the full margin, every run would refresh it, and the
// processes that follow one another would never share a refresh.
std::chrono::system_clock::duration marginOf(const store::Credential& c) {
  // Without an issue time, or with an expiry not after it, there is no lifetime to halve and the
  // full margin applies. A lifetime of 40 seconds gives a margin of 20, one of 120 or more gives
  // 60.
  if (c.IssuedAt == std::chrono::system_clock::time_point{} || c.ExpiresAt <= c.IssuedAt) return kExpiryMargin;
  return std::min<std::chrono::system_clock::duration>(kExpiryMargin, (c.ExpiresAt - c.IssuedAt) / 2);
}

std::chrono::system_clock::time_point expiry(std::chrono::system_clock::time_point now, int64_t expiresIn) {
  return now + std::chrono::seconds(expiresIn);
}

// Sets when a token was issued and when it is due. The issue time is kept
// only for a token that lives less than twice the margin, the one case
// where the margin depends on it: the stored entry of any other token
// stays as it always was.
void issued(store::Credential& c, std::chrono::system_clock::time_point now, int64_t expiresIn) {
  c.ExpiresAt = expiry(now, expiresIn);
  // 120 seconds is not brief: half of it is the full margin, so the issue time would change
  // nothing. With 0 or less, the token counts as due at once.
  const bool brief = expiresIn > 0 && std::chrono::seconds(expiresIn) < 2 * kExpiryMargin;
  c.IssuedAt = brief ? now : std::chrono::system_clock::time_point{};
}

}  // namespace

Result<whoamiRecord> decodeWhoami(std::string_view body) {
  whoamiRecord r;
  // The field tables point into r, so decoding fills it in place; orgs is kept as a JSON value.
  const json::Field user[] = {{"id", &r.id}, {"email", &r.email}};
  const json::Field fields[] = {
      {"user", json::Field::Read([&](json::Decoder& d) { d.Record("user", user); })},
      {"access", &r.access},
      {"scopes", &r.scopes},
      {"orgs", json::Field::Read([&](json::Decoder& d) { d.Read({"orgs", &r.orgs.emplace()}); })},
  };
  VESK_RETURN_IF_ERROR(json::Decode(body, "whoami record", fields, /*nullRecord=*/false));
  return r;
}

std::string clientName(std::string_view hostname) {
  if (hostname.empty()) return "Vesk CLI";
  std::string name = "Vesk CLI on " + std::string(hostname);
  // The prefix takes 12 bytes, which leaves 88 for the host name. The cut counts bytes, not
  // characters.
  if (name.size() > 100) name.resize(100);
  return name;
}

Result<std::string> storedTokens::Token(const Context& ctx) {
  // Later calls use the cached token with the expiry and margin set alongside it. A sign-in that
  // another process replaces meanwhile goes unnoticed until the next refresh.
  if (!token_) {
    VESK_ASSIGN_OR_RETURN(auto entry, app_.credentials().Get(app_.host()));
    if (!entry) return errNotSignedIn;
    token_ = entry->AccessToken;
    expiresAt_ = entry->ExpiresAt;
    margin_ = marginOf(*entry);
  }
  // With a margin of 60 seconds, a token due at 12:00:00 is handed out until just before 11:59:00;
  // from then on it is refreshed.
  if (app_.Now() + margin_ < expiresAt_) return *token_;
  return Refresh(ctx, *token_);
}

Result<std::string> storedTokens::Refresh(const Context& ctx, std::string_view stale) {
  // The callback fills these and not the members, which are set only after the update has
  // succeeded: a token that could not be saved is never cached.
  std::string token;
  std::chrono::system_clock::time_point expiresAt;
  std::chrono::system_clock::duration margin = kExpiryMargin;
  bool lost = false, rotated = false;
  auto updated = app_.credentials().Update(
      ctx, app_.host(), [&](std::optional<store::Credential> entry) -> Result<std::optional<store::Credential>> {
        if (!entry) return errNotSignedIn;
        auto now = app_.Now();
        // Another process was faster: its token differs from the stale one and is not due, so it
        // is adopted without a request. Both tests count. The stale token itself is refreshed even
        // if its expiry lies ahead, and so is a different one that is already due.
        if (entry->AccessToken != stale && now + marginOf(*entry) < entry->ExpiresAt) {
          token = entry->AccessToken;
          expiresAt = entry->ExpiresAt;
          margin = marginOf(*entry);
          return entry;
        }
        // Sent while the credentials lock is held; outside it, two processes could spend the same
        // refresh token.
        auto fresh = oauth::Refresh(ctx, app_.http(), entry->TokenEndpoint, entry->ClientID, entry->RefreshToken);
        if (!fresh) {
          if (const auto* oe = fresh.error().As<oauth::Error>();
              oe != nullptr && (oe->Code == "invalid_grant" || oe->Code == "invalid_client")) {
            // The server no longer accepts the refresh token or the client, so trying again cannot
            // help. No entry is handed back, and the caller gets errSignInExpired.
            lost = true;
            return std::optional<store::Credential>();
          }
          // Other failures, such as a broken connection, are returned as errors and not as an
          // empty entry, so they do not count as a lost sign-in.
          return Error::Wrap(Format("refreshing the sign-in to {}: {}", app_.host(), fresh.error()), fresh.error());
        }
        rotated = true;
        // Starts from the stored entry, so that the client id, the endpoints and the e-mail
        // address carry over.
        store::Credential next = *entry;
        next.AccessToken = fresh->AccessToken;
        // A token response may leave out the refresh token and the scope; the old values then stay
        // in force.
        if (!fresh->RefreshToken.empty()) next.RefreshToken = fresh->RefreshToken;
        issued(next, app_.Now(), fresh->ExpiresIn);
        if (!fresh->Scope.empty()) next.Scope = fresh->Scope;
        token = fresh->AccessToken;
        expiresAt = next.ExpiresAt;
        margin = marginOf(next);
        return std::optional<store::Credential>(std::move(next));
      });
  // Must wait until the callback is done, because stale may view the string in token_, as it does
  // when Token calls. The error returns below leave the cache empty, so the next Token reads the
  // store again.
  token_.reset();
  // The platform has rotated the refresh token already: the stored one is
  // spent, and the sign-in is lost with the new one.
  if (!updated && rotated) {
    return Error::Wrap(Format("the new sign-in could not be saved: {}; run vesk login again", updated.error()),
                       updated.error());
  }
  if (!updated) return updated.error();
  if (lost) return errSignInExpired;
  token_ = token;
  expiresAt_ = expiresAt;
  margin_ = margin;
  return token;
}

Status signIn::login(const Context& ctx, bool noBrowser, const std::string& scope, std::chrono::nanoseconds timeout) {
  std::ostream& err = *app_.Stderr;
  if (app_.usingEnvToken()) err << "Note: VESK_TOKEN is set, so other commands keep using it until you unset it.\n";
  net::HttpClient& httpClient = app_.http();
  VESK_ASSIGN_OR_RETURN(oauth::Metadata meta, oauth::Discover(ctx, httpClient, app_.host()));
  VESK_ASSIGN_OR_RETURN(std::string state, oauth::NewState());
  VESK_ASSIGN_OR_RETURN(oauth::PKCE pkce, oauth::NewPKCE());
  // The receiver has to exist before the client is registered, because its redirect URI goes into
  // the registration. The same URI is then used in the address and in the exchange.
  VESK_ASSIGN_OR_RETURN(std::unique_ptr<oauth::Receiver> receiver, oauth::Listen(state, meta.Issuer));
  VESK_ASSIGN_OR_RETURN(std::string clientID, oauth::Register(ctx, httpClient, meta.RegistrationEndpoint,
                                                              clientName(app_.hostname()), receiver->RedirectURI()));
  std::string address =
      oauth::AuthorizeURL(meta, clientID, receiver->RedirectURI(), pkce.Challenge, state, scope);
  if (noBrowser) {
    err << Format("Open this address in a browser to sign in to {}:\n\n  {}\n\n", app_.host(), address);
  } else {
    err << Format("Opening your browser to sign in to {}.\nIf it does not open, visit:\n\n  {}\n\n", app_.host(), address);
    err.flush();
    if (Status opened = app_.OpenBrowser(address); !opened) {
      err << Format("Could not open a browser ({}); open the address yourself.\n", opened.error());
    }
  }
  err << "Waiting for you to allow the Vesk CLI...\n";
  err.flush();
  // The timeout covers only the wait for the browser; the exchange and all that follows run under
  // ctx.
  Context waitCtx = ctx.WithTimeout(std::chrono::duration_cast<Context::Clock::duration>(timeout));
  auto code = receiver->Wait(waitCtx);
  if (!code) {
    // Either context can cause a deadline error. If ctx is not done, it was the timeout of the
    // wait, and the message names its length.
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
  // Read before the update overwrites it, for the revocation below. A failed read counts as no
  // previous sign-in and does not stop the login.
  auto previous = app_.credentials().Get(app_.host());
  std::optional<store::Credential> before = previous.has_value() ? *previous : std::nullopt;
  store::Credential fresh;
  fresh.ClientID = clientID;
  fresh.AccessToken = tokens->AccessToken;
  fresh.RefreshToken = tokens->RefreshToken;
  fresh.Scope = tokens->Scope;
  issued(fresh, app_.Now(), tokens->ExpiresIn);
  fresh.TokenEndpoint = meta.TokenEndpoint;
  fresh.RevocationEndpoint = meta.RevocationEndpoint;
  auto stored = app_.credentials().Update(ctx, app_.host(), [&](std::optional<store::Credential>) -> Result<std::optional<store::Credential>> {
    return std::optional<store::Credential>(fresh);
  });
  if (!stored) return stored.error();
  // Comes after the save, so a login that could not be stored does not revoke the old sign-in. The
  // old refresh token goes with the client id it was issued to.
  if (before && !before->RevocationEndpoint.empty() && !before->RefreshToken.empty()) {
    // The previous sign-in is replaced either way; a failed revocation only
    // leaves a client that the user can disconnect on the platform.
    (void)oauth::Revoke(ctx, httpClient, before->RevocationEndpoint, before->ClientID, before->RefreshToken,
                        "refresh_token");
  }
  sdk::Client api = app_.baseClient();
  api.Tokens = std::make_shared<storedTokens>(app_);
  auto who = api.Call(ctx, "whoami", json::Value::Object());
  // The sign-in is already stored, so a failed whoami costs only the name in the message.
  if (!who) {
    *app_.Stdout << Format("Signed in to {}.\n", app_.host());
    app_.Stdout->flush();
    return Ok();
  }
  whoamiRecord record = decodeWhoami(*who).value_or(whoamiRecord{});
  // The e-mail address is only for display; losing it costs nothing.
  (void)app_.credentials().Update(ctx, app_.host(), [&](std::optional<store::Credential> entry) -> Result<std::optional<store::Credential>> {
    // The entry may have been removed since it was saved; it is then not created again.
    if (entry) entry->Email = record.email;
    return entry;
  });
  *app_.Stdout << Format("Signed in to {} as {}.\nAccess: {}\n", app_.host(), record.email, record.access);
  app_.Stdout->flush();
  return Ok();
}

std::unique_ptr<cmdline::Command> loginCommand(App& app) {
  auto cmd = std::make_unique<cmdline::Command>("login", "Sign in to Vesk in your browser");
  cmd->longHelp =
      "Sign in through your browser and allow the Vesk CLI. Vesk asks what the CLI may do; tick Write where\n"
      "it should make changes. The sign-in is kept per host in " +
      app.credentials().Location() + "\nand refreshed automatically.";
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
  // The default comes from the struct, so the five minutes are stated in one place.
  cmd->Flags().DurationVar(&opts->timeout, "timeout", 0, opts->timeout, "how long to wait for the browser");
  cmd->action = [&app, opts](cmdline::Command& c, const std::vector<std::string>&) {
    return signIn(app).login(c.Ctx(), opts->noBrowser, opts->scope, opts->timeout);
  };
  return cmd;
}

}  // namespace vesk::cli

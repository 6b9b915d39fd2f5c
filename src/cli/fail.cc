// The one place where a failure becomes a message and an exit code.
#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/app.h"
#include "cli/exit_codes.h"
#include "cli/interrupted.h"
#include "cli/names.h"
#include "cmdline/usage.h"
#include "sdk/sdk.h"

namespace vesk::cli {

// Names the flag behind an input property that was refused. The part before the first dot becomes
// the flag and the rest follows in parentheses: if flagName keeps the word as it is,
// "source.branch" gives "--source (branch)". An empty path gives plain "input".
std::string App::flagFor(std::string_view path) const {
  if (path.empty()) return "input";
  size_t dot = path.find('.');
  std::string flag = "--" + flagName(path.substr(0, dot));
  if (dot != std::string_view::npos) flag += " (" + std::string(path.substr(dot + 1)) + ")";
  return flag;
}

namespace {

// Any status not listed, such as 404 or 500, ends in the general error code 1.
int problemCode(int status) {
  switch (status) {
    case 400: return kExitUsage;
    case 401: return kExitSignIn;
    case 403: return kExitDenied;
    default: return kExitError;
  }
}

}  // namespace

namespace {

// The message of a failure, written to the stream when it is complete with
// its control characters shown: error bodies and names come from the
// platform and must not drive the terminal.
struct shownMessage {
  std::ostream& to;
  std::ostringstream text;
  // Runs on every return from fail, so a branch only fills the text and returns its code.
  ~shownMessage() {
    to << ShowControls(text.str());
    to.flush();
  }
};

}  // namespace

// Tries the known payloads in turn; the first match decides both the message and the exit code, so
// the order of the tests is part of the behaviour.
int App::fail(const Error& err) {
  shownMessage shown{*Stderr, {}};
  // This is the buffer inside shown, so the flushes below print nothing yet; the text reaches
  // Stderr when shown is destroyed.
  std::ostream& out = shown.text;
  // Has to come before the errCancelled test: this error keeps errCancelled in its chain and would
  // otherwise be reported as "nothing was changed".
  if (const auto* sent = err.As<interruptedAfterSendError>()) {
    out << interruptedMessage(*sent);
    out.flush();
    return kExitError;
  }
  if (err.As<sessionInterruptedError>() != nullptr) {
    out << kSessionInterrupted;
    out.flush();
    return kExitError;
  }
  if (err.Is(errCancelled)) {
    out << "Cancelled; nothing was changed.\n";
    out.flush();
    return kExitError;
  }
  // Passes the carried code through and adds no message of its own.
  if (const auto* status = err.As<exitStatus>()) return status->code;
  if (const auto* remote = err.As<remoteError>()) {
    out << "Error: " << remote->message << "\n";
    out.flush();
    return kExitError;
  }
  if (err.Is(errNotSignedIn)) {
    out << Format("Error: not signed in to {}. Run vesk login, or set VESK_TOKEN.\n", host_);
    out.flush();
    return kExitSignIn;
  }
  if (err.Is(errSignInExpired)) {
    out << Format("Error: your sign-in to {} expired or was disconnected. Run vesk login.\n", host_);
    out.flush();
    return kExitSignIn;
  }
  if (const auto* usage = err.As<usageError>()) {
    out << "Error: " << usage->message << "\nRun with --help for usage.\n";
    out.flush();
    return kExitUsage;
  }
  if (const auto* p = err.As<sdk::Problem>()) {
    std::string scopes = Join(p->Scopes, " ");
    bool envToken = usingEnvToken();
    std::string text;
    // Errors on single properties win over the code and the status when the text is chosen, and
    // each gets a line of its own.
    if (!p->Errors.empty()) {
      text = "Error: the input is not valid:\n";
      for (const auto& fe : p->Errors) text += Format("  {}: {}\n", flagFor(fe.Path), fe.Message);
    } else if (p->Code == sdk::kInsufficientScope && envToken) {
      text = Format("Error: permission denied: the token in VESK_TOKEN was not given {}.\n", scopes);
    } else if (p->Code == sdk::kInsufficientScope) {
      text = Format("Error: permission denied: this CLI was not given {}.\n", scopes);
    } else if (p->Status == 403) {
      text = Format("Error: permission denied: {}\n", p->Text());
    } else {
      text = Format("Error: {}\n", p->Text());
    }
    // A second step, separate from the choice above: it appends advice to whichever text was
    // chosen. With VESK_TOKEN in use the advice is about that token, otherwise about signing in
    // again.
    if (p->Code == sdk::kInvalidToken) {
      text += envToken ? "The token in VESK_TOKEN was refused; it may have expired or been disconnected.\n"
                       : "Run vesk login to sign in again.\n";
    } else if (p->Code == sdk::kInsufficientScope) {
      text += envToken ? Format("Give its agent {} under Agents at {}/settings/agents.\n", scopes, host_)
                       : Format("Give it {} under Agents at {}/settings/agents, or run vesk login again and allow it.\n",
                                scopes, host_);
    }
    out << text;
    out.flush();
    // The exit code follows the status alone, whichever text was printed: 401 gives 3 and 403
    // gives 4.
    return problemCode(p->Status);
  }
  if (const auto* refused = err.As<cmdline::UsageError>()) {
    // Without a catalog a word that names no command may well be a
    // platform command: the cause is the failed load, not the command line.
    if (refused->kind == cmdline::UsageError::Kind::kUnknownCommand && !catalog_ && catalogErr_) {
      out << Format("Error: {}\nCould not load the platform commands from {}: {}\n", err.Text(), host_,
                    catalogErr_->Text());
      out.flush();
      return kExitError;
    }
    out << "Error: " << err.Text() << "\nRun with --help for usage.\n";
    out.flush();
    return kExitUsage;
  }
  if (const auto* setting = err.As<hostError>()) {
    out << "Error: " << setting->message << "\n";
    out.flush();
    return kExitUsage;
  }
  // The fallback for errors that matched no payload above.
  const std::string& text = err.Text();
  out << "Error: " << text << "\n";
  out.flush();
  return kExitError;
}

}  // namespace vesk::cli

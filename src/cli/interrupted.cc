#include "cli/interrupted.h"

#include <cctype>

#include "base/errors.h"
#include "catalog/catalog.h"
#include "cli/options.h"
#include "cli/flags.h"
#include "net/http.h"

namespace vesk::cli {

namespace {

// A word as a POSIX shell reads it back: bare when it is plain, else in
// single quotes.
std::string shellWord(std::string_view w) {
  bool plain = !w.empty();
  for (char c : w) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./@:=+,").find(c) !=
                                                                           std::string_view::npos);
  }
  if (plain) return std::string(w);
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const catalog::Tool* groupTool(const catalog::Catalog& catalog, std::string_view group, std::string_view verb) {
  for (const auto& t : catalog.Tools) {
    if (t.CLI.Group == group && t.CLI.Verb == verb) return &t;
  }
  return nullptr;
}

}  // namespace

Error markInterrupted(const Error& err, const catalog::Tool& tool, std::string check) {
  if (!err.Is(errCancelled) || tool.Annotations.ReadOnlyHint) return err;
  const auto* transport = err.As<net::transportError>();
  if (transport == nullptr || !transport->requestWritten) return err;
  return Error::Of(interruptedAfterSendError{std::move(check)}, err);
}

std::string checkCommand(const catalog::Catalog* catalog, const catalog::Tool& tool,
                         const std::vector<std::string>& args, const runOptions& options) {
  if (catalog == nullptr || tool.CLI.Group.empty()) return "";
  std::string line = "vesk " + tool.CLI.Group;
  const catalog::Tool* check = groupTool(*catalog, tool.CLI.Group, "get");
  if (check != nullptr && !tool.CLI.Arg.empty() && check->CLI.Arg == tool.CLI.Arg && args.size() == 1) {
    line += " get " + shellWord(args[0]);
  } else if ((check = groupTool(*catalog, tool.CLI.Group, "list")) != nullptr) {
    line += " list";
  } else {
    return "";
  }
  // The context given on the command line goes along; an app's name needs
  // its organization to be found.
  const bool app = schemaHas(check->InputSchema(), "app_id");
  if (!options.org.empty() && (app || schemaHas(check->InputSchema(), "org"))) line += " --org " + shellWord(options.org);
  if (!options.app.empty() && app) line += " --app " + shellWord(options.app);
  return line;
}

std::string interruptedMessage(const interruptedAfterSendError& e) {
  std::string text = "Interrupted after the request was sent; the change may have been made";
  // The command ends the line bare, so that it can be copied as it is.
  if (!e.check.empty()) return text + ": check with " + e.check + "\n";
  return text + ".\n";
}

}  // namespace vesk::cli

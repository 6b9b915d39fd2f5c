// What an interrupt leaves behind. Once a change request has been written
// whole, the platform may carry it out whether or not its answer arrives,
// so "nothing was changed" would be a guess; the run says so instead and
// names the command that shows the outcome.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::catalog {
struct Catalog;
struct Tool;
}  // namespace vesk::catalog

namespace vesk::cli {

struct runOptions;

// The payload of a call interrupted after its request was sent; its cause
// is the interrupted call (errCancelled is still in the chain).
struct interruptedAfterSendError {
  std::string check;  // a command line that shows the outcome; empty when none is known
  std::string Text() const { return "cancelled after the request was sent"; }
};

// The payload of a terminal session interrupted once its request was sent:
// the container may have started and commands may have run in it.
struct sessionInterruptedError {
  std::string Text() const { return "the session was interrupted"; }
};
inline constexpr std::string_view kSessionInterrupted =
    "Interrupted: the session has ended; commands it ran may have taken effect.\n";

// The error of an interrupted call to tool, marked when the request had been
// written whole and the tool may change something; any other error unchanged.
Error markInterrupted(const Error& err, const catalog::Tool& tool, std::string check);

// "vesk <group> get <word>" (or "... list") with the --org and --app given,
// for a tool of a group; empty when the group has no such command.
std::string checkCommand(const catalog::Catalog* catalog, const catalog::Tool& tool,
                         const std::vector<std::string>& args, const runOptions& options);

// The sentence fail prints for it.
std::string interruptedMessage(const interruptedAfterSendError& e);

}  // namespace vesk::cli

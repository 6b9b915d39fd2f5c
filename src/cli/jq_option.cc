/*
 * Prepares --jq before the command's action runs. It refuses commands without a JSON result, then
 * options that clash with jq's output, then an expression that does not compile. Only when all
 * three pass does it set options.form and options.jqFilter, so a refusal leaves options as they
 * were.
 */
#include "cli/jq_option.h"

#include <memory>

#include "base/errors.h"
#include "base/format.h"
#include "cli/builtins.h"
#include "cli/options.h"
#include "cmdline/command.h"
#include "jq/jq.h"
#include "render/render.h"

namespace vesk::cli {

namespace {

// The built-in command that cmd is, or is under; empty for the root.
std::string_view topCommand(cmdline::Command& cmd) {
  // Climbs until the parent is the root: "vesk apps get" yields "apps".
  cmdline::Command* c = &cmd;
  while (c->Parent() != nullptr && c->Parent()->Parent() != nullptr) c = c->Parent();
  return c->Parent() == nullptr ? std::string_view() : c->Name();
}

}  // namespace

Status prepareJq(cmdline::Command& cmd, runOptions& options) {
  if (!cmd.Root().PersistentFlags().Changed("jq")) return Ok();
  std::string_view top = topCommand(cmd);
  const builtin* b = builtinOf(top);
  // A null b is a name outside the built-in table, such as a platform command, and is let through.
  if (top.empty() || top == "help" || (b != nullptr && !b->jsonResult)) {
    std::string name = top.empty() ? std::string("vesk") : "vesk " + std::string(top);
    return Error::Of(usageError{Format("{} has no JSON result for --jq: it works with {}", name, jsonResultCommands())});
  }
  // Its outputs are jq's: a form of ours for them would be a contradiction.
  if (options.quiet) return Error::Of(usageError{"--jq and -q cannot be used together: --jq prints jq's outputs"});
  // An explicit -o with the JSON form's name agrees with --jq and passes.
  if (!options.output.empty() && options.output != render::RowOf(render::Form::JSON).name) {
    return Error::Of(usageError{Format("--jq and -o {} cannot be used together: --jq prints jq's outputs", options.output)});
  }
  auto program = jq::Program::Compile(options.jq);
  if (!program) {
    if (const auto* refused = program.error().As<jq::compileError>()) {
      return Error::Of(usageError{"--jq: " + refused->message}, program.error());
    }
    return Error::Wrap(Format("--jq: {}", program.error().Text()), program.error());
  }
  options.form = render::Form::JSON;
  std::shared_ptr<jq::Program> compiled = std::move(*program);
  const Context ctx = cmd.Ctx();
  // The filter outlives this call, so it holds its own share of the program and its own copy of
  // the context.
  options.jqFilter = [compiled, ctx](std::string_view body, std::ostream& out) {
    return compiled->Run(ctx, body, out);
  };
  return Ok();
}

}  // namespace vesk::cli

#include "os/process.h"

#include "base/format.h"
#include "os/internal/process.h"

namespace vesk::os {

Result<ProcessOutput> RunProcess(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir) {
  if (argv.empty() || argv[0].empty()) return Error::New("no program to run");
  if (ctx.Done()) return ctx.Err();
  auto run = internal::RunProgram(ctx, argv, dir);
  if (!run && run.error().Is(errProgramNotFound)) {
    return Error::Wrap(Format("starting {}: {}", argv[0], errProgramNotFound.Text()), errProgramNotFound);
  }
  return run;
}

}  // namespace vesk::os

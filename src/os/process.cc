#include "os/process.h"

#include "base/format.h"
#include "os/internal/process.h"

namespace vesk::os {

// Far above what git prints for a large repository's status, far below
// what a program that prints for ever would take of memory.
constexpr size_t kOutputLimit = size_t(64) << 20;

Result<ProcessOutput> RunProcess(const Context& ctx, const std::vector<std::string>& argv, std::string_view dir) {
  if (argv.empty() || argv[0].empty()) return Error::New("no program to run");
  if (ctx.Done()) return ctx.Err();
  auto run = internal::RunProgram(ctx, argv, dir, kOutputLimit);
  if (!run && run.error().Is(errProgramNotFound)) {
    return Error::Wrap(Format("starting {}: {}", argv[0], errProgramNotFound.Text()), errProgramNotFound);
  }
  if (!run && run.error().Is(internal::errOutputTooLarge)) {
    return Error::New(Format("{} printed more than {} MiB; it was stopped", argv[0], kOutputLimit >> 20));
  }
  return run;
}

}  // namespace vesk::os

// The entry point: an interrupt cancels the run's context; the exit code
// comes from Run.
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/buildinfo.h"
#include "os/os.h"

int main(int argc, char** argv) {
  using namespace vesk;
  Context ctx = Context::Background().WithCancel();
  int code;
  {
    os::InterruptWatch watch(ctx);
    auto app = cli::New(std::string(cli::BuildVersion()), std::string(cli::BuildCommit()),
                        std::string(cli::BuildDate()));
    code = app->Run(ctx, std::vector<std::string>(argv + 1, argv + argc));
  }
  return code;
}

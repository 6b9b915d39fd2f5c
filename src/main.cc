// The entry point: an interrupt cancels the run's context; the exit code
// comes from Run.
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/buildinfo.h"
#include "os/args.h"
#include "os/guard.h"
#include "os/exit.h"
#include "os/os.h"
#include "os/stdio.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_SANITIZED 1
#endif

int main(int argc, char** argv) {
  using namespace vesk;
  // The sign-in is read into this process's memory: a dump must not
  // carry it off to a file in the working directory.
  os::GuardProcess();
  os::OpenClosedStandardStreams();
  std::function<void()> restoreConsole = os::UseUTF8Console();
  Context ctx = Context::Background().WithCancel();
  auto watch = std::make_unique<os::InterruptWatch>(ctx);
  auto app = cli::New(std::string(cli::BuildVersion()), std::string(cli::BuildCommit()),
                      std::string(cli::BuildDate()));
  int code = app->Run(ctx, os::Arguments(argc, argv));
  watch.reset();
  // The run's own streams hold what is buffered yet.
  app->Stdout->flush();
  app->Stderr->flush();
  std::cout.flush();
  std::cerr.flush();
  // Not fflush(nullptr): that also locks standard input, which a question's
  // reader may still be blocked on.
  std::fflush(stdout);
  std::fflush(stderr);
  restoreConsole();
#ifndef VESK_SANITIZED
  // Everything that must be undone (locks, temporary files, raw mode) was
  // undone inside Run; tearing down the run's catalog and command tree
  // would only cost time (a millisecond with thousands of tools).
  os::Exit(code);
#endif
  return code;
}

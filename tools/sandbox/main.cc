// vesk-sandbox: the sandbox platform as a program, for the README's demo,
// benchmarks and scripts. It prints its address on the first line and
// serves until it is killed (or, with --stdin-lifetime, until its standard
// input closes, so it never outlives the script that started it).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "sandbox.h"

namespace {

constexpr const char* kUsage =
    "usage: vesk-sandbox [--port N] [--catalog FILE] [--token TOKEN] [--token-ttl SECONDS]\n"
    "                    [--list-rows TOOL=N]... [--fault TARGET=KIND[,key=value...]]... [--repo URL=PATH]...\n"
    "                    [--tls-cert PEM --tls-key PEM [--tls-port N]] [--threads N] [--stdin-lifetime]\n"
    "                    [--static-zip-bytes N]\n"
    "\n"
    "Serves the platform's API on 127.0.0.1 from a sample catalog and in-memory state.\n"
    "Any bearer token issued by its sign-in, and the static token (default sandbox-token), is accepted.\n"
    "Faults: KIND is a status (429, 503, 500, 502...), drop-before, drop-after, delay or hang;\n"
    "keys count (0 = every request), retry-after, ms, body. Control endpoints while it runs:\n"
    "  POST /_sandbox/fault (one fault per line)   POST /_sandbox/reply?target=T&status=N (body = answer)\n"
    "  GET /_sandbox/requests   PUT /_sandbox/catalog   POST /_sandbox/list-rows?tool=T&rows=N\n"
    "  POST /_sandbox/reset   POST /_sandbox/download?disposition=V&cut=N&pause-ms=N&generated=N\n"
    "--static-zip-bytes N: every static download is a generated zip of about N bytes, made as it is sent.\n";

// Returns 2, which main passes on as the exit status for a bad command line; a server that fails
// to start exits with 1 instead.
int usage(const std::string& message) {
  std::fprintf(stderr, "vesk-sandbox: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Parses the whole string as a decimal number and leaves *out untouched on failure. The end
// pointer must reach the terminator, so "80x" fails, and the empty string needs its own test
// because strtol stops at its terminator at once. The bounds keep the later cast to int from
// losing digits.
bool wholeNumber(const std::string& s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = int(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  sandbox::Options options;
  std::vector<std::pair<std::string, int>> listRows;
  std::vector<sandbox::FaultSpec> faults;
  bool stdinLifetime = false;
  uint64_t zipBytes = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // The split is at the first equals sign, so --list-rows=list_apps=500 gives the option
    // --list-rows and the value list_apps=500, which its own branch splits again.
    size_t eq = arg.find('=');
    bool inlineValue = HasPrefix(arg, "--") && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Yields the value written after the equals sign, or else consumes the following argument by
    // advancing i. It fails when the command line ends first.
    auto next = [&](std::string* out) {
      if (inlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A flag without a value has to be handled before next runs, or it would swallow the argument
    // after it.
    if (arg == "--stdin-lifetime") {
      stdinLifetime = true;
      continue;
    }
    if (!next(&value)) return usage(arg + " needs a value");
    int n = 0;
    if (arg == "--port") {
      if (!wholeNumber(value, &n) || n < 0 || n > 65535) return usage("--port takes a port number");
      options.port = n;
    } else if (arg == "--catalog") {
      std::ifstream in(value, std::ios::binary);
      if (!in) return usage("cannot read the catalog " + value);
      std::stringstream ss;
      ss << in.rdbuf();
      options.catalog = ss.str();
    } else if (arg == "--tls-cert") {
      options.tlsCertFile = value;
    } else if (arg == "--tls-key") {
      options.tlsKeyFile = value;
    } else if (arg == "--tls-port") {
      if (!wholeNumber(value, &n) || n < 0 || n > 65535) return usage("--tls-port takes a port number");
      options.tlsPort = n;
    } else if (arg == "--token") {
      options.staticToken = value;
    } else if (arg == "--token-ttl") {
      // Zero and negative numbers are let through on purpose of the range: the platform treats a
      // lifetime of 0 as never expiring and a negative one as already expired.
      if (!wholeNumber(value, &n)) return usage("--token-ttl takes seconds");
      options.tokenTTL = std::chrono::seconds(n);
    } else if (arg == "--threads") {
      if (!wholeNumber(value, &n) || n < 1) return usage("--threads takes a positive number");
      options.threads = n;
    } else if (arg == "--list-rows") {
      size_t at = value.find('=');
      if (at == std::string::npos || !wholeNumber(value.substr(at + 1), &n) || n < 0) {
        return usage("--list-rows takes TOOL=N");
      }
      listRows.emplace_back(value.substr(0, at), n);
    } else if (arg == "--static-zip-bytes") {
      char* end = nullptr;
      zipBytes = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') return usage("--static-zip-bytes takes a number of bytes");
    } else if (arg == "--repo") {
      // The first equals sign ends the URL, so the path may contain more of them while the URL may
      // not.
      size_t at = value.find('=');
      if (at == std::string::npos || at == 0) return usage("--repo takes URL=PATH");
      options.repositories.emplace_back(value.substr(0, at), value.substr(at + 1));
    } else if (arg == "--fault") {
      auto spec = sandbox::ParseFault(value);
      if (!spec) return usage(spec.error().Text());
      faults.push_back(*spec);
    } else {
      return usage("unknown option " + arg);
    }
  }

  // The two comparisons differ exactly when one file is given without the other; both or neither
  // pass.
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) return usage("--tls-cert and --tls-key go together");
  // A reader that went away must not kill the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Blocked before the server's threads start, so that they inherit the
  // mask and the signal reaches sigwait below.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (!stdinLifetime) sigprocmask(SIG_BLOCK, &set, nullptr);
  auto server = sandbox::Server::Start(options);
  if (!server) {
    std::fprintf(stderr, "vesk-sandbox: %s\n", server.error().Text().c_str());
    return 1;
  }
  // Rows, faults and the download script are set before the address is printed, so a script that
  // waits for that line finds them in force.
  for (const auto& [tool, rows] : listRows) (*server)->SetListRows(tool, rows);
  for (const auto& f : faults) (*server)->Inject(f.target, f.fault, f.count);
  if (zipBytes > 0) {
    sandbox::DownloadScript script;
    script.generatedBytes = zipBytes;
    (*server)->ScriptDownload(script);
  }
  std::printf("%s\n", (*server)->Address().c_str());
  // Standard output to a pipe is normally fully buffered; without the flush a waiting script would
  // not see the address while the server runs.
  std::fflush(stdout);

  if (stdinLifetime) {
    char buf[256];
    // The bytes read are thrown away. End of input returns 0 and an error returns -1, and either
    // one ends the loop and leads to Stop. SIGINT and SIGTERM are not blocked in this mode.
    while (::read(0, buf, sizeof buf) > 0) {
    }
  } else {
    int sig = 0;
    // Sleeps until one of the two blocked signals is pending and takes it, so the shutdown below
    // runs in ordinary code and not in a signal handler.
    sigwait(&set, &sig);
  }
  (*server)->Stop();
  return 0;
}

// vesk-fake-browser URL: what a person's browser does during a sign-in,
// without the person: open the address, follow the redirects (to the
// loopback callback of vesk login) and stop. When VESK_FAKE_BROWSER_LOG
// names a file, every address visited is appended to it, one per line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "raw_http.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-fake-browser URL\n");
    return 2;
  }
  const char* logPath = std::getenv("VESK_FAKE_BROWSER_LOG");
  FILE* log = logPath != nullptr && *logPath != '\0' ? std::fopen(logPath, "a") : nullptr;
  std::string url = argv[1];
  for (int hop = 0; hop < 10; ++hop) {
    if (log != nullptr) {
      std::fprintf(log, "%s\n", url.c_str());
      std::fflush(log);
    }
    auto r = vesk::e2e::RawRequest("GET", url, {{"Accept", "text/html"}, {"User-Agent", "vesk-fake-browser"}});
    if (!r) {
      std::fprintf(stderr, "vesk-fake-browser: %s\n", r.error().Text().c_str());
      return 1;
    }
    std::string location = r->Header("Location");
    if (r->status >= 300 && r->status < 400 && !location.empty()) {
      url = vesk::e2e::ResolveLocation(url, location);
      continue;
    }
    if (log != nullptr) std::fclose(log);
    return r->status < 400 ? 0 : 1;
  }
  std::fprintf(stderr, "vesk-fake-browser: too many redirects\n");
  return 1;
}

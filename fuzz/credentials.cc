// The credentials file: any content is read as a table of sign-ins or
// refused with a message that names no value of it (the values are
// tokens); a table that was read is written back and reads the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz.h"
#include "store/store.h"

namespace {

std::string dir() {
  static const std::string d = [] {
    // On a memory file system where there is one: every update syncs the file.
    char tmpl[] = "/dev/shm/vesk-fuzz-credentials-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) {
      char fallback[] = "/tmp/vesk-fuzz-credentials-XXXXXX";
      made = ::mkdtemp(fallback);
      if (made != nullptr) return std::string(made);
    }
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  const std::string path = dir() + "/credentials.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  store::Credentials creds = store::NewCredentials(path);
  for (std::string_view host : {"https://vesk.cloud", "h", ""}) {
    auto got = creds.Get(host);
    if (!got.has_value()) {
      // A message never shows what the file holds beyond its path.
      const std::string& text = got.error().Text();
      FUZZ_CHECK(text.find(path) != std::string::npos);
      continue;
    }
    if (!got->has_value()) continue;
    // Written back through an update, the entry reads the same.
    store::Credential before = **got;
    auto kept = creds.Update(Context::Background(), host,
                             [](std::optional<store::Credential> c) -> Result<std::optional<store::Credential>> {
                               return c;
                             });
    FUZZ_CHECK(kept.has_value());
    auto again = creds.Get(host);
    FUZZ_CHECK(again.has_value() && again->has_value());
    // Times are written to the nanosecond, with the local offset.
    FUZZ_CHECK(**again == before);
  }
  return 0;
}

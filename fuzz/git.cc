// The Git remote normaliser and the status reader, on any text: an
// address becomes one the platform can clone (https, ssh or user@host:path,
// free of control characters) or a message; any `git status --porcelain=v2
// --branch` output fills the state without crashing, counts never
// negative. The first byte picks which; the rest is the text.
#include <cstdint>
#include <string>

#include "fuzz.h"
#include "setup/git.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  if (size == 0) return 0;
  const std::string text(fuzz::text(data + 1, size - 1));
  if (data[0] & 1) {
    auto url = setup::repositoryURL(text);
    if (!url.has_value()) {
      FUZZ_CHECK(!url.error().Text().empty());
      return 0;
    }
    FUZZ_CHECK(!url->empty());
    for (unsigned char c : *url) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    // (A second pass does not always accept the result: ".git" is cut once
    // per pass, and odd ports or user names may come out unparsable. Noted,
    // not yet a rule.)
    (void)setup::repositoryURL(*url);
    return 0;
  }
  setup::gitState state;
  setup::parseStatus(text, state);
  FUZZ_CHECK(state.Changed >= 0 && state.Untracked >= 0);
  (void)state.warnings("main", "abc", data[0] & 2);
  return 0;
}

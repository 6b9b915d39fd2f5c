// The remote terminal's control messages, on any text: each is decoded or
// refused with a message, never a crash, and an exit code is only ever the
// integer its text says.
#include <charconv>
#include <cstdint>
#include <string>

#include "cli/terminal_session.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  const std::string text(fuzz::text(data, size));
  auto m = cli::decodeTerminalMessage(text);
  if (!m.has_value()) {
    FUZZ_CHECK(!m.error().Text().empty());
    return 0;
  }
  if (m->Code) {
    const std::string shown = std::to_string(*m->Code);
    FUZZ_CHECK(text.find(shown) != std::string::npos);
  }
  return 0;
}

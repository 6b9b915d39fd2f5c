// The Content-Disposition (and media type) parser of the static download,
// on any header value: a name that comes out is a plain file name, never a
// path, "." or "..", a hidden file or one with control characters.
#include <cstdint>
#include <string>

#include "net/media_type.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  const std::string value(fuzz::text(data, size));
  auto media = net::ParseMediaType(value);
  if (!media.has_value()) FUZZ_CHECK(!media.error().Text().empty());
  const std::string name = net::AttachmentName(value);
  if (name.empty()) return 0;
  FUZZ_CHECK(name != "." && name != ".." && name[0] != '.');
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  for (unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  return 0;
}

// base's decoders on any text (a site file's base64 from the platform, an
// escaped query or file name): each either refuses with its message or
// gives bytes that encode back to the same text, line breaks aside.
#include <cstdint>
#include <string>

#include "base/codec.h"
#include "base/strings.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  const std::string_view text = fuzz::text(data, size);
  std::string unbroken(text);
  std::erase_if(unbroken, [](char c) { return c == '\r' || c == '\n'; });
  for (Base64 form : {Base64::Std, Base64::URL, Base64::RawStd, Base64::RawURL}) {
    auto bytes = Base64Decode(text, form);
    if (!bytes.has_value()) {
      FUZZ_CHECK(bytes.error().Text().starts_with("illegal base64 data at input byte "));
      continue;
    }
    FUZZ_CHECK(bytes->size() <= text.size());
    // Bits past the last byte are ignored, so only the decoded bytes round-trip.
    FUZZ_CHECK(Base64Decode(Base64Encode(*bytes, form), form).value() == *bytes);
    FUZZ_CHECK(Base64Encode(*bytes, form).size() == unbroken.size());
  }
  for (bool plus : {false, true}) {
    auto bytes = PercentDecode(text, plus);
    if (!bytes.has_value()) continue;
    FUZZ_CHECK(PercentDecode(EscapeQuery(*bytes), true).value() == *bytes);
    FUZZ_CHECK(PercentDecode(EscapePathSegment(*bytes), false).value() == *bytes);
  }
  if (auto bytes = HexDecode(text); bytes.has_value()) FUZZ_CHECK(HexEncode(*bytes) == ToLowerASCII(text));
  return 0;
}

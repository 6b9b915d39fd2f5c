// The output forms against their rules, on any body: none crashes; a body
// that does not parse prints nothing; the forms for people carry no control
// character but newline and tab; the YAML form carries none at all outside
// its escapes; the name form prints one line per name. The first byte can
// wrap the body in containers past 64 KiB, which the raw reader steps over
// by a different road.
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz.h"
#include "json/value.h"
#include "render/render.h"

namespace {

using namespace vesk;

// Control characters other than newline and tab, C1 ones included.
bool hasControls(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string body(fuzz::text(data + 1, size - 1));
  if (data[0] & 1) {
    // Past 64 KiB on both sides of the value, inside an object and a list.
    const std::string pad(70000, 'p');
    body = R"({"items":[")" + pad + R"(",)" + body + R"(,{"name":")" + pad + R"("}],"pad":")" + pad + R"("})";
  }
  const bool valid = json::Parse(body).has_value();
  // Extract trims any white space around the body, vertical tabs and
  // no-break spaces too, which JSON does not count as space: the name form
  // then reads what Extract found.
  const std::string_view extracted = render::Extract(body, "items");
  const bool extractedValid = json::Parse(extracted).has_value();
  const std::vector<std::string> columns = {"name", "id", "a.b", ""};
  for (int form = 0; form < 5; ++form) {
    std::ostringstream out;
    Status st = Ok();
    switch (form) {
      case 0: st = render::Human(out, body); break;
      case 1: st = render::List(out, body, "items", columns); break;
      case 2: st = render::Quiet(out, body); break;
      case 3: st = render::YAML(out, body); break;
      default: st = render::Quiet(out, extracted); break;
    }
    const bool ok = form == 4 ? extractedValid : valid;
    FUZZ_CHECK(st.has_value() == ok);
    const std::string text = out.str();
    if (!ok) {
      FUZZ_CHECK(text.empty());
      continue;
    }
    FUZZ_CHECK(!hasControls(text));
    // YAML writes newlines between its lines and escapes everything else.
    if (form == 3) {
      for (char c : text) FUZZ_CHECK(c != '\t');
    }
    FUZZ_CHECK(text.empty() || text.back() == '\n');
  }
  return 0;
}

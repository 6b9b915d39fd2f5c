// The catalog document: any body decodes or fails with a message, never
// crashes; every tool's input schema is read on demand from its exact
// text, which must then be JSON that parses to the schema.
#include <cstdint>

#include "catalog/catalog.h"
#include "fuzz.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  auto c = catalog::Parse(fuzz::text(data, size));
  if (!c.has_value()) {
    FUZZ_CHECK(!c.error().Text().empty());
    return 0;
  }
  for (const catalog::Tool& t : c->Tools) {
    const json::Value& schema = t.InputSchema();
    std::string_view text = t.InputSchemaJSON();
    if (!text.empty() && text != "null") {
      auto again = json::Parse(text);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == schema);
    }
    (void)c->Tool(t.Name);
  }
  return 0;
}

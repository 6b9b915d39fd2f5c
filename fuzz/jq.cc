// A platform answer through --jq: a fixed set of expressions over any
// body. None crashes or hangs; a body that jq cannot read is an error and
// prints nothing; and a large document (read in runs, on several cores)
// holding copies of the body reads as the body read alone.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "fuzz.h"
#include "jq/jq.h"

namespace {

using namespace vesk;

// Builtins that jq 1.6 itself asserts on for some values (implode of a
// number that is no code point, say) are left out: they are jq's to fix.
constexpr const char* kExpressions[] = {
    ".",
    ".items[]?.slug?",
    "tojson",
    "[paths] | length",
    "[.. | strings | test(\"a.|[0-9]+\")] | any",
    "[tostream] | length",
    "walk(if type == \"number\" then . + 1 else . end)",
    "to_entries? // keys? // length",
    "[.. | numbers] | add",
    "[.. | strings | ascii_downcase | @base64 | @html] | join(\",\")",
    "tostring | fromjson? | type",
    ".[]? | error(.)",
};

const std::vector<std::shared_ptr<jq::Program>>& programs() {
  static const std::vector<std::shared_ptr<jq::Program>> compiled = [] {
    std::vector<std::shared_ptr<jq::Program>> out;
    for (const char* e : kExpressions) {
      auto p = jq::Program::Compile(e);
      FUZZ_CHECK(p.has_value());
      out.push_back(std::move(*p));
    }
    return out;
  }();
  return compiled;
}

}  // namespace

// jq keeps its program's stack by a pointer past the stack's end, which
// LeakSanitizer does not count while the program lives (here: for every
// input); jq_teardown frees it, which these programs never reach. The
// stack grows in jq_start and jq_next. And jq 1.6's reader itself loses a
// string on some text that it refuses: jq itself, run on such a text,
// loses the same bytes. jq's library has no frame pointers: only the slow
// unwinder sees these frames. (The unit and end-to-end tests, whose
// programs end, run under LeakSanitizer without these.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:jq_start\nleak:jq_next\nleak:jv_parser_next\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& all = programs();
  const jq::Program& program = *all[data[0] % all.size()];
  std::string body(fuzz::text(data + 1, size - 1));
  Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  std::ostringstream out;
  Status st = program.Run(ctx, body, out);
  if (!st) FUZZ_CHECK(st.error().Text().rfind("--jq: ", 0) == 0);
  if ((data[0] & 0xf0) != 0x80 || size > 4096) return 0;
  // The body as each element of a document large enough to be read in
  // runs: where the body reads alone, the first element is the body.
  static const std::shared_ptr<jq::Program> firstOf = *jq::Program::Compile(".[0]");
  std::string large = "[";
  while (large.size() < (size_t(4) << 20) + 1) large += body + ",";
  large.back() = ']';
  std::ostringstream alone, first;
  Status a = all[0]->Run(ctx, body, alone);
  Status b = firstOf->Run(ctx, large, first);
  if (ctx.Done() || !a.has_value()) return 0;
  FUZZ_CHECK(b.has_value());
  FUZZ_CHECK(first.str() == alone.str());
  return 0;
}

// The JSON parser and every reader that shares its scanner (the pull
// reader and the record decoder among them): all accept exactly the same
// bodies; every writer's text and the JSON form parse back to an equal
// value; changes to a parsed tree are freed with it (the leak checker sees
// any that is not).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fuzz.h"
#include "json/decode.h"
#include "json/form.h"
#include "json/reader.h"
#include "json/value.h"
#include "render/internal/raw.h"

namespace {

using namespace vesk;

// Changes of every kind to a parsed tree, driven by the input's bytes.
void mutate(json::Value& v, const uint8_t* data, size_t size, size_t& at, int depth) {
  if (depth > 8 || at >= size) return;
  const uint8_t op = data[at++];
  const std::string longText(size_t(op % 40), 'x');
  switch (op % 8) {
    case 0: v = json::Value::String(longText); return;
    case 1: v.text = longText; return;
    case 2:
      if (v.IsArray()) v.Append(json::Value::String(longText));
      return;
    case 3:
      if (v.IsObject()) v.Set(longText, json::Value::Number("12345678901234567890"));
      return;
    case 4:
      if (v.IsObject() && !v.members.empty()) v.Remove(v.members[0].key.str());
      return;
    case 5:
      if (v.IsObject() && !v.members.empty()) v.members[0].key = longText;
      return;
    default:
      for (json::Value& item : v.items) mutate(item, data, size, at, depth + 1);
      for (json::Member& m : v.members) mutate(m.value, data, size, at, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::text(data, size);
  auto parsed = json::Parse(body);
  auto form = json::JSONForm(body);
  auto checked = render::internal::Document::Check(body);
  {
    // The pull reader, and the record decoder on it, accept what Parse
    // accepts and refuse the rest with its message.
    json::Reader r(body);
    const bool stepped = r.Skip() && r.Finish();
    FUZZ_CHECK(stepped == parsed.has_value());
    if (!stepped) FUZZ_CHECK(r.Failure().Text() == parsed.error().Text());
    std::string s;
    int64_t n = 0;
    bool b = false;
    std::vector<std::string> list;
    json::Value v;
    const json::Field fields[] = {{"s", &s}, {"n", &n}, {"b", &b}, {"l", &list}, {"v", &v}};
    auto decoded = json::Decode(body, "record", fields);
    if (!parsed) FUZZ_CHECK(!decoded.has_value() && decoded.error().Text() == parsed.error().Text());
  }
  // The JSON form trims Unicode white space (a form feed, say) first.
  FUZZ_CHECK(json::Parse(TrimSpace(body)).has_value() == form.has_value());
  FUZZ_CHECK(parsed.has_value() == checked.has_value());
  {
    // The same body as it may arrive: cut where its first bytes say.
    render::internal::Arrival a;
    a.Feed(body.substr(0, 0));
    const size_t cut = size > 1 ? (size_t(data[0]) << 8 | data[1]) % (size + 1) : 0;
    a.Feed(body.substr(0, cut));
    a.Feed(body.substr(0, std::max(cut, size - size / 3)));
    auto arrived = a.Finish(body);
    FUZZ_CHECK(arrived.has_value() == checked.has_value());
    if (arrived) FUZZ_CHECK(render::internal::Parse(arrived->Top()) == render::internal::Parse(checked->Top()));
  }
  {
    // The same body checked in pieces on another thread, as a large one
    // is: the same verdict and the same notes.
    const size_t piece = size > 0 ? 4 + data[size - 1] % 61 : 4;
    auto shared = render::internal::Document::Check(body, {piece, 1});
    FUZZ_CHECK(shared.has_value() == checked.has_value());
    if (shared) {
      const auto& a = *shared->Top().big;
      const auto& b = *checked->Top().big;
      FUZZ_CHECK(shared->Top().text == checked->Top().text && a.ends == b.ends && a.marks == b.marks);
      auto ca = a.counts, cb = b.counts;
      std::sort(ca.begin(), ca.end());
      std::sort(cb.begin(), cb.end());
      FUZZ_CHECK(ca == cb);
    }
  }
  // (Their messages differ where the decoders they follow differ: data
  // after the value is "unexpected data" to one, an "invalid character"
  // to the other.)
  if (!parsed.has_value()) return 0;
  // The readers report the same first value.
  auto first = json::ParseFirst(body);
  FUZZ_CHECK(first.has_value() && *first == *parsed);

  const std::string compact = json::Encode(*parsed);
  auto again = json::Parse(compact);
  FUZZ_CHECK(again.has_value() && *again == *parsed);
  FUZZ_CHECK(json::Encode(*again) == compact);
  auto indented = json::Parse(json::EncodeIndented(*parsed));
  FUZZ_CHECK(indented.has_value() && *indented == *parsed);
  FUZZ_CHECK(form.has_value());
  // The re-indenter of checked text writes what the checking one writes.
  FUZZ_CHECK(json::IndentChecked(body) == *form);
  auto reformed = json::Parse(*form);
  FUZZ_CHECK(reformed.has_value() && *reformed == *parsed);
  auto sorted = json::Parse(json::EncodeSorted(*parsed));
  FUZZ_CHECK(sorted.has_value());
  // The raw reader's view of the value agrees with the tree.
  FUZZ_CHECK(render::internal::Parse(checked->Top()) == *parsed);

  // A copy outlives the tree it came from; changes are freed with it.
  json::Value copy = *parsed;
  size_t at = 0;
  mutate(*parsed, data, size, at, 0);
  FUZZ_CHECK(copy == *again);
  return 0;
}

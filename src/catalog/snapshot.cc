// The snapshot of a catalog decoded in full: written beside its cache file
// as the index, read back instead of scanning the tools again.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/decode.h"

namespace vesk::catalog::internal {

namespace {
// A snapshot holds the tools of a catalog decoded in full before, in a
// form read back without scanning: a count of 32-bit words, the words, then
// a byte area. A text is two words, its offset and its length; the length's
// top bit says the offset is into the byte area, not into the document.
// The words: the tools array's begin and end offsets and the number of
// tools, then for each tool its Name, Title and Description, the
// hints as bits, the scopes (a count, then the texts), Group, Verb, Arg and
// Pairs, the list (0, or 1 and Items and the columns as a count and texts),
// and the input schema's offset and length (a length of 0: none).
constexpr uint32_t kInBytes = 0x80000000u;

class snapshotWriter {
 public:
  explicit snapshotWriter(std::string_view text) : text_(text) {}
  void word(uint32_t w) { words_.push_back(w); }
  void text(std::string_view s) {
    const char* base = text_.data();
    if (s.data() != nullptr && s.data() >= base && s.data() + s.size() <= base + text_.size()) {
      word(uint32_t(s.data() - base));
      word(uint32_t(s.size()));
    } else {
      word(uint32_t(bytes_.size()));
      word(uint32_t(s.size()) | kInBytes);
      bytes_.append(s);
    }
  }
  std::string Finish() const {
    const uint32_t n = uint32_t(words_.size());
    std::string out(reinterpret_cast<const char*>(&n), 4);
    out.append(reinterpret_cast<const char*>(words_.data()), words_.size() * 4);
    out += bytes_;
    return out;
  }

 private:
  std::string_view text_;
  std::vector<uint32_t> words_;
  std::string bytes_;
};

}  // namespace

const char* ReadSnapshot(std::string_view k, std::string_view text, size_t at, Catalog& c,
                         std::vector<std::string_view>& schemas) {
  uint32_t n = 0;
  if (k.size() < 4) return nullptr;
  std::memcpy(&n, k.data(), 4);
  if ((k.size() - 4) / 4 < n) return nullptr;
  const char* words = k.data() + 4;
  const std::string_view bytes = k.substr(4 + size_t(n) * 4);
  size_t i = 0;
  bool ok = true;
  auto word = [&]() -> uint32_t {
    if (i >= n) {
      ok = false;
      return 0;
    }
    uint32_t w;
    std::memcpy(&w, words + 4 * i++, 4);
    return w;
  };
  auto str = [&]() -> std::string_view {
    const uint32_t off = word();
    uint32_t len = word();
    const std::string_view from = (len & kInBytes) != 0 ? bytes : text;
    len &= ~kInBytes;
    if (!ok || off > from.size() || len > from.size() - off) {
      ok = false;
      return {};
    }
    return from.substr(off, len);
  };
  // A count no larger than the words left, so that a damaged one cannot
  // ask for a huge reservation.
  auto count = [&]() -> uint32_t {
    const uint32_t m = word();
    if (m > n - i) ok = false;
    return ok ? m : 0;
  };
  const uint32_t begin = word(), end = word(), tools = count();
  if (!ok || begin != uint32_t(at) || end <= begin || end > text.size()) return nullptr;
  c.Tools.reserve(tools);
  schemas.reserve(tools);
  for (uint32_t t = 0; t < tools && ok; ++t) {
    catalog::Tool& tool = c.Tools.emplace_back();
    tool.Name = str();
    tool.Title = str();
    tool.Description = str();
    const uint32_t hints = word();
    tool.Annotations = {(hints & 1) != 0, (hints & 2) != 0, (hints & 4) != 0, (hints & 8) != 0};
    const uint32_t scopes = count();
    tool.Scopes.reserve(scopes);
    for (uint32_t j = 0; j < scopes; ++j) tool.Scopes.emplace_back(str());
    tool.CLI.Group = str();
    tool.CLI.Verb = str();
    tool.CLI.Arg = str();
    tool.CLI.Pairs = str();
    if (word() == 1) {
      ListSpec& list = tool.CLI.List.emplace();
      list.Items = str();
      const uint32_t columns = count();
      list.Columns.reserve(columns);
      for (uint32_t j = 0; j < columns; ++j) list.Columns.emplace_back(str());
    }
    const uint32_t at = word(), len = word();
    if (len > 0 && (at > text.size() || len > text.size() - at)) ok = false;
    schemas.push_back(len > 0 && ok ? text.substr(at, len) : std::string_view());
  }
  if (!ok || i != n) {
    c.Tools.clear();
    schemas.clear();
    return nullptr;
  }
  return text.data() + end;
}

bool SnapshotBeginsAt(std::string_view k, size_t at) {
  uint32_t n = 0, begin = 0;
  if (k.size() < 8) return false;
  std::memcpy(&n, k.data(), 4);
  std::memcpy(&begin, k.data() + 4, 4);
  return n > 0 && begin == at;
}

std::string Snapshot(const CacheFile& f) {
  snapshotWriter w(f.text.view);
  w.word(f.toolsBegin);
  w.word(f.toolsEnd);
  const std::vector<Tool>& tools = f.catalog->value().Tools;
  w.word(uint32_t(tools.size()));
  for (const Tool& t : tools) {
    w.text(t.Name);
    w.text(t.Title);
    w.text(t.Description);
    const Annotations& a = t.Annotations;
    w.word(uint32_t(a.ReadOnlyHint) | uint32_t(a.DestructiveHint) << 1 | uint32_t(a.IdempotentHint) << 2 |
           uint32_t(a.OpenWorldHint) << 3);
    w.word(uint32_t(t.Scopes.size()));
    for (const auto& scope : t.Scopes) w.text(scope);
    w.text(t.CLI.Group);
    w.text(t.CLI.Verb);
    w.text(t.CLI.Arg);
    w.text(t.CLI.Pairs);
    w.word(t.CLI.List ? 1 : 0);
    if (t.CLI.List) {
      w.text(t.CLI.List->Items);
      w.word(uint32_t(t.CLI.List->Columns.size()));
      for (const auto& column : t.CLI.List->Columns) w.text(column);
    }
    const std::string_view schema = t.InputSchemaJSON();
    const char* base = f.text.view.data();
    const bool inText = schema.data() != nullptr && schema.data() >= base &&
                        schema.data() + schema.size() <= base + f.text.view.size();
    w.word(inText ? uint32_t(schema.data() - base) : 0);
    w.word(inText ? uint32_t(schema.size()) : 0);
  }
  return w.Finish();
}


}  // namespace vesk::catalog::internal

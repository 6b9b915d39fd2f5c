// The JSON form of a large checked body, made by threads: the containers
// that hold the big list are walked here, and the list's items are
// re-indented a share per thread, a round of shares at a time, so that the
// text waiting to go out stays a few MiB and its buffers are reused.
#include <algorithm>
#include <string>

#include "json/value.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

namespace vesk::render::internal {

namespace {

// Input bytes re-indented by one round of threads.
constexpr size_t kRound = size_t(16) << 20;

class jsonWriter {
 public:
  jsonWriter(Out& out, size_t threads) : out_(out), threads_(threads) {}

  void Value(Raw v, int depth) {
    json::Kind kind = v.Kind();
    if (v.text.size() < kShareFrom || (kind != json::Kind::Array && kind != json::Kind::Object)) {
      small_.clear();
      json::AppendIndented(small_, v.text, depth);
      out_.Append(small_);
      return;
    }
    if (v.Empty()) {
      out_.Append(kind == json::Kind::Array ? "[]" : "{}");
      return;
    }
    if (kind == json::Kind::Object) {
      out_.Append('{');
      Members members(v);
      std::string_view key;
      Raw value;
      bool first = true;
      while (members.NextRaw(key, value)) {
        if (!first) out_.Append(',');
        first = false;
        line(depth + 1);
        out_.Append(key);
        out_.Append(": ");
        Value(value, depth + 1);
      }
    } else {
      out_.Append('[');
      items(v, depth + 1);
    }
    line(depth);
    out_.Append(kind == json::Kind::Array ? ']' : '}');
  }

 private:
  void line(int depth) {
    out_.Append('\n');
    out_.Spaces(static_cast<size_t>(depth) * 2);
  }

  void items(Raw array, int depth) {
    size_t threads = threads_;
    auto shares = Pieces(array, threads * (array.text.size() / kRound + 1));
    if (shares.size() < 2) {
      Items items(array);
      Raw item;
      bool first = true;
      while (items.Next(item)) {
        if (!first) out_.Append(',');
        first = false;
        line(depth);
        Value(item, depth);
      }
      return;
    }
    std::vector<std::string> texts(std::min(threads, shares.size()));
    for (size_t round = 0; round < shares.size(); round += texts.size()) {
      size_t n = std::min(texts.size(), shares.size() - round);
      ForEachShare(n, [&](size_t i) {
        const Share& s = shares[round + i];
        std::string& t = texts[i];
        t.clear();
        t.reserve(s.bytes + s.bytes / 2);
        Items items(array, s.first);
        Raw item;
        for (size_t k = 0; k < s.count && items.Next(item); k++) {
          if (round + i > 0 || k > 0) t.push_back(',');
          t.push_back('\n');
          t.append(static_cast<size_t>(depth) * 2, ' ');
          json::AppendIndented(t, item.text, depth);
        }
      });
      for (size_t i = 0; i < n; i++) out_.Append(texts[i]);
    }
  }

  Out& out_;
  size_t threads_;
  std::string small_;
};

}  // namespace

Status JSONChecked(std::ostream& w, const Document& doc, size_t threads) {
  if (threads == 0) threads = Threads();
  // One thread re-indents fastest straight through.
  if (threads < 2) return json::WriteJSONForm(w, doc.Top().text, true);
  Out out(w);
  jsonWriter(out, threads).Value(doc.Top(), 0);
  out.Append('\n');
  return out.Finish();
}

}  // namespace vesk::render::internal

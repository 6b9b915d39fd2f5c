// The JSON form of a large checked body, made by threads: the containers
// that hold the big list are walked here, and the list's items are
// re-indented in pieces of about 1 MiB by threads that take the next piece
// as they finish one, while this thread writes the pieces out in order;
// the text waiting to go out stays a few MiB and its buffers are reused.
#include <algorithm>
#include <string>
#include <vector>

#include "json/value.h"
#include "render/internal/forms.h"
#include "render/internal/parallel.h"

namespace vesk::render::internal {

namespace {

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
    const size_t threads = threads_;
    auto pieces = PiecesFor(array, threads);
    if (pieces.size() < 2) {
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
    // The same room for every text, enough that none moves: a compact
    // list's form is about 1.45 times its text, and a text reused for a
    // piece a little longer than the one before went to fresh memory (a
    // string's room grows to twice its size), which costs more than the
    // text. Room unused costs address space only.
    size_t room = 0;
    for (const Share& s : pieces) room = std::max(room, s.bytes * 2 + (size_t(128) << 10));
    // The threads take the pieces in turn, each the next one left, while
    // this thread writes them out in order: no thread waits for the
    // slowest of a round, and the text waiting to go out stays a few MiB.
    InOrder<std::string>(
        pieces.size(), threads,
        [&](size_t i, std::string& t) {
          const Share& s = pieces[i];
          t.clear();
          t.reserve(room);
          json::IndentedAppender a(t);
          Items items(array, s.first);
          Raw item;
          for (size_t k = 0; k < s.count && items.Next(item); k++) {
            if (i > 0 || k > 0) a.Put(',');
            a.Line(static_cast<size_t>(depth) * 2);
            a.Value(item.text, depth);
          }
        },
        [&](size_t, std::string& t) { out_.Append(t); });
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

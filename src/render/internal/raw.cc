#include "render/internal/raw.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "json/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::render::internal {

namespace {

using json::scan::Fault;

// The grammar walk of json::Parse without building anything: the same
// token checks and the same nesting limit, so the two accept the same
// documents.
// Containers at least this long have their ends noted: a row of a list is
// then stepped over at once, while scanning anything shorter costs less
// than noting it.
constexpr ptrdiff_t kNoted = 64;

}  // namespace

// The walk can stop wherever the text that has arrived ends and go on
// from there when more has: it stops before the token it could not finish,
// so it never needs to look back. Until the end of the body is known, a
// fault is not taken for one: it may be a token cut short (a number, a
// UTF-8 sequence), and the last call meets any real one again.
struct Progress {
  enum Where { Value, After, Key };
  Where at = Value;
  size_t offset = 0;  // where the walk goes on, from the start of the body
  int depth = 0;
  bool done = false;  // the value is complete at offset
  bool object[json::kMaxDepth];
  const char* start[json::kMaxDepth];
  size_t entry[json::kMaxDepth];
  size_t items[json::kMaxDepth];  // of each open array, so far
};

namespace {

enum class Step { Done, More, Failed };

Step checkValue(Progress& g, const char* base, const char* end, bool last, BigEnds& big) {
  namespace scan = json::scan;
  Fault f;
  const char* p = base + g.offset;
  const char* mark;
  int depth = g.depth;
  auto stop = [&](Progress::Where at, const char* from) {
    g.at = at;
    g.offset = static_cast<size_t>(from - base);
    g.depth = depth;
    return last ? Step::Failed : Step::More;
  };
  switch (g.at) {
    case Progress::Value: goto value;
    case Progress::After: goto after;
    case Progress::Key: goto key;
  }
value:
  p = scan::SkipSpace(p, end);
  if (p == end) return stop(Progress::Value, p);
  mark = p;
  if (*p == '{' || *p == '[') {
    if (depth == json::kMaxDepth) return stop(Progress::Value, mark);
    bool obj = *p == '{';
    p = scan::SkipSpace(p + 1, end);
    if (p == end) return stop(Progress::Value, mark);
    if (*p == (obj ? '}' : ']')) {
      p++;
      goto after;
    }
    g.start[depth] = mark;
    // Noted as it opens, so the entries stay in the order containers begin;
    // a short one is dropped as it closes, when it is the last entry (all
    // it holds is shorter still).
    g.entry[depth] = big.ends.size();
    big.ends.emplace_back(mark, nullptr);
    g.items[depth] = 1;
    g.object[depth++] = obj;
    if (obj) goto key;
    goto value;
  }
  switch (*p) {
    case '"': {
      bool escaped;
      p = scan::String(p + 1, end, escaped, f);
      break;
    }
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      p = scan::Number(p, end, f);
      // More digits may follow.
      if (p == end && !last) return stop(Progress::Value, mark);
      break;
    case 't': p = scan::Literal(p, end, "true", f); break;
    case 'f': p = scan::Literal(p, end, "false", f); break;
    case 'n': p = scan::Literal(p, end, "null", f); break;
    default: return stop(Progress::Value, mark);
  }
  if (p == nullptr) return stop(Progress::Value, mark);
after:
  if (depth == 0) {
    g.offset = static_cast<size_t>(p - base);
    g.depth = 0;
    g.done = true;
    return Step::Done;
  }
  p = scan::SkipSpace(p, end);
  if (p == end) return stop(Progress::After, p);
  if (*p == ',') {
    if (g.object[depth - 1]) {
      p = scan::SkipSpace(p + 1, end);
      goto key;
    }
    // Noted at its comma: the item begins after the white space that
    // follows, which may not all have arrived.
    if (g.items[depth - 1]++ % 64 == 0) big.marks.emplace_back(g.entry[depth - 1], p);
    p = scan::SkipSpace(p + 1, end);
    goto value;
  }
  if (*p != (g.object[depth - 1] ? '}' : ']')) return stop(Progress::After, p);
  p++;
  depth--;
  if (p - g.start[depth] >= kNoted) {
    big.ends[g.entry[depth]].second = p;
    if (!g.object[depth] && g.items[depth] > 64) big.counts.emplace_back(g.entry[depth], g.items[depth]);
  } else {
    assert(big.ends.size() == g.entry[depth] + 1);
    big.ends.pop_back();
  }
  goto after;
key:
  // Again from here after a stop in the white space before a key.
  p = scan::SkipSpace(p, end);
  if (p == end || *p != '"') return stop(Progress::Key, p);
  mark = p;
  {
    bool escaped;
    p = scan::String(p + 1, end, escaped, f);
  }
  if (p == nullptr) return stop(Progress::Key, mark);
  p = scan::SkipSpace(p, end);
  if (p == end || *p != ':') return stop(Progress::Key, mark);
  p++;
  goto value;
}

// p just after the opening quote of checked text; returns the closing quote.
const char* stringEnd(const char* p, const char* end) {
  bool escaped;
  return json::scan::CheckedString(p, end, escaped) - 1;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(*p)) p++;
  return p;
}

// p at the first byte of a checked value; returns the byte after it.
// at moves on to the first noted container that begins at p or later; the
// walkers visit values in order, so it only ever moves forward.
const char* skipValue(const char* p, const char* end, const BigEnds* big, size_t& at) {
  switch (*p) {
    case '"':
      return stringEnd(p + 1, end) + 1;
    case '{':
    case '[': {
      if (big != nullptr) {
        const auto& ends = big->ends;
        while (at < ends.size() && ends[at].first < p) at++;
        if (at < ends.size() && ends[at].first == p) return ends[at].second;
      }
      int depth = 0;
      while (true) {
#if defined(__SSE2__)
        // '[' and '{' differ only in the 0x20 bit, as do ']' and '}'.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i bit = _mm_set1_epi8(0x20);
        const __m128i open = _mm_set1_epi8('{');
        const __m128i close = _mm_set1_epi8('}');
        while (end - p >= 16) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          __m128i folded = _mm_or_si128(v, bit);
          int mask = _mm_movemask_epi8(_mm_or_si128(
              _mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close))));
          if (mask != 0) {
            p += __builtin_ctz(static_cast<unsigned>(mask));
            break;
          }
          p += 16;
        }
#endif
        switch (*p) {
          case '"': p = stringEnd(p + 1, end); break;
          case '{': case '[': depth++; break;
          case '}': case ']':
            if (--depth == 0) return p + 1;
            break;
          default: break;
        }
        p++;
      }
    }
    default:
      while (p < end && *p != ',' && *p != ']' && *p != '}' && !isSpace(*p)) p++;
      return p;
  }
}

}  // namespace

json::Kind Raw::Kind() const {
  switch (text.front()) {
    case '{': return json::Kind::Object;
    case '[': return json::Kind::Array;
    case '"': return json::Kind::String;
    case 't': case 'f': return json::Kind::Bool;
    case 'n': return json::Kind::Null;
    default: return json::Kind::Number;
  }
}

bool Raw::Empty() const {
  if (text.front() != '{' && text.front() != '[') return false;
  const char* p = skipSpace(text.data() + 1, text.data() + text.size());
  return *p == '}' || *p == ']';
}

std::optional<Document> Document::Check(std::string_view body) {
  Arrival a;
  return a.Finish(body);
}

Arrival::Arrival() = default;
Arrival::~Arrival() = default;

void Arrival::Feed(std::string_view received) {
  if (received.data() != base_ || received.size() < fed_) {
    // Another answer: start again.
    base_ = received.data();
    fed_ = 0;
    g_.reset();
    big_.Clear();
  }
  if (!g_) g_ = std::make_unique<Progress>();
  fed_ = received.size();
  if (!g_->done && fed_ > 0) (void)checkValue(*g_, base_, base_ + fed_, false, big_);
}

std::optional<Document> Arrival::Finish(std::string_view body) {
  if (body.data() != base_ || body.size() < fed_ || !g_) {
    base_ = body.data();
    g_ = std::make_unique<Progress>();
    big_.Clear();
  }
  const char* end = body.data() + body.size();
  if (!g_->done && checkValue(*g_, body.data(), end, true, big_) != Step::Done) return std::nullopt;
  const char* p = body.data() + g_->offset;
  if (json::scan::SkipSpace(p, end) != end) return std::nullopt;
  const char* start = json::scan::SkipSpace(body.data(), end);
  Document doc;
  doc.top_ = std::string_view(start, p - start);
  doc.big_ = std::move(big_);
  g_.reset();
  base_ = nullptr;
  fed_ = 0;
  return doc;
}

Raw ItemAt(const BigEnds* big, const char* p, const char* end) {
  size_t at = 0;
  if (big != nullptr) {
    // The first noted container that begins at p or after it.
    const auto& ends = big->ends;
    at = static_cast<size_t>(
        std::lower_bound(ends.begin(), ends.end(), p, [](const auto& e, const char* q) { return e.first < q; }) -
        ends.begin());
  }
  size_t from = at;
  const char* e = skipValue(p, end, big, from);
  return Raw{std::string_view(p, static_cast<size_t>(e - p)), big, at};
}

Items::Items(Raw array)
    : p_(array.text.data() + 1), end_(array.text.data() + array.text.size() - 1), big_(array.big), at_(array.at) {
  p_ = skipSpace(p_, end_);
}

Items::Items(Raw array, Raw first)
    : p_(first.text.data()), end_(array.text.data() + array.text.size() - 1), big_(array.big), at_(first.at) {}

bool Items::Next(Raw& item) {
  if (p_ >= end_) return false;
  const char* e = skipValue(p_, end_, big_, at_);
  item = Raw{std::string_view(p_, e - p_), big_, at_};
  p_ = skipSpace(e, end_);
  if (p_ < end_) p_ = skipSpace(p_ + 1, end_);  // the comma
  return true;
}

Members::Members(Raw object)
    : p_(object.text.data() + 1), end_(object.text.data() + object.text.size() - 1), big_(object.big), at_(object.at) {
  p_ = skipSpace(p_, end_);
}

bool Members::Next(std::string_view& key, Raw& value) {
  if (p_ >= end_) return false;
  const char* start = p_ + 1;
  bool escaped;
  const char* close = json::scan::CheckedString(start, end_, escaped) - 1;
  if (!escaped) {
    key = std::string_view(start, close - start);
  } else {
    scratch_.clear();
    // The text was checked before it became a Raw.
    (void)json::scan::AppendUnescaped(scratch_, start, close);
    key = scratch_;
  }
  p_ = skipSpace(close + 1, end_) + 1;  // the colon
  p_ = skipSpace(p_, end_);
  const char* e = skipValue(p_, end_, big_, at_);
  value = Raw{std::string_view(p_, e - p_), big_, at_};
  p_ = skipSpace(e, end_);
  if (p_ < end_) p_ = skipSpace(p_ + 1, end_);  // the comma
  return true;
}

bool Members::NextRaw(std::string_view& written, Raw& value) {
  if (p_ >= end_) return false;
  const char* open = p_;
  bool escaped;
  const char* after = json::scan::CheckedString(p_ + 1, end_, escaped);
  written = std::string_view(open, after - open);
  p_ = skipSpace(after, end_) + 1;  // the colon
  p_ = skipSpace(p_, end_);
  const char* e = skipValue(p_, end_, big_, at_);
  value = Raw{std::string_view(p_, e - p_), big_, at_};
  p_ = skipSpace(e, end_);
  if (p_ < end_) p_ = skipSpace(p_ + 1, end_);  // the comma
  return true;
}

std::optional<Raw> Field(Raw object, std::string_view key) {
  if (object.Kind() != json::Kind::Object) return std::nullopt;
  Members members(object);
  std::string_view k;
  Raw v;
  while (members.Next(k, v)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<Raw> Path(Raw v, std::string_view dotted) {
  while (true) {
    size_t dot = dotted.find('.');
    auto next = Field(v, dotted.substr(0, dot));
    if (!next || dot == std::string_view::npos) return next;
    v = *next;
    dotted.remove_prefix(dot + 1);
  }
}

std::string_view Text(Raw scalar, std::string& scratch) {
  switch (scalar.Kind()) {
    case json::Kind::Null:
      return {};
    case json::Kind::String: {
      std::string_view body = scalar.text.substr(1, scalar.text.size() - 2);
      // Short texts, mostly: a plain loop beats a call to memchr.
      bool escaped = false;
      for (char c : body) escaped |= c == '\\';
      if (!escaped) return body;
      scratch.clear();
      // The text was checked before it became a Raw.
      (void)json::scan::AppendUnescaped(scratch, body.data(), body.data() + body.size());
      return scratch;
    }
    default:
      return scalar.text;
  }
}

json::Value Parse(Raw v) {
  auto parsed = json::Parse(v.text);
  assert(parsed.has_value());
  return parsed.has_value() ? std::move(parsed).value() : json::Value();
}

}  // namespace vesk::render::internal

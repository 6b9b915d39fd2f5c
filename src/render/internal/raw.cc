// Its own walk, not json::Reader's: it reads text the check has accepted,
// looking only for the ends of strings and jumping over noted containers,
// where json::Reader would check every token again (47 ms for 64 MiB,
// BM_PullReaderSkip).
#include "render/internal/raw.h"

#include <algorithm>
#include <cassert>

#include "json/internal/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::render::internal {

namespace {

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
        // A container missing from the notes is one of the smallest, and is scanned below.
        if (at < ends.size() && ends[at].first == p) return ends[at].second;
      }
      // p is still on the opening bracket, so the first turn of the loop raises the depth to 1.
      int depth = 0;
      while (true) {
#if defined(__SSE2__)
        // '[' and '{' differ only in the 0x20 bit, as do ']' and '}'.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i bit = _mm_set1_epi8(0x20);
        const __m128i open = _mm_set1_epi8('{');
        const __m128i close = _mm_set1_epi8('}');
        // Under 16 bytes from the end the load would read past it, so the switch below takes
        // single bytes.
        while (end - p >= 16) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          __m128i folded = _mm_or_si128(v, bit);
          int mask = _mm_movemask_epi8(_mm_or_si128(
              _mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close))));
          if (mask != 0) {
            // The lowest set bit is the first quote or bracket; the bytes before it cannot change
            // the depth.
            p += __builtin_ctz(static_cast<unsigned>(mask));
            break;
          }
          p += 16;
        }
#endif
        switch (*p) {
          // A string is stepped over whole, so the brace in {"a":"}"} does not end the object. p
          // stays on the closing quote, which the p++ below passes.
          case '"': p = stringEnd(p + 1, end); break;
          case '{': case '[': depth++; break;
          case '}': case ']':
            // One depth serves both kinds of bracket, since the check has paired them.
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
  // This read needs no bound: the closing bracket is no white space and stops the skip.
  return *p == '}' || *p == ']';
}

Raw ItemAt(const BigEnds* big, const char* p, const char* end) {
  size_t at = 0;
  if (big != nullptr) {
    // The first noted container that begins at p or after it.
    const auto& ends = big->ends;
    // No walker's index is at hand to go on from, hence the binary search; the Raw returned keeps
    // the result for walks inside it.
    at = static_cast<size_t>(
        std::lower_bound(ends.begin(), ends.end(), p, [](const auto& e, const char* q) { return e.first < q; }) -
        ends.begin());
  }
  size_t from = at;
  const char* e = skipValue(p, end, big, from);
  return Raw{std::string_view(p, static_cast<size_t>(e - p)), big, at};
}

// end_ is the closing bracket itself, so in "[ ]" the skip lands on it and Next ends at once.
Items::Items(Raw array)
    : p_(array.text.data() + 1), end_(array.text.data() + array.text.size() - 1), big_(array.big), at_(array.at) {
  p_ = skipSpace(p_, end_);
}

Items::Items(Raw array, Raw first)
    : p_(first.text.data()), end_(array.text.data() + array.text.size() - 1), big_(array.big), at_(first.at) {}

bool Items::Next(Raw& item) {
  if (p_ >= end_) return false;
  const char* e = skipValue(p_, end_, big_, at_);
  // skipValue has already moved at_ up to this item, so a walk inside it starts at its own entry.
  // Entries nested in it are passed over when a later container is reached.
  item = Raw{std::string_view(p_, e - p_), big_, at_};
  p_ = skipSpace(e, end_);
  // In "[1, 2]" this goes from the comma to the 2; after the 2, p_ is already end_ and stays
  // there.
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
    // This view is of scratch_, which the next escaped key overwrites; a key without escapes
    // points into the body.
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
  // Nothing is decoded, so written points into the body and outlasts later calls.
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
    // With duplicate names the first wins, and the members after it are not visited.
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<Raw> Path(Raw v, std::string_view dotted) {
  while (true) {
    size_t dot = dotted.find('.');
    // Without a dot the length is npos and the whole rest is the key. For "a.b", a is looked up
    // first, then b inside its value; a step into anything but an object finds nothing.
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
      // Arrays and objects also end up here and come back as their raw text.
      return scalar.text;
  }
}

json::Value Parse(Raw v) {
  auto parsed = json::Parse(v.text);
  assert(parsed.has_value());
  return parsed.has_value() ? std::move(parsed).value() : json::Value();
}

}  // namespace vesk::render::internal

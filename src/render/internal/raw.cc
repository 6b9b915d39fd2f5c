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
// Containers at least this long have their ends noted.
constexpr ptrdiff_t kBig = 64 << 10;

bool checkValue(const char*& p, const char* end, BigEnds& big) {
  namespace scan = json::scan;
  Fault f;
  bool object[json::kMaxDepth];
  const char* start[json::kMaxDepth];
  int depth = 0;
value:
  p = scan::SkipSpace(p, end);
  if (p == end) return false;
  if (*p == '{' || *p == '[') {
    if (depth == json::kMaxDepth) return false;
    bool obj = *p == '{';
    const char* open = p;
    p = scan::SkipSpace(p + 1, end);
    if (p < end && *p == (obj ? '}' : ']')) {
      p++;
      goto after;
    }
    start[depth] = open;
    object[depth++] = obj;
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
      break;
    case 't': p = scan::Literal(p, end, "true", f); break;
    case 'f': p = scan::Literal(p, end, "false", f); break;
    case 'n': p = scan::Literal(p, end, "null", f); break;
    default: return false;
  }
  if (p == nullptr) return false;
after:
  if (depth == 0) return true;
  p = scan::SkipSpace(p, end);
  if (p == end) return false;
  if (*p == ',') {
    p = scan::SkipSpace(p + 1, end);
    if (object[depth - 1]) goto key;
    goto value;
  }
  if (*p != (object[depth - 1] ? '}' : ']')) return false;
  p++;
  depth--;
  if (p - start[depth] >= kBig) big.emplace_back(start[depth], p);
  goto after;
key:
  if (p == end || *p != '"') return false;
  {
    bool escaped;
    p = scan::String(p + 1, end, escaped, f);
  }
  if (p == nullptr) return false;
  p = scan::SkipSpace(p, end);
  if (p == end || *p != ':') return false;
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
const char* skipValue(const char* p, const char* end, const BigEnds* big) {
  switch (*p) {
    case '"':
      return stringEnd(p + 1, end) + 1;
    case '{':
    case '[': {
      if (big != nullptr && !big->empty() && end - p >= kBig) {
        auto it = std::lower_bound(big->begin(), big->end(), p,
                                   [](const auto& e, const char* at) { return e.first < at; });
        if (it != big->end() && it->first == p) return it->second;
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
  const char* p = body.data();
  const char* end = p + body.size();
  Document doc;
  if (!checkValue(p, end, doc.big_)) return std::nullopt;
  if (json::scan::SkipSpace(p, end) != end) return std::nullopt;
  const char* start = json::scan::SkipSpace(body.data(), end);
  doc.top_ = std::string_view(start, p - start);
  std::sort(doc.big_.begin(), doc.big_.end());
  return doc;
}

Items::Items(Raw array)
    : p_(array.text.data() + 1), end_(array.text.data() + array.text.size() - 1), big_(array.big) {
  p_ = skipSpace(p_, end_);
}

bool Items::Next(Raw& item) {
  if (p_ >= end_) return false;
  const char* e = skipValue(p_, end_, big_);
  item = Raw{std::string_view(p_, e - p_), big_};
  p_ = skipSpace(e, end_);
  if (p_ < end_) p_ = skipSpace(p_ + 1, end_);  // the comma
  return true;
}

Members::Members(Raw object)
    : p_(object.text.data() + 1), end_(object.text.data() + object.text.size() - 1), big_(object.big) {
  p_ = skipSpace(p_, end_);
}

bool Members::Next(std::string_view& key, Raw& value) {
  if (p_ >= end_) return false;
  const char* start = p_ + 1;
  const char* close = stringEnd(start, end_);
  if (std::memchr(start, '\\', close - start) == nullptr) {
    key = std::string_view(start, close - start);
  } else {
    scratch_.clear();
    // The text was checked before it became a Raw.
    (void)json::scan::AppendUnescaped(scratch_, start, close);
    key = scratch_;
  }
  p_ = skipSpace(close + 1, end_) + 1;  // the colon
  p_ = skipSpace(p_, end_);
  const char* e = skipValue(p_, end_, big_);
  value = Raw{std::string_view(p_, e - p_), big_};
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
      if (body.find('\\') == std::string_view::npos) return body;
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

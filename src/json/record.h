// Its own grammar loop, not json::Reader's: the catalog's fast path reads
// typed fields and keeps views of the text in the same pass, inlined per
// decoder (BM_LoadCatalog, BM_ParseCatalog in bench/catalog_bench.cc).
// Typed records read straight off JSON text in one pass, with the rules of
// a record decoder: member names matched exactly or else ignoring case, a
// member of the wrong JSON type fails the document with the path of the
// member and the type wanted, null leaves a field as it is (and empties a
// list or a map), unknown members are checked as JSON and dropped. A
// decoder of one format derives from RecordReader and reads its fields
// with record(), string(), strings(), boolean() and stringMap(); the catalog
// is one, and the OAuth and problem documents can be others.
//
// Everything here has internal linkage (an unnamed namespace): each decoder
// gets its own copy, which the compiler inlines as it would readers local
// to that file (a catalog decode is some 10% slower otherwise). So no type
// of this header may appear in another header's interface.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/strings.h"
#include "json/internal/scan.h"
#include "json/value.h"

namespace vesk::json {
namespace {

namespace detail {

inline bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

inline bool equalFoldASCII(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The field a member name selects: exactly, else ignoring case. -1 when
// it selects none. Folding keeps the length of ASCII text, so only names
// of the key's length need a look; other text folds by Unicode rules.
template <size_t N>
int fieldOf(std::string_view key, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return int(i);
  }
  if (isASCII(key)) {
    for (size_t i = 0; i < N; ++i) {
      if (key.size() == names[i].size() && equalFoldASCII(key, names[i])) return int(i);
    }
    return -1;
  }
  for (size_t i = 0; i < N; ++i) {
    if (EqualFold(key, names[i])) return int(i);
  }
  return -1;
}

// The scanner's SkipSpace with the usual case first: a cache file is
// compact JSON, so nearly every call finds no white space at all.
inline const char* skipSpace(const char* p, const char* end) {
  return p < end && static_cast<unsigned char>(*p) > ' ' ? p : scan::SkipSpace(p, end);
}

// The kind of the value that starts with c, as a decoder names it in
// messages; nullptr when no value starts so.
inline const char* kindOf(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't': case 'f': return "bool";
    case 'n': return "null";
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return "number";
    default: return nullptr;
  }
}

}  // namespace detail

// Every reading function consumes exactly one value at p_ (white space
// before it included) and returns false on a fault: a syntax fault in
// fault_, or else a value of the wrong type in got_/want_ with the member's
// path in where_.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool Syntax() const { return fault_.code != scan::Fault::None; }
  Error SyntaxError() const { return scan::ToError(fault_); }
  Error TypeError() const {
    std::string path;
    for (auto it = where_.rbegin(); it != where_.rend(); ++it) {
      if (!path.empty() && (*it)[0] != '[') path += '.';
      path += *it;
    }
    if (path.empty()) return Error::New(Format("json: cannot unmarshal {} into value of type {}", got_, want_));
    return Error::New(Format("json: cannot unmarshal {} into field {} of type {}", got_, path, want_));
  }

  // Nothing but white space is left.
  bool Rest() {
    if (detail::skipSpace(p_, end_) == end_) return true;
    scan::Fail(fault_, scan::Fault::Trailing);
    return false;
  }

  // Any one value, checked.
  bool Skip();

 protected:
  // The text was decoded in full before (the decoder may then take parts
  // of it from what that decode left); its strings are checked all the same.
  void setChecked() { checked_ = true; }
  bool checked() const { return checked_; }

  // p_ at the next value's first character.
  bool next() {
    p_ = detail::skipSpace(p_, end_);
    return p_ != end_ || atEnd();
  }
  bool atEnd() {
    scan::Fail(fault_, scan::Fault::End);
    return false;
  }
  bool deep() {
    scan::Fail(fault_, scan::Fault::Deep);
    return false;
  }
  bool failChar(const char* context) {
    scan::FailChar(fault_, static_cast<unsigned char>(*p_), context);
    return false;
  }
  // The value at p_ is not of the type wanted.
  bool wrong(std::string_view want) {
    const char* got = detail::kindOf(*p_);
    if (got == nullptr) return failChar("looking for beginning of value");
    got_ = got;
    want_ = want;
    return false;
  }
  // Names the member that failed, on the way out.
  bool at(std::string_view segment) {
    where_.emplace_back(segment);
    return false;
  }
  bool literal(std::string_view word) {
    const char* q = scan::Literal(p_, end_, word, fault_);
    if (q == nullptr) return false;
    p_ = q;
    return true;
  }
  bool null() { return literal("null"); }

  // p_ at '"': the text between the quotes.
  bool rawString(std::string_view& raw, bool& escaped) {
    const char* start = p_ + 1;
    // Every string is checked, even in text that was checked before: what
    // says so (a cache index) may be forged, and spares only what it
    // describes.
    const char* q = scan::String(start, end_, escaped, fault_);
    if (q == nullptr) return false;
    raw = std::string_view(start, size_t(q - 1 - start));
    p_ = q;
    return true;
  }
  static void assign(std::string& out, std::string_view raw, bool escaped) {
    if (escaped) {
      out.clear();
      // rawString checked every escape of raw.
      (void)scan::AppendUnescaped(out, raw.data(), raw.data() + raw.size());
    } else {
      out.assign(raw);
    }
  }

  // An object, fn(name) reading each member's value.
  template <class Fn>
  bool members(Fn&& fn) {
    if (depth_ == json::kMaxDepth) return deep();
    ++depth_;
    p_ = detail::skipSpace(p_ + 1, end_);
    if (p_ == end_) return atEnd();
    if (*p_ != '}') {
      std::string unescaped;
      for (;;) {
        if (*p_ != '"') return failChar("looking for beginning of object key string");
        std::string_view key;
        bool escaped;
        if (!rawString(key, escaped)) return false;
        if (escaped) {
          assign(unescaped, key, true);
          key = unescaped;
        }
        p_ = detail::skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ != ':') return failChar("after object key");
        ++p_;
        if (!fn(key)) return false;
        p_ = detail::skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ == '}') break;
        if (*p_ != ',') return failChar("after object key:value pair");
        p_ = detail::skipSpace(p_ + 1, end_);
        if (p_ == end_) return atEnd();
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // An array, fn(index) reading each element.
  template <class Fn>
  bool elements(Fn&& fn) {
    if (depth_ == json::kMaxDepth) return deep();
    ++depth_;
    p_ = detail::skipSpace(p_ + 1, end_);
    if (p_ == end_) return atEnd();
    if (*p_ != ']') {
      for (size_t i = 0;; ++i) {
        if (!fn(i)) return false;
        p_ = detail::skipSpace(p_, end_);
        if (p_ == end_) return atEnd();
        if (*p_ == ']') break;
        if (*p_ != ',') return failChar("after array element");
        ++p_;
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // A record: fn(field index) reads the value of each known member.
  template <size_t N, class Fn>
  bool record(std::string_view type, const std::string_view (&names)[N], Fn&& fn) {
    if (!next()) return false;
    if (*p_ == 'n') return null();
    if (*p_ != '{') return wrong(type);
    return members([&](std::string_view key) {
      int i = detail::fieldOf(key, names);
      if (i < 0) return Skip();
      return fn(i) || at(names[i]);
    });
  }

  // A string, kept in *out unless out is null.
  bool string(std::string* out) {
    if (!next()) return false;
    if (*p_ == '"') {
      std::string_view raw;
      bool escaped;
      if (!rawString(raw, escaped)) return false;
      if (out) assign(*out, raw, escaped);
      return true;
    }
    if (*p_ == 'n') return null();
    return wrong("string");
  }
  bool boolean(bool& out) {
    if (!next()) return false;
    switch (*p_) {
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': return null();
      default: return wrong("bool");
    }
  }
  // A list of strings, kept in *out unless out is null.
  bool strings(std::vector<std::string>* out) {
    if (!next()) return false;
    if (out) out->clear();
    if (*p_ == 'n') return null();
    if (*p_ != '[') return wrong("[]string");
    return elements([&](size_t i) {
      if (!next()) return false;
      if (*p_ == '"' || *p_ == 'n') {
        std::string* item = out ? &out->emplace_back() : nullptr;
        return string(item);
      }
      wrong("string");
      return at(Format("[{}]", i));
    });
  }
  bool stringMap(std::map<std::string, std::string>& out) {
    if (!next()) return false;
    if (*p_ == 'n') {
      out.clear();
      return null();
    }
    if (*p_ != '{') return wrong("map[string]string");
    return members([&](std::string_view key) {
      std::string& value = out[std::string(key)];
      value.clear();
      return string(&value) || at(key);
    });
  }


  const char* base_;
  const char* p_;
  const char* end_;
  bool checked_ = false;
  int depth_ = 0;
  scan::Fault fault_;
  std::string_view got_, want_;
  std::vector<std::string> where_;  // innermost first
};

inline bool RecordReader::Skip() {
  // The containers open inside this value, innermost last; true for objects.
  bool open[json::kMaxDepth];
  int n = 0;
  bool escaped;
value:
  if (!next()) return false;
  switch (*p_) {
    case '{':
    case '[': {
      if (depth_ + n == json::kMaxDepth) return deep();
      const bool object = *p_ == '{';
      p_ = detail::skipSpace(p_ + 1, end_);
      if (p_ == end_) return atEnd();
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        goto after;
      }
      open[n++] = object;
      if (object) goto key;
      goto value;
    }
    case '"':
      p_ = scan::String(p_ + 1, end_, escaped, fault_);
      if (p_ == nullptr) return false;
      goto after;
    case 't': if (!literal("true")) return false; goto after;
    case 'f': if (!literal("false")) return false; goto after;
    case 'n': if (!null()) return false; goto after;
    default:
      if (detail::kindOf(*p_) == nullptr) return failChar("looking for beginning of value");
      p_ = scan::Number(p_, end_, fault_);
      if (p_ == nullptr) return false;
      goto after;
  }
after:
  if (n == 0) return true;
  p_ = detail::skipSpace(p_, end_);
  if (p_ == end_) return atEnd();
  if (*p_ == ',') {
    p_ = detail::skipSpace(p_ + 1, end_);
    if (open[n - 1]) goto key;
    goto value;
  }
  if (*p_ != (open[n - 1] ? '}' : ']')) return failChar(open[n - 1] ? "after object key:value pair" : "after array element");
  ++p_;
  --n;
  goto after;
key:
  if (p_ == end_) return atEnd();
  if (*p_ != '"') return failChar("looking for beginning of object key string");
  p_ = scan::String(p_ + 1, end_, escaped, fault_);
  if (p_ == nullptr) return false;
  p_ = detail::skipSpace(p_, end_);
  if (p_ == end_) return atEnd();
  if (*p_ != ':') return failChar("after object key");
  ++p_;
  goto value;
}

}  // namespace
}  // namespace vesk::json

// The ordered JSON value that every output form and record decoder works on:
// objects keep their members in the order the platform sent them (duplicate
// names included), numbers keep their literal text. Beside it: the parser,
// the JSON form (a validating re-indenter of raw bodies), and the writers
// whose string escaping matches the program's JSON encoder.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"

namespace vesk::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// The kind as a decoder names it in messages: "null", "bool", "number",
// "string", "array", "object".
std::string_view KindName(Kind k);

// Nesting deeper than this is refused by Parse and the JSON form, so that a
// hostile body cannot exhaust the stack or the output buffer.
constexpr int kMaxDepth = 1000;

struct Member;
struct Value;

namespace detail {
// Where a parsed tree keeps its nodes and texts: a few large blocks
// instead of an allocation per node. The tree's root owns it.
class Arena;
void DeleteArena(Arena* arena);
// Counts the nodes in any arena that were given storage of their own (by
// an assignment or a change in size after parsing). A tree whose arena saw
// no such change since it was parsed is freed without visiting its nodes.
extern std::atomic<uint64_t> arenaNodesOwning;
bool ArenaChanged(const Arena* arena);
inline void NoteOwning() { arenaNodesOwning.fetch_add(1, std::memory_order_relaxed); }
struct Access;  // the parser's way to make views of an arena
}  // namespace detail

// The text of a value or a member name: a copy the value owns, or a view of
// a parsed tree's arena or of a constant. Copies (and moves out of a
// parsed tree) always own their bytes, so no copy can outlive what it
// points into. Reads as a std::string_view.
class Str {
 public:
  Str() noexcept = default;
  explicit Str(std::string_view s) { own(s); }
  Str(const Str& o) { copy(o); }
  Str(Str&& o) noexcept { take(o); }
  Str& operator=(const Str& o) {
    if (mode_ == kArena) detail::NoteOwning();
    if (this != &o) {
      Str t(o);
      release();
      take(t);
    }
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    if (mode_ == kArena) detail::NoteOwning();
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  Str& operator=(std::string_view s) {
    if (mode_ == kArena) detail::NoteOwning();
    Str t(s);
    release();
    take(t);
    return *this;
  }
  Str& operator=(const std::string& s) { return *this = std::string_view(s); }
  Str& operator=(const char* s) { return *this = std::string_view(s); }
  ~Str() { release(); }

  operator std::string_view() const noexcept { return {p_, n_}; }  // NOLINT: reads as text
  std::string_view view() const noexcept { return {p_, n_}; }
  std::string str() const { return std::string(p_, n_); }
  const char* data() const noexcept { return p_; }
  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  const char* begin() const noexcept { return p_; }
  const char* end() const noexcept { return p_ + n_; }
  char operator[](size_t i) const noexcept { return p_[i]; }
  friend bool operator==(const Str& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Str& a, const Str& b) noexcept { return a.view() == b.view(); }
  friend auto operator<=>(const Str& a, std::string_view b) noexcept { return a.view() <=> b; }

  // A view of text that lives as long as the program (a literal).
  static Str Constant(std::string_view s) { return Str(s.data(), s.size(), kConstant); }

 private:
  friend struct detail::Access;
  enum Mode : uint8_t { kConstant, kOwned, kArena };
  Str(const char* p, size_t n, Mode m) : p_(p), n_(uint32_t(n)), mode_(m) {}
  void own(std::string_view s);
  void copy(const Str& o) {
    if (o.mode_ == kConstant) {
      p_ = o.p_;
      n_ = o.n_;
    } else {
      own(o.view());
    }
  }
  void take(Str& o) noexcept {
    if (o.mode_ == kArena) {
      own(o.view());
      return;
    }
    p_ = o.p_;
    n_ = o.n_;
    mode_ = o.mode_;
    o.p_ = nullptr;
    o.n_ = 0;
    o.mode_ = kConstant;
  }
  void release() noexcept {
    if (mode_ == kOwned) delete[] p_;
    p_ = nullptr;
    n_ = 0;
    mode_ = kConstant;
  }

  const char* p_ = nullptr;
  uint32_t n_ = 0;
  Mode mode_ = kConstant;
};

std::ostream& operator<<(std::ostream& out, const Str& s);

// The elements of an array or the members of an object: storage of its
// own, or a view of a parsed tree's arena (where only the root's list owns
// the arena). A list in an arena becomes one of its own when it is changed
// in size, copied or moved out of the tree. Reads like a std::vector.
template <class T>
class Vec {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  Vec() noexcept = default;
  Vec(std::vector<T>&& v) {  // NOLINT: builders hand over vectors
    reserve(v.size());
    for (T& x : v) emplace_back(std::move(x));
  }
  Vec(std::initializer_list<T> l) {
    reserve(l.size());
    for (const T& x : l) emplace_back(x);
  }
  Vec(const Vec& o) { copy(o); }
  Vec(Vec&& o) noexcept { take(o); }
  Vec& operator=(const Vec& o) {
    if (mode() == kArena) detail::NoteOwning();
    if (this != &o) {
      Vec t(o);
      release();
      take(t);
    }
    return *this;
  }
  Vec& operator=(Vec&& o) noexcept {
    if (mode() == kArena) detail::NoteOwning();
    if (this != &o) {
      Vec t(std::move(o));
      release();
      take(t);
    }
    return *this;
  }
  ~Vec() { release(); }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  T* begin() noexcept { return p_; }
  T* end() noexcept { return p_ + n_; }
  const T* begin() const noexcept { return p_; }
  const T* end() const noexcept { return p_ + n_; }
  T* data() noexcept { return p_; }
  const T* data() const noexcept { return p_; }
  T& operator[](size_t i) noexcept { return p_[i]; }
  const T& operator[](size_t i) const noexcept { return p_[i]; }
  T& front() noexcept { return p_[0]; }
  const T& front() const noexcept { return p_[0]; }
  T& back() noexcept { return p_[n_ - 1]; }
  const T& back() const noexcept { return p_[n_ - 1]; }

  void reserve(size_t n) {
    if (n > capacity() && n > n_) grow(n);
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    if (n_ >= capacity()) {  // always for elements in an arena
      // The new element is made first: an argument may be an element.
      T made(std::forward<A>(a)...);
      grow(n_ < 4 ? 4 : size_t(n_) * 2);
      new (p_ + n_) T(std::move(made));
    } else {
      new (p_ + n_) T(std::forward<A>(a)...);
    }
    return p_[n_++];
  }
  void push_back(const T& x) { emplace_back(x); }
  void push_back(T&& x) { emplace_back(std::move(x)); }
  void pop_back() noexcept { p_[--n_].~T(); }
  void clear() noexcept {
    while (n_ > 0) pop_back();
  }
  // Shrinks to n elements (growing is not needed by any caller).
  void truncate(size_t n) noexcept {
    while (n_ > n) pop_back();
  }
  T* erase(T* at) {
    for (T* q = at; q + 1 < end(); ++q) *q = std::move(q[1]);
    pop_back();
    return at;
  }

  friend bool operator==(const Vec& a, const Vec& b) {
    if (a.n_ != b.n_) return false;
    for (size_t i = 0; i < a.n_; ++i) {
      if (!(a.p_[i] == b.p_[i])) return false;
    }
    return true;
  }

  // Bytes before the root's elements, where it keeps its arena.
  static constexpr size_t kRootHeader = 16;

 private:
  friend struct detail::Access;
  static constexpr uint32_t kModeShift = 30;
  enum Mode : uint32_t { kOwned = 0, kArena = 1, kRoot = 2 };
  Mode mode() const noexcept { return Mode(cap_ >> kModeShift); }
  size_t capacity() const noexcept { return mode() == kOwned ? cap_ : 0; }
  detail::Arena*& rootArena() const noexcept {
    return *reinterpret_cast<detail::Arena**>(reinterpret_cast<char*>(p_) - kRootHeader);
  }

  void grow(size_t want) {
    if (mode() == kArena) detail::NoteOwning();
    T* fresh = static_cast<T*>(::operator new(want * sizeof(T)));
    for (uint32_t i = 0; i < n_; ++i) new (fresh + i) T(std::move(p_[i]));
    const uint32_t n = n_;
    release();
    p_ = fresh;
    n_ = n;
    cap_ = uint32_t(want);
  }
  void copy(const Vec& o) {
    if (o.n_ == 0) return;
    p_ = static_cast<T*>(::operator new(o.n_ * sizeof(T)));
    cap_ = o.n_;
    for (; n_ < o.n_; ++n_) new (p_ + n_) T(o.p_[n_]);
  }
  void take(Vec& o) noexcept {
    if (o.mode() == kArena) {
      copy(o);
      return;
    }
    p_ = o.p_;
    n_ = o.n_;
    cap_ = o.cap_;
    o.p_ = nullptr;
    o.n_ = 0;
    o.cap_ = 0;
  }
  void release() noexcept {
    if (mode() == kRoot) {
      // The nodes of the tree are visited only when one of them may have
      // been given storage of its own since the tree was parsed.
      detail::Arena* arena = rootArena();
      if (detail::ArenaChanged(arena)) {
        for (uint32_t i = 0; i < n_; ++i) p_[i].~T();
      }
      detail::DeleteArena(arena);
    } else {
      for (uint32_t i = 0; i < n_; ++i) p_[i].~T();
      if (mode() == kOwned) ::operator delete(p_);
    }
    p_ = nullptr;
    n_ = 0;
    cap_ = 0;
  }

  T* p_ = nullptr;
  uint32_t n_ = 0;
  uint32_t cap_ = 0;  // the capacity; the top two bits: where the elements live
};

struct Value {
  Kind kind = Kind::Null;
  // Bool: "true"/"false"; Number: the literal exactly as in the input;
  // String: the decoded text; empty otherwise.
  Str text;
  Vec<Value> items;     // Array: the elements in order
  Vec<Member> members;  // Object: the members in input order

  // Builders for code that makes values (inputs, records).
  static Value Null();
  static Value Bool(bool b);
  static Value Number(std::string_view literal);  // written unchanged by the encoders
  static Value String(std::string_view s);
  // Without a default argument: Member is still incomplete here, which
  // clang with libstdc++ refuses for a defaulted std::vector<Member>.
  static Value Array();
  static Value Array(std::vector<Value> items);
  static Value Object();
  static Value Object(std::vector<Member> members);
  // Already-encoded JSON to embed when encoding (a catalog body in its cache
  // record, say). It is checked and compacted; the value is held as a Number
  // whose text is that JSON, which every encoder writes unchanged.
  static Result<Value> RawJSON(std::string_view json);

  Value& Append(Value item);                         // to an array
  Value& Append(std::string_view key, Value value);  // to an object
  // Mapping-style update of an object (the tool input): Set replaces the
  // first member named key and drops later ones of that name, or appends;
  // Remove drops every member named key and says whether there was one.
  void Set(std::string_view key, Value value);
  bool Remove(std::string_view key);

  // One-line text: "-" for null and objects, "none" for an empty array,
  // the items' texts joined with ", " (nested arrays flattened), else text.
  std::string Inline() const;
  // The first member with exactly this name; nullptr for non-objects.
  const Value* Field(std::string_view key) const;
  Value* Field(std::string_view key);
  // Field applied for each "."-separated part; nullptr when any is missing.
  const Value* Path(std::string_view dotted) const;
  bool Scalar() const;  // not an array or object
  bool Flat() const;    // fits on one line
  bool Absent() const;  // null, or an object none of whose members is present

  bool IsNull() const { return kind == Kind::Null; }
  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }

  bool operator==(const Value& other) const;
};

struct Member {
  Str key;
  Value value;

  Member() = default;
  Member(std::string_view k, Value v) : key(k), value(std::move(v)) {}
  Member(Str k, Value v) : key(std::move(k)), value(std::move(v)) {}
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

// Exactly one JSON value, white space around it allowed; anything else
// after it fails with "unexpected data after the JSON value". Errors read
// like a Go decoder's ("unexpected end of JSON input", "invalid character
// 'x' looking for beginning of value", ...). Invalid UTF-8 is refused.
// The parsed tree lives in one arena that its root owns: nodes of 56
// bytes and the texts, under four times the body's size.
Result<Value> Parse(std::string_view body);
// The first JSON value of body; what follows it is not looked at (the way a
// stream decoder reads one value).
Result<Value> ParseFirst(std::string_view body);

// The JSON form: the body trimmed and re-indented with two spaces per level,
// names, strings and numbers copied unchanged, one trailing newline. On
// invalid JSON nothing is written and the error returned. A body below
// kCheckApartFrom is made whole in memory and written in one write; a
// larger one is checked first, unless checked says a check of the same
// grammar already accepted it, and then written as it is made.
constexpr size_t kCheckApartFrom = size_t(4) << 20;
Status WriteJSONForm(std::ostream& out, std::string_view body, bool checked = false);
// Appends the JSON form of one value (valid JSON, checked before, without
// white space around it, and without the final newline) as it appears
// depth levels deep in a larger one: the pieces of a large JSON form made
// apart, by threads.
void AppendIndented(std::string& out, std::string_view value, int depth);
// AppendIndented for many values, one after another, with the text between
// them: the room to write in is opened (and so cleared) in large steps, not
// a little past each value, so a list of short rows costs no more than its
// text. out holds only what was written once the appender ends.
class IndentedAppender {
 public:
  explicit IndentedAppender(std::string& out);
  ~IndentedAppender();
  IndentedAppender(const IndentedAppender&) = delete;
  IndentedAppender& operator=(const IndentedAppender&) = delete;

  void Put(char c);
  // A newline and spaces spaces.
  void Line(size_t spaces);
  void Value(std::string_view value, int depth);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// The same text as a string.
Result<std::string> JSONForm(std::string_view body);

// JSON string escaping of the program's encoder: quotes, backslashes and
// control characters escaped, "<", ">", "&", U+2028 and U+2029 as \u
// escapes, each invalid UTF-8 byte as \ufffd. Appends the quoted text.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// Compact JSON, members in their order.
std::string Encode(const Value& v);
// Compact JSON with every object's members in ascending byte order of their
// names, as a mapping is encoded; of duplicate names the last one counts.
std::string EncodeSorted(const Value& v);
// Indented JSON for local files (members in order, "[]"/"{}" for empty
// containers), no trailing newline.
std::string EncodeIndented(const Value& v, std::string_view indent = "  ");

// Record decoding: the member a record field named `name` takes, matched
// exactly or else ignoring case (Unicode simple folding). As with a Go
// decoder, when several members match, the last one counts. nullptr when
// none does or object is not an object.
const Value* FieldFold(const Value& object, std::string_view name);

// Builds a record's object in field order.
class ObjectBuilder {
 public:
  ObjectBuilder& Add(std::string_view key, Value value);
  ObjectBuilder& Add(std::string_view key, std::string_view text);  // a string member
  // A string member that is left out when empty.
  ObjectBuilder& AddIfNotEmpty(std::string_view key, std::string_view text);
  Value Build();  // moves the object out

 private:
  Value object_ = Value::Object();
};

}  // namespace vesk::json

template <>
struct fmt::formatter<vesk::json::Str> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const vesk::json::Str& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};

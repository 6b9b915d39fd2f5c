// Its own grammar loop, not json::Reader's: the open containers live on the
// parser's frames beside the node stacks, and the loop is most of BM_Parse's
// walk (json::Reader alone steps over the 64 MiB body in 47 ms, BM_PullReaderSkip).
// Parsing into Value. The reader is iterative (an explicit stack of open
// containers, not recursion), so nesting depth is a counted limit rather
// than a stack overflow. The whole tree goes into one arena that the root
// owns: finished values wait on two stacks (elements and members) until
// their container closes, and are then copied in one piece into an array
// of the exact size. Nodes in the arena own nothing, so they are moved as
// bytes and never destroyed one by one on the way.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "json/internal/arena.h"
#include "json/internal/scan.h"
#include "json/value.h"

namespace vesk::json {

namespace {

using detail::Access;

// A stack of nodes moved as bytes: they hold views of the arena only.
template <class T>
class rawStack {
 public:
  rawStack() = default;
  rawStack(const rawStack&) = delete;
  rawStack& operator=(const rawStack&) = delete;
  ~rawStack() { std::free(data_); }

  // A new node on top, empty.
  T& Push() {
    if (n_ == cap_) {
      cap_ = cap_ == 0 ? 64 : cap_ * 2;
      void* grown = std::realloc(static_cast<void*>(data_), cap_ * sizeof(T));
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<T*>(grown);
    }
    return *new (data_ + n_++) T();
  }
  size_t Size() const { return n_; }
  T* At(size_t i) { return data_ + i; }
  void Drop(size_t to) { n_ = to; }

 private:
  T* data_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

class Parser {
 public:
  Parser(const char* p, const char* end) : p_(p), end_(end) {}

  // Parses one value at p_; on success p_ is just after it.
  bool Value1(Value& result);
  const char* Pos() const { return p_; }
  scan::Fault& Fault() { return fault_; }

 private:
  struct Frame {
    bool object = false;
    size_t base = 0;  // the stack's size when the container opened
    const char* key = nullptr;  // the member name awaiting its value, in the arena
    size_t keySize = 0;
  };

  detail::Arena& arena() {
    if (!arena_) {
      // Room for the tree of a typical list body in the first block.
      arena_ = std::make_unique<detail::Arena>(size_t(end_ - p_) * 3 + 4096);
    }
    return *arena_;
  }

  // Where the next value goes: a new element or member of the innermost
  // open container, or the result.
  // A node in the arena has every part marked as the arena's, even an
  // empty one: an assignment to any part of it (a value set on a null, an
  // element added to an empty array) is then counted, and the tree is
  // visited when it is freed, so that what was assigned is freed too.
  Value& slot(Value& result) {
    if (depth_ == 0) return result;
    Frame& f = frames_[depth_ - 1];
    Value* v;
    if (!f.object) {
      v = &items_.Push();
    } else {
      Member& m = members_.Push();
      Access::ArenaText(m.key, f.key, f.keySize);
      v = &m.value;
    }
    Access::ArenaText(v->text, nullptr, 0);
    Access::ArenaList(v->items, static_cast<Value*>(nullptr), 0);
    Access::ArenaList(v->members, static_cast<Member*>(nullptr), 0);
    return *v;
  }

  void open(bool object) {
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& f = frames_[depth_];
    f.object = object;
    f.base = object ? members_.Size() : items_.Size();
    depth_++;
  }

  // The top n nodes of stack, copied into an array of their own.
  template <class T>
  T* settle(rawStack<T>& stack, size_t base, bool root) {
    const size_t n = stack.Size() - base;
    const size_t header = root ? Vec<T>::kRootHeader : 0;
    char* at = static_cast<char*>(arena().Allocate(header + n * sizeof(T), alignof(std::max_align_t)));
    T* out = reinterpret_cast<T*>(at + header);
    std::memcpy(static_cast<void*>(out), static_cast<const void*>(stack.At(base)), n * sizeof(T));
    stack.Drop(base);
    return out;
  }

  // Closes the innermost container and hands it to its parent. Its
  // children leave the stack before the container takes its own place
  // there.
  void close(Value& result) {
    Frame& f = frames_[depth_ - 1];
    const bool object = f.object;
    const size_t base = f.base;
    depth_--;
    const bool root = depth_ == 0;
    const size_t n = (object ? members_.Size() : items_.Size()) - base;
    Member* members = nullptr;
    Value* items = nullptr;
    if (n > 0 && object) members = settle(members_, base, root);
    if (n > 0 && !object) items = settle(items_, base, root);
    Value& v = slot(result);
    v.kind = object ? Kind::Object : Kind::Array;
    if (n == 0) return;
    if (object && root) {
      Access::RootList(v.members, members, n, arena_.release());
    } else if (object) {
      Access::ArenaList(v.members, members, n);
    } else if (root) {
      Access::RootList(v.items, items, n, arena_.release());
    } else {
      Access::ArenaList(v.items, items, n);
    }
  }

  bool fail(const char*) { return false; }

  // The text of a token into the arena (or, for a root scalar, into the
  // value's own storage).
  void text(Str& out, const char* start, size_t n) {
    if (depth_ == 0) {
      out = std::string_view(start, n);
      return;
    }
    char* bytes = static_cast<char*>(arena().Allocate(n, 1));
    std::memcpy(bytes, start, n);
    Access::ArenaText(out, bytes, n);
  }
  // A literal's text: in the arena's mode inside a tree (see slot).
  void literalText(Str& out, std::string_view word) {
    if (depth_ == 0) {
      out = Str::Constant(word);
    } else {
      Access::ArenaText(out, word.data(), word.size());
    }
  }
  // p_ at the opening quote; decodes into out.
  bool string(Str& out) {
    bool escaped;
    const char* start = p_ + 1;
    const char* q = scan::String(start, end_, escaped, fault_);
    if (q == nullptr) return false;
    p_ = q;
    if (escaped) {
      unescaped_.clear();
      // String checked every escape just now.
      (void)scan::AppendUnescaped(unescaped_, start, q - 1);
      text(out, unescaped_.data(), unescaped_.size());
    } else {
      text(out, start, size_t(q - 1 - start));
    }
    return true;
  }
  // p_ at the opening quote of a member name, kept for its value.
  bool key() {
    Str k;
    if (!string(k)) return false;
    Frame& f = frames_[depth_ - 1];
    f.key = k.data();
    f.keySize = k.size();
    return true;  // k is a view of the arena: nothing to release
  }
  bool scalar(Value& v);

  const char* p_;
  const char* end_;
  scan::Fault fault_;
  std::unique_ptr<detail::Arena> arena_;
  rawStack<Value> items_;
  rawStack<Member> members_;
  std::vector<Frame> frames_;  // frames_[0, depth_) are open
  size_t depth_ = 0;
  std::string unescaped_;
};

bool Parser::scalar(Value& v) {
  const char* start = p_;
  switch (*p_) {
    case '"':
      v.kind = Kind::String;
      return string(v.text);
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      p_ = scan::Number(p_, end_, fault_);
      if (p_ == nullptr) return false;
      v.kind = Kind::Number;
      text(v.text, start, size_t(p_ - start));
      return true;
    case 't':
      p_ = scan::Literal(p_, end_, "true", fault_);
      if (p_ == nullptr) return false;
      v.kind = Kind::Bool;
      literalText(v.text, "true");
      return true;
    case 'f':
      p_ = scan::Literal(p_, end_, "false", fault_);
      if (p_ == nullptr) return false;
      v.kind = Kind::Bool;
      literalText(v.text, "false");
      return true;
    case 'n':
      p_ = scan::Literal(p_, end_, "null", fault_);
      return p_ != nullptr;
    default:
      return fail(scan::FailChar(fault_, *p_, "looking for beginning of value"));
  }
}

bool Parser::Value1(Value& result) {
  using scan::Fault;
value:
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  if (*p_ == '{' || *p_ == '[') {
    if (depth_ == static_cast<size_t>(kMaxDepth)) return fail(scan::Fail(fault_, Fault::Deep));
    bool object = *p_ == '{';
    p_ = scan::SkipSpace(p_ + 1, end_);
    if (p_ < end_ && *p_ == (object ? '}' : ']')) {
      p_++;
      slot(result).kind = object ? Kind::Object : Kind::Array;
      goto after;
    }
    open(object);
    if (object) goto key;
    goto value;
  }
  if (!scalar(slot(result))) return false;

after:
  if (depth_ == 0) return true;
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  {
    bool object = frames_[depth_ - 1].object;
    if (*p_ == ',') {
      p_ = scan::SkipSpace(p_ + 1, end_);
      if (object) goto key;
      goto value;
    }
    if (*p_ != (object ? '}' : ']')) {
      return fail(scan::FailChar(fault_, *p_, object ? "after object key:value pair" : "after array element"));
    }
    p_++;
    close(result);
  }
  goto after;

key:
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  if (*p_ != '"') return fail(scan::FailChar(fault_, *p_, "looking for beginning of object key string"));
  if (!key()) return false;
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  if (*p_ != ':') return fail(scan::FailChar(fault_, *p_, "after object key"));
  p_++;
  goto value;
}

}  // namespace

Result<Value> Parse(std::string_view body) {
  const char* end = body.data() + body.size();
  Parser parser(body.data(), end);
  Value v;
  if (!parser.Value1(v)) return scan::ToError(parser.Fault());
  if (scan::SkipSpace(parser.Pos(), end) != end) return scan::ToError(scan::Fault{scan::Fault::Trailing});
  return v;
}

Result<Value> ParseFirst(std::string_view body) {
  Parser parser(body.data(), body.data() + body.size());
  Value v;
  if (!parser.Value1(v)) return scan::ToError(parser.Fault());
  return v;
}

}  // namespace vesk::json

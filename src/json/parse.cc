// Parsing into Value. The reader is iterative (an explicit stack of open
// containers, not recursion), so nesting depth is a counted limit rather
// than a stack overflow. Values are parsed straight into their container's
// vector, which is reserved at the size of the last container closed at the
// same depth: the rows of a list result share one shape, so their vectors
// rarely grow or move.
#include <utility>

#include "json/scan.h"
#include "json/value.h"

namespace vesk::json {

namespace {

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
    Value value;      // the container being filled
    std::string key;  // the member name awaiting its value
  };

  // Where the next value goes: a new element or member of the innermost
  // open container, or the result.
  Value& slot(Value& result) {
    if (depth_ == 0) return result;
    Frame& f = frames_[depth_ - 1];
    if (f.object) return f.value.members.emplace_back(std::move(f.key), Value()).value;
    return f.value.items.emplace_back();
  }

  void open(bool object) {
    if (frames_.size() == depth_) {
      frames_.emplace_back();
      guesses_.push_back(0);
    }
    Frame& f = frames_[depth_];
    f.object = object;
    f.value.kind = object ? Kind::Object : Kind::Array;
    if (object) {
      f.value.members.reserve(guesses_[depth_]);
    } else {
      f.value.items.reserve(guesses_[depth_]);
    }
    depth_++;
  }

  // Closes the innermost container and hands it to its parent.
  template <class T>
  void settle(std::vector<T>& children) {
    guesses_[depth_ - 1] = children.size();
    // A guess far too large (a big container before small ones) is given back.
    if (children.capacity() > 2 * children.size() + 8) children.shrink_to_fit();
  }
  void close(Value& result) {
    Frame& f = frames_[depth_ - 1];
    if (f.object) {
      settle(f.value.members);
    } else {
      settle(f.value.items);
    }
    Value done = std::move(f.value);
    depth_--;
    slot(result) = std::move(done);
  }

  bool fail(const char*) { return false; }
  bool text(Value& v, Kind kind, const char* start) {
    v.kind = kind;
    v.text.assign(start, p_);
    return true;
  }
  // p_ at the opening quote; decodes into out.
  bool string(std::string& out) {
    bool escaped;
    const char* start = p_ + 1;
    const char* q = scan::String(start, end_, escaped, fault_);
    if (q == nullptr) return false;
    p_ = q;
    if (escaped) {
      out.clear();
      scan::AppendUnescaped(out, start, q - 1);
    } else {
      out.assign(start, q - 1);
    }
    return true;
  }
  bool scalar(Value& v);

  const char* p_;
  const char* end_;
  scan::Fault fault_;
  std::vector<Frame> frames_;    // frames_[0, depth_) are open
  std::vector<size_t> guesses_;  // by depth: the size of the last container closed there
  size_t depth_ = 0;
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
      return p_ != nullptr && text(v, Kind::Number, start);
    case 't':
      p_ = scan::Literal(p_, end_, "true", fault_);
      return p_ != nullptr && text(v, Kind::Bool, start);
    case 'f':
      p_ = scan::Literal(p_, end_, "false", fault_);
      return p_ != nullptr && text(v, Kind::Bool, start);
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
  if (!string(frames_[depth_ - 1].key)) return false;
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

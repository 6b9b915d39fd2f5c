// Parsing into Value. The reader is iterative (an explicit stack of open
// containers, not recursion), so nesting depth is a counted limit rather
// than a stack overflow. Children are gathered on shared scratch stacks and
// moved into exactly sized vectors when their container closes, so no
// vector grows element by element.
#include <iterator>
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
    bool object;
    size_t base;      // where this container's children start on the stack
    std::string key;  // the member name awaiting its value
  };

  // Where the next value goes: a new element or member of the open
  // container, or the result. Scalars are parsed straight into it.
  Value& slot(Value& result) {
    if (frames_.empty()) return result;
    if (frames_.back().object) return members_.emplace_back(std::move(frames_.back().key), Value()).value;
    return items_.emplace_back();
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
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::vector<Value> items_;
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
    if (frames_.size() == static_cast<size_t>(kMaxDepth)) return fail(scan::Fail(fault_, Fault::Deep));
    bool object = *p_ == '{';
    p_ = scan::SkipSpace(p_ + 1, end_);
    if (p_ < end_ && *p_ == (object ? '}' : ']')) {
      p_++;
      slot(result).kind = object ? Kind::Object : Kind::Array;
      goto after;
    }
    frames_.push_back(Frame{object, object ? members_.size() : items_.size(), {}});
    if (object) goto key;
    goto value;
  }
  if (!scalar(slot(result))) return false;

after:
  if (frames_.empty()) return true;
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  {
    Frame& top = frames_.back();
    char close = top.object ? '}' : ']';
    if (*p_ == ',') {
      p_ = scan::SkipSpace(p_ + 1, end_);
      if (top.object) goto key;
      goto value;
    }
    if (*p_ != close) {
      return fail(scan::FailChar(fault_, *p_, top.object ? "after object key:value pair" : "after array element"));
    }
    p_++;
    // The children move into an exactly sized vector before the parent's
    // slot is made, since making it may grow the stack they sit on.
    if (top.object) {
      std::vector<Member> children(std::make_move_iterator(members_.begin() + top.base),
                                   std::make_move_iterator(members_.end()));
      members_.resize(top.base);
      frames_.pop_back();
      Value& v = slot(result);
      v.kind = Kind::Object;
      v.members = std::move(children);
    } else {
      std::vector<Value> children(std::make_move_iterator(items_.begin() + top.base),
                                  std::make_move_iterator(items_.end()));
      items_.resize(top.base);
      frames_.pop_back();
      Value& v = slot(result);
      v.kind = Kind::Array;
      v.items = std::move(children);
    }
  }
  goto after;

key:
  if (p_ == end_) return fail(scan::Fail(fault_, Fault::End));
  if (*p_ != '"') return fail(scan::FailChar(fault_, *p_, "looking for beginning of object key string"));
  if (!string(frames_.back().key)) return false;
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

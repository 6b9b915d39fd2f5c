/*
 * Turns JSON text into tokens on demand, with a small state machine in place of recursion. want_
 * holds what the grammar allows next and object_ the kinds of the open containers; next() acts on
 * want_, and the method that reads a token sets it for the following call. The first fault stays
 * in fault_ and stops later reading. Skip and SkipRest loop over Next and compare depths. raw_
 * points into the caller's text, which must outlive the reader.
 */
#include "json/reader.h"

#include <tuple>

namespace vesk::json {

Token Reader::failChar(const char* context) {
  scan::FailChar(fault_, static_cast<unsigned char>(*p_), context);
  return Token::Fault;
}

Token Reader::Next() {
  last_ = next();
  return last_;
}

Token Reader::Peek() {
  // A copy reads ahead: a container the token opens is noted above the
  // depth, where the original never looks.
  const auto saved = std::make_tuple(p_, raw_, escaped_, last_, want_, depth_, fault_);
  // A fault first met here is undone with the rest, so Failed() stays false until Next reaches it.
  const Token t = next();
  std::tie(p_, raw_, escaped_, last_, want_, depth_, fault_) = saved;
  return t;
}

Token Reader::next() {
  if (fault_.code != scan::Fault::None) return Token::Fault;
  switch (want_) {
    case Want::Done:
      return Token::End;
    case Want::Value:
      return value();
    case Want::Key:
      return key();
    case Want::ValueOrEnd:
    case Want::KeyOrEnd: {
      const bool object = want_ == Want::KeyOrEnd;
      p_ = scan::SkipSpace(p_, end_);
      // The closing bracket may follow directly after the opening one. After a comma the code goes
      // straight to key() or value(), which refuse it, as in "[1,]".
      if (p_ < end_ && *p_ == (object ? '}' : ']')) return close();
      return object ? key() : value();
    }
    case Want::After: {
      p_ = scan::SkipSpace(p_, end_);
      if (p_ == end_) {
        scan::Fail(fault_, scan::Fault::End);
        return Token::Fault;
      }
      // depth_ is at least 1 here, since settled() picks After only inside a container.
      const bool object = object_[depth_ - 1];
      if (*p_ == ',') {
        ++p_;
        return object ? key() : value();
      }
      if (*p_ != (object ? '}' : ']')) return failChar(object ? "after object key:value pair" : "after array element");
      return close();
    }
  }
  return Token::Fault;
}

Token Reader::close() {
  raw_ = std::string_view(p_, 1);
  // depth_ drops before settled() reads it: in "[[]]" the inner bracket leaves 1 and After, the
  // outer one 0 and Done.
  const bool object = object_[--depth_];
  ++p_;
  settled();
  return object ? Token::EndObject : Token::EndArray;
}

Token Reader::key() {
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) {
    scan::Fail(fault_, scan::Fault::End);
    return Token::Fault;
  }
  if (*p_ != '"') return failChar("looking for beginning of object key string");
  const char* start = p_ + 1;
  const char* q = scan::String(start, end_, escaped_, fault_);
  if (q == nullptr) return Token::Fault;
  // q is just past the closing quote, so the name "ab" has length q - 1 - start = 2.
  raw_ = std::string_view(start, size_t(q - 1 - start));
  p_ = scan::SkipSpace(q, end_);
  if (p_ == end_) {
    scan::Fail(fault_, scan::Fault::End);
    return Token::Fault;
  }
  if (*p_ != ':') return failChar("after object key");
  // The colon is taken with the name, so a Key token is given out only when a value must come
  // next.
  ++p_;
  want_ = Want::Value;
  return Token::Key;
}

Token Reader::value() {
  p_ = scan::SkipSpace(p_, end_);
  if (p_ == end_) {
    scan::Fail(fault_, scan::Fault::End);
    return Token::Fault;
  }
  const char* start = p_;
  Token t;
  switch (*p_) {
    case '{':
    case '[':
      // Tested before the write below: object_ has kMaxDepth entries, and one more container would
      // land past its end.
      if (depth_ == kMaxDepth) {
        scan::Fail(fault_, scan::Fault::Deep);
        return Token::Fault;
      }
      object_[depth_++] = *p_ == '{';
      want_ = *p_ == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
      raw_ = std::string_view(p_++, 1);
      return start[0] == '{' ? Token::BeginObject : Token::BeginArray;
    case '"': {
      const char* q = scan::String(p_ + 1, end_, escaped_, fault_);
      if (q == nullptr) return Token::Fault;
      raw_ = std::string_view(p_ + 1, size_t(q - 1 - (p_ + 1)));
      p_ = q;
      settled();
      return Token::String;
    }
    case 't':
      p_ = scan::Literal(p_, end_, "true", fault_);
      t = Token::True;
      break;
    case 'f':
      p_ = scan::Literal(p_, end_, "false", fault_);
      t = Token::False;
      break;
    case 'n':
      p_ = scan::Literal(p_, end_, "null", fault_);
      t = Token::Null;
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      p_ = scan::Number(p_, end_, fault_);
      t = Token::Number;
      break;
    default:
      return failChar("looking for beginning of value");
  }
  if (p_ == nullptr) {
    // The scanner stopped inside the token; keep a position to stay on.
    p_ = start;
    return Token::Fault;
  }
  raw_ = std::string_view(start, size_t(p_ - start));
  settled();
  return t;
}

bool Reader::Skip() {
  const int depth = depth_;
  const char* start = nullptr;
  for (;;) {
    const Token t = Next();
    if (t == Token::Fault) return false;
    if (t == Token::End) {
      raw_ = {};  // after the top-level value: nothing to step over
      return true;
    }
    // A string's Raw starts after its opening quote.
    if (start == nullptr) start = t == Token::String ? raw_.data() - 1 : raw_.data();
    // A member name does not end the loop, as its value is still to come. For {"b":[2]} from depth
    // 0, the depth after each token is 1, 1, 2, 2, 1, 0, and the last one stops the loop.
    if (t != Token::Key && depth_ <= depth) break;
  }
  raw_ = std::string_view(start, size_t(p_ - start));
  return true;
}

bool Reader::SkipRest() {
  const int depth = depth_;
  if (depth == 0) return true;
  // Just after an opening bracket raw_ is that bracket, so the result covers the whole container.
  // Otherwise it starts right behind the last token and may begin with a comma.
  const char* start = last_ == Token::BeginObject || last_ == Token::BeginArray ? raw_.data() : p_;
  for (;;) {
    const Token t = Next();
    if (t == Token::Fault) return false;
    if (depth_ < depth) break;
  }
  raw_ = std::string_view(start, size_t(p_ - start));
  return true;
}

bool Reader::Finish() {
  if (fault_.code != scan::Fault::None) return false;
  if (scan::SkipSpace(p_, end_) == end_) return true;
  scan::Fail(fault_, scan::Fault::Trailing);
  return false;
}

std::string Reader::Text() const {
  // Numbers and literals leave escaped_ as it was: at the 7 of ["\n", 7] it is still true, so
  // last_ must be asked too.
  if (!escaped_ || (last_ != Token::String && last_ != Token::Key)) return std::string(raw_);
  std::string out;
  // The scanner checked every escape of raw_.
  (void)scan::AppendUnescaped(out, raw_.data(), raw_.data() + raw_.size());
  return out;
}

}  // namespace vesk::json

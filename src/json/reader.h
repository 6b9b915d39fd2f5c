// A pull reader of JSON text: one token at a time, with the grammar, the
// nesting limit and the faults of Parse, so that a decoder that reads
// records straight off the text accepts exactly the documents Parse
// accepts and fails with the same messages. Member names come as tokens of
// their own; a value can be stepped over whole, with its raw text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/internal/scan.h"
#include "json/value.h"

namespace vesk::json {

enum class Token {
  Fault,  // the text is not JSON: Failure() says why
  End,    // the one top-level value is over
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,  // a member name; its value comes next
  String,
  Number,
  True,
  False,
  Null,
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next token. After a fault, and after End, every call returns the
  // same again.
  Token Next();
  // The next token, left to be read.
  Token Peek();
  // Steps over the next value whole; false on a fault.
  bool Skip();
  // Steps over the rest of the innermost open container, its closing
  // bracket included; false on a fault.
  bool SkipRest();
  // After the top-level value: true when nothing but white space is left,
  // else a fault.
  bool Finish();

  // The last token's text: a string or member name between its quotes and
  // still escaped, a number's literal, a literal's word, a bracket. After
  // Skip, the whole value stepped over; after SkipRest just after a
  // container's opening bracket, the whole container.
  std::string_view Raw() const { return raw_; }
  // The last string or member name as text, unescaped.
  std::string Text() const;
  // The containers open around the position, the top-level one counted.
  int Depth() const { return depth_; }
  bool Failed() const { return fault_.code != scan::Fault::None; }
  Error Failure() const { return scan::ToError(fault_); }

 private:
  enum class Want : uint8_t { Value, ValueOrEnd, Key, KeyOrEnd, After, Done };

  Token next();
  Token failChar(const char* context);
  Token value();
  Token key();
  Token close();
  // The token just read was a whole value: what comes next.
  void settled() { want_ = depth_ == 0 ? Want::Done : Want::After; }

  const char* p_;
  const char* end_;
  std::string_view raw_;
  bool escaped_ = false;
  Token last_ = Token::End;
  Want want_ = Want::Value;
  int depth_ = 0;
  scan::Fault fault_;
  // The containers open, innermost last: true for an object.
  bool object_[kMaxDepth];
};

}  // namespace vesk::json

/*
 * Walks JSON text token by token and stores what it finds through the pointers in a table of
 * fields. Decode runs Record, which matches member names to fields and hands them to Read; Read
 * stores plain values itself or runs the field's callback, which may call Record, List or Map for
 * nested data. Syntax faults stay in the reader and stop the loops, while fault_ holds the first
 * type fault and lets reading go on. path_ follows the nesting, so a fault can copy its place.
 * Finish comes last and picks which failure is returned.
 */
#include "json/decode.h"

#include <cassert>
#include <climits>

#include "base/format.h"
#include "base/strings.h"

namespace vesk::json {

namespace {

// Tokens that start no value fall to Null as well, so callers deal with Fault before asking.
Kind kindOf(Token t) {
  switch (t) {
    case Token::BeginObject: return Kind::Object;
    case Token::BeginArray: return Kind::Array;
    case Token::String: return Kind::String;
    case Token::Number: return Kind::Number;
    case Token::True:
    case Token::False: return Kind::Bool;
    default: return Kind::Null;
  }
}

// The field a member name selects: exactly, else ignoring case.
const Field* fieldOf(std::string_view name, std::span<const Field> fields) {
  // Two passes, so an exact match late in the table beats a case-blind one before it: with fields
  // "ID" and "id", the name "id" selects the second.
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(f.name, name)) return &f;
  }
  return nullptr;
}

}  // namespace

std::optional<int64_t> WholeNumber(std::string_view literal) {
  std::string_view digits = literal;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Gathered as a negative number, whose range is the larger one.
  int64_t n = 0;
  for (char c : digits) {
    // The digit test runs first, so c - '0' is 0 to 9 in the subtraction. "42" goes 0, -4, -42,
    // and is negated at the end.
    if (c < '0' || c > '9' || __builtin_mul_overflow(n, 10, &n) || __builtin_sub_overflow(n, c - '0', &n)) {
      return std::nullopt;
    }
  }
  if (negative) return n;
  // "9223372036854775808" gets this far without overflow, but INT64_MIN has no positive
  // counterpart, so negating it would overflow.
  if (n == INT64_MIN) return std::nullopt;
  return -n;
}

std::string DecodeError::Path() const {
  std::string out;
  for (const Step& s : path) {
    // An index attaches without a dot, while members and map keys are joined by one: errors, 0,
    // path becomes errors[0].path.
    if (s.how == Step::Index) {
      out += "[" + s.text + "]";
      continue;
    }
    if (!out.empty()) out += '.';
    out += s.text;
  }
  return out;
}

std::string DecodeError::Text() const {
  // For a missing member, want holds the type of the record that lacks it, not the type of the
  // field.
  if (missing) return Format("json: missing field {} of type {}", Path(), want);
  const std::string got = number.empty() ? std::string(KindName(this->got)) : "number " + number;
  if (path.empty()) return Format("json: cannot unmarshal {} into value of type {}", got, want);
  return Format("json: cannot unmarshal {} into field {} of type {}", got, Path(), want);
}

void Decoder::Fail(Error e) {
  if (!fault_) fault_ = std::move(e);
}

void Decoder::mismatch(Token t, std::string_view want, Kind wantKind) {
  // The reader keeps its own failure and Finish returns that, so there is nothing to note here.
  if (t == Token::Fault) return;
  if (!fault_) {
    DecodeError e;
    e.path = path_;
    e.record = top_;
    e.got = kindOf(t);
    e.want = want;
    e.wantKind = wantKind;
    fault_ = Error::Of(std::move(e));
  }
  // The opening token is already taken. The rest of the container must go too, even when an
  // earlier fault is held, or the caller would read its contents as the tokens that follow.
  if (t == Token::BeginObject || t == Token::BeginArray) (void)reader_.SkipRest();
}

void Decoder::wholeNumber(std::string_view raw, int64_t min, int64_t max, int64_t& out) {
  std::optional<int64_t> n = WholeNumber(raw);
  // out changes only on success, so a caller can preload it with the value to keep.
  if (n && *n >= min && *n <= max) {
    out = *n;
    return;
  }
  if (fault_) return;
  DecodeError e;
  e.path = path_;
  e.record = top_;
  e.got = Kind::Number;
  e.number = std::string(raw);
  e.want = "int";
  e.wantKind = Kind::Number;
  fault_ = Error::Of(std::move(e));
}

bool Decoder::Null() {
  if (reader_.Peek() != Token::Null) return false;
  (void)reader_.Next();
  return true;
}

void Decoder::Skip() { (void)reader_.Skip(); }

void Decoder::Read(const Field& f) {
  // Runs before any token is taken, because the callback reads the value from its first token on.
  if (auto* read = std::get_if<Field::Read>(&f.into)) {
    (*read)(*this);
    return;
  }
  if (auto* v = std::get_if<Value*>(&f.into)) {
    // Only peeked at, so that Skip still covers the whole value and Raw gives its full text to
    // Parse.
    const Token t = reader_.Peek();
    if (t == Token::Fault || t == Token::Null) {
      (void)reader_.Next();
      return;
    }
    if (f.kind != Kind::Null && kindOf(t) != f.kind) {
      mismatch(reader_.Next(), f.type.empty() ? KindName(f.kind) : f.type, f.kind);
      return;
    }
    if (!reader_.Skip()) return;
    auto parsed = Parse(reader_.Raw());
    assert(parsed.has_value());  // the reader checked the text just now
    if (parsed.has_value()) **v = std::move(*parsed);
    return;
  }
  const Token t = reader_.Next();
  if (t == Token::Fault) return;
  if (auto* list = std::get_if<std::vector<std::string>*>(&f.into)) {
    (*list)->clear();
    if (t == Token::Null) return;
    if (t != Token::BeginArray) return mismatch(t, "[]string", Kind::Array);
    for (size_t i = 0;; ++i) {
      const Token item = reader_.Next();
      if (item == Token::EndArray || item == Token::Fault) return;
      // The slot is added before the item's type is looked at, so a null or a wrong item leaves an
      // empty string and later items keep their positions.
      std::string& out = (*list)->emplace_back();
      if (item == Token::String) {
        out = reader_.Text();
      } else if (item != Token::Null) {
        path_.push_back({DecodeError::Step::Index, std::to_string(i), {}});
        mismatch(item, "string", Kind::String);
        path_.pop_back();
      }
    }
  }
  if (t == Token::Null) return;
  std::visit(
      [&](auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        using T = std::remove_pointer_t<A>;
        // Declared for every alternative so that the branches below compile; it stays null for a
        // callback, which returned earlier.
        [[maybe_unused]] T* out = nullptr;
        if constexpr (std::is_pointer_v<A>) out = alt;
        if constexpr (!std::is_pointer_v<A>) {
          // Read by hand above.
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
          if (t != Token::String) return mismatch(t, "string", Kind::String);
          *out = reader_.Text();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (t != Token::True && t != Token::False) return mismatch(t, "bool", Kind::Bool);
          *out = t == Token::True;
        } else if constexpr (std::is_same_v<T, int>) {
          if (t != Token::Number) return mismatch(t, "int", Kind::Number);
          // Starts from the current value, so a number that does not fit writes the old one back:
          // with -1 in the field, 1.5 leaves -1.
          int64_t n = *out;
          wholeNumber(reader_.Raw(), INT_MIN, INT_MAX, n);
          *out = int(n);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          if (t != Token::Number) return mismatch(t, "int", Kind::Number);
          wholeNumber(reader_.Raw(), INT64_MIN, INT64_MAX, *out);
        } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
          if (t != Token::Number) return mismatch(t, "int", Kind::Number);
          int64_t n = 0;
          const bool had = fault_.has_value();
          wholeNumber(reader_.Raw(), INT64_MIN, INT64_MAX, n);
          if (fault_.has_value() == had) *out = n;
        }
      },
      f.into);
}

// The result tells whether reading can go on, not whether the members were good: a type fault
// inside a member still gives true.
bool Decoder::Record(std::string_view type, std::span<const Field> fields) {
  const Token t = reader_.Next();
  if (t == Token::Null) return true;
  if (t == Token::Fault) return false;
  if (t != Token::BeginObject) {
    mismatch(t, type, Kind::Object);
    return false;
  }
  const std::string_view outer = record_;
  record_ = type;
  std::vector<bool> seen(fields.size());
  for (;;) {
    const Token k = reader_.Next();
    if (k != Token::Key) break;  // the end, or a fault
    const std::string name = reader_.Text();
    const Field* f = fieldOf(name, fields);
    if (f == nullptr) {
      Skip();
      continue;
    }
    // fieldOf points into this same table, so the difference is the field's index. It is marked
    // before the read, so a required member given as null counts as present.
    seen[size_t(f - fields.data())] = true;
    // The path takes the table's spelling, so a fault in "TEXT" is reported as text.
    path_.push_back({DecodeError::Step::Member, std::string(f->name), type});
    Read(*f);
    path_.pop_back();
    if (failed()) break;
  }
  record_ = outer;
  if (failed()) return false;
  // An earlier fault would win anyway, so missing members are looked for only when there is none.
  // The first one in table order is reported.
  if (fault_) return true;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].required || seen[i]) continue;
    DecodeError e;
    e.path = path_;
    e.path.push_back({DecodeError::Step::Member, std::string(fields[i].name), type});
    e.record = top_;
    e.want = type;
    e.missing = true;
    fault_ = Error::Of(std::move(e));
    break;
  }
  return true;
}

void Decoder::List(std::string_view type, const std::function<void(size_t)>& each) {
  const Token t = reader_.Next();
  if (t == Token::Null || t == Token::Fault) return;
  if (t != Token::BeginArray) return mismatch(t, type, Kind::Array);
  for (size_t i = 0;; ++i) {
    // A peek leaves the element's first token for the callback, which must read exactly one value
    // to keep the loop in step.
    const Token next = reader_.Peek();
    if (next == Token::EndArray || next == Token::Fault) {
      (void)reader_.Next();
      return;
    }
    path_.push_back({DecodeError::Step::Index, std::to_string(i), {}});
    each(i);
    path_.pop_back();
    if (failed()) return;
  }
}

void Decoder::Map(std::string_view type, const std::function<void(const std::string&)>& each) {
  const Token t = reader_.Next();
  if (t == Token::Null || t == Token::Fault) return;
  if (t != Token::BeginObject) return mismatch(t, type, Kind::Object);
  for (;;) {
    // Unlike a list element, the key belongs to the map itself, so it can be taken here. A
    // repeated key calls the callback again.
    if (reader_.Next() != Token::Key) return;
    const std::string key = reader_.Text();
    path_.push_back({DecodeError::Step::Key, key, {}});
    each(key);
    path_.pop_back();
    if (failed()) return;
  }
}

Status Decoder::Finish() {
  // A syntax fault anywhere comes before a type fault met on the way.
  if (!reader_.Finish()) return reader_.Failure();
  if (fault_) return *fault_;
  return Ok();
}

// The error keeps type and the field types as views, so their characters must outlive the returned
// Status.
Status Decode(std::string_view text, std::string_view type, std::span<const Field> fields, bool nullRecord) {
  Decoder d(text);
  d.top_ = type;
  if (!nullRecord && d.Null()) {
    // Null() has already taken the token, and a null has no contents to step over, so this only
    // notes the fault.
    d.mismatch(Token::Null, type, Kind::Object);
  } else {
    d.Record(type, fields);
  }
  return d.Finish();
}

}  // namespace vesk::json

// Records read off JSON text by a table of their fields, with one set of
// rules for every platform answer and local file: a member name selects
// the field of that name exactly, else ignoring case; unknown members are
// checked as JSON and dropped; of repeated members the last counts; null
// keeps a field's default (and empties a list); a member of the wrong type
// is stepped over and the first such fault is the decode's error, while
// the rest is still read. The catalog's fast path reads its own way
// (json/record.h), with the same rules and messages.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"

namespace vesk::json {

// The one rule for whole numbers: an integer literal (no fraction, no
// exponent) that fits 64 bits. Nothing for any other text.
std::optional<int64_t> WholeNumber(std::string_view literal);

class Decoder;

// One member of a record: its name, where its value goes, and whether the
// record needs it.
struct Field {
  // A value read by hand with the decoder (a nested record, a list of
  // records, a map): it reads exactly one value.
  using Read = std::function<void(Decoder&)>;
  using Into = std::variant<std::string*, std::optional<std::string>*, bool*, int64_t*, int*,
                            std::optional<int64_t>*, std::vector<std::string>*, Value*, Read>;

  std::string_view name;
  Into into;
  bool required = false;
  // For a Value: the kind it must have (Null for any). For a Read: the
  // kind its value must have, when a type fault names it.
  Kind kind = Kind::Null;
  // The type's name in messages, for a Value or a Read.
  std::string_view type = {};
};

// Why a record did not decode: where, what was there and what was wanted.
// Its text is the program's one style for decode faults; a caller whose
// texts are fixed otherwise formats these parts itself.
struct DecodeError {
  struct Step {
    enum How { Member, Index, Key } how;
    std::string text;         // the member name, the index or the map key
    std::string_view record;  // for a Member: the record it belongs to
  };
  std::vector<Step> path;  // from the top; empty for the top-level value
  std::string_view record;  // the top-level record's type
  Kind got = Kind::Null;
  std::string number;      // a number that is not a whole number in range
  std::string_view want;   // the type wanted, as messages name it
  Kind wantKind = Kind::Null;
  bool missing = false;    // a required member is absent

  // "json: cannot unmarshal string into field errors[0].path of type string"
  std::string Text() const;
  // "errors[0].path": members joined by ".", indexes in brackets.
  std::string Path() const;
};

class Decoder {
 public:
  explicit Decoder(std::string_view text) : reader_(text) {}

  // The next value as a record; null keeps every field. false when it
  // was neither (the fault is noted).
  bool Record(std::string_view type, std::span<const Field> fields);
  // The next value as a list, each(i) reading element i; null reads none.
  void List(std::string_view type, const std::function<void(size_t)>& each);
  // The next value as an object of any member names, each(name) reading
  // the member's value; null reads none.
  void Map(std::string_view type, const std::function<void(const std::string&)>& each);
  // The next value into a field's target, as a member of that field.
  void Read(const Field& f);
  // Whether the next value is null; it is then read.
  bool Null();
  // Steps over the next value.
  void Skip();
  // Records a fault of the caller's own (a value of the right type that
  // does not fit), when none came before.
  void Fail(Error e);

  // What came of the decode so far, the text's end checked.
  Status Finish();

 private:
  friend Status Decode(std::string_view, std::string_view, std::span<const Field>, bool);

  // A value of the wrong type at the reader: noted, and stepped over.
  void mismatch(Token t, std::string_view want, Kind wantKind);
  void wholeNumber(std::string_view raw, int64_t min, int64_t max, int64_t& out);
  bool failed() const { return reader_.Failed(); }

  Reader reader_;
  std::string_view top_;
  std::vector<DecodeError::Step> path_;
  std::string_view record_;  // the record whose members are being read
  std::optional<Error> fault_;
};

// text as one record of type. With nullRecord false, a top-level null is a
// fault like any other value that is not an object.
Status Decode(std::string_view text, std::string_view type, std::span<const Field> fields, bool nullRecord = true);

}  // namespace vesk::json

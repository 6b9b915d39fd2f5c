// Private to render/: JSON text walked without building a Value. A big
// list result is checked once, then its rows are visited one at a time, so
// a form holds at most one row as a Value beside the body and its output.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace vesk::render::internal {

// Where each container of a checked body ends, but for the smallest, in
// the order they begin: stepping over one (the list under "items", or a row
// of it) costs a look-up, not another scan.
struct BigEnds {
  std::vector<std::pair<const char*, const char*>> ends;
  // Every 64th item (the 64th, the 128th, ...) of each array that has more
  // than 64, in the order they come, with the index in ends of its array;
  // and the number of items of each such array. A large list is shared out
  // among threads from these, without a walk over its items first.
  std::vector<std::pair<size_t, const char*>> marks;
  std::vector<std::pair<size_t, size_t>> counts;

  void Clear() {
    ends.clear();
    marks.clear();
    counts.clear();
  }
};

// Exactly one JSON value with no white space around it, from a body that
// Check accepted; the walkers below trust that.
struct Raw {
  std::string_view text;
  const BigEnds* big = nullptr;
  // Where the walkers start looking in big: at or before the first entry
  // that begins with or after text.
  size_t at = 0;

  json::Kind Kind() const;
  // An array or object without elements.
  bool Empty() const;
};

// How the check of a large body is shared out: in pieces of about piece
// bytes, each checked on a thread of its own from where it appears to
// begin (between two rows of a list), then joined in order by the walk
// from the start, which takes a piece only where it arrives exactly at its
// beginning and agrees with what the piece saw of the containers around
// it, and checks the piece itself otherwise. Only a body of two pieces or
// more is shared out; piece zero checks on one thread.
struct CheckShare {
  size_t piece = size_t(2) << 20;
  // The threads beside the caller's: zero for as many as are idle, up to
  // a few while the body arrives and more once it is all there.
  size_t threads = 0;
};

// A body that json::Parse would accept (the same grammar, UTF-8 and
// nesting rules). It must stay in place while its Raw values are used.
class Document {
 public:
  friend class Arrival;
  // Nothing when the body does not parse; callers then call json::Parse
  // for the error message.
  static std::optional<Document> Check(std::string_view body, CheckShare share = {});
  Raw Top() const { return Raw{top_, &big_}; }

 private:
  std::string_view top_;
  BigEnds big_;
};

struct Progress;
struct Sharing;

// Checks a body as it arrives, piece by piece into one buffer that stays
// in place, so that the forms need no pass of their own once it is all
// there. Feed again with more of the same buffer, or with another buffer
// to start over; Finish says what Document::Check would say of the whole.
// A large body is checked on several threads as it arrives; they read
// only what was fed, and are done with it when Feed starts over, Finish
// returns or the Arrival ends.
class Arrival {
 public:
  explicit Arrival(CheckShare share = {});
  ~Arrival();
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;

  // received is everything of the body that has arrived, from its start.
  void Feed(std::string_view received);
  // Goes on from what was fed when body is the same buffer, else starts
  // over; either way the verdict on the whole of body.
  std::optional<Document> Finish(std::string_view body);

 private:
  void restart(const char* base);
  // Queues the pieces whose ends have arrived (all of them when final).
  void split(size_t have, bool final);
  // The walk from the start over what has arrived, through the pieces
  // that are done; when final, to the end, waiting for pieces.
  void walk(size_t have, bool final);
  void stopSharing();

  CheckShare share_;
  const char* base_ = nullptr;
  size_t fed_ = 0;
  std::unique_ptr<Progress> g_;
  BigEnds big_;
  std::unique_ptr<Sharing> s_;
};

class Items {
 public:
  explicit Items(Raw array);
  // The items of array from first, one of them, on.
  Items(Raw array, Raw first);
  bool Next(Raw& item);

 private:
  const char* p_;
  const char* end_;
  const BigEnds* big_;
  size_t at_;
};

class Members {
 public:
  explicit Members(Raw object);
  // key stays valid until the next call.
  bool Next(std::string_view& key, Raw& value);
  // The same, with the key's text as it is written, quotes included.
  bool NextRaw(std::string_view& written, Raw& value);

 private:
  const char* p_;
  const char* end_;
  const BigEnds* big_;
  size_t at_;
  std::string scratch_;
};

// The item of a checked array that begins at p (the array ends by end).
Raw ItemAt(const BigEnds* big, const char* p, const char* end);

// The first member named key, as json::Value::Field finds it.
std::optional<Raw> Field(Raw object, std::string_view key);
// Value::Path's walk over raw text.
std::optional<Raw> Path(Raw v, std::string_view dotted);
// A string decoded (into scratch when it holds escapes), a number's or a
// bool's literal, "" for null.
std::string_view Text(Raw scalar, std::string& scratch);
// The Value of checked text.
json::Value Parse(Raw v);

}  // namespace vesk::render::internal

// Standard input, output and error as vesk uses them. Output that is not a
// terminal goes through one large buffer, written out when it fills, when
// flushed (at the end of a run), before anything is read from standard
// input and before anything is written to standard error, so that a big
// result costs a few large writes while a question still shows before its
// answer is awaited. A terminal gets its lines as they are written. The
// streams are the standard ones, so any thread may use them.
#pragma once
#include <istream>
#include <ostream>

namespace vesk::os {

struct Streams {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
};
// The process's streams; the first call, before anything is written, sets
// up the buffer.
Streams StandardStreams();

}  // namespace vesk::os

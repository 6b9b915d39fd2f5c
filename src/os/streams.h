// Standard input, output and error as vesk uses them. Output goes through
// one large buffer, written out when it fills, when flushed (at the end of
// a run), before anything is read from standard input and before anything
// is written to standard error, so that a big result costs a few large
// writes while a question still shows before the answer is awaited. On a
// terminal every write is shown at once. Error goes out message by message.
#pragma once
#include <istream>
#include <ostream>

namespace vesk::os {

struct Streams {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
};
// The process's own streams, made on first use and never destroyed.
Streams StandardStreams();

}  // namespace vesk::os

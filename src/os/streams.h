// Standard input, output and error as vesk uses them. Output goes through
// one large buffer, written out when it fills, when flushed (at the end of
// a run), before anything is read from standard input and before anything
// is written to standard error, so that a big result costs a few large
// writes while a question still shows before the answer is awaited. On a
// terminal every write is shown at once. Error goes out message by message.
#pragma once
#include <istream>
#include <ostream>

#include "base/result.h"

namespace vesk::os {

struct Streams {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
};
// The process's own streams, made on first use and never destroyed.
Streams StandardStreams();
// Ok, or why a write to the standard output failed first ("no space left
// on device"). A reader that closed its end of a pipe has had what it
// wanted: that is no failure.
Status OutputFault();

}  // namespace vesk::os

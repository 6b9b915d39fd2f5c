// Questions asked one line at a time: the question is written without a
// line break and the next line of input, trimmed, is the answer. Input is
// read by a background reader that hands over one line at a time, so a
// question also ends at once when the run's context is cancelled (an
// interrupt), not only when a line arrives. End of input and cancellation
// both fail a question with errCancelled, after a line break.
//
//   setup::prompt ask(ctx, *app.Stdin, *app.Stderr);
//   auto answer = ask.line("Continue? [y/N] ");
//   if (!answer) return answer.error();  // errCancelled
#pragma once
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vesk::setup {

class prompt {
 public:
  // Starts the reader of in at once; questions and corrections go to out.
  // The reader reads at most one line ahead of the questions. It may stay
  // blocked in a read after the prompt is gone, so in must outlive it (the
  // process's standard input does; a string stream is read to its end).
  prompt(const Context& ctx, std::istream& in, std::ostream& out);
  ~prompt();
  prompt(const prompt&) = delete;
  prompt& operator=(const prompt&) = delete;

  // The question as given; the answer trimmed of white space.
  Result<std::string> line(std::string_view question);
  // "question [default]: "; an empty answer gives the default.
  Result<std::string> ask(std::string_view question, std::string_view def);
  // One of choices, ignoring case, returned as the list spells it; asked
  // again until the answer is one. Without choices, any text.
  Result<std::string> choose(std::string_view question, const std::vector<std::string>& choices,
                             std::string_view def);
  // The index of an item, by its number from 1 or its text; def is the
  // index an empty answer picks. The caller has printed the list.
  Result<size_t> pick(std::string_view question, const std::vector<std::string>& items, size_t def);

  std::ostream& out() { return out_; }

  struct handOver;  // shared with the reader

 private:
  std::shared_ptr<handOver> lines_;
  Context ctx_;
  std::ostream& out_;
};

}  // namespace vesk::setup

// Private to render/: the output text of one form. A form checks its body
// before it writes anything, so from then on its text can go out as it is
// made: it is handed to the stream whenever the buffer fills, and the
// buffer is reused, so a big result never holds its whole text in memory.
// Without a stream the text is kept whole, for String().
#pragma once
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::render::internal {

class Out {
 public:
  // Keeps everything, for String().
  Out() = default;
  // Hands the text on to w as the buffer fills, and the rest at Finish.
  explicit Out(std::ostream& w) : sink_(&w) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void Append(std::string_view s) {
    if (static_cast<size_t>(end_ - pos_) < s.size()) {
      if (sink_ != nullptr && s.size() >= kDirect) return direct(s);
      grow(s.size());
    }
    if (!s.empty()) std::memcpy(pos_, s.data(), s.size());
    pos_ += s.size();
  }
  void Append(char c) {
    if (pos_ == end_) grow(1);
    *pos_++ = c;
  }
  void Spaces(size_t n) {
    if (n == 0) return;
    if (static_cast<size_t>(end_ - pos_) < n) grow(n);
    std::memset(pos_, ' ', n);
    pos_ += n;
  }
  // All of other's text, which was kept whole.
  void Append(const Out& other);
  // Without a stream: forgets the text kept, to be used again. Its
  // buffers stay for the text to come: fresh memory costs more than the
  // text written into it.
  void Clear() {
    while (!chunks_.empty()) {
      spare_.push_back(std::move(chunks_.back()));
      chunks_.pop_back();
    }
    pos_ = end_ = nullptr;
  }
  // Writes what is left to the stream; the first failed write, if any.
  Status Finish();
  std::string String() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0;  // bytes in use, known once the chunk is left
    size_t cap = 0;
  };
  // With a stream, a piece this long goes to it as it is, after the text
  // before it: copied into a buffer of its size first, it cost fresh
  // memory and a copy for every share of a large form.
  static constexpr size_t kDirect = size_t(512) << 10;
  void direct(std::string_view s);
  void grow(size_t need);
  void flush();

  std::ostream* sink_ = nullptr;
  Status written_ = Ok();
  std::vector<Chunk> chunks_;  // with a stream, only the one in use
  std::vector<Chunk> spare_;   // left by Clear, the first to be used last
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// Writes text to w as the forms do, reporting a failed write.
Status Write(std::ostream& w, std::string_view text);

}  // namespace vesk::render::internal

// Private to render/: the output text of one form, built whole in memory
// and written in a few large writes. It grows in fixed chunks rather than
// by doubling one string, so a big result never holds two copies of its
// text while it is being built.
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
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void Append(std::string_view s) {
    if (static_cast<size_t>(end_ - pos_) < s.size()) grow(s.size());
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
  bool Empty() const;
  // Writes everything out, one write per chunk.
  Status WriteTo(std::ostream& w) const;
  std::string String() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0;  // bytes in use, known once the chunk is left
  };
  void grow(size_t need);

  std::vector<Chunk> chunks_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

// Writes text to w as the forms do, reporting a failed write.
Status Write(std::ostream& w, std::string_view text);

}  // namespace vesk::render::internal

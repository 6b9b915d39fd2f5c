/*
 * Gathers text in chunks and either keeps them all or, with a sink, passes the text on through one
 * reused buffer. The text of the last chunk ends at pos_, not at its size, which grow sets only
 * when it moves on to another chunk. With a sink, the first failed write stays in written_ and
 * stops later ones; Finish sends what is still buffered and reports it.
 */
#include "render/internal/out.h"

#include <algorithm>

namespace vesk::render::internal {

namespace {
// Small results stay small; big ones move on in steps of this size, which
// is also what a stream is handed at a time.
constexpr size_t kChunk = size_t(1) << 20;
constexpr size_t kFirst = 4096;
}  // namespace

// After a failure the text is dropped, but pos_ still goes back, so writing can go on.
void Out::flush() {
  Chunk& c = chunks_.back();
  size_t n = static_cast<size_t>(pos_ - c.data.get());
  if (n > 0 && written_.has_value()) written_ = Write(*sink_, std::string_view(c.data.get(), n));
  pos_ = c.data.get();
}

// Buffered text goes first, to keep the order.
void Out::direct(std::string_view s) {
  if (!chunks_.empty()) flush();
  if (written_.has_value()) written_ = Write(*sink_, s);
}

// With a sink, small appends take the buffer from 4096 bytes through 16384, 65536 and 262144 to 1
// MiB; from then on it is written out and reused.
void Out::grow(size_t need) {
  if (sink_ != nullptr && !chunks_.empty()) {
    Chunk& c = chunks_.back();
    size_t used = static_cast<size_t>(pos_ - c.data.get());
    if (c.cap >= kChunk || used == 0) {
      flush();
      // Even emptied, the buffer may be smaller than need; a larger one then replaces it.
      if (c.cap >= need) return;
      used = 0;
    }
    // Still small: grow the one buffer, keeping its text.
    size_t cap = std::max({need + used, std::min(c.cap * 4, kChunk)});
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(data.get(), c.data.get(), used);
    c.data = std::move(data);
    c.cap = cap;
    pos_ = c.data.get() + used;
    end_ = c.data.get() + cap;
    return;
  }
  if (!chunks_.empty()) chunks_.back().size = pos_ - chunks_.back().data.get();
  Chunk c;
  while (!spare_.empty() && spare_.back().cap < need) spare_.pop_back();
  if (!spare_.empty()) {
    c = std::move(spare_.back());
    spare_.pop_back();
  } else {
    size_t cap = chunks_.empty() ? std::max(need, kFirst) : std::max(need, kChunk);
    c.data = std::make_unique_for_overwrite<char[]>(cap);
    c.cap = cap;
  }
  pos_ = c.data.get();
  end_ = pos_ + c.cap;
  chunks_.push_back(std::move(c));
}

void Out::Append(const Out& other) {
  for (size_t i = 0; i < other.chunks_.size(); i++) {
    const Chunk& c = other.chunks_[i];
    size_t n = i + 1 == other.chunks_.size() ? static_cast<size_t>(other.pos_ - c.data.get()) : c.size;
    Append(std::string_view(c.data.get(), n));
  }
}

Status Out::Finish() {
  if (sink_ != nullptr && !chunks_.empty()) flush();
  return written_;
}

std::string Out::String() const {
  std::string s;
  for (size_t i = 0; i < chunks_.size(); i++) {
    const Chunk& c = chunks_[i];
    size_t n = i + 1 == chunks_.size() ? static_cast<size_t>(pos_ - c.data.get()) : c.size;
    s.append(c.data.get(), n);
  }
  return s;
}

// A stream that had already failed gives the error too.
Status Write(std::ostream& w, std::string_view text) {
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!w) return Error::New("writing the output failed");
  return Ok();
}

}  // namespace vesk::render::internal

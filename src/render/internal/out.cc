#include "render/internal/out.h"

#include <algorithm>

namespace vesk::render::internal {

namespace {
constexpr size_t kChunk = size_t(4) << 20;
}

void Out::grow(size_t need) {
  if (!chunks_.empty()) chunks_.back().size = pos_ - chunks_.back().data.get();
  // Small results stay small; big ones move on in 4 MiB steps.
  size_t cap = chunks_.empty() ? std::max<size_t>(need, 4096) : std::max(need, kChunk);
  Chunk c;
  c.data = std::make_unique_for_overwrite<char[]>(cap);
  pos_ = c.data.get();
  end_ = pos_ + cap;
  chunks_.push_back(std::move(c));
}

bool Out::Empty() const {
  if (chunks_.empty()) return true;
  return chunks_.size() == 1 && pos_ == chunks_.back().data.get();
}

Status Out::WriteTo(std::ostream& w) const {
  for (size_t i = 0; i < chunks_.size(); i++) {
    const Chunk& c = chunks_[i];
    size_t n = i + 1 == chunks_.size() ? static_cast<size_t>(pos_ - c.data.get()) : c.size;
    if (n == 0) continue;
    VESK_RETURN_IF_ERROR(Write(w, std::string_view(c.data.get(), n)));
  }
  return Ok();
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

Status Write(std::ostream& w, std::string_view text) {
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!w) return Error::New("writing the output failed");
  return Ok();
}

}  // namespace vesk::render::internal

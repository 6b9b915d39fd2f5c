#include "render/internal/parallel.h"

#include <algorithm>
#include <thread>

#include "os/cpu.h"

namespace vesk::render::internal {

namespace {
constexpr size_t kMaxShares = 8;
constexpr size_t kMinItemsPerShare = 1024;
}  // namespace

size_t Threads() { return std::min(os::IdleCores(), kMaxShares); }

std::vector<Share> Shares(Raw array, size_t threads) {
  if (array.text.size() < kShareFrom) return {};
  return Pieces(array, threads != 0 ? threads : Threads());
}

std::vector<Share> Pieces(Raw array, size_t pieces) {
  if (array.text.size() < kShareFrom || pieces <= 1) return {};
  // One walk that counts the items and keeps every kStride-th of them,
  // where a share may begin: stepping over an item costs a look-up, but
  // reaching it in the body costs a cache miss, and the walk is done before
  // any thread starts.
  constexpr size_t kStride = 64;
  std::vector<Raw> marks;
  size_t count = 0;
  {
    Items items(array);
    Raw item;
    while (items.Next(item)) {
      if (count % kStride == 0) marks.push_back(item);
      count++;
    }
  }
  size_t n = std::min(pieces, count / kMinItemsPerShare);
  if (n <= 1) return {};
  std::vector<Share> shares(n);
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    // Each share ends where the next begins, on a kept item.
    size_t to = i + 1 < n ? count * (i + 1) / n / kStride * kStride : count;
    shares[i] = Share{marks[at / kStride], to - at, 0};
    at = to;
  }
  const char* end = array.text.data() + array.text.size();
  for (size_t i = 0; i < n; i++) {
    const char* stop = i + 1 < n ? shares[i + 1].first.text.data() : end;
    shares[i].bytes = static_cast<size_t>(stop - shares[i].first.text.data());
  }
  return shares;
}

void ForEachShare(size_t shares, const std::function<void(size_t)>& work) {
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < shares; i++) threads.emplace_back([&work, i] { work(i); });
  if (shares > 0) work(0);
}

}  // namespace vesk::render::internal

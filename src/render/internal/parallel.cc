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
  // Counted first, then cut: stepping over an item costs a look-up, and
  // nothing is kept of the items but where the shares begin.
  size_t count = 0;
  {
    Items items(array);
    Raw item;
    while (items.Next(item)) count++;
  }
  size_t n = std::min(pieces, count / kMinItemsPerShare);
  if (n <= 1) return {};
  std::vector<Share> shares(n);
  Items items(array);
  Raw item;
  for (size_t i = 0, at = 0; i < n; i++) {
    size_t to = count * (i + 1) / n;
    items.Next(item);
    shares[i] = Share{item, to - at, 0};
    for (at++; at < to; at++) items.Next(item);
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

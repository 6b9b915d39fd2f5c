#include "render/internal/parallel.h"

#include <algorithm>
#include <thread>

namespace vesk::render::internal {

namespace {
constexpr size_t kMaxShares = 8;
constexpr size_t kMinItemsPerShare = 1024;
}  // namespace

std::vector<Share> Shares(Raw array) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (array.text.size() < kShareFrom || cores == 1) return {};
  // Every item's place, to cut at: a few words each, against the text of
  // the item itself.
  std::vector<Raw> all;
  Items items(array);
  Raw item;
  while (items.Next(item)) all.push_back(item);
  size_t n = std::min({cores, kMaxShares, all.size() / kMinItemsPerShare});
  if (n <= 1) return {};
  std::vector<Share> shares(n);
  const char* end = array.text.data() + array.text.size();
  for (size_t i = 0; i < n; i++) {
    size_t from = all.size() * i / n, to = all.size() * (i + 1) / n;
    const char* stop = to < all.size() ? all[to].text.data() : end;
    shares[i] = Share{all[from], to - from, static_cast<size_t>(stop - all[from].text.data())};
  }
  return shares;
}

void ForEachShare(size_t shares, const std::function<void(size_t)>& work) {
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < shares; i++) threads.emplace_back([&work, i] { work(i); });
  if (shares > 0) work(0);
}

}  // namespace vesk::render::internal

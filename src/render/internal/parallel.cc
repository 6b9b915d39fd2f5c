#include "render/internal/parallel.h"

#include <algorithm>
#include <thread>

#include "json/internal/scan.h"
#include "os/cpu.h"

namespace vesk::render::internal {

namespace {
constexpr size_t kMaxShares = 8;
constexpr size_t kMinItemsPerShare = 1024;
}  // namespace

size_t Threads() { return std::min(os::IdleCores(), kMaxShares); }

size_t ThreadsFor(Raw array, size_t asked) {
  if (array.text.size() < kShareFrom) return 1;
  return asked != 0 ? asked : Threads();
}

namespace {

// Every kStride-th item of array, from the first, and how many it has:
// from what the check noted when it has (no item is visited), else from
// one walk over them.
constexpr size_t kStride = 64;

size_t strideMarks(Raw array, std::vector<Raw>& marks) {
  const char* begin = array.text.data();
  const char* end = begin + array.text.size();
  if (const BigEnds* big = array.big) {
    size_t entry = array.at;
    while (entry < big->ends.size() && big->ends[entry].first < begin) entry++;
    if (entry < big->ends.size() && big->ends[entry].first == begin) {
      for (const auto& [e, count] : big->counts) {
        if (e != entry) continue;
        Items items(array);
        Raw first;
        items.Next(first);
        marks.push_back(first);
        auto at = std::lower_bound(big->marks.begin(), big->marks.end(), begin,
                                   [](const auto& m, const char* p) { return m.second < p; });
        for (; at != big->marks.end() && at->second < end; ++at) {
          if (at->first != entry) continue;  // an array inside this one
          marks.push_back(ItemAt(big, json::scan::SkipSpace(at->second + 1, end), end - 1));
        }
        return count;
      }
    }
  }
  size_t count = 0;
  Items items(array);
  Raw item;
  while (items.Next(item)) {
    if (count % kStride == 0) marks.push_back(item);
    count++;
  }
  return count;
}

}  // namespace

std::vector<Share> Pieces(Raw array, size_t pieces) {
  if (array.text.size() < kShareFrom || pieces <= 1) return {};
  // Stepping over an item costs a look-up, but reaching it in the body
  // costs a cache miss: a walk over the items of 64 MiB took 13 ms here,
  // before any thread could start.
  std::vector<Raw> marks;
  const size_t count = strideMarks(array, marks);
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

std::vector<Share> PiecesFor(Raw array, size_t threads) {
  constexpr size_t kPiece = size_t(1) << 20;
  if (threads < 2) return {};
  return Pieces(array, std::max(threads * 4, array.text.size() / kPiece + 1));
}

void ForEachPiece(size_t pieces, size_t threads, const std::function<void(size_t worker, size_t i)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&](size_t worker) {
    for (size_t i; (i = next.fetch_add(1)) < pieces;) work(worker, i);
  };
  std::vector<std::jthread> others;
  for (size_t w = 1; w < std::min(threads, pieces); w++) others.emplace_back(run, w);
  run(0);
}

}  // namespace vesk::render::internal

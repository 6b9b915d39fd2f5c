// Private to render/: the items of a large array shared out among threads.
// A form whose items are independent (the rows of a table, the entries of
// a YAML list) makes each share's text apart, and the shares are joined in
// order. Only an array of several MiB is shared out: below that a thread
// costs more than it saves.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "render/internal/raw.h"

namespace vesk::render::internal {

constexpr size_t kShareFrom = size_t(4) << 20;

// Consecutive items of an array: count of them from first on.
struct Share {
  Raw first;
  size_t count = 0;
  size_t bytes = 0;  // of their text, separators included
};
// The items of array in shares, one per thread (threads of them, or as
// many as Threads() says when zero); none when the array is small, has
// too few items or there is one thread to use.
std::vector<Share> Shares(Raw array, size_t threads = 0);
// The same in about pieces shares, for work done a round of threads at a
// time.
std::vector<Share> Pieces(Raw array, size_t pieces);
// How many threads to share out among: the cores that are idle now, this
// one included, at most eight; on a busy machine more threads would only
// take turns with the work already there.
size_t Threads();
// Runs work(i) for every share i, each on a thread of its own but the
// first, which runs on the caller's; returns when all are done.
void ForEachShare(size_t shares, const std::function<void(size_t)>& work);

}  // namespace vesk::render::internal

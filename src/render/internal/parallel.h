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
// The items of array in shares, one per thread to use; none when the
// array is small or the machine has one core.
std::vector<Share> Shares(Raw array);
// Runs work(i) for every share i, each on a thread of its own but the
// first, which runs on the caller's; returns when all are done.
void ForEachShare(size_t shares, const std::function<void(size_t)>& work);

}  // namespace vesk::render::internal

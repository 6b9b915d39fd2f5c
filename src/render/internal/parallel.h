// Private to render/: the items of a large array shared out among threads.
// A form whose items are independent (the rows of a table, the entries of
// a YAML or JSON list) makes the text of each piece apart, and the pieces
// go out in order. Only an array of several MiB is shared out: below that
// a thread costs more than it saves.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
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
// The items of array in about pieces shares of consecutive items; none
// when the array is small or has too few items.
std::vector<Share> Pieces(Raw array, size_t pieces);
// The pieces that threads take in turn: about 1 MiB of items each, at
// least four per thread; none for one thread.
std::vector<Share> PiecesFor(Raw array, size_t threads);
// How many threads to share out among: the cores that are idle now, this
// one included, at most eight; on a busy machine more threads would only
// take turns with the work already there.
size_t Threads();
// The threads to share array's items among: one for an array under
// kShareFrom, else asked, or Threads() when asked is zero.
size_t ThreadsFor(Raw array, size_t asked);
// Runs work(worker, i) for every piece i on threads threads, each taking
// the next piece left as it finishes one, so that none waits for the
// slowest; worker (below threads) says which thread it is.
void ForEachPiece(size_t pieces, size_t threads, const std::function<void(size_t worker, size_t i)>& work);

// Makes the text of every piece i (make(i, text)) on threads threads, each
// taking the next piece left, and hands the texts to put(i, text) on the
// calling thread in order. Twice as many texts as threads are reused, so
// what waits to go out stays small, and a text is made again only once it
// is out.
template <class Text>
void InOrder(size_t pieces, size_t threads, const std::function<void(size_t, Text&)>& make,
             const std::function<void(size_t, Text&)>& put) {
  const size_t slots = std::min(pieces, threads * 2);
  std::vector<Text> texts(slots);
  std::vector<char> made(pieces, 0);
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable changed;
  size_t out = 0;  // pieces put so far
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < pieces;) {
      {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return out + slots > i; });
      }
      make(i, texts[i % slots]);
      {
        std::lock_guard lock(mu);
        made[i] = 1;
      }
      changed.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  for (size_t w = 0; w < std::min(threads, pieces); w++) workers.emplace_back(work);
  for (size_t i = 0; i < pieces; i++) {
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return made[i] != 0; });
    }
    put(i, texts[i % slots]);
    {
      std::lock_guard lock(mu);
      out = i + 1;
    }
    changed.notify_all();
  }
}

}  // namespace vesk::render::internal

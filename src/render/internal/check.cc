// Its own grammar loop, not json::Reader's: the walk stops wherever the
// arrived text ends and goes on with the next piece, on several cores, which
// a pull reader over one whole text cannot (BM_Check 44 ms for 64 MiB,
// json::Reader stepping over it 47 ms, BM_PullReaderSkip).
// The check of a body before its forms are made: the grammar walk of
// json::Parse without building anything, with the same token checks and
// the same nesting limit, so the two accept the same documents. A large
// body is checked in pieces on several cores.
#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "json/internal/scan.h"
#include "os/cpu.h"
#include "render/internal/raw.h"

namespace vesk::render::internal {

namespace {

using json::scan::Fault;

// Containers at least this long have their ends noted: a row of a list is
// then stepped over at once, while scanning anything shorter costs less
// than noting it.
constexpr ptrdiff_t kNoted = 64;

}  // namespace

// The walk can stop wherever the text that has arrived ends and go on
// from there when more has: it stops before the token it could not finish,
// so it never needs to look back. Until the end of the body is known, a
// fault is not taken for one: it may be a token cut short (a number, a
// UTF-8 sequence), and the last call meets any real one again.
struct Progress {
  enum Where { Value, After, Key };
  Where at = Value;
  size_t offset = 0;  // where the walk goes on, from the start of the body
  int depth = 0;
  bool done = false;  // the value is complete at offset
  bool object[json::kMaxDepth];
  const char* start[json::kMaxDepth];
  size_t entry[json::kMaxDepth];
  size_t items[json::kMaxDepth];  // of each open array, so far
};

namespace {

// A container that a piece did not see open, as the piece met it: its
// kind once something in the piece shows it, its end if the piece holds
// it, and the comma before each of its items in the piece.
struct Outer {
  char kind = 0;  // '[' or '{'; 0 while unknown
  const char* close = nullptr;  // just after its bracket
  std::vector<const char*> commas;
};

// What a piece walked from a guessed beginning knows of the containers
// around it: levels[0] holds its beginning, levels[i + 1] holds levels[i].
struct Outers {
  std::vector<Outer> levels = std::vector<Outer>(1);
  size_t closed = 0;  // of the levels; the walk is in levels[closed]
  // The most containers open at once, counted from levels[closed]'s
  // depth when it is walked there: what the nesting limit asks of the
  // depth at the piece's beginning.
  int deepest = 0;
  // The commas kept, all levels together, and how many may be: a list of
  // tiny items would otherwise keep more than its own size; a piece stops
  // there, and the walk from the start checks the rest of it.
  size_t commas = 0;
  size_t maxCommas = 0;
};

// A string and a colon: the piece begins at a key.
bool isKey(const char* p, const char* end) {
  if (p == end || *p != '"') return false;
  bool escaped;
  Fault f;
  const char* q = json::scan::String(p + 1, end, escaped, f);
  if (q == nullptr) return false;
  q = json::scan::SkipSpace(q, end);
  return q < end && *q == ':';
}

enum class Step { Done, More, Failed };

// The walk goes as far as it can before end, and stops at the first value
// or key that begins at stopAt or later. With outers (a piece), the
// containers it closes beyond those it opened are noted there instead of
// ending the value.
Step checkValue(Progress& g, const char* base, const char* end, const char* stopAt, bool last, BigEnds& big,
                Outers* outers) {
  namespace scan = json::scan;
  Fault f;
  const char* p = base + g.offset;
  const char* mark;
  int depth = g.depth;
  auto stop = [&](Progress::Where at, const char* from) {
    g.at = at;
    g.offset = static_cast<size_t>(from - base);
    g.depth = depth;
    return last ? Step::Failed : Step::More;
  };
  switch (g.at) {
    case Progress::Value: goto value;
    case Progress::After: goto after;
    case Progress::Key: goto key;
  }
value:
  p = scan::SkipSpace(p, end);
  if (p >= stopAt) return stop(Progress::Value, p);
  mark = p;
  if (*p == '{' || *p == '[') {
    if (depth == json::kMaxDepth) return stop(Progress::Value, mark);
    if (outers != nullptr) outers->deepest = std::max(outers->deepest, depth + 1 - int(outers->closed));
    bool obj = *p == '{';
    p = scan::SkipSpace(p + 1, end);
    if (p == end) return stop(Progress::Value, mark);
    if (*p == (obj ? '}' : ']')) {
      p++;
      goto after;
    }
    g.start[depth] = mark;
    // Noted as it opens, so the entries stay in the order containers begin;
    // a short one is dropped as it closes, when it is the last entry (all
    // it holds is shorter still).
    g.entry[depth] = big.ends.size();
    big.ends.emplace_back(mark, nullptr);
    g.items[depth] = 1;
    g.object[depth++] = obj;
    if (obj) goto key;
    goto value;
  }
  switch (*p) {
    case '"': {
      bool escaped;
      p = scan::String(p + 1, end, escaped, f);
      break;
    }
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      p = scan::Number(p, end, f);
      // More digits may follow.
      if (p == end && !last) return stop(Progress::Value, mark);
      break;
    case 't': p = scan::Literal(p, end, "true", f); break;
    case 'f': p = scan::Literal(p, end, "false", f); break;
    case 'n': p = scan::Literal(p, end, "null", f); break;
    default: return stop(Progress::Value, mark);
  }
  if (p == nullptr) return stop(Progress::Value, mark);
after:
  if (depth == 0) {
    if (outers != nullptr) goto outer;
    g.offset = static_cast<size_t>(p - base);
    g.depth = 0;
    g.done = true;
    return Step::Done;
  }
  p = scan::SkipSpace(p, end);
  if (p == end) return stop(Progress::After, p);
  if (*p == ',') {
    if (g.object[depth - 1]) {
      p = scan::SkipSpace(p + 1, end);
      goto key;
    }
    // Noted at its comma: the item begins after the white space that
    // follows, which may not all have arrived.
    if (g.items[depth - 1]++ % 64 == 0) big.marks.emplace_back(g.entry[depth - 1], p);
    p = scan::SkipSpace(p + 1, end);
    goto value;
  }
  if (*p != (g.object[depth - 1] ? '}' : ']')) return stop(Progress::After, p);
  p++;
  depth--;
  if (p - g.start[depth] >= kNoted) {
    big.ends[g.entry[depth]].second = p;
    if (!g.object[depth] && g.items[depth] > 64) big.counts.emplace_back(g.entry[depth], g.items[depth]);
  } else {
    assert(big.ends.size() == g.entry[depth] + 1);
    big.ends.pop_back();
  }
  goto after;
outer:
  // In a container that opened before the piece: whatever comes next
  // says what kind it is. Anything but a comma or a bracket may be the
  // end of the whole value, which only the walk from the start knows.
  p = scan::SkipSpace(p, end);
  if (p == end) return stop(Progress::After, p);
  if (*p == ',') {
    Outer& o = outers->levels[outers->closed];
    const char* comma = p;
    p = scan::SkipSpace(p + 1, end);
    if (o.kind == 0) {
      if (p == end) return stop(Progress::After, comma);
      o.kind = isKey(p, end) ? '{' : '[';
    }
    if (o.kind == '{') goto key;
    if (outers->commas++ == outers->maxCommas) return stop(Progress::After, comma);
    o.commas.push_back(comma);
    goto value;
  }
  if (*p == ']' || *p == '}') {
    Outer& o = outers->levels[outers->closed];
    const char kind = *p == ']' ? '[' : '{';
    if (o.kind != 0 && o.kind != kind) return stop(Progress::After, p);
    o.kind = kind;
    o.close = ++p;
    if (++outers->closed == outers->levels.size()) outers->levels.emplace_back();
    goto outer;
  }
  return stop(Progress::After, p);
key:
  // Again from here after a stop in the white space before a key.
  p = scan::SkipSpace(p, end);
  if (p >= stopAt || *p != '"') return stop(Progress::Key, p);
  mark = p;
  {
    bool escaped;
    p = scan::String(p + 1, end, escaped, f);
  }
  if (p == nullptr) return stop(Progress::Key, mark);
  p = scan::SkipSpace(p, end);
  if (p == end || *p != ':') return stop(Progress::Key, mark);
  p++;
  goto value;
}

// Where a piece may begin after at: the next row of a list, a '{' after a
// comma after a '}', with no more than white space between them, looked
// for before end. A string may hold the same text; the walk from the start
// then never arrives at the piece's beginning, and does not take it.
const char* splitAfter(const char* at, const char* end) {
  for (const char* p = at; (p = static_cast<const char*>(std::memchr(p, '}', static_cast<size_t>(end - p))));) {
    const char* q = json::scan::SkipSpace(p + 1, end);
    p++;
    if (q == end || *q != ',') continue;
    q = json::scan::SkipSpace(q + 1, end);
    if (q < end && *q == '{') return q;
  }
  return nullptr;
}

// A piece of a large body: the walk from its guessed beginning to the
// first value or key at stopAt or later, reading no further than limit.
struct Piece {
  const char* from = nullptr;
  const char* stopAt = nullptr;
  const char* limit = nullptr;
  bool last = false;
  bool done = false;  // under the sharing's lock
  Progress g;
  Outers outers;
  BigEnds big;

  void Check(const char* base) {
    // A piece begins at a '{' after a comma: an item of a list.
    g.offset = static_cast<size_t>(from - base);
    g.at = Progress::Value;
    outers.levels[0].kind = '[';
    // Items of 32 bytes or more (the rows of a list are) keep a quarter of
    // the piece's size at the most.
    outers.maxCommas = static_cast<size_t>(stopAt - from) / 32 + 16;
    (void)checkValue(g, base, limit, stopAt, last, big, &outers);
  }
};

}  // namespace

// The pieces of one body and the threads that check them, taking them in
// the order they begin.
struct Sharing {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Piece>> pieces;
  size_t taken = 0;   // pieces some thread has begun
  size_t joined = 0;  // pieces the walk from the start is past
  bool stopping = false;
  std::vector<std::jthread> workers;
  size_t next = 0;     // where the next beginning is looked for
  const char* open = nullptr;  // the last beginning found, whose piece has no end yet
  bool fed = false;    // pieces were queued as the body arrived
  size_t idle = 1;     // cores, asked once: on some systems asking takes a while

  // Runs the first piece no thread has begun on the calling thread; the
  // lock is held on entry and on return.
  void run(std::unique_lock<std::mutex>& lock, const char* base) {
    Piece* pc = pieces[taken++].get();
    lock.unlock();
    pc->Check(base);
    lock.lock();
    pc->done = true;
    changed.notify_all();
  }

  void Work(const char* base) {
    std::unique_lock lock(mu);
    while (true) {
      changed.wait(lock, [&] { return stopping || taken < pieces.size(); });
      if (stopping) return;
      run(lock, base);
    }
  }

  void Hire(size_t want, const char* base) {
    while (workers.size() < want) workers.emplace_back([this, base] { Work(base); });
  }
};

namespace {

// Joins a piece to the walk that arrived exactly at its beginning, or
// says false (the walk then checks the piece itself) when what the piece
// saw of the containers around it does not fit them: its beginning was a
// guess that the walk does not bear out, or the body is not valid there.
bool join(Progress& g, BigEnds& big, const Piece& pc, const char* body) {
  const Outers& o = pc.outers;
  const int depth = g.depth;
  const int closed = static_cast<int>(o.closed);
  for (int i = 0; i <= closed && i < depth; i++) {
    if (o.levels[i].kind != 0 && (o.levels[i].kind == '{') != g.object[depth - 1 - i]) return false;
  }
  if (depth + o.deepest > json::kMaxDepth) return false;
  // The items and ends of the containers the walk holds open, as the walk
  // would have noted them; the deepest closes first, and a short one is
  // then still the last entry, as it would be.
  std::vector<std::pair<size_t, const char*>> marks;
  for (int i = 0; i <= std::min(closed, depth - 1); i++) {
    const int at = depth - 1 - i;
    const Outer& level = o.levels[i];
    if (!g.object[at]) {
      for (const char* comma : level.commas) {
        if (g.items[at]++ % 64 == 0) marks.emplace_back(g.entry[at], comma);
      }
    }
    if (i == closed) break;
    if (level.close - g.start[at] >= kNoted) {
      big.ends[g.entry[at]].second = level.close;
      if (!g.object[at] && g.items[at] > 64) big.counts.emplace_back(g.entry[at], g.items[at]);
    } else {
      assert(big.ends.size() == g.entry[at] + 1);
      big.ends.pop_back();
    }
  }
  const size_t base = big.ends.size();
  big.ends.insert(big.ends.end(), pc.big.ends.begin(), pc.big.ends.end());
  const size_t from = big.marks.size();
  big.marks.insert(big.marks.end(), marks.begin(), marks.end());
  const size_t mid = big.marks.size();
  for (const auto& [e, comma] : pc.big.marks) big.marks.emplace_back(e + base, comma);
  std::inplace_merge(big.marks.begin() + static_cast<ptrdiff_t>(from), big.marks.begin() + static_cast<ptrdiff_t>(mid),
                     big.marks.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [e, count] : pc.big.counts) big.counts.emplace_back(e + base, count);
  if (closed >= depth) {
    // The whole value ends in the piece; anything after it is the last
    // check's to refuse.
    g.done = true;
    g.offset = static_cast<size_t>(o.levels[depth - 1].close - body);
    return true;
  }
  int d = depth - closed;
  for (int i = 0; i < pc.g.depth; i++, d++) {
    g.object[d] = pc.g.object[i];
    g.start[d] = pc.g.start[i];
    g.entry[d] = pc.g.entry[i] + base;
    g.items[d] = pc.g.items[i];
  }
  g.depth = d;
  g.at = pc.g.at;
  g.offset = pc.g.offset;
  return true;
}

}  // namespace

std::optional<Document> Document::Check(std::string_view body, CheckShare share) {
  Arrival a(share);
  return a.Finish(body);
}

Arrival::Arrival(CheckShare share) : share_(share) {}
Arrival::~Arrival() { stopSharing(); }

void Arrival::stopSharing() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
  }
  s_->changed.notify_all();
  s_->workers.clear();  // joins them
  s_.reset();
}

void Arrival::restart(const char* base) {
  stopSharing();
  base_ = base;
  fed_ = 0;
  g_ = std::make_unique<Progress>();
  big_.Clear();
}

void Arrival::Feed(std::string_view received) {
  // Another answer: start again.
  if (received.data() != base_ || received.size() < fed_ || !g_) restart(received.data());
  fed_ = received.size();
  if (g_->done || fed_ == 0) return;
  split(fed_, false);
  walk(fed_, false);
}

void Arrival::split(size_t have, bool final) {
  const size_t piece = share_.piece;
  if (piece == 0 || have < 2 * piece) return;
  if (!s_) {
    // While the body arrives, a few threads keep up with the wire; once it
    // is all there, as many as are idle share what is left.
    s_ = std::make_unique<Sharing>();
    s_->next = piece;
    s_->idle = share_.threads != 0 ? share_.threads + 1 : os::IdleCores();
  }
  Sharing& s = *s_;
  // With no core to spare the walk from the start does it all.
  if (s.idle < 2) return;
  const size_t look = std::min(piece / 2, size_t(64) << 10);
  // The last of the body is cut finer once it is all there: nothing else
  // is left to wait for.
  const size_t step = final && s.fed ? std::max(piece / 8, look) : piece;
  if (!final) s.fed = true;
  const char* end = base_ + have;
  std::unique_lock lock(s.mu);
  size_t queued = s.pieces.size();
  auto queue = [&](const char* to) {
    if (s.open != nullptr) {
      auto pc = std::make_unique<Piece>();
      pc->from = s.open;
      pc->stopAt = to;
      pc->limit = end;
      pc->last = final && to == end;
      s.pieces.push_back(std::move(pc));
    }
    s.open = to;
  };
  while (s.next < have && (final || s.next + look <= have)) {
    const char* at = splitAfter(base_ + s.next, base_ + std::min(have, s.next + look));
    if (at != nullptr) queue(at);
    s.next = static_cast<size_t>((at != nullptr ? at : base_ + s.next) - base_) + step;
  }
  if (final && s.open != nullptr) queue(end);
  if (s.pieces.size() == queued) return;
  size_t want = share_.threads;
  if (want == 0) want = std::min(final ? size_t(7) : size_t(3), s.idle - 1);
  s.Hire(want, base_);
  lock.unlock();
  s.changed.notify_all();
}

void Arrival::walk(size_t have, bool final) {
  const char* end = base_ + have;
  while (true) {
    Piece* pc = nullptr;
    if (s_) {
      std::lock_guard lock(s_->mu);
      if (s_->joined < s_->pieces.size()) pc = s_->pieces[s_->joined].get();
    }
    const char* to = pc != nullptr ? pc->from : end;
    if (!g_->done && base_ + g_->offset <= to) (void)checkValue(*g_, base_, to, to, final && pc == nullptr, big_, nullptr);
    if (pc == nullptr) return;
    // The piece counts only where the walk arrives exactly at its
    // beginning, at an item (the '{' after a comma); else the walk goes on
    // through it.
    if (!g_->done && g_->at == Progress::Value && base_ + g_->offset == pc->from) {
      std::unique_lock lock(s_->mu);
      while (!pc->done) {
        // Rather than wait, take a piece no thread has begun.
        if (s_->taken < s_->pieces.size()) {
          s_->run(lock, base_);
        } else if (final) {
          s_->changed.wait(lock);
        } else {
          return;
        }
      }
      lock.unlock();
      (void)join(*g_, big_, *pc, base_);
    }
    std::lock_guard lock(s_->mu);
    // A piece passed over that no thread has begun is left alone.
    if (s_->taken == s_->joined) {
      s_->taken++;
      s_->pieces[s_->joined]->done = true;
    }
    // Its notes are the walk's now; a piece that was passed over is
    // freed too, once it is done.
    if (pc->done) s_->pieces[s_->joined].reset();
    s_->joined++;
  }
}

std::optional<Document> Arrival::Finish(std::string_view body) {
  if (body.data() != base_ || body.size() < fed_ || !g_) restart(body.data());
  fed_ = body.size();
  const char* end = body.data() + body.size();
  if (!g_->done) {
    split(body.size(), true);
    walk(body.size(), true);
  }
  stopSharing();
  if (!g_->done) return std::nullopt;
  const char* p = body.data() + g_->offset;
  if (json::scan::SkipSpace(p, end) != end) return std::nullopt;
  const char* start = json::scan::SkipSpace(body.data(), end);
  Document doc;
  doc.top_ = std::string_view(start, p - start);
  doc.big_ = std::move(big_);
  g_.reset();
  base_ = nullptr;
  fed_ = 0;
  return doc;
}

}  // namespace vesk::render::internal

// The output forms on a generated 64 MiB list result, body in memory,
// output to a discarding stream.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "json_gen.h"
#include "render/render.h"

namespace {

// Counts what it is given and keeps nothing.
class NullBuf : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  int overflow(int c) override {
    bytes++;
    return c;
  }
};

const std::string& body() {
  static const std::string b = vesk::bench::JSONListResult(size_t(64) << 20);
  return b;
}

template <class Form>
void run(benchmark::State& state, Form form) {
  const std::string& b = body();
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) {
    auto s = form(out, b);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.size()));
  state.counters["out_MiB"] = double(buf.bytes) / state.iterations() / (1 << 20);
}

const vesk::render::ListSpec kSpec{"items", {"id", "name", "status", "createdAt", "org.name"}};

void BM_Table(benchmark::State& state) {
  run(state, [](std::ostream& o, const std::string& b) { return vesk::render::List(o, b, kSpec.Items, kSpec.Columns); });
}
// The JSON form as a list result is printed: checked, then made by as
// many threads as there are idle cores.
void BM_JSON(benchmark::State& state) {
  run(state, [](std::ostream& o, const std::string& b) {
    return vesk::render::PrintFor(vesk::render::Form::JSON, o, &kSpec, b);
  });
}
void BM_YAML(benchmark::State& state) {
  run(state, [](std::ostream& o, const std::string& b) { return vesk::render::YAML(o, b); });
}
void BM_Names(benchmark::State& state) {
  run(state, [](std::ostream& o, const std::string& b) {
    return vesk::render::Quiet(o, vesk::render::Extract(b, kSpec.Items));
  });
}
void BM_Human(benchmark::State& state) {
  run(state, [](std::ostream& o, const std::string& b) { return vesk::render::Human(o, b); });
}

// The check of a body as it arrives, here all at once: what must keep up
// with the wire for a large answer to be printed soon after its last byte.
void BM_Check(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    vesk::render::Arrival a(0);
    a.Feed({});
    a.Feed(b);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.size()));
}

// The same on 1 MiB, which stays in the caches: the check's own cost,
// without the memory's.
void BM_CheckSmall(benchmark::State& state) {
  static const std::string b = vesk::bench::JSONListResult(size_t(1) << 20);
  vesk::render::Arrival a(0);
  for (auto _ : state) {
    a.Feed({});
    a.Feed(b);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.size()));
}

BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YAML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Human)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Loading the tool catalog as a run does: the cache file of the platform
// read with the index beside it (LoadTools, the steady state of every
// start), and Parse of a document just fetched (the work of the first start
// after a fetch, which decodes the cache file in full and writes its index).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/cache.h"
#include "catalog/catalog.h"
#include "catalog_gen.h"

namespace vesk {
namespace {

constexpr std::string_view kHost = "https://api.vesk.example";

// A cache directory of its own (runs may overlap) holding a cache file of
// `tools` tools, with the index that saving it writes.
std::string cacheWith(int tools) {
  std::string dir = (std::filesystem::temp_directory_path() / "vesk-catalog-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  auto saved = catalog::SaveTools(dir, kHost, std::chrono::system_clock::now(), "\"v1\"", bench::Catalog(tools));
  if (!saved) std::abort();
  return dir;
}

void BM_LoadCatalog(benchmark::State& state) {
  const std::string dir = cacheWith(int(state.range(0)));
  const auto bytes = std::filesystem::file_size(dir + "/" + catalog::CacheFileName(kHost));
  for (auto _ : state) {
    auto cached = catalog::LoadTools(dir, kHost);
    if (!cached || !*cached || !(*cached)->catalog || !(*cached)->FromIndex) {
      state.SkipWithError("the cache did not load with its index");
      break;
    }
    benchmark::DoNotOptimize(cached);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadCatalog)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_ParseCatalog(benchmark::State& state) {
  const std::string doc = bench::Catalog(int(state.range(0)));
  for (auto _ : state) {
    auto c = catalog::Parse(doc);
    if (!c) {
      state.SkipWithError(c.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseCatalog)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

// A run that executes one command also builds that tool's schema: the
// cached file loaded, then one schema found and built.
void BM_LoadCatalogAndOneSchema(benchmark::State& state) {
  const std::string dir = cacheWith(int(state.range(0)));
  for (auto _ : state) {
    auto cached = catalog::LoadTools(dir, kHost);
    if (!cached || !*cached || !(*cached)->catalog) {
      state.SkipWithError("the cache did not load");
      break;
    }
    const auto& tools = (*cached)->catalog->Tools;
    benchmark::DoNotOptimize(tools[tools.size() / 2].InputSchema());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadCatalogAndOneSchema)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();

// Parsing into Value and the JSON form on a 64 MiB list result. BM_ParseSimdjson
// builds the same Value with simdjson's on-demand reader, as the yardstick
// for the hand-written reader that json::Parse uses.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <optional>
#include <simdjson.h>
#include <streambuf>
#include <ostream>

#include "json/reader.h"
#include "json/value.h"
#include "json_gen.h"

namespace {

const std::string& body() {
  static const std::string doc = vesk::bench::JSONListResult(64 << 20);
  return doc;
}

// Resident bytes of the process: the tree lives in mapped blocks as well
// as on the heap.
size_t resident() {
  size_t pages = 0, rss = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu %zu", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * size_t(sysconf(_SC_PAGESIZE));
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = body();
  size_t tree = 0;
  for (auto _ : state) {
    size_t before = resident();
    auto v = vesk::json::Parse(doc);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    tree = resident() - before;
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
  // The memory the parsed tree holds, as a multiple of the body.
  state.counters["tree/body"] = double(tree) / double(doc.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parsing alone: the previous tree is freed outside the timing, so the
// heap is warm (a process that parses once pays instead for first-touching
// the tree's pages, and need not free it at exit).
void BM_ParseWarmHeap(benchmark::State& state) {
  const std::string& doc = body();
  std::optional<vesk::json::Value> previous;
  for (auto _ : state) {
    state.PauseTiming();
    previous.reset();
    state.ResumeTiming();
    auto v = vesk::json::Parse(doc);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    previous = std::move(*v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_ParseWarmHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page as the platform's encoder sends it, with "<", ">" and "&" as \u
// escapes: 32 MiB of string that is nearly all escapes, the reader's hex
// digits at their busiest.
void BM_ParseEscapes(benchmark::State& state) {
  static const std::string doc = [] {
    std::string d = "{\"content\":\"";
    while (d.size() < (size_t(32) << 20)) d += "\\u003cp\\u003ecaf\\u00e9 \\u0026 more \\u003c/p\\u003e\\n";
    return d + "\"}";
  }();
  for (auto _ : state) {
    auto v = vesk::json::Parse(doc);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_ParseEscapes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Discards what is written, as /dev/null would.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

void BM_JSONForm(benchmark::State& state) {
  const std::string& doc = body();
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) {
    vesk::Status s = vesk::json::WriteJSONForm(out, doc);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_JSONForm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same of a body that was checked while it arrived: the re-indenting
// alone, as the large-answer path does it.
void BM_JSONFormChecked(benchmark::State& state) {
  const std::string& doc = body();
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) {
    vesk::Status s = vesk::json::WriteJSONForm(out, doc, true);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_JSONFormChecked)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pull reader stepping over the whole body: the grammar check alone,
// one token at a time, the yardstick for the walkers that keep their own
// loop (the parser, the JSON form, render's check, the catalog's reader).
void BM_PullReaderSkip(benchmark::State& state) {
  const std::string& doc = body();
  for (auto _ : state) {
    vesk::json::Reader r(doc);
    if (!r.Skip() || !r.Finish()) {
      state.SkipWithError(r.Failure().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Raw());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_PullReaderSkip)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace od = simdjson::ondemand;
using vesk::json::Kind;
using vesk::json::Value;

bool build(od::value v, Value& out) {
  od::json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object obj;
      if (v.get_object().get(obj)) return false;
      out.kind = Kind::Object;
      for (auto res : obj) {
        od::field field;
        std::string_view key;
        if (std::move(res).get(field) || field.unescaped_key().get(key)) return false;
        Value child;
        if (!build(field.value(), child)) return false;
        out.members.push_back(vesk::json::Member{std::string(key), std::move(child)});
      }
      return true;
    }
    case od::json_type::array: {
      od::array arr;
      if (v.get_array().get(arr)) return false;
      out.kind = Kind::Array;
      for (auto res : arr) {
        od::value item;
        if (std::move(res).get(item)) return false;
        Value child;
        if (!build(item, child)) return false;
        out.items.push_back(std::move(child));
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view s;
      if (v.get_string().get(s)) return false;
      out.kind = Kind::String;
      out.text = s;
      return true;
    }
    case od::json_type::number: {
      std::string_view raw = v.raw_json_token();
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
        raw.remove_suffix(1);
      }
      out.kind = Kind::Number;
      out.text = raw;
      return true;
    }
    case od::json_type::boolean: {
      bool b;
      if (v.get_bool().get(b)) return false;
      out = Value::Bool(b);
      return true;
    }
    case od::json_type::null:
      return v.is_null();
  }
  return false;
}

void BM_ParseSimdjson(benchmark::State& state) {
  const std::string& doc = body();
  od::parser parser;
  // A body arrives as bytes without simdjson's padding, so each parse
  // copies it into a padded buffer (reused, as a real reader would).
  std::unique_ptr<char[]> padded(new char[doc.size() + simdjson::SIMDJSON_PADDING]);
  for (auto _ : state) {
    std::memcpy(padded.get(), doc.data(), doc.size());
    std::memset(padded.get() + doc.size(), 0, simdjson::SIMDJSON_PADDING);
    od::document d;
    od::value root;
    Value v;
    if (parser.iterate(padded.get(), doc.size(), doc.size() + simdjson::SIMDJSON_PADDING).get(d) ||
        d.get_value().get(root) || !build(root, v)) {
      state.SkipWithError("simdjson failed");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.size()));
}
BENCHMARK(BM_ParseSimdjson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

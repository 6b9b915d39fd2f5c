#!/bin/sh
# Builds the fuzz targets with clang and runs each over its seeds for the
# given number of seconds (20 when not given): scripts/fuzz.sh [SECONDS]
# [TARGET...]. New inputs go to build-fuzz/corpus/<target>, failures to
# build-fuzz/findings/<target>/; it fails when any target found one. Seeds
# that show a fault stay in fuzz/corpus/<target>/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=${*:-"json render catalog cache cmdline credentials decoders hosts git disposition codec terminal jq"}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
for t in $targets; do
  ninja -C build-fuzz "fuzz_$t" >build-fuzz/build.log 2>&1 || { tail -n 40 build-fuzz/build.log; exit 1; }
done
failed=""
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  log="build-fuzz/findings/$t.log"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=262144 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t/" \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: ${runs:-?} executions in ${seconds}s, no findings"
  else
    echo "fuzz_$t: FAILED, see $log and build-fuzz/findings/$t/"
    tail -n 30 "$log"
    failed="$failed $t"
  fi
done
[ -z "$failed" ] || { echo "findings in:$failed"; exit 1; }

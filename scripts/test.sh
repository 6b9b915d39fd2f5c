#!/bin/sh
# Installs what is needed, builds vesk and runs the whole test suite: once
# as a release build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows build under wine (scripts/test-windows.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/check-includes.sh
sh scripts/install-deps.sh
jobs=$(nproc)
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs"
# Kills at random moments of every command that writes a file, more of
# them than the suite's own five per command.
sh scripts/kill.sh 20 build
sh scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_BENCH=OFF -DVESK_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
# The modules with background threads, under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCH=OFF -DVESK_SANITIZE=thread >/dev/null
ninja -C build-tsan base_test os_test net_test oauth_test store_test render_test terminal_session_test cli_test vesk e2e_test
# Three rounds of the writers side by side: each is 64 processes under ThreadSanitizer.
VESK_STRESS_ROUNDS=3 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(base|os|net|oauth|store|render|terminal_session|cli|e2e_concurrency)$'
# The fuzz targets, each for a short while over its seeds.
sh scripts/fuzz.sh 20
# vesk.exe, cross-built, and its tests under wine (docs/windows.md).
sh scripts/test-windows.sh build-windows

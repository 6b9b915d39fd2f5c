#!/bin/sh
# Cross-builds vesk for Windows x86-64 and runs its tests under wine:
#   sh scripts/test-windows.sh [DIR]          (DIR: build-windows)
#
# 1. scripts/build-windows.sh DIR -DVESK_TESTS=ON: vesk.exe and the unit
#    test programs;
# 2. a persistent wineserver of its own prefix (WINEPREFIX, else DIR/wine),
#    started and warmed up first: without it, wine's services inherit the
#    output pipe of the first test and the run never ends. It is stopped on
#    every way out;
# 3. the unit suites through ctest, each program under wine;
# 4. the end-to-end tests: the native e2e_test of the Linux build
#    (VESK_LINUX_BUILD, else build; made when missing) runs vesk.exe under
#    wine against the native sandbox, with Windows stand-ins for git and the
#    browser (tests/e2e/windows/unix_program.cc), less the tests listed in
#    tests/e2e/windows/linux-only.txt.
#
# VESK_WINDOWS_E2E=smoke runs only the end-to-end tests listed in
# tests/e2e/windows/smoke.txt (what CI runs: the whole set does not fit in
# its hour on two cores), =none none, =all (the default) all of them.
# Every wine run has a time limit, so a hanging wine cannot block CI.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-windows}
case $dir in /*) ;; *) dir=$root/$dir ;; esac
linux=${VESK_LINUX_BUILD:-$root/build}
case $linux in /*) ;; *) linux=$root/$linux ;; esac
e2e=${VESK_WINDOWS_E2E:-all}
jobs=$(nproc)

sh scripts/build-windows.sh "$dir" -DVESK_TESTS=ON -DVESK_BENCH=OFF

export WINEPREFIX="${WINEPREFIX:-$dir/wine}"
export WINEDEBUG=-all
# No desktop, no Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

stop_wine() {
  # Only this prefix's server and its processes; -w waits until it is gone.
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server keeps the streams it was started with: not this script's.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A fresh prefix: wineboot makes it, with a server of its own.
  mkdir -p "$(dirname "$WINEPREFIX")"
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || { echo "wineboot failed in $WINEPREFIX" >&2; exit 1; }
  timeout 60 wineserver -w >/dev/null 2>&1 || true
fi
# A server left running in this prefix by an earlier run may not be a
# persistent one: stopped, and this run's started.
stop_wine
timeout 60 wineserver -p </dev/null >/dev/null 2>&1 || { echo "wineserver does not start in $WINEPREFIX" >&2; exit 1; }
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine does not start in $WINEPREFIX" >&2; exit 1; }

status=0
echo "== unit suites under wine"
# A suite that fails is run once more: wine now and then loses a wake-up
# or a child's exit (docs/windows.md); a fault of vesk's fails twice.
timeout -s KILL 1800 ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 || status=1

if [ "$e2e" != none ]; then
  echo "== end-to-end tests: vesk.exe under wine against the native sandbox"
  if [ ! -f "$linux/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF >/dev/null
  fi
  ninja -C "$linux" e2e_test vesk-fake-browser >/dev/null
  standins=$dir/e2e-standins
  mkdir -p "$standins"
  cxx="x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -municode -Wall -Wextra"
  $cxx -DVESK_UNIX_PROGRAM='"/usr/bin/git"' -o "$standins/git.exe" tests/e2e/windows/unix_program.cc
  $cxx -DVESK_UNIX_PROGRAM="\"$linux/tests/e2e/vesk-fake-browser\"" -o "$standins/vesk-fake-browser.exe" \
    tests/e2e/windows/unix_program.cc

  # A gtest filter from a list: one test pattern a line, "#" comments.
  patterns() { sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$1" | paste -sd: -; }
  skip=$(patterns tests/e2e/windows/linux-only.txt)
  case $e2e in
    smoke) filter="$(patterns tests/e2e/windows/smoke.txt)-$skip" ;;
    *) filter="*-$skip" ;;
  esac
  # Shards side by side: the tests mostly wait (on retries, time limits and
  # wine's starts), so even two cores run four well; more than eight only
  # crowds the tests that start many runs at once.
  shards=$((jobs < 4 ? 4 : jobs > 8 ? 8 : jobs))
  logs=$dir/e2e-logs
  rm -rf "$logs"
  mkdir -p "$logs"
  i=0
  pids=""
  while [ "$i" -lt "$shards" ]; do
    VESK_E2E_RUNNER=/usr/bin/wine VESK_E2E_BINARY="$dir/vesk.exe" \
      VESK_E2E_BROWSER="$standins/vesk-fake-browser.exe" VESK_E2E_SYSTEM_PATH="$standins" \
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      timeout -s KILL 1500 "$linux/tests/e2e/e2e_test" --gtest_filter="$filter" >"$logs/shard-$i.log" 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
  done
  i=0
  failed=0
  for pid in $pids; do
    if ! wait "$pid"; then
      failed=1
      cat "$logs/shard-$i.log"
    fi
    i=$((i + 1))
  done
  cat "$logs"/shard-*.log | grep -E '^\[  (PASSED|SKIPPED|FAILED) ' | sort | uniq -c || true
  if [ "$failed" = 1 ]; then
    # What did not pass, once more, one at a time: under wine a run now and
    # then hangs or loses its child (docs/windows.md), and a shard killed on
    # a hang never reached its later tests. A test that fails again fails
    # the suite.
    "$linux/tests/e2e/e2e_test" --gtest_filter="$filter" --gtest_list_tests |
      awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' | sort -u >"$logs/all.txt"
    sed -n 's/^\[ *\(OK\|SKIPPED\) *\] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\) (.*$/\2/p' "$logs"/shard-*.log |
      sort -u >"$logs/done.txt"
    again=$(comm -23 "$logs/all.txt" "$logs/done.txt" | paste -sd: -)
    if [ -n "$again" ]; then
      echo "== once more, one at a time: $again"
      VESK_E2E_RUNNER=/usr/bin/wine VESK_E2E_BINARY="$dir/vesk.exe" \
        VESK_E2E_BROWSER="$standins/vesk-fake-browser.exe" VESK_E2E_SYSTEM_PATH="$standins" \
        timeout -s KILL 900 "$linux/tests/e2e/e2e_test" --gtest_filter="$again" || status=1
    else
      status=1
    fi
  fi
fi
exit "$status"

#!/bin/sh
# Kills vesk with SIGKILL at random moments of every command that writes a
# file (sign-in, use, a catalog save with its index, a token refresh), N
# times each (100 when not given): scripts/kill.sh [N] [BUILD_DIR]. After
# each kill every file must be absent or whole, the next run must work and
# no temporary file may outlive it; tests/e2e/kill_e2e_test.cc says how.
# VESK_KILL_SEED=<n> repeats a run's moments.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-100}
build=${2:-build}
[ -x "$build/tests/e2e/e2e_test" ] || sh scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF
VESK_KILL_RUNS=$runs "$build/tests/e2e/e2e_test" --gtest_filter='KillE2E.*'

#!/usr/bin/env bash
# Whole-process start-up of vesk, side by side in one hyperfine run with a
# trivial program (int main(){}) and with Debian's gh:
#   bench/startup.sh BUILD_DIR   (a Release build with VESK_BENCH=ON)
# - vesk version and vesk --help against the trivial program;
# - vesk apps --help and a completion request with a fresh cached catalog
#   of 300 generated tools, against gh repo --help;
# - the same with 3,000 tools, against the 300-tool figures.
# The catalogs are fetched once from the sandbox platform to fill the
# cache; the sandbox is stopped before anything is timed, and every timed
# command is checked to open no connection.
# RUNS and WARMUP (environment) override hyperfine's counts.
set -euo pipefail
build=${1:?usage: bench/startup.sh BUILD_DIR}
runs=${RUNS:-300}
warmup=${WARMUP:-30}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
trivial=$build/bench/trivial
for f in "$vesk" "$trivial" "$build/bench/catalogfile" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk, trivial, catalogfile and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq gh strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
sandboxes=()
cleanup() {
  local p
  for p in "${sandboxes[@]}"; do kill "$p" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Every run of vesk gets private directories and a loopback platform, so
# nothing here can reach another address; the commands below name their
# platform with --host=ADDR (a form that costs no second catalog load).
export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token
export VESK_HOST=http://127.0.0.1:1  # nothing listens there
unset VESK_ORG VESK_APP VESK_DEBUG
export GH_NO_UPDATE_NOTIFIER=1 GH_CONFIG_DIR=$work/gh

# fill_cache TOOLS: caches a generated catalog of that many tools under the
# address of a sandbox of its own, left in ADDR. The sandboxes run until
# both caches are filled, so that the two cannot get the same port.
fill_cache() {
  local n=$1
  mkdir "$work/sandbox-$n"
  "$build/bench/catalogfile" "$n" >"$work/catalog-$n.json"
  start_sandbox "$build" "$work/sandbox-$n" --catalog "$work/catalog-$n.json"
  sandboxes+=("$SANDBOX_PID")
  ADDR=$SANDBOX_ADDR
  "$vesk" "--host=$ADDR" apps --help >/dev/null
}
fill_cache 300
a300=$ADDR
fill_cache 3000
a3000=$ADDR
for p in "${sandboxes[@]}"; do kill "$p"; wait "$p" 2>/dev/null || true; done
sandboxes=()
SANDBOX_PID=
ls "$VESK_CACHE_DIR"/tools-*.json >/dev/null
# Saving a cache file writes its index too, so every timed start is a
# steady one.
ls "$VESK_CACHE_DIR"/tools-*.idx >/dev/null
# The platform that cannot be reached, with no cache: the frame alone.
none=http://127.0.0.1:1

names=(
  "trivial"
  "vesk version"
  "vesk --help (no catalog, platform refuses)"
  "vesk --help (300 tools cached)"
  "vesk apps --help (300)"
  "vesk __complete apps '' (300)"
  "vesk apps --help (3000)"
  "vesk __complete apps '' (3000)"
  "gh repo --help"
)
cmds=(
  "$trivial"
  "$vesk version"
  "$vesk --host=$none --help"
  "$vesk --host=$a300 --help"
  "$vesk --host=$a300 apps --help"
  "$vesk __complete --host=$a300 apps ''"
  "$vesk --host=$a3000 apps --help"
  "$vesk __complete --host=$a3000 apps ''"
  "gh repo --help"
)

# Each vesk command prints what it should and, but for the one that is
# meant to be refused, opens no connection at all. (eval splits the words
# as hyperfine does, the empty word of the completion requests included.)
for i in 1 2 3 4 5 6 7; do
  eval "strace -f -qq -e trace=connect -o \"\$work/trace\" ${cmds[$i]}" >"$work/out" 2>"$work/err" ||
    { echo "${names[$i]} failed: $(cat "$work/err")" >&2; exit 1; }
  [[ -s $work/out ]] || { echo "${names[$i]} printed nothing: $(cat "$work/err")" >&2; exit 1; }
  if [[ $i -ne 2 ]] && grep -q connect "$work/trace"; then
    echo "${names[$i]} opened a connection:" >&2
    cat "$work/trace" >&2
    exit 1
  fi
done
grep -q '^list' <("$vesk" __complete "--host=$a300" apps '' 2>/dev/null) || { echo "the completion offers no list command" >&2; exit 1; }

echo "== start-up: $runs runs, $warmup warm-up runs each =="
machine
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}"); done
hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" "${args[@]}" "${cmds[@]}" |
  grep -E '^(Benchmark|  Time|  Range)'
machine | tail -n 1

declare -a m
for i in "${!names[@]}"; do m[i]=$(median "$work/times.json" "$i"); done
echo
echo "== medians =="
for i in "${!names[@]}"; do printf '%-44s %8.2f ms\n' "${names[$i]}" "${m[$i]}"; done
echo
echo "== targets =="
row "vesk version / trivial" "$(ratio "${m[1]}" "${m[0]}")" "<=" 2 x
row "vesk --help (no catalog) / trivial" "$(ratio "${m[2]}" "${m[0]}")" "<=" 2 x
row "vesk --help (300 tools cached) / trivial" "$(ratio "${m[3]}" "${m[0]}")" "<=" 2 x
row "vesk apps --help, 300 tools" "${m[4]}" "<=" 5 ms
row "completion request, 300 tools" "${m[5]}" "<=" 5 ms
row "gh repo --help / vesk apps --help (300)" "$(ratio "${m[8]}" "${m[4]}")" ">=" 5 x
row "gh repo --help / completion (300)" "$(ratio "${m[8]}" "${m[5]}")" ">=" 5 x
row "vesk apps --help, 3000 / 300 tools" "$(ratio "${m[6]}" "${m[4]}")" "<=" 2.5 x
row "completion request, 3000 / 300 tools" "$(ratio "${m[7]}" "${m[5]}")" "<=" 2.5 x

#!/usr/bin/env bash
# vesk apps list (table output) against curl | jq . doing the same request,
# on a 1,000-row result from the sandbox platform, side by side in one
# hyperfine run:
#   bench/list_vs_curl.sh BUILD_DIR   (a Release build with VESK_BENCH=ON)
# vesk runs with a fresh cached catalog (the sandbox's own one, and a
# generated one of 300 tools), as it does on a user's machine.
# RUNS and WARMUP (environment) override hyperfine's counts.
set -euo pipefail
build=${1:?usage: bench/list_vs_curl.sh BUILD_DIR}
runs=${RUNS:-200}
warmup=${WARMUP:-20}
rows=1000
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
for f in "$vesk" "$build/bench/catalogfile" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk, catalogfile and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token
unset VESK_ORG VESK_APP VESK_DEBUG

# Two sandboxes, each serving the 1,000-row list: one with its own sample
# catalog, one with a generated catalog of 300 tools.
mkdir "$work/sample" "$work/big"
start_sandbox "$build" "$work/sample" --list-rows "list_apps=$rows"
pids+=("$SANDBOX_PID")
sample=$SANDBOX_ADDR
"$build/bench/catalogfile" 300 >"$work/catalog-300.json"
start_sandbox "$build" "$work/big" --catalog "$work/catalog-300.json" --list-rows "list_apps=$rows"
pids+=("$SANDBOX_PID")
big=$SANDBOX_ADDR
SANDBOX_PID=

export VESK_HOST=$sample
# The first run of each fills the catalog cache; then both sides must
# agree on the rows.
"$vesk" apps list --org acme >"$work/vesk.txt"
"$vesk" "--host=$big" apps list --org acme >"$work/vesk-big.txt"
body='{"org":"acme"}'
curlcmd="curl -s -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' -d '$body' $sample/api/v1/tools/list_apps"
# (the sample catalog's table begins with the slug, the generated one's with the id)
sh -c "$curlcmd" | jq -r '.items[] | .slug' >"$work/curl-slugs.txt"
sh -c "$curlcmd" | jq -r '.items[] | .id' >"$work/curl-ids.txt"
[[ $(wc -l <"$work/curl-ids.txt") -eq $rows ]] || { echo "curl did not get $rows rows" >&2; exit 1; }
tail -n +2 "$work/vesk.txt" | awk '{ print $1 }' | cmp -s "$work/curl-slugs.txt" - ||
  { echo "vesk and curl disagree on the rows" >&2; exit 1; }
tail -n +2 "$work/vesk-big.txt" | awk '{ print $1 }' | cmp -s "$work/curl-ids.txt" - ||
  { echo "vesk (300 tools) and curl disagree on the rows" >&2; exit 1; }
echo "body: $(sh -c "$curlcmd" | wc -c) bytes, $rows rows; vesk prints $(wc -c <"$work/vesk.txt") bytes"

echo "== apps list, $rows rows: $runs runs, $warmup warm-up runs each =="
machine
hyperfine --shell=sh --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" \
  -n "vesk apps list (sample catalog, 29 tools)" "$vesk apps list --org acme" \
  -n "vesk apps list (300-tool catalog)" "$vesk --host=$big apps list --org acme" \
  -n "curl | jq ." "$curlcmd | jq ." \
  -n "curl alone" "$curlcmd" |
  grep -E '^(Benchmark|  Time|  Range)'
machine | tail -n 1

v=$(median "$work/times.json" 0)
vb=$(median "$work/times.json" 1)
c=$(median "$work/times.json" 2)
k=$(median "$work/times.json" 3)
echo
echo "== medians =="
printf '%-44s %8.2f ms\n' "vesk apps list (sample catalog)" "$v" "vesk apps list (300-tool catalog)" "$vb" \
  "curl | jq ." "$c" "curl alone" "$k"
echo
echo "== targets =="
row "curl | jq . / vesk apps list (sample catalog)" "$(ratio "$c" "$v")" ">" 1 x
row "curl | jq . / vesk apps list (300-tool catalog)" "$(ratio "$c" "$vb")" ">" 1 x

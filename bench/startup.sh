#!/bin/sh
# Start-up of vesk side by side with a trivial program and with gh:
#   bench/startup.sh [BUILD_DIR]   (a Release build with benchmarks on)
# Prints hyperfine's tables and the ratios of the medians.
set -eu
build=${1:-build}
vesk=$build/vesk
sandbox=$build/tools/sandbox/vesk-sandbox
work=$(mktemp -d)
trap 'kill $spid 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

median() { # hyperfine JSON export, command index
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(r[int(sys.argv[2])]['median'])" "$1" "$2"
}
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

echo "== vesk --help and vesk version against int main(){} =="
hyperfine -N --warmup 20 --runs 300 --export-json "$work/frame.json" \
  "$build/bench/trivial" "$vesk --help" "$vesk version" >/dev/null
t=$(median "$work/frame.json" 0); h=$(median "$work/frame.json" 1); v=$(median "$work/frame.json" 2)
echo "median: trivial $(ratio "$t" 0.001) ms, --help $(ratio "$h" 0.001) ms, version $(ratio "$v" 0.001) ms"
echo "ratio to trivial: --help $(ratio "$h" "$t"), version $(ratio "$v" "$t")"

for n in 300 3000; do
  "$build/bench/catalogfile" "$n" >"$work/catalog-$n.json"
  "$sandbox" --catalog "$work/catalog-$n.json" >"$work/addr" &
  spid=$!
  for _ in $(seq 50); do [ -s "$work/addr" ] && break; sleep 0.1; done
  addr=$(head -1 "$work/addr")
  export VESK_HOST="$addr" VESK_CONFIG_DIR="$work/config-$n" VESK_CACHE_DIR="$work/cache-$n" VESK_TOKEN=sandbox-token
  "$vesk" apps --help >/dev/null  # fills the cache; every timed run below sends no request
  kill $spid; wait $spid 2>/dev/null || true
  echo "== $n tools, cached catalog =="
  hyperfine -N --warmup 20 --runs 200 --export-json "$work/tools-$n.json" \
    "$vesk apps --help" "$vesk __complete apps g" "gh repo --help" >/dev/null
  a=$(median "$work/tools-$n.json" 0); c=$(median "$work/tools-$n.json" 1); g=$(median "$work/tools-$n.json" 2)
  echo "median: apps --help $(ratio "$a" 0.001) ms, completion $(ratio "$c" 0.001) ms, gh repo --help $(ratio "$g" 0.001) ms"
  echo "gh / vesk apps --help: $(ratio "$g" "$a"); gh / vesk completion: $(ratio "$g" "$c")"
  eval "apps$n=$a"
done
echo "3000-tool / 300-tool apps --help: $(ratio "$apps3000" "$apps300")"

#!/usr/bin/env bash
# The JSON form against `jq .` on a 64 MiB list result, side by side in one
# hyperfine run, and the peak memory of each.
# Usage: bench/json_vs_jq.sh [build dir]   (a Release build with VESK_BENCH=ON)
set -euo pipefail
build=${1:-build-release}
jsonform=$build/bench/jsonform
gen=$build/bench/json_gen
for tool in "$jsonform" "$gen"; do
  [[ -x $tool ]] || { echo "missing $tool: build the json_gen and jsonform targets" >&2; exit 1; }
done
for tool in hyperfine jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
body=$dir/list.json
"$gen" "$body" 64
size=$(stat -c %s "$body")
echo "body: $body, $size bytes"

# Both must accept the file and print the same document.
"$jsonform" "$body" | jq -c . >"$dir/ours.json"
jq -c . "$body" >"$dir/theirs.json"
cmp -s "$dir/ours.json" "$dir/theirs.json" || { echo "jsonform and jq disagree on the document" >&2; exit 1; }

hyperfine --warmup 2 --runs 10 --export-json "$dir/times.json" \
  "$jsonform $body >/dev/null" "jq . $body >/dev/null"
read -r ours theirs < <(jq -r '[.results[].median] | "\(.[0]) \(.[1])"' "$dir/times.json")
awk -v a="$ours" -v b="$theirs" \
  'BEGIN { printf "median: jsonform %.1f ms, jq %.1f ms: jsonform is %.1f times faster (target: at least 10)\n", a*1000, b*1000, b/a }'

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { print $NF }'; }
ours_kb=$(peak "$jsonform" "$body")
theirs_kb=$(peak jq . "$body")
awk -v a="$ours_kb" -v b="$theirs_kb" -v s="$size" \
  'BEGIN { printf "peak memory: jsonform %.1f MiB (%.2f times the body; target: at most 3), jq %.1f MiB\n", a/1024, a*1024/s, b/1024 }'

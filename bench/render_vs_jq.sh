#!/usr/bin/env bash
# The table, YAML and name forms of a 64 MiB list result against jq and yq
# printing the same rows, side by side in one hyperfine run per form, and
# the peak memory of each.
# Usage: bench/render_vs_jq.sh [build dir]   (a Release build with VESK_BENCH=ON)
set -euo pipefail
build=${1:-build-release}
renderfile=$build/bench/renderfile
gen=$build/bench/json_gen
for tool in "$renderfile" "$gen"; do
  [[ -x $tool ]] || { echo "missing $tool: build the json_gen and renderfile targets" >&2; exit 1; }
done
for tool in hyperfine jq yq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
body=$dir/list.json
"$gen" "$body" 64
size=$(stat -c %s "$body")
echo "body: $size bytes"

# Both sides must print the same rows.
"$renderfile" name "$body" >"$dir/ours.txt"
jq -r '.items[] | .slug' "$body" >"$dir/theirs.txt"
cmp -s "$dir/ours.txt" "$dir/theirs.txt" || { echo "renderfile name and jq disagree" >&2; exit 1; }
"$renderfile" table "$body" | tail -n +2 | awk '{ print $1 "\t" $2 }' >"$dir/ours.txt"
jq -r '.items[] | [.id,.name] | @tsv' "$body" >"$dir/theirs.txt"
cmp -s "$dir/ours.txt" "$dir/theirs.txt" || { echo "renderfile table and jq disagree" >&2; exit 1; }

jqrows="jq -r '.items[] | [.id,.name] | @tsv' $body >/dev/null"
compare() {  # form, peer command, peer name, runs, warm-up runs
  local form=$1 peer=$2 name=$3 runs=$4 warmup=$5
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$dir/times.json" \
    "$renderfile $form $body >/dev/null" "$peer" >/dev/null
  read -r ours theirs < <(jq -r '[.results[].median] | "\(.[0]) \(.[1])"' "$dir/times.json")
  awk -v f="$form" -v n="$name" -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "%-5s median: renderfile %.0f ms, %s %.0f ms: %.1f times faster (target: at least 5)\n", f, a*1000, n, b*1000, b/a }'
}
compare table "$jqrows" jq 10 1
compare name "$jqrows" jq 10 1
# yq reads the whole document into Python objects: minutes on 64 MiB, so
# one run of it and no warm-up are enough.
compare yaml "yq -y . $body >/dev/null" yq 1 0

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { print $NF }'; }
for form in table name yaml; do
  kb=$(peak "$renderfile" "$form" "$body")
  awk -v f="$form" -v a="$kb" -v s="$size" \
    'BEGIN { printf "%-5s peak memory: %.1f MiB, %.2f times the body (target: at most 4)\n", f, a/1024, a*1024/s }'
done
kb=$(peak jq -r '.items[] | [.id,.name] | @tsv' "$body")
awk -v a="$kb" 'BEGIN { printf "jq    peak memory: %.1f MiB\n", a/1024 }'

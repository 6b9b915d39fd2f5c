#!/usr/bin/env bash
# Static sites against curl, side by side in one hyperfine run each:
#   bench/static_vs_curl.sh BUILD_DIR   (a Release build; vesk and vesk-sandbox)
# - publishing a generated site of 5,000 files and about 50 MiB (2,500
#   random "images", 2,499 text pages and an index) with vesk static set
#   --dir, against tar -cf - site | base64 -w0 | curl --data-binary @- to
#   the same tool address; the sandbox answers both with a canned result
#   once it has read the whole body, so both pay for the transfer and
#   neither for the sandbox's own bookkeeping;
# - downloading a generated zip of about 1 GiB with vesk static download
#   --out against curl -o on the same address (the sandbox makes the body
#   as it sends it, so it never holds it).
# Peak memory (maximum resident set) of each side comes from /usr/bin/time -v.
# RUNS and WARMUP (environment) override hyperfine's counts.
set -euo pipefail
build=${1:?usage: bench/static_vs_curl.sh BUILD_DIR}
runs=${RUNS:-10}
warmup=${WARMUP:-2}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
for f in "$vesk" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq curl tar base64 split /usr/bin/time; do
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

# peak_kib COMMAND...: the maximum resident set of a run, in KiB.
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }

# --- the site: 5,000 files, just under the 50 MiB a site may have ---
site=$work/site
mkdir -p "$site/img" "$site/pages"
head -c 37250000 /dev/urandom >"$work/img.bin"
split -b 14900 -a 4 -d --additional-suffix=.png "$work/img.bin" "$site/img/i"
head -c 11000000 /dev/urandom | base64 -w 100 | sed 's/^/<p>/' >"$work/text.txt"
truncate -s 14994000 "$work/text.txt"
split -b 6000 -a 4 -d --additional-suffix=.html "$work/text.txt" "$site/pages/p"
rm "$work/img.bin" "$work/text.txt"
echo '<h1>bench</h1>' >"$site/index.html"
files=$(find "$site" -type f | wc -l)
bytes=$(find "$site" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "site: $files files, $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB)"

mkdir "$work/publish"
start_sandbox "$build" "$work/publish"
pids+=("$SANDBOX_PID")
pub=$SANDBOX_ADDR
curl -s -X POST --data '{"app":{"name":"Blog"},"track":{"name":"main"},"version":4,"status":"deployed"}' \
  "$pub/_sandbox/reply?target=set_static_files"
export VESK_HOST=$pub
"$vesk" static set --dir "$site" --org acme --app blog >/dev/null  # fills the catalog cache
id=$("$vesk" apps get blog --org acme --json | jq -r .id)
vpub="$vesk static set --dir $site --org acme --app $id"
# Expect: off, or curl waits a second for a 100 Continue that never comes.
cpub="tar -cf - -C $work site | base64 -w0 | curl -s -o /dev/null -H 'Expect:' -H 'Authorization: Bearer sandbox-token' --data-binary @- $pub/api/v1/tools/set_static_files"

echo "== publish, $files files: $runs runs, $warmup warm-up runs each =="
machine
hyperfine --shell=bash --warmup "$warmup" --runs "$runs" --export-json "$work/publish.json" \
  -n "vesk static set --dir" "$vpub" \
  -n "tar | base64 | curl" "$cpub" |
  grep -E '^(Benchmark|  Time|  Range)'
machine | tail -n 1
vp=$(median "$work/publish.json" 0)
cp=$(median "$work/publish.json" 1)
# shellcheck disable=SC2086
vpm=$(peak_kib $vpub)

# --- the download: a generated zip of about 1 GiB ---
mkdir "$work/download"
start_sandbox "$build" "$work/download" --static-zip-bytes 1073741824
pids+=("$SANDBOX_PID")
SANDBOX_PID=
dl=$SANDBOX_ADDR
export VESK_HOST=$dl
"$vesk" static download --org acme --app "$id" --out "$work/vesk.zip" >/dev/null
curl -s -H 'Authorization: Bearer sandbox-token' -o "$work/curl.zip" "$dl/api/v1/apps/$id/static-files.zip"
cmp -s "$work/vesk.zip" "$work/curl.zip" || { echo "vesk and curl downloaded different bytes" >&2; exit 1; }
size=$(stat -c %s "$work/vesk.zip")
echo "zip: $size bytes"
vdl="$vesk static download --org acme --app $id --out $work/vesk.zip"
cdl="curl -s -H 'Authorization: Bearer sandbox-token' -o $work/curl.zip $dl/api/v1/apps/$id/static-files.zip"

echo "== download, $size bytes: $runs runs, $warmup warm-up runs each =="
machine
hyperfine --shell=bash --warmup "$warmup" --runs "$runs" --export-json "$work/download.json" \
  -n "vesk static download --out" "$vdl" \
  -n "curl -o" "$cdl" |
  grep -E '^(Benchmark|  Time|  Range)'
machine | tail -n 1
vd=$(median "$work/download.json" 0)
cd=$(median "$work/download.json" 1)
# shellcheck disable=SC2086
vdm=$(peak_kib $vdl)
cdm=$(peak_kib curl -s -H 'Authorization: Bearer sandbox-token' -o "$work/curl.zip" "$dl/api/v1/apps/$id/static-files.zip")
rate() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.1f", b / 1048576 / (ms / 1000) }'; }

echo
echo "== medians =="
printf '%-40s %9.1f ms\n' "vesk static set --dir" "$vp" "tar | base64 | curl" "$cp" \
  "vesk static download --out" "$vd" "curl -o" "$cd"
printf '%-40s %9s MiB/s\n' "vesk static download rate" "$(rate "$size" "$vd")" "curl -o rate" "$(rate "$size" "$cd")"
printf '%-40s %9s KiB\n' "vesk static set peak memory" "$vpm" "vesk static download peak memory" "$vdm" \
  "curl -o peak memory" "$cdm"
echo
echo "== targets =="
row "publish: peer time / vesk time" "$(ratio "$cp" "$vp")" ">=" 1 x
row "publish: peak memory / site size" "$(awk -v k="$vpm" -v b="$bytes" 'BEGIN { printf "%.3f", k * 1024 / b }')" "<=" 3 x
row "download: vesk rate / curl rate" "$(ratio "$cd" "$vd")" ">=" 0.8 x
row "download: peak memory" "$(awk -v k="$vdm" 'BEGIN { printf "%.2f", k / 1024 }')" "<=" 16 MiB

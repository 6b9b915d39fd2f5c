#!/usr/bin/env bash
# vesk apps list --jq '.items[].slug' against the same answer printed with
# -o json and piped into jq -r, and against curl piped into jq -r, for list
# results of about 20 KB and 64 MiB from the sandbox, side by side in one
# hyperfine run per size; then the peak memory of --jq and of jq alone on
# the 64 MiB answer:
#   bench/jq_vs_pipe.sh BUILD_DIR   (a Release build)
# RUNS_64M and RUNS_20K (environment) override hyperfine's counts; SIZES="20K"
# measures only that size.
set -euo pipefail
build=${1:?usage: bench/jq_vs_pipe.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

for f in "$build/vesk" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq curl /usr/bin/time; do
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
unset VESK_ORG VESK_APP VESK_DEBUG VESK_HOST

read -ra sizes <<<"${SIZES:-20K 64M}"
declare -A rows=([64M]=326000 [20K]=100)
declare -A runs=([64M]=${RUNS_64M:-10} [20K]=${RUNS_20K:-100})
declare -A warm=([64M]=2 [20K]=10)
declare -A addr
for s in "${sizes[@]}"; do
  mkdir "$work/$s"
  start_sandbox "$build" "$work/$s" --list-rows "list_apps=${rows[$s]}"
  pids+=("$SANDBOX_PID")
  addr[$s]=$SANDBOX_ADDR
done
SANDBOX_PID=

org=$(curl -s -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' -d '{}' \
  "${addr[${sizes[0]}]}/api/v1/tools/list_orgs" | jq -r '.items[] | select(.slug == "acme") | .id')
[[ -n $org ]] || { echo "no organisation acme in the sandbox" >&2; exit 1; }

expr='.items[].slug'
vesk() { echo "env VESK_HOST=$1 $build/vesk apps list --org $org $2"; }
curlcmd() {
  echo "curl -s -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' -d '{\"org\":\"$org\"}' $1/api/v1/tools/list_apps"
}

machine
for s in "${sizes[@]}"; do
  host=${addr[$s]}
  size=$(sh -c "$(curlcmd "$host")" | wc -c)
  # The catalog cached, and --jq prints what the pipe prints.
  sh -c "$(vesk "$host" "--jq '$expr'")" >"$work/jq.out"
  sh -c "$(vesk "$host" "-o json") | jq -r '$expr'" >"$work/pipe.out"
  cmp -s "$work/jq.out" "$work/pipe.out" || { echo "$s: --jq and the pipe print different bytes" >&2; exit 1; }
  echo
  echo "== $s: body $size bytes, ${rows[$s]} rows; ${runs[$s]} runs after ${warm[$s]} warm-up runs =="
  hyperfine --warmup "${warm[$s]}" --runs "${runs[$s]}" --export-json "$work/times-$s.json" \
    -n "json" "$(vesk "$host" "-o json") >/dev/null" \
    -n "jq" "$(vesk "$host" "--jq '$expr'") >/dev/null" \
    -n "json | jq -r" "$(vesk "$host" "-o json") | jq -r '$expr' >/dev/null" \
    -n "curl | jq -r" "$(curlcmd "$host") | jq -r '$expr' >/dev/null" >/dev/null
  json=$(median "$work/times-$s.json" 0)
  jqm=$(median "$work/times-$s.json" 1)
  pipe=$(median "$work/times-$s.json" 2)
  curlpipe=$(median "$work/times-$s.json" 3)
  printf '%-18s %9.2f ms\n' "-o json" "$json" "--jq" "$jqm" "-o json | jq -r" "$pipe" "curl | jq -r" "$curlpipe"
  if [[ $s == 20K ]]; then
    extra=$(awk -v a="$jqm" -v b="$json" 'BEGIN { printf "%.2f", a - b }')
    echo "--jq - (-o json) = $extra ms (target <= 1: $(verdict "$extra" "<=" 1))"
    echo "pipe / --jq = $(ratio "$pipe" "$jqm") (target >= 5: $(verdict "$(ratio "$pipe" "$jqm")" ">=" 5))"
  else
    echo "pipe / --jq = $(ratio "$pipe" "$jqm") (target >= 2: $(verdict "$(ratio "$pipe" "$jqm")" ">=" 2))"
    echo "curl pipe / --jq = $(ratio "$curlpipe" "$jqm") (target >= 2: $(verdict "$(ratio "$curlpipe" "$jqm")" ">=" 2))"
  fi
done
machine | tail -n 1

[[ -n ${addr[64M]:-} ]] || exit 0
echo
echo "== peak memory on the 64 MiB result (maximum resident set) =="
sh -c "$(curlcmd "${addr[64M]}")" >"$work/body.json"
mine=$(/usr/bin/time -f '%M' sh -c "exec $(vesk "${addr[64M]}" "--jq '$expr'") >/dev/null" 2>&1 | tail -n 1)
theirs=$(/usr/bin/time -f '%M' jq -r "$expr" "$work/body.json" 2>&1 >/dev/null | tail -n 1)
printf '%-10s %8.1f MiB\n' "--jq" "$(awk -v k="$mine" 'BEGIN { print k / 1024 }')" \
  "jq alone" "$(awk -v k="$theirs" 'BEGIN { print k / 1024 }')"
echo "--jq / jq alone = $(ratio "$mine" "$theirs") (target <= 1: $(verdict "$(ratio "$mine" "$theirs")" "<=" 1))"

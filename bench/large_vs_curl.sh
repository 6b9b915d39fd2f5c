#!/usr/bin/env bash
# vesk apps list in every machine form and the table against the floor,
# curl receiving the same answer into /dev/null, for list results of about
# 64 MiB, 1 MiB and 20 KB from the sandbox, side by side in one hyperfine
# run per size; with a second build, that build's figures too (say, the
# commit before a change), and both must print the same bytes:
#   bench/large_vs_curl.sh BUILD_DIR [OLD_BUILD_DIR]   (Release builds)
# Peak memory of every form on the 64 MiB result comes from /usr/bin/time.
# RUNS_64M, RUNS_1M and RUNS_20K (environment) override hyperfine's counts;
# SIZES="1M 20K" measures only those sizes (peak memory needs 64M);
# ROUNDS=n runs every size's hyperfine n times and takes each command's
# median over all its runs, so that a machine whose speed drifts during a
# run (one command's runs all come before the next's) favours none;
# PIN=4,5 holds every timed command, curl too, to those cores (taskset), so
# that all get the same share of a loaded machine.
set -euo pipefail
build=${1:?usage: bench/large_vs_curl.sh BUILD_DIR [OLD_BUILD_DIR]}
old=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

builds=("$build")
[[ -n $old ]] && builds+=("$old")
for b in "${builds[@]}"; do
  [[ -x $b/vesk ]] || { echo "missing $b/vesk" >&2; exit 1; }
done
[[ -x $build/tools/sandbox/vesk-sandbox ]] || { echo "missing $build/tools/sandbox/vesk-sandbox" >&2; exit 1; }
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

export VESK_CONFIG_DIR=$work/config VESK_TOKEN=sandbox-token
unset VESK_ORG VESK_APP VESK_DEBUG VESK_HOST

# Rows of about 205 bytes: 326,000 stay under the 64 MiB limit.
read -ra sizes <<<"${SIZES:-64M 1M 20K}"
declare -A rows=([64M]=326000 [1M]=5100 [20K]=100)
declare -A runs=([64M]=${RUNS_64M:-10} [1M]=${RUNS_1M:-60} [20K]=${RUNS_20K:-200})
declare -A warm=([64M]=2 [1M]=5 [20K]=20)
rounds=${ROUNDS:-1}
declare -A addr
for s in "${sizes[@]}"; do
  mkdir "$work/$s"
  start_sandbox "$build" "$work/$s" --list-rows "list_apps=${rows[$s]}"
  pids+=("$SANDBOX_PID")
  addr[$s]=$SANDBOX_ADDR
done
SANDBOX_PID=

forms=(json quiet table yaml)
declare -A flags=([json]="--json" [quiet]="-q" [table]="" [yaml]="-o yaml")
declare -A label=([json]="--json" [quiet]="-q" [table]="table" [yaml]="-o yaml")
declare -A limit=([json]=2 [quiet]=2 [table]=3 [yaml]=3)

# The organisation by id, so that vesk makes the one request curl makes.
org=$(curl -s -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' -d '{}' \
  "${addr[${sizes[0]}]}/api/v1/tools/list_orgs" | jq -r '.items[] | select(.slug == "acme") | .id')
[[ -n $org ]] || { echo "no organisation acme in the sandbox" >&2; exit 1; }

# Each build keeps its catalog cache apart, in case their formats differ.
side() { [[ $1 == "$build" ]] && echo new || echo old; }
pin=${PIN:+taskset -c $PIN }
[[ -z $pin ]] || command -v taskset >/dev/null || { echo "missing taskset" >&2; exit 1; }
vesk() {  # build host form...
  local b=$1 host=$2
  shift 2
  echo "${pin}env VESK_CACHE_DIR=$work/cache-$(side "$b") VESK_HOST=$host $b/vesk apps list --org $org ${flags[$1]}"
}
curlcmd() {
  echo "${pin}curl -s -o /dev/null -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' -d '{\"org\":\"$org\"}' $1/api/v1/tools/list_apps"
}

machine
for s in "${sizes[@]}"; do
  host=${addr[$s]}
  size=$(curl -s -X POST -H 'Authorization: Bearer sandbox-token' -H 'Content-Type: application/json' \
    -d "{\"org\":\"$org\"}" "$host/api/v1/tools/list_apps" | wc -c)
  declare -g "bytes_$s=$size"
  # Fill the caches, and both builds must print the same bytes.
  for f in "${forms[@]}"; do
    for b in "${builds[@]}"; do
      sh -c "$(vesk "$b" "$host" "$f")" >"$work/out-$(side "$b")"
    done
    if [[ -n $old ]] && ! cmp -s "$work/out-new" "$work/out-old"; then
      echo "$s ${label[$f]}: the two builds print different bytes" >&2
      exit 1
    fi
  done
  cmds=(-n "curl -o /dev/null" "$(curlcmd "$host")")
  for f in "${forms[@]}"; do
    cmds+=(-n "new ${label[$f]}" "$(vesk "$build" "$host" "$f")")
    [[ -n $old ]] && cmds+=(-n "old ${label[$f]}" "$(vesk "$old" "$host" "$f")")
  done
  echo
  echo "== $s: body $size bytes, ${rows[$s]} rows; $rounds round(s) of ${runs[$s]} runs after ${warm[$s]} warm-up runs =="
  for r in $(seq "$rounds"); do
    hyperfine -N --warmup "${warm[$s]}" --runs "${runs[$s]}" --export-json "$work/times-$s-$r.json" "${cmds[@]}" >/dev/null
  done
  # The median of every run of a command, over all rounds.
  jq -rs '[.[].results[]] | group_by(.command)[] | (map(.times[]) | sort) as $t
    | "\(.[0].command)\t\(if ($t | length) % 2 == 1 then $t[($t | length - 1) / 2]
        else ($t[($t | length) / 2 - 1] + $t[($t | length) / 2]) / 2 end * 1000)"' \
    "$work"/times-"$s"-*.json >"$work/medians-$s.tsv"
done
machine | tail -n 1

med() { awk -F '\t' -v n="$2" '$1 == n { print $2 }' "$work/medians-$1.tsv"; }

echo
echo "== medians (ms); floor = curl -s -o /dev/null of the same answer =="
printf '%-5s %-8s %9s %9s %9s %9s %9s %s\n' size form new old floor new/floor old/floor target
for s in "${sizes[@]}"; do
  floor=$(med "$s" "curl -o /dev/null")
  for f in "${forms[@]}"; do
    n=$(med "$s" "new ${label[$f]}")
    o=$([[ -n $old ]] && med "$s" "old ${label[$f]}" || echo 0)
    if [[ $s == 64M ]]; then
      target="new/floor <= ${limit[$f]}: $(verdict "$(ratio "$n" "$floor")" "<=" "${limit[$f]}")"
    elif [[ -n $old ]]; then
      # "No slower" within the run-to-run noise of a shared machine.
      target="new <= old: $(verdict "$(ratio "$n" "$o")" "<=" 1.03)"
    else
      target="-"
    fi
    printf '%-5s %-8s %9.2f %9.2f %9.2f %9.2f %9.2f %s\n' "$s" "${label[$f]}" "$n" "$o" "$floor" \
      "$(ratio "$n" "$floor")" "$( [[ -n $old ]] && ratio "$o" "$floor" || echo 0)" "$target"
  done
done

[[ -n ${addr[64M]:-} ]] || exit 0
echo
echo "== peak memory on the 64 MiB result (maximum resident set) =="
body=$bytes_64M
for f in "${forms[@]}"; do
  for b in "${builds[@]}"; do
    which=$(side "$b")
    kb=$(/usr/bin/time -v sh -c "exec $(vesk "$b" "${addr[64M]}" "$f") >/dev/null" 2>&1 |
      awk '/Maximum resident set size/ { print $NF }')
    x=$(awk -v k="$kb" -v s="$body" 'BEGIN { printf "%.2f", k * 1024 / s }')
    printf '%-8s %s %8.1f MiB  %5.2f x the body  %s\n' "${label[$f]}" "$which" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
      "$x" "$([[ $which == new ]] && echo "(target <= 2.5: $(verdict "$x" "<=" 2.5))")"
  done
done

#!/usr/bin/env bash
# The completion of values against today's completion of command names:
#   bench/complete_values.sh BUILD_DIR [TODAY_VESK]   (Release builds)
# With the sandbox's sample catalog cached, side by side in one hyperfine run:
# - vesk __complete apps ''          (command names: what completion did before)
# - vesk __complete apps get ''      (app names, kept from an earlier Tab)
# - vesk __complete tracks get ''    (track names of an app, kept likewise)
# - vesk __complete -o ''            (the forms of -o)
# - with TODAY_VESK (a vesk built before values were completed), its
#   __complete apps get '', which offers nothing but costs what it cost.
# The names are fetched once from the sandbox to fill the cache; every timed
# command is checked to open no connection, and the figures are taken well
# within the minute that kept names are used.
set -euo pipefail
build=${1:?usage: bench/complete_values.sh BUILD_DIR [TODAY_VESK]}
today=${2:-}
runs=${RUNS:-200}
warmup=${WARMUP:-20}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
for f in "$vesk" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token
export VESK_ORG=acme VESK_APP=shop
unset VESK_DEBUG
start_sandbox "$build" "$work"
export VESK_HOST=$SANDBOX_ADDR

names=(
  "vesk __complete apps '' (commands)"
  "vesk __complete apps get '' (app names, kept)"
  "vesk __complete tracks get '' (track names, kept)"
  "vesk __complete -o '' (forms)"
)
cmds=(
  "$vesk __complete apps ''"
  "$vesk __complete apps get ''"
  "$vesk __complete tracks get ''"
  "$vesk __complete -o ''"
)
if [[ -n $today ]]; then
  names+=("today's vesk __complete apps get ''")
  cmds+=("$today __complete apps get ''")
fi
# The first Tab asks the platform and keeps the names.
for i in 1 2; do eval "${cmds[$i]}" >/dev/null 2>&1; done
ls "$VESK_CACHE_DIR"/complete-*.json >/dev/null
for i in "${!cmds[@]}"; do
  eval "strace -f -qq -e trace=connect -o \"\$work/trace\" ${cmds[$i]}" >"$work/out" 2>/dev/null
  grep -q '^:' "$work/out" || { echo "${names[$i]} printed no directive" >&2; exit 1; }
  if grep -q connect "$work/trace"; then
    echo "${names[$i]} opened a connection" >&2
    exit 1
  fi
done
grep -q '^shop' <(eval "${cmds[1]}" 2>/dev/null) || { echo "no app names offered" >&2; exit 1; }
grep -q '^main' <(eval "${cmds[2]}" 2>/dev/null) || { echo "no track names offered" >&2; exit 1; }

echo "== completion: $runs runs, $warmup warm-up runs each =="
machine
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}"); done
hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" "${args[@]}" "${cmds[@]}" |
  grep -E '^(Benchmark|  Time|  Range)'

# On a loaded machine the wall-clock medians drift with the load from one
# command to the next (hyperfine runs them one after the other); the
# fastest run and the processor time a run takes drift much less.
declare -a m low cpu
for i in "${!names[@]}"; do
  m[i]=$(median "$work/times.json" "$i")
  low[i]=$(jq -r ".results[$i].min * 1000" "$work/times.json")
  cpu[i]=$(jq -r "(.results[$i].user + .results[$i].system) * 1000" "$work/times.json")
done
echo
printf '%-50s %9s %9s %9s\n' "" median fastest cpu
for i in "${!names[@]}"; do
  printf '%-50s %6.2f ms %6.2f ms %6.2f ms\n' "${names[$i]}" "${m[$i]}" "${low[$i]}" "${cpu[$i]}"
done
echo
echo "== targets (median, fastest, processor time) =="
targets() {
  local label=$1 a=$2 b=$3
  row "$label, median" "$(ratio "${m[$a]}" "${m[$b]}")" "<=" 1.5 x
  row "$label, fastest" "$(ratio "${low[$a]}" "${low[$b]}")" "<=" 1.5 x
  row "$label, cpu" "$(ratio "${cpu[$a]}" "${cpu[$b]}")" "<=" 1.5 x
}
targets "app names kept / command names" 1 0
targets "track names kept / command names" 2 0
targets "forms of -o / command names" 3 0
if [[ -n $today ]]; then
  targets "app names kept / today's same line" 1 4
fi

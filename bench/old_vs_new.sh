#!/usr/bin/env bash
# Two builds of vesk side by side in one hyperfine run, so that a change
# can show it costs no start-up time:
#   bench/old_vs_new.sh OLD_BUILD NEW_BUILD   (Release builds, VESK_BENCH=ON)
# The commands of bench/startup.sh (version, help with and without a
# cached catalog of 300 or 3,000 tools, completion) and one tool call
# against a running sandbox (apps list, 50 rows). Both builds share the
# cache, whose format they must agree on; each command is checked to give
# the same output from both.
# RUNS and WARMUP (environment) override hyperfine's counts.
set -euo pipefail
old=${1:?usage: bench/old_vs_new.sh OLD_BUILD NEW_BUILD}
new=${2:?usage: bench/old_vs_new.sh OLD_BUILD NEW_BUILD}
runs=${RUNS:-200}
warmup=${WARMUP:-20}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"
for b in "$old" "$new"; do
  for f in "$b/vesk" "$b/bench/catalogfile" "$b/tools/sandbox/vesk-sandbox"; do
    [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }
  done
done
command -v hyperfine >/dev/null || { echo "missing hyperfine" >&2; exit 1; }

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

export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token
export VESK_HOST=http://127.0.0.1:1  # nothing listens there
unset VESK_ORG VESK_APP VESK_DEBUG

fill_cache() {
  local n=$1
  mkdir "$work/sandbox-$n"
  "$new/bench/catalogfile" "$n" >"$work/catalog-$n.json"
  start_sandbox "$new" "$work/sandbox-$n" --catalog "$work/catalog-$n.json"
  sandboxes+=("$SANDBOX_PID")
  ADDR=$SANDBOX_ADDR
  "$new/vesk" "--host=$ADDR" apps --help >/dev/null
}
fill_cache 300
a300=$ADDR
fill_cache 3000
a3000=$ADDR
for p in "${sandboxes[@]}"; do kill "$p"; wait "$p" 2>/dev/null || true; done
sandboxes=()
# The platform of the tool call stays up.
mkdir "$work/sample"
start_sandbox "$new" "$work/sample" --list-rows "list_apps=50"
sandboxes+=("$SANDBOX_PID")
live=$SANDBOX_ADDR
"$new/vesk" "--host=$live" apps list --org acme >/dev/null
none=http://127.0.0.1:1

names=(
  "version"
  "--help (no catalog)"
  "--help (300 cached)"
  "apps --help (300)"
  "__complete apps '' (300)"
  "apps --help (3000)"
  "__complete apps '' (3000)"
  "apps list --org acme (sandbox)"
)
args=(
  "version"
  "--host=$none --help"
  "--host=$a300 --help"
  "--host=$a300 apps --help"
  "__complete --host=$a300 apps ''"
  "--host=$a3000 apps --help"
  "__complete --host=$a3000 apps ''"
  "--host=$live apps list --org acme"
)
for i in "${!names[@]}"; do
  o=$(eval "\"$old/vesk\" ${args[$i]}" 2>&1 | grep -v '^commit:\|^built:' || true)
  n=$(eval "\"$new/vesk\" ${args[$i]}" 2>&1 | grep -v '^commit:\|^built:' || true)
  [[ $o == "$n" ]] || { echo "the builds differ on ${names[$i]}" >&2; diff <(echo "$o") <(echo "$n") >&2; exit 1; }
done

echo "== old $old, new $new: $runs runs, $warmup warm-up runs each =="
machine
hf=()
for i in "${!names[@]}"; do
  hf+=(-n "old ${names[$i]}" "$old/vesk ${args[$i]}" -n "new ${names[$i]}" "$new/vesk ${args[$i]}")
done
cmds=()
labels=()
for ((i = 0; i < ${#hf[@]}; i += 3)); do
  labels+=(-n "${hf[i + 1]}")
  cmds+=("${hf[i + 2]}")
done
hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" "${labels[@]}" "${cmds[@]}" >/dev/null
machine | tail -n 1
echo
printf '%-34s %9s %9s %7s\n' "command" "old ms" "new ms" "new/old"
for i in "${!names[@]}"; do
  a=$(median "$work/times.json" $((2 * i)))
  b=$(median "$work/times.json" $((2 * i + 1)))
  printf '%-34s %9.3f %9.3f %7.3f\n' "${names[$i]}" "$a" "$b" "$(ratio "$b" "$a")"
done

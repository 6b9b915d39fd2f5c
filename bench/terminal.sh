#!/usr/bin/env bash
# The remote terminal against its peers, side by side in one run:
#   bench/terminal.sh BUILD_DIR   (a Release build with VESK_BENCH=ON)
# 1. Keystroke round trip: 1,000 keys typed on a pseudo-terminal into
#    vesk shell against the sandbox's echo, and into ssh -tt to a local
#    sshd (started here on a spare port with a throwaway host key and a
#    throwaway key for this user) running cat, whose terminal echoes.
# 2. Output: 1 GiB of remote standard output in 32 KiB messages to
#    /dev/null, against curl downloading the same bytes from the sandbox
#    over plain HTTP; and vesk's peak memory while it does so.
# KEYS and RUNS (environment) override the counts; ROUNDS (5) is how many
# times the two keystroke measurements alternate, so that both see the
# same load; PIN=CPUS (for example PIN=3,4) runs vesk, the sandbox, ssh
# and sshd all on those cores, for a comparison the scheduler's placement
# does not decide; ONLY=keystroke skips the output part.
set -euo pipefail
build=${1:?usage: bench/terminal.sh BUILD_DIR}
keys=${KEYS:-1000}
runs=${RUNS:-5}
rounds=${ROUNDS:-5}
pin=${PIN:-}
only=${ONLY:-}
bytes=$((1024 * 1024 * 1024))
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
keystroke=$build/bench/keystroke
for f in "$vesk" "$keystroke" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk, keystroke and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq curl ssh ssh-keygen /usr/sbin/sshd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token VESK_ORG=acme VESK_APP=shop
unset VESK_DEBUG

# Everything the comparison runs, pinned to the same cores when asked.
pinned=()
[[ -n $pin ]] && pinned=(taskset -c "$pin")

start_sandbox "$build" "$work"
pids+=("$SANDBOX_PID")
[[ -n $pin ]] && taskset -a -p -c "$pin" "$SANDBOX_PID" >/dev/null
export VESK_HOST=$SANDBOX_ADDR
SANDBOX_PID=

# A private sshd on a spare loopback port.
port=$(( (RANDOM % 20000) + 30000 ))
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
mkdir -p /run/sshd
"${pinned[@]}" /usr/sbin/sshd -D -e -f /dev/null -p "$port" -o ListenAddress=127.0.0.1 -h "$work/host_key" \
  -o "AuthorizedKeysFile=$work/authorized_keys" -o StrictModes=no -o UsePAM=no -o PasswordAuthentication=no \
  -o KbdInteractiveAuthentication=no -o "PidFile=$work/sshd.pid" -o PermitRootLogin=prohibit-password \
  2>"$work/sshd.err" &
pids+=("$!")
sshcmd=(ssh -tt -p "$port" -i "$work/user_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR -o BatchMode=yes "$(id -un)@127.0.0.1")
for _ in $(seq 100); do
  "${sshcmd[@]}" true </dev/null >/dev/null 2>&1 && break
  sleep 0.1
done
"${sshcmd[@]}" true </dev/null >/dev/null 2>&1 || { echo "sshd did not start: $(cat "$work/sshd.err")" >&2; exit 1; }

# The first run fills the catalog cache.
"$vesk" shell web -- echo ready >/dev/null

# Until ssh has switched the local terminal to raw mode, that terminal
# echoes typed keys itself, in a few microseconds: the keys are typed only
# once the remote side has spoken, as vesk's are after its prompt.
sshready=ssh-cat-ready
sshcat="echo $sshready; exec cat"

echo "== keystroke round trip: $keys keys on a pseudo-terminal, $rounds rounds each, alternating${pin:+, pinned to cores $pin} =="
machine
vmeds=() smeds=()
for r in $(seq "$rounds"); do
  read -r vmed vp90 _ < <("${pinned[@]}" "$keystroke" --keys "$keys" --ready '$ ' -- "$vesk" shell web)
  read -r smed sp90 _ < <("${pinned[@]}" "$keystroke" --keys "$keys" --ready "$sshready" -- "${sshcmd[@]}" "$sshcat")
  printf 'round %d: %-32s median %8.1f us   p90 %8.1f us\n' "$r" "vesk shell web (sandbox echo)" "$vmed" "$vp90"
  printf 'round %d: %-32s median %8.1f us   p90 %8.1f us\n' "$r" "ssh -tt localhost cat" "$smed" "$sp90"
  vmeds+=("$vmed") smeds+=("$smed")
done
# mid LIST...: the median of the rounds' medians and their range.
mid() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'; }
read -r vmed vlo vhi < <(mid "${vmeds[@]}")
read -r smed slo shi < <(mid "${smeds[@]}")
printf '%-40s median %8.1f us   (rounds %.1f-%.1f)\n' "vesk shell web (sandbox echo)" "$vmed" "$vlo" "$vhi" \
  "ssh -tt localhost cat" "$smed" "$slo" "$shi"
machine | tail -n 1

if [[ $only == keystroke ]]; then
  echo
  echo "== targets =="
  row "ssh median / vesk median (keystroke)" "$(ratio "$smed" "$vmed")" ">=" 1 x
  exit 0
fi

echo
echo "== output: 1 GiB in 32 KiB messages to /dev/null, $runs runs each =="
machine | tail -n 1
hyperfine --shell=sh --warmup 1 --runs "$runs" --export-json "$work/out.json" \
  -n "vesk exec (1 GiB of output)" "$vesk exec --image busybox -- bulk $bytes 32768 >/dev/null" \
  -n "curl (1 GiB over plain HTTP)" "curl -s -o /dev/null '$VESK_HOST/_sandbox/bytes?n=$bytes'" |
  grep -E '^(Benchmark|  Time|  Range)'
v=$(median "$work/out.json" 0)
c=$(median "$work/out.json" 1)
vrate=$(awk -v ms="$v" 'BEGIN { printf "%.1f", 1024 / (ms / 1000) }')
crate=$(awk -v ms="$c" 'BEGIN { printf "%.1f", 1024 / (ms / 1000) }')
/usr/bin/time -f '%M' -o "$work/rss" "$vesk" exec --image busybox -- bulk "$bytes" 32768 >/dev/null
rss=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/rss")
printf '%-40s %8.1f MiB/s\n' "vesk exec" "$vrate" "curl" "$crate"
printf '%-40s %8.1f MiB\n' "vesk peak memory (max RSS)" "$rss"

echo
echo "== targets =="
row "ssh median / vesk median (keystroke)" "$(ratio "$smed" "$vmed")" ">=" 1 x
row "vesk rate / curl rate (output)" "$(ratio "$vrate" "$crate")" ">=" 0.7 x
row "vesk peak memory" "$rss" "<=" 16 MiB

# shellcheck shell=bash
# Shared by the whole-process benchmark scripts (sourced, not run):
# a sandbox platform that lives no longer than the script, and figures
# from hyperfine's JSON exports.

# start_sandbox BUILD_DIR WORK_DIR [SANDBOX OPTIONS...]
# Starts the sandbox and sets SANDBOX_ADDR and SANDBOX_PID.
start_sandbox() {
  local build=$1 work=$2
  shift 2
  "$build/tools/sandbox/vesk-sandbox" "$@" >"$work/sandbox.out" 2>"$work/sandbox.err" &
  SANDBOX_PID=$!
  SANDBOX_ADDR=
  local _
  for _ in $(seq 200); do
    SANDBOX_ADDR=$(grep -m 1 '^http' "$work/sandbox.out" 2>/dev/null || true)
    [[ -n $SANDBOX_ADDR ]] && return 0
    kill -0 "$SANDBOX_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the sandbox did not start: $(cat "$work/sandbox.err")" >&2
  return 1
}

stop_sandbox() {
  if [[ -n ${SANDBOX_PID:-} ]]; then
    kill "$SANDBOX_PID" 2>/dev/null || true
    wait "$SANDBOX_PID" 2>/dev/null || true
    SANDBOX_PID=
  fi
}

# median EXPORT INDEX: the median of that command, in milliseconds.
median() { jq -r ".results[$2].median * 1000" "$1"; }

# verdict VALUE OP LIMIT: "met" or "MISSED" for VALUE OP LIMIT (OP is <=, >= or >).
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" \
    'BEGIN { ok = (op == "<=") ? (v <= l) : (op == ">=") ? (v >= l) : (v > l); print ok ? "met" : "MISSED" }'
}

# row LABEL VALUE OP LIMIT UNIT: one line of the summary table.
row() {
  printf '%-52s %9.2f %-2s (target %s %s) %s\n' "$1" "$2" "$5" "$3" "$4" "$(verdict "$2" "$3" "$4")"
}

# ratio A B: A / B.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# machine: the lines that say where and under what load the figures were taken.
machine() {
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
  echo "load: $(uptime | sed 's/.*load average/load average/')"
}

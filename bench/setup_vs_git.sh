#!/usr/bin/env bash
# vesk setup --dry-run -o json against the git commands it runs, from a
# shell script, in a clone of 10,000 files, side by side in one hyperfine
# run:
#   bench/setup_vs_git.sh BUILD_DIR   (a Release build)
# vesk talks to the sandbox platform, which reads the same repository from
# its bare remote; its catalog cache is fresh, as on a user's machine.
# FILES, RUNS and WARMUP (environment) override the defaults.
set -euo pipefail
build=$(cd "${1:?usage: bench/setup_vs_git.sh BUILD_DIR}" && pwd)
files=${FILES:-10000}
runs=${RUNS:-40}
warmup=${WARMUP:-5}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/sandbox.sh
. "$here/sandbox.sh"

vesk=$build/vesk
for f in "$vesk" "$build/tools/sandbox/vesk-sandbox"; do
  [[ -x $f ]] || { echo "missing $f: build vesk and vesk-sandbox" >&2; exit 1; }
done
for tool in hyperfine jq git; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
  stop_sandbox
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com
url=https://git.example/acme/big-shop.git
git init -q --bare -b main "$work/remote.git"
git init -q -b main "$work/clone"
(
  cd "$work/clone"
  printf 'FROM node:20\nEXPOSE 3000\n' >Dockerfile
  echo '{}' >package.json
  # $files files in 100 directories.
  awk -v n="$files" 'BEGIN { for (i = 0; i < n - 2; i++) { d = sprintf("src/d%02d", i % 100); f = d "/f" i ".txt"; system("mkdir -p " d); print i > f; close(f) } }'
  git add -A
  git commit -q -m "$files files"
  git remote add origin "$url"
  git config url."$work/remote.git".pushInsteadOf "$url"
  git push -q -u origin main
  git remote set-head origin main
)
echo "clone: $(git -C "$work/clone" ls-files | wc -l) files"

export VESK_CONFIG_DIR=$work/config VESK_CACHE_DIR=$work/cache VESK_TOKEN=sandbox-token
unset VESK_ORG VESK_APP VESK_DEBUG
start_sandbox "$build" "$work" --repo "$url=$work/remote.git"
export VESK_HOST=$SANDBOX_ADDR

# The git commands of the inspection, one after another, as vesk runs them
# for a clone whose branch tracks its remote.
cat >"$work/git.sh" <<'SH'
git rev-parse --show-toplevel >/dev/null
git remote >/dev/null
git remote get-url origin >/dev/null
git status --porcelain=v2 --branch >/dev/null
git symbolic-ref --quiet --short refs/remotes/origin/HEAD >/dev/null
SH

cd "$work/clone"
# The first run fills the catalog cache; the result must be the clone's.
"$vesk" setup --dry-run -o json --org acme 2>/dev/null >"$work/result.json"
[[ $(jq -r .repository.root "$work/result.json") == "$work/clone" ]] || { echo "vesk did not read the clone" >&2; exit 1; }
[[ $(jq -r .option "$work/result.json") == dockerfile ]] || { echo "vesk did not plan the app" >&2; exit 1; }

echo "== setup --dry-run -o json, $files files: $runs runs, $warmup warm-up runs each =="
machine
hyperfine --shell=sh --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" \
  -n "vesk setup --dry-run -o json" "$vesk setup --dry-run -o json --org acme 2>/dev/null >/dev/null" \
  -n "the same git commands (sh)" "sh $work/git.sh" |
  grep -E '^(Benchmark|  Time|  Range)'
machine | tail -n 1

v=$(median "$work/times.json" 0)
g=$(median "$work/times.json" 1)
echo
echo "== medians =="
printf '%-44s %8.2f ms\n' "vesk setup --dry-run -o json" "$v" "the same git commands (sh)" "$g"
echo
echo "== targets =="
row "vesk setup / git commands" "$(ratio "$v" "$g")" "<=" 1.3 x

#!/bin/sh
# Installs what is needed, builds vesk and shows its main job against the
# local sandbox platform: sign in through the (scripted) browser, then list,
# resolve by name and print in several forms.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF -DVESK_TESTS=ON >/dev/null
vesk=$root/build/vesk
work=$(mktemp -d)
"$root/build/tools/sandbox/vesk-sandbox" >"$work/addr" &
spid=$!
trap 'kill $spid 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
for _ in $(seq 100); do [ -s "$work/addr" ] && break; sleep 0.05; done
export VESK_HOST="$(head -1 "$work/addr")"
export VESK_CONFIG_DIR="$work/config" VESK_CACHE_DIR="$work/cache"
# The sandbox signs in without a person; this stands in for the browser.
export VESK_BROWSER="$root/build/tests/e2e/vesk-fake-browser"
run() { printf '\n$ vesk %s\n' "$*"; "$vesk" "$@"; }
run version
run --help
run login
run whoami
run orgs list
run orgs use acme
run apps
run apps get shop
run apps get shop -o yaml
run apps -q
run tracks list --app shop
run context

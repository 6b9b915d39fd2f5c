#!/bin/sh
# Installs what is needed, builds vesk and shows its main job against the
# local sandbox platform: sign in through the (scripted) browser, then list,
# resolve by name and print in several forms; then set up a Git clone as an
# app, as a person does in their own repository.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF -DVESK_TESTS=ON >/dev/null
vesk=$root/build/vesk
work=$(mktemp -d)
# A pushed repository for vesk setup: a bare remote that the sandbox reads as
# the Git host's copy of https://git.example/acme/storefront, and a clone of it.
url=https://git.example/acme/storefront.git
git init -q --bare -b main "$work/storefront.git"
git clone -q "$work/storefront.git" "$work/storefront" 2>/dev/null
(
  cd "$work/storefront"
  printf 'FROM node:20\nEXPOSE 3000\nCMD ["node", "server.js"]\n' >Dockerfile
  echo '{"name": "storefront", "scripts": {"start": "node server.js"}}' >package.json
  mkdir -p deploy/chart && printf 'apiVersion: v2\nname: storefront\nversion: 0.1.0\n' >deploy/chart/Chart.yaml
  git add -A
  git -c user.name=Demo -c user.email=demo@example.com commit -q -m "A storefront"
  git remote set-url origin "$url"
  git config url."$work/storefront.git".pushInsteadOf "$url"
  git push -q -u origin main
  git remote set-head origin main
)
"$root/build/tools/sandbox/vesk-sandbox" --repo "$url=$work/storefront.git" >"$work/addr" &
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
cd "$work/storefront"
run setup --dry-run
run setup --dry-run -o json --option helm
run setup --yes --name "Storefront"
run apps
run context

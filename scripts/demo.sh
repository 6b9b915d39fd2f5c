#!/bin/sh
# Installs what is needed, builds vesk and shows its main job against the
# local sandbox platform.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps.sh
sh scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=OFF -DVESK_TESTS=OFF
vesk=build/vesk
run() { echo "\$ vesk $*"; "$vesk" "$@"; echo; }
run version
run --help

#!/bin/sh
# Builds the Debian package of vesk from a release build of its own and
# checks it with lintian: sh scripts/package.sh [DIR] writes
# DIR/vesk_<version>_<arch>.deb (DIR defaults to build-package), and beside
# it DIR/vesk_<version>_windows_amd64.zip, vesk.exe cross-built by
# scripts/build-windows.sh (VESK_PACKAGE_WINDOWS=0 leaves it out).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
sh "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DVESK_SANITIZE= >/dev/null
rm -f "$dir"/vesk_*.deb
(cd "$dir" && cpack -B "$dir" >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls "$dir"/vesk_*.deb)
lintian --fail-on error,warning "$deb"
echo "$deb"
if [ "${VESK_PACKAGE_WINDOWS:-1}" != 0 ]; then
  rm -f "$dir"/vesk_*_windows_amd64.zip
  sh "$root/scripts/build-windows.sh" "$dir/windows" >/dev/null
  cp "$dir"/windows/vesk_*_windows_amd64.zip "$dir/"
  ls "$dir"/vesk_*_windows_amd64.zip
fi

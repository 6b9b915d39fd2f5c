#!/bin/sh
# Cross-builds vesk.exe for Windows x86-64 with Debian 12's mingw-w64:
#   sh scripts/build-windows.sh DIR [cmake options...]
# leaves DIR/vesk.exe (DIR is the CMake build tree; pass -DVESK_TESTS=ON to
# build the test programs too, which ctest runs through wine).
#
# The libraries vesk links are built from Debian's own source packages into a
# prefix, by default $HOME/.cache/vesk-windows/<hash of the recipe below>,
# which is kept while the recipe is unchanged (VESK_WINDOWS_DEPS chooses
# another place). Run as root on a fresh Debian 12 machine: installs what is
# missing, adds deb-src lines in a file of its own when apt has none.
# VESK_WINDOWS_DEPS_ONLY=1 stops once the prefix is built.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/build-windows.sh
[ $# -ge 1 ] || { echo "usage: sh scripts/build-windows.sh DIR [cmake options...]" >&2; exit 2; }
dir=$1
shift
jobs=${VESK_JOBS:-$(nproc)}  # ninja and make
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }

# The tools: the posix thread model of mingw-w64 (the win32 one lacks
# std::mutex and std::jthread), wine to run the tests, and what building
# the sources needs.
need=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need="$need g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix"
command -v wine >/dev/null || need="$need wine wine64"
command -v cmake >/dev/null || need="$need cmake"
command -v ninja >/dev/null || need="$need ninja-build"
command -v make >/dev/null || need="$need make"
command -v pkg-config >/dev/null || need="$need pkg-config"
# OpenSSL's Configure needs more of Perl than perl-base holds.
dpkg -s perl >/dev/null 2>&1 || need="$need perl"
command -v dpkg-source >/dev/null || need="$need dpkg-dev"
[ -f /usr/include/boost/url/src.hpp ] || need="$need libboost1.81-dev"
if [ -n "$need" ]; then
  apt_get update
  # shellcheck disable=SC2086
  apt_get install --no-install-recommends $need >/dev/null
fi

# --- the dependency recipe (its text names the prefix) ---
# OpenSSL, utf8proc, fmt, GoogleTest and Google Benchmark are built from
# the source packages of the release; Boost is headers only but for
# Boost.URL, which is compiled from its one source file in the installed
# libboost1.81-dev headers. Everything is static: vesk.exe needs no DLL
# beyond Windows' own.
deps_version=1
build_deps() {
  prefix=$1
  work=$2
  cross=x86_64-w64-mingw32
  cc="$cross-gcc-posix"
  cxx="$cross-g++-posix"
  rm -rf "$work" "$prefix"
  mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/lib/cmake"
  # The newest version that the archive serves: a mirror may list a
  # security update whose files it does not hold yet.
  for p in openssl utf8proc fmtlib googletest benchmark; do
    got=""
    for v in "" $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -r -V); do
      if (cd "$work" && apt-get -q source "$p${v:+=$v}" >>"$work/source.log" 2>&1); then got=1; break; fi
    done
    [ -n "$got" ] || { cat "$work/source.log" >&2; echo "apt-get source $p failed" >&2; exit 1; }
  done
  src() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -n 1; }
  toolchain="-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx
    -DCMAKE_RC_COMPILER=$cross-windres -DCMAKE_FIND_ROOT_PATH=$prefix
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF -G Ninja"
  cmake_build() {  # name source-dir options...
    name=$1
    s=$2
    shift 2
    # shellcheck disable=SC2086
    cmake -S "$s" -B "$work/build-$name" $toolchain "$@" >"$work/$name.log" 2>&1 &&
      ninja -C "$work/build-$name" -j "$jobs" install >>"$work/$name.log" 2>&1 ||
      { tail -n 40 "$work/$name.log" >&2; echo "building $name failed: $work/$name.log" >&2; exit 1; }
  }

  # OpenSSL reads its configuration from OPENSSLDIR as it starts, and would
  # load engines and providers from the prefix's path: on Windows that path
  # names a directory on the current drive that any user may create. So no
  # loading of code at all, and the configuration where OpenSSL's own
  # Windows builds keep it, which only administrators may write.
  s=$(src openssl)
  (cd "$s" && ./Configure mingw64 no-shared no-dso no-tests --cross-compile-prefix=$cross- \
      --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" >"$work/openssl.log" 2>&1 &&
    make -j "$jobs" build_libs >>"$work/openssl.log" 2>&1 &&
    make install_dev >>"$work/openssl.log" 2>&1) ||
    { tail -n 40 "$work/openssl.log" >&2; echo "building openssl failed: $work/openssl.log" >&2; exit 1; }

  cmake_build utf8proc "$(src utf8proc)" -DUTF8PROC_ENABLE_TESTING=OFF
  # utf8proc's CMake install writes no pkg-config file; vesk finds it by one.
  v=$(basename "$(src utf8proc)" | sed 's/^utf8proc-//')
  cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libutf8proc
Description: UTF8 processing
Version: $v
Libs: -L\${libdir} -lutf8proc
Cflags: -I\${includedir} -DUTF8PROC_STATIC
EOF

  cmake_build fmt "$(src fmtlib)" -DFMT_DOC=OFF -DFMT_TEST=OFF
  cmake_build googletest "$(src googletest)" -DBUILD_GMOCK=ON
  # Debian's source takes the version from outside, as its own build does.
  v=$(basename "$(src benchmark)" | sed 's/^benchmark-//')
  cmake_build benchmark "$(src benchmark)" -DGIT_VERSION="$v" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF

  # Boost: the installed headers (they are the same for every system), and
  # Boost.URL compiled from its one source file, found by a small CMake
  # package of the same name and targets as Debian's.
  ln -sfn /usr/include/boost "$prefix/include/boost"
  boost=$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp | tr _ .)
  case $boost in *.*.*) ;; *) boost=$boost.0 ;; esac
  printf '#include <boost/url/src.hpp>\n' >"$work/boost_url.cc"
  $cxx -std=c++20 -O2 -DNDEBUG -DBOOST_URL_STATIC_LINK -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00 -DNOMINMAX \
    -isystem "$prefix/include" -c "$work/boost_url.cc" -o "$work/boost_url.o"
  $cross-ar rcs "$prefix/lib/libboost_url.a" "$work/boost_url.o"
  mkdir -p "$prefix/lib/cmake/Boost-$boost"
  cat >"$prefix/lib/cmake/Boost-$boost/BoostConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION $boost)
if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  set(PACKAGE_VERSION_EXACT TRUE)
elseif(PACKAGE_FIND_VERSION VERSION_LESS PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF
  cat >"$prefix/lib/cmake/Boost-$boost/BoostConfig.cmake" <<'EOF'
# Boost for the Windows cross-build: the headers and Boost.URL.
get_filename_component(_boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Boost_FOUND TRUE)
set(Boost_VERSION ${PACKAGE_VERSION})
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_boost_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB")
  add_library(Boost::boost ALIAS Boost::headers)
  add_library(Boost::url STATIC IMPORTED)
  set_target_properties(Boost::url PROPERTIES
    IMPORTED_LOCATION "${_boost_prefix}/lib/libboost_url.a"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_URL_STATIC_LINK"
    INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
foreach(_c IN LISTS Boost_FIND_COMPONENTS)
  set(Boost_${_c}_FOUND TRUE)
endforeach()
EOF
  echo "$deps_version" >"$prefix/.complete"
  rm -rf "$work"
}
# --- end of the dependency recipe ---

recipe=$(sed -n '/^# --- the dependency recipe/,/^# --- end of the dependency recipe/p' "$script" | sha256sum | cut -c1-16)
prefix=${VESK_WINDOWS_DEPS:-${HOME:-/root}/.cache/vesk-windows/$recipe}
mkdir -p "$(dirname "$prefix")"
# Runs at the same time build the prefix once: the others wait for it.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  # apt-get source needs deb-src lines; a file of our own adds them for the
  # Debian archives apt already uses, in whichever format it lists them.
  if ! grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    list=/etc/apt/sources.list.d/vesk-deb-src
    stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" } /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done)
    [ -z "$stanzas" ] || printf '%s\n' "$stanzas" >"$list.sources"
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$list.list"
      [ -s "$list.list" ] || rm -f "$list.list"
    fi
    apt_get update
  fi
  echo "building the Windows libraries into $prefix" >&2
  build_deps "$prefix" "$prefix.work"
fi
flock -u 9

# --- the jq recipe ---
# jq and oniguruma (--jq) from the source packages too, in a prefix of
# their own so that the libraries above are not built again for them.
# Oniguruma builds with its CMake; jq's library is its C files compiled as
# its configure would for mingw-w64 (the math functions that mingw-w64
# has, and none of the time functions it lacks), then archived.
jq_version=1
build_jq() {
  jqprefix=$1
  work=$2
  cross=x86_64-w64-mingw32
  cc="$cross-gcc-posix"
  rm -rf "$work" "$jqprefix"
  mkdir -p "$work" "$jqprefix/include" "$jqprefix/lib"
  for p in jq libonig; do
    (cd "$work" && apt-get -q source "$p" >>"$work/source.log" 2>&1) ||
      { cat "$work/source.log" >&2; echo "apt-get source $p failed" >&2; exit 1; }
  done
  onig=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libonig-*' | head -n 1)
  jqsrc=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'jq-*' | head -n 1)
  cmake -S "$onig" -B "$work/build-onig" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$jqprefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_BINARY_COMPATIBLE_POSIX_API=OFF >"$work/onig.log" 2>&1 &&
    ninja -C "$work/build-onig" -j "$jobs" install >>"$work/onig.log" 2>&1 ||
    { tail -n 40 "$work/onig.log" >&2; echo "building oniguruma failed" >&2; exit 1; }
  # What jq's Makefile generates.
  sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/^/"/' -e 's/$/\\n"/' "$jqsrc/src/builtin.jq" >"$jqsrc/src/builtin.inc"
  echo '#define JQ_VERSION "1.6"' >"$jqsrc/src/version.h"
  defs="-DIEEE_8087 -DHAVE_LIBONIG -DONIG_STATIC -DHAVE_ISATTY -DHAVE__ISATTY -DHAVE_STRFTIME -DHAVE_GMTIME
    -DHAVE_LOCALTIME -DHAVE_GETTIMEOFDAY -DHAVE_PTHREAD_ONCE -DHAVE_PTHREAD_KEY_CREATE -DHAVE_ATEXIT -DHAVE___THREAD"
  for f in $(sed -n 's/.*LIBM_D[A-Z_]*(\([a-z0-9_]*\).*/\1/p' "$jqsrc/src/libm.h" | sort -u) frexp modf; do
    printf '#include <math.h>\nvoid *p = (void *)&%s;\nint main(void) { return 0; }\n' "$f" >"$work/probe.c"
    if $cc "$work/probe.c" -o "$work/probe.exe" -lm 2>/dev/null; then
      defs="$defs -DHAVE_$(echo "$f" | tr a-z A-Z)"
    fi
  done
  mkdir -p "$work/objs"
  for f in builtin bytecode compile execute jv jv_alloc jv_aux jv_dtoa jv_file jv_parse jv_print jv_unicode \
    linker locfile util lexer parser; do
    # shellcheck disable=SC2086
    $cc -O2 -std=gnu99 $defs '-Dsetenv(n,v,o)=_putenv_s(n,v)' '-Dunsetenv(n)=_putenv_s(n,"")' \
      -I"$jqprefix/include" -I"$jqsrc" -I"$jqsrc/src" -c "$jqsrc/src/$f.c" -o "$work/objs/$f.o" \
      2>>"$work/jq.log" || { tail -n 40 "$work/jq.log" >&2; echo "building jq failed" >&2; exit 1; }
  done
  $cross-ar rcs "$jqprefix/lib/libjq.a" "$work"/objs/*.o
  cp "$jqsrc/src/jq.h" "$jqsrc/src/jv.h" "$jqprefix/include/"
  echo "$jq_version" >"$jqprefix/.complete"
  rm -rf "$work"
}
# --- end of the jq recipe ---

jqrecipe=$(sed -n '/^# --- the jq recipe/,/^# --- end of the jq recipe/p' "$script" | sha256sum | cut -c1-16)
jqprefix=${VESK_WINDOWS_JQ:-${HOME:-/root}/.cache/vesk-windows/jq-$jqrecipe}
exec 8>"$jqprefix.lock"
flock 8
if [ ! -f "$jqprefix/.complete" ]; then
  echo "building jq for Windows into $jqprefix" >&2
  build_jq "$jqprefix" "$jqprefix.work"
fi
flock -u 8
[ "${VESK_WINDOWS_DEPS_ONLY:-}" = 1 ] && { echo "$prefix"; exit 0; }

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DVESK_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF \
  -DVESK_JQ=ON -DVESK_JQ_INCLUDE_DIR="$jqprefix/include" \
  -DVESK_JQ_LIBRARIES="$jqprefix/lib/libjq.a;$jqprefix/lib/libonig.a;shlwapi" "$@" >/dev/null
ninja -C "$dir" -j "$jobs"
echo "$dir/vesk.exe"

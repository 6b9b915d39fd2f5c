#!/bin/sh
# Fails when product code outside src/os/ includes a system header or picks
# a system with the preprocessor: system calls go behind src/os/ (x.h with
# x_posix.cc, x_linux.cc and x_win.cc beside it) and the system's facts
# that texts print are os/facts.h, so that another operating system is new
# files there and nothing else.
#
# A header in angle brackets is a system header unless it is one of:
# - the C++ standard library's (no ending: <string>, <csignal>);
# - the C standard library's (<stdlib.h>, <time.h>, ...), but not
#   <signal.h>: that is where POSIX declares sigaction, while the
#   standard's part of it is <csignal>;
# - a library's, under its own directory (<boost/...>, <openssl/...>,
#   <fmt/...>, <gtest/...>), or utf8proc.h, jq.h and jv.h; but not Asio's per-system
#   parts (<boost/asio/posix/...>, <boost/asio/windows/...>,
#   <boost/asio/local/...>);
# - the compiler's intrinsics (<emmintrin.h> and the like).
#
# Exempt, and why:
# - src/net/: the socket layer. Name lookup, socket options, peeking at a
#   kept-alive connection, address parsing and the trust store sit beside
#   Asio, which is the portable part; a port replaces them with Asio's own.
# - tests (*_test.cc, test_util.h, testdata/), tests/e2e, tools/sandbox and
#   bench: not the product. They fork, signal, bind raw sockets and break
#   files on purpose to make the faults they test, with fixtures per system.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

product() {
  grep -vE '^src/(os|net)/' | grep -vE '^[^:]*(_test\.cc|/test_util\.h|/testdata/[^:]*):' || true
}

c_standard='assert|complex|ctype|errno|fenv|float|inttypes|iso646|limits|locale|math|setjmp|stdalign|stdarg|stdatomic|stdbool|stddef|stdint|stdio|stdlib|stdnoreturn|string|tgmath|threads|time|uchar|wchar|wctype'
libraries='boost|openssl|fmt|gtest|gmock|benchmark|simdjson'
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.h(pp)?>' \
          --include='*.cc' --include='*.h' --include='*.in' src \
        | grep -vE "<(${c_standard})\.h>" \
        | grep -vE "<(${libraries})/" \
        | grep -vE '<(utf8proc\.h|jq\.h|jv\.h|[a-z0-9]*intrin\.h)>' \
        | product)
found_asio=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<boost/asio/(posix|windows|local)/' \
               --include='*.cc' --include='*.h' --include='*.in' src | product)
found=$(printf '%s\n%s' "$found" "$found_asio" | sed '/^$/d')
if [ -n "$found" ]; then
  echo "System headers outside src/os/ (move the calls behind src/os/):" >&2
  echo "$found" >&2
  exit 1
fi

# The conditions that pick a system; the compiler and the processor
# (__clang__, __x86_64__) are no system.
systems='_WIN32|_WIN64|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__gnu_linux__|__APPLE__|__MACH__|__unix__|__FreeBSD__|__NetBSD__|__OpenBSD__'
found=$(grep -rnE "^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(${systems})" \
          --include='*.cc' --include='*.h' --include='*.in' src | product)
if [ -n "$found" ]; then
  echo "A system picked outside src/os/ (use the facts of os/facts.h, or a primitive of src/os/):" >&2
  echo "$found" >&2
  exit 1
fi

#!/bin/sh
# Fails when product code outside src/os/ includes a system header: system
# calls go behind src/os/ (x.h with x_posix.cc beside it), so that another
# operating system is new files there and nothing else.
#
# Exempt, and why:
# - src/net/: the socket layer. Name lookup, socket options, peeking at a
#   kept-alive connection, address parsing and the trust store sit beside
#   Asio, which is the portable part; a port replaces them with Asio's own.
# - tests (*_test.cc, test_util.h, testdata/), tests/e2e, tools/sandbox and
#   bench: not the product. They fork, signal, bind raw sockets and break
#   files on purpose to make the faults they test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]*)>' \
          --include='*.cc' --include='*.h' --include='*.in' src \
        | grep -vE '^src/(os|net)/' \
        | grep -vE '^[^:]*(_test\.cc|/test_util\.h|/testdata/[^:]*):' || true)
if [ -n "$found" ]; then
  echo "System headers outside src/os/ (move the calls behind src/os/):" >&2
  echo "$found" >&2
  exit 1
fi

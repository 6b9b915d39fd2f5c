#!/bin/sh
# Fails when a file under src/ includes a header of a module that its own
# module does not list: the DEPS of vesk_module(...) in src/<dir>/CMakeLists.txt
# are the module graph, and this keeps the includes to it.
#
# What counts, and why:
# - A source file is checked against the direct DEPS of the module whose
#   SOURCES list it: a module names every module it includes, so dropping
#   a dependency elsewhere never breaks it.
# - A header belongs to no one module of its directory (CMake lists only
#   sources), so it may include what any module of that directory lists.
# - Tests and their helpers (*_test.cc, test_util.h, testing/, testdata/,
#   fake_*.h) may include whatever their program links: the module, its
#   TEST_DEPS and everything those depend on.
# - A file listed by no module (the per-system files that CMake picks by
#   name) belongs to the module named after its directory.
# Includes of the file's own directory, of system headers and src/main.cc
# are not checked.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# One line per module: "name dir|deps|test_deps|sources and tests".
modules=$(for f in src/*/CMakeLists.txt; do
  dir=${f#src/}
  dir=${dir%/CMakeLists.txt}
  sed 's/#.*//' "$f" | tr '\n' ' ' | awk -v dir="$dir" '{
    text = $0
    while ((at = index(text, "vesk_module(")) > 0) {
      text = substr(text, at + length("vesk_module("))
      end = index(text, ")")
      n = split(substr(text, 1, end - 1), w, /[ \t]+/)
      text = substr(text, end + 1)
      name = ""; key = ""; deps = ""; tdeps = ""; files = ""
      for (i = 1; i <= n; i++) {
        if (w[i] == "") continue
        if (name == "") { name = w[i]; continue }
        if (w[i] ~ /^(SOURCES|DEPS|LIBS|TESTS|TEST_DEPS|TEST_LIBS)$/) { key = w[i]; continue }
        if (w[i] ~ /\$/) continue
        if (key == "DEPS") deps = deps " " w[i]
        else if (key == "TEST_DEPS") tdeps = tdeps " " w[i]
        else if (key == "SOURCES" || key == "TESTS") files = files " " w[i]
      }
      print name " " dir "|" deps "|" tdeps "|" files
    }
  }'
done)

# Every quoted include of another src/ directory: "file included-dir".
includes=$(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' \
             --include='*.cc' --include='*.h' --include='*.in' src |
           sed -E 's/^([^:]*):[0-9]+:.*"([a-z0-9_]+)\/$/\1 \2/' |
           awk '{ split($1, p, "/"); if (p[2] != $2 && NF == 2 && $1 != "src/main.cc") print }' | sort -u)

found=$(printf '%s\n' "$includes" | awk -v modules="$modules" '
  function closure(start,   queue, seen, out, m, k, n, d, i, j) {
    n = split(start, queue, " ")
    out = ""
    for (i = 1; i <= n; i++) {
      m = queue[i]
      if (m == "" || (m in seen)) continue
      seen[m] = 1
      out = out " " m
      k = split(deps[m], d, " ")
      for (j = 1; j <= k; j++) queue[++n] = d[j]
    }
    return out
  }
  function dirsOf(list,   m, k, out, i) {
    k = split(list, m, " ")
    out = " "
    for (i = 1; i <= k; i++) out = out dirOf[m[i]] " "
    return out
  }
  BEGIN {
    n = split(modules, line, "\n")
    for (i = 1; i <= n; i++) {
      split(line[i], part, "|")
      split(part[1], head, " ")
      name = head[1]; dir = head[2]
      dirOf[name] = dir
      deps[name] = part[2]
      testDeps[name] = part[3]
      inDir[dir] = inDir[dir] " " name
      k = split(part[4], f, " ")
      for (j = 1; j <= k; j++) owner["src/" dir "/" f[j]] = name
    }
  }
  {
    file = $1; target = $2
    split(file, p, "/"); dir = p[2]
    if (!(dir in inDir)) next
    isTest = file ~ /(_test\.cc|\/test_util\.h|\/fake_[^\/]*\.h)$/ || file ~ /\/(testing|testdata)\//
    if (file in owner) mod = owner[file]
    else mod = ""
    if (mod == "" && file !~ /\.h$/ || isTest && mod == "") mod = dir
    if (isTest) {
      allowed = closure(mod " " testDeps[mod])
      what = "the test program of " mod
    } else if (mod != "") {
      allowed = deps[mod]
      what = "module " mod
    } else {
      allowed = ""
      k = split(inDir[dir], m, " ")
      for (i = 1; i <= k; i++) allowed = allowed " " deps[m[i]]
      what = "any module of src/" dir
    }
    if (index(dirsOf(allowed), " " target " ") == 0) {
      sub(/^ +/, "", allowed)
      print file ": includes " target "/, not a dependency of " what " (" (allowed == "" ? "none" : allowed) ")"
    }
  }')
if [ -n "$found" ]; then
  echo "Includes outside the module graph (add the module to DEPS, or move the code):" >&2
  echo "$found" >&2
  exit 1
fi

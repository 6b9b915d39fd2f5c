#!/bin/sh
# Builds the Debian package of a build tree, installs it into a temporary
# root and uses it there as a newcomer would: the binary runs, every manual
# page renders without a warning and lists the options that --help lists,
# and bash, zsh and fish complete "vesk lo" from the installed scripts.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION [SANITIZERS [STATIC_DEPS]]
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
sanitize=${4:-}
static=${5:-ON}

work=$(mktemp -d)
spid=
trap '[ -z "$spid" ] || kill "$spid" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
# Nothing from the machine reaches the runs: no platform, no stored state.
export LC_ALL=C.UTF-8 HOME="$work/home" VESK_HOST=http://127.0.0.1:9
export VESK_CONFIG_DIR="$work/config" VESK_CACHE_DIR="$work/cache"
unset VESK_TOKEN VESK_ORG VESK_APP VESK_DEBUG XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_DIRS
mkdir -p "$HOME"

# --- the package ---
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$work/pkg/vesk_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/pkg" >&2; echo "FAIL: no $deb" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$static" = ON ]; then
  # Everything but the C library is linked in; jq's library is opened by
  # the runs that use --jq.
  case $depends in
    "libc6 (>= "*")" | "libjq1 (>= 1.6), libc6 (>= "*")") ;;
    *) fail "the package depends on more than libc6: $depends" ;;
  esac
fi
# A sanitizer build is no product: its binary carries the sanitizers' runtime.
if [ -z "$sanitize" ]; then
  if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian: $(grep -v '^running with root' "$work/lintian.log")"
  fi
fi

# Installed by dpkg into a root of its own (its database there knows no
# libc6, hence --force-depends); unpacked only, without root privileges.
root=$work/root
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends "$@" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$work/dpkg.log")"
}
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg_root -i "$deb"
else
  dpkg -x "$deb" "$root"
fi
vesk=$root/usr/bin/vesk
for f in usr/bin/vesk usr/share/man/man1/vesk.1.gz usr/share/bash-completion/completions/vesk \
         usr/share/zsh/vendor-completions/_vesk usr/share/fish/vendor_completions.d/vesk.fish \
         usr/share/doc/vesk/copyright usr/share/doc/vesk/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done

# The same rules install elsewhere, with zsh's script where zsh looks outside /usr.
DESTDIR="$work/local" cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.log")"
for f in bin/vesk share/man/man1/vesk.1.gz share/bash-completion/completions/vesk \
         share/zsh/site-functions/_vesk share/fish/vendor_completions.d/vesk.fish; do
  [ -f "$work/local/usr/local/$f" ] || fail "cmake --install --prefix /usr/local lacks $f"
done

# --- the binary ---
out=$("$vesk" version) || fail "vesk version exits with $?"
case $out in
  "vesk $version"*) ;;
  *) fail "vesk version prints: $out" ;;
esac

# The installed scripts are the ones the installed binary prints.
for pair in bash:bash-completion/completions/vesk zsh:zsh/vendor-completions/_vesk \
            fish:fish/vendor_completions.d/vesk.fish; do
  shell=${pair%%:*}
  "$vesk" completion "$shell" >"$work/completion.$shell"
  cmp -s "$work/completion.$shell" "$root/usr/share/${pair#*:}" ||
    fail "the installed $shell script differs from vesk completion $shell"
done

# --- the manual pages ---
# The options of a rendered page or of a help text, one a line: "-o, --output"
# or "--host", taken from their option sections only.
page_options() {
  awk '/^[A-Z]/ { on = ($0 == "OPTIONS" || $0 == "GLOBAL OPTIONS") } on' |
    sed -n 's/^       \(-[A-Za-z0-9], \)\{0,1\}\(--[a-z0-9-]*\).*/\1\2/p' | sort
}
help_options() {
  awk '/^$/ { on = 0 } on; /^(Global )?Flags:$/ { on = 1 }' |
    sed -n 's/^  \(-[A-Za-z0-9], \)\{0,1\} *\(--[a-z0-9-]*\).*/\1\2/p' | sort
}

# Some built-in commands join the tree only with a catalog of resources, so
# the help of each page's command comes from a run against the sandbox platform.
"$build/tools/sandbox/vesk-sandbox" >"$work/addr" 2>"$work/sandbox.err" &
spid=$!
for _ in $(seq 200); do [ -s "$work/addr" ] && break; sleep 0.05; done
platform=$(head -1 "$work/addr")
[ -n "$platform" ] || { echo "FAIL: the sandbox platform did not start: $(cat "$work/sandbox.err")" >&2; exit 1; }

pages=0
for page in "$root"/usr/share/man/man1/*.1.gz; do
  pages=$((pages + 1))
  name=$(basename "$page" .1.gz)
  if ! MANWIDTH=200 man --warnings -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/page.err"; then
    fail "$name: man -l fails: $(cat "$work/page.err")"
    continue
  fi
  [ -s "$work/page.err" ] && fail "$name: man -l warns: $(cat "$work/page.err")"
  # Nothing of the machine that built the page: its directories, its platform.
  grep -n -e "$build" -e "$source_dir" -e "127.0.0.1" "$work/page.txt" >"$work/leak.txt" &&
    fail "$name: the page shows where it was built: $(cat "$work/leak.txt")"
  whatis=$(lexgrog "$page" 2>&1) || fail "$name: lexgrog: $whatis"
  case $whatis in
    *": \"$name - "*) ;;
    *) fail "$name: lexgrog reads: $whatis" ;;
  esac
  # The command of the page, from its synopsis: "\fBvesk auth token\fR [flags]".
  words=$(gzip -dc "$page" | sed -n '/^\.SH SYNOPSIS/{n;s/^\\fB\([^\\]*\)\\fR.*/\1/p;q;}')
  [ -n "$words" ] || { fail "$name: no synopsis"; continue; }
  # shellcheck disable=SC2086 # the command path is words
  if ! VESK_HOST=$platform "$vesk" ${words#vesk} --help >"$work/help.txt" 2>&1; then
    fail "$name: $words --help fails: $(cat "$work/help.txt")"
    continue
  fi
  page_options <"$work/page.txt" >"$work/page.opts"
  help_options <"$work/help.txt" >"$work/help.opts"
  [ -s "$work/help.opts" ] || fail "$name: no options found in $words --help"
  diff "$work/help.opts" "$work/page.opts" >"$work/opts.diff" ||
    fail "$name: options differ from $words --help (< help, > page): $(cat "$work/opts.diff")"
done
[ "$pages" -gt 1 ] || fail "only $pages manual pages"

# Every built-in command that the help lists has its page (without a
# catalog, the help lists nothing else).
for cmd in $("$vesk" --help | sed -n '/^Usage:/,/^Flags:/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p'); do
  [ "$cmd" = help ] && continue
  [ -f "$root/usr/share/man/man1/vesk-$cmd.1.gz" ] || fail "vesk $cmd has no manual page"
done

# vesk(1) describes every environment variable that the sources read.
MANWIDTH=200 man -l "$root/usr/share/man/man1/vesk.1.gz" 2>/dev/null |
  sed -n '/^ENVIRONMENT/,/^[A-Z]/p' >"$work/environment.txt"
# (The names on a line that calls getenv, and every "VESK_..." text, which
# tables of options name too. The Windows sources are not in this package:
# what they read, PATHEXT for one, belongs to the Windows build's notes.)
for var in $( (grep -rhE '[Gg]etenv' "$source_dir/src" --include='*.cc' --exclude='*_test.cc' --exclude='*_win.cc' |
                 grep -oE '"[A-Z][A-Z0-9_]*"'
               grep -rhoE '"VESK_[A-Z0-9_]+"' "$source_dir/src" --include='*.cc' --include='*.h' \
                 --exclude='*_test.cc') | tr -d '"' | sort -u); do
  grep -Eq "^       $var( |\$)" "$work/environment.txt" || fail "vesk(1) does not describe $var"
done

# --- completion from the installed scripts, each shell finding them itself ---
export PATH="$root/usr/bin:$PATH"
share=$root/usr/share

# bash-completion loads a command's script on first use from the data
# directories; the answer of the function it registered is what Tab offers.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  got=$(XDG_DATA_DIRS="$share:/usr/share" bash --norc --noprofile -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion vesk || { echo "no completion loaded"; exit 0; }
    fn=$(complete -p vesk | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    # Outside a real key press, compopt has nothing to act on.
    compopt() { :; }
    COMP_LINE="vesk lo"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(vesk lo); COMP_CWORD=1; COMPREPLY=()
    "$fn" vesk lo vesk
    printf "<%s>\n" "${COMPREPLY[@]%% *}"' 2>&1)
  case $got in
    *"<login>"*) ;;
    *) fail "bash completes vesk lo with: $got" ;;
  esac
else
  fail "bash-completion is not installed"
fi

# zsh, interactive in a pseudo-terminal: compinit finds _vesk in the vendor
# directory; a wrapper around compadd reports what Tab offers. The marker is
# typed split by quotes, so that only its output, not its echo, ends a read.
cat >"$work/zsh.script" <<EOF
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z 'fpath=($share/zsh/vendor-completions \$fpath); autoload -U compinit; compinit -u -D'
zpty -w z 'compadd() { local -a h; builtin compadd -O h "\$@"; (( \${#h} )) && print -r -- "<<\${(j:|:)h}>>"; builtin compadd "\$@"; }'
zpty -w z 'print "COMPDEF=\$_comps[vesk]"; print START""ED'
zpty -r z out '*STARTED*'
print -r -- "COMPDEF=\${\${out##*COMPDEF=}%%[[:space:]]*}"
zpty -w -n z 'vesk lo'\$'\t'
zpty -r z out '*<<*>>*'
print -r -- "\${\${out##*<<}%%>>*}"
zpty -d z
EOF
got=$(timeout 60 zsh -f "$work/zsh.script" 2>&1 | tr -d '\r') || true
case $got in
  *"COMPDEF=_vesk"*) ;;
  *) fail "zsh's compinit did not find _vesk: $got" ;;
esac
case "|$(printf '%s\n' "$got" | tail -1)|" in
  *"|login|"*) ;;
  *) fail "zsh completes vesk lo with: $got" ;;
esac

# fish, started as usual (its own start-up adds the vendor directories of
# XDG_DATA_DIRS), asked what it would complete.
got=$(XDG_DATA_DIRS="$share:/usr/share" timeout 60 fish -c 'complete -C "vesk lo"' 2>&1 | cut -f1 | tr '\n' ' ')
case " $got" in
  *" login "*) ;;
  *) fail "fish completes vesk lo with: $got" ;;
esac

# --- a read-only prefix: the install step's own error, and nothing written ---
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
  ro=$work/ro
  mkdir -m 0555 "$ro"
  chmod 0755 "$work"
  if setpriv --reuid=nobody --regid=nogroup --clear-groups \
      cmake --install "$build" --prefix "$ro/usr" >"$work/ro.log" 2>&1; then
    fail "installing into a read-only prefix succeeds"
  else
    grep -q "CMake Error" "$work/ro.log" || fail "installing into a read-only prefix: $(cat "$work/ro.log")"
  fi
  [ -z "$(ls -A "$ro")" ] || fail "installing into a read-only prefix left: $(find "$ro" | head)"
fi

# Removing the package takes every file of it away again.
if [ -f "$root/var/lib/dpkg/status" ]; then
  dpkg_root -r vesk
  left=$(find "$root" -type f ! -path "$root/var/lib/dpkg/*")
  [ -z "$left" ] || fail "dpkg -r vesk leaves: $left"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "ok: $pages manual pages, $(basename "$deb")"

#!/bin/sh
# Installs every Debian 12 package that building, testing and benchmarking
# vesk needs. Runs as root on a fresh machine; safe to run again.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# libsimdjson-dev is only the yardstick of bench/json_bench; vesk does not use it.
apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libboost1.81-dev libboost-url1.81-dev \
  libssl-dev openssl \
  libutf8proc-dev libfmt-dev \
  `# --jq: jq's library and its regular expressions (oniguruma)` \
  libjq-dev libonig-dev \
  libsimdjson-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  bash zsh fish tinyproxy \
  hyperfine jq yq curl gh time \
  `# the fuzz targets (fuzz/): clang with libFuzzer and the sanitizer runtimes` \
  clang-14 \
  libclang-rt-14-dev \
  `# PyYAML, which reads the YAML form back in a test` \
  python3-yaml >/dev/null
# Installing and packaging: man and lexgrog read the manual pages, CPack
# builds the .deb with dpkg-deb and finds its dependencies with
# dpkg-shlibdeps (which needs file), lintian checks it, and bash-completion
# is the loader that finds bash's installed completion scripts.
apt-get install -y -qq --no-install-recommends \
  man-db \
  groff-base \
  dpkg-dev \
  file \
  lintian \
  bash-completion >/dev/null
# A real browser for the sign-in test, run headless.
apt-get install -y -qq --no-install-recommends chromium >/dev/null
# The keystroke benchmark of the remote terminal compares with ssh to localhost.
apt-get install -y -qq --no-install-recommends \
  openssh-server >/dev/null

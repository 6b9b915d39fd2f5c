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
  libsimdjson-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  bash zsh fish tinyproxy \
  hyperfine jq yq curl gh time \
  `# the fuzz targets (fuzz/): clang with libFuzzer and the sanitizer runtimes` \
  clang-14 \
  libclang-rt-14-dev \
  `# PyYAML, which reads the YAML form back in a test` \
  python3-yaml >/dev/null

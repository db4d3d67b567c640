#!/bin/sh
# Builds the libFuzzer targets with clang 16 (fuzz-build/) and runs one of
# them: sh scripts/fuzz.sh <name> [seconds]   e.g.  sh scripts/fuzz.sh stl_fuzz 600
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
if ! command -v clang++-16 >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi
CC=clang-16 CXX=clang++-16 cmake -S . -B fuzz-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build fuzz-build
[ $# -ge 1 ] || exit 0
mkdir -p "fuzz-build/corpus/$1"
exec "fuzz-build/fuzz/$1" "fuzz-build/corpus/$1" -max_total_time="${2:-600}" -rss_limit_mb=512 -malloc_limit_mb=256

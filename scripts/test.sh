#!/bin/sh
# Sets up, builds and runs every test: once in an optimised tree (build/)
# and once under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
# Sanitised compiles of the Eigen-heavy sources take up to 1.5 GB each: keep
# the parallel compiles within the memory that is free.
mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo 2>/dev/null || echo 8000000)
build_jobs=$(( mem_kb / 1700000 ))
[ "$build_jobs" -lt 1 ] && build_jobs=1
[ "$build_jobs" -gt "$jobs" ] && build_jobs=$jobs

# Line tables only (-g1): full debug info made the three trees take over 26 GB,
# more than a CI machine's scratch space can be relied on to hold.
export CCACHE_BASEDIR="$(pwd)"
# Build folders differ between clones: keep them out of the cache key so
# that a fresh clone reuses what an earlier one compiled.
export CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j "$build_jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
  -DQV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-asan -j "$build_jobs"
# LeakSanitizer's exit-time tracer now and then crashes on its own after a
# test has passed ("LeakSanitizer has encountered a fatal error", seen on a
# window test with many renderer threads): a test that fails is run once
# more, so only a failure that repeats fails the run. On the screens' golden
# images (renderer threads, detached thumbnail readers) it crashed twice in a
# row on a loaded machine, so that test runs with the address and
# undefined-behaviour checks but without the leak check.
unleaked='^ScreensGolden\.EveryScreenDarkAndLight$'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$(pwd)/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 -E "$unleaked"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 900 -R "$unleaked"

# Every library and every fuzz target built with clang 16 (so neither the
# other compiler nor the fuzzers can rot), each target run briefly on its seeds.
QV_FUZZ_JOBS=$build_jobs sh scripts/fuzz.sh --smoke 20

#!/bin/sh
# Sets up, builds and runs every test: once in an optimised tree (build/)
# and once under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
# A batched unit of eight Eigen-heavy sources takes up to 2 GB to compile
# (sanitised more): keep the parallel compiles within the memory that is
# free, since a machine without swap thrashes long before it kills one.
mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo 2>/dev/null || echo 8000000)
build_jobs=$(( mem_kb / 2500000 ))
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
# A sanitised test that fails is run once more, and every test that passed
# only on that second run is named below the summary: a flaky test is seen,
# not hidden by the retry.
rc=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$(pwd)/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 || rc=$?
# ctest's log holds one block per run, headed "i/n Testing: NAME" and
# closed by "Test Passed." when that run passed.
awk '/^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0; runs[name]++; ok[name] = 0; next }
     /^Test Passed\.$/ { ok[name] = 1 }
     /^Test Failed\.$/ { ok[name] = 0 }
     END { for (t in runs) if (runs[t] > 1 && ok[t]) print "passed only on its second run: " t }' \
  build-asan/Testing/Temporary/LastTest.log | sort
[ "$rc" -eq 0 ] || exit "$rc"

# Every library and every fuzz target built with clang 16 (so neither the
# other compiler nor the fuzzers can rot), each target run briefly on its seeds.
QV_FUZZ_JOBS=$build_jobs sh scripts/fuzz.sh --smoke 20

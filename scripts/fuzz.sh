#!/bin/sh
# The libFuzzer targets, built with clang 16 in fuzz-build/.
#   sh scripts/fuzz.sh                    build every target
#   sh scripts/fuzz.sh <name> [seconds]   build one (stl or stl_fuzz) and run it
#                                         on its seeds and its corpus (600 s)
#   sh scripts/fuzz.sh --smoke [seconds]  build every target and every library,
#                                         run each target on its seeds (20 s);
#                                         fails when one finds a crash
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B fuzz-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
jobs=${QV_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}
limits="-rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10"

if [ $# -eq 0 ]; then
  exec cmake --build fuzz-build -j "$jobs" --target fuzz_all
fi

if [ "$1" = "--smoke" ]; then
  seconds=${2:-20}
  cmake --build fuzz-build -j "$jobs" --target fuzz_all qv_libs
  rm -rf fuzz-build/smoke
  mkdir -p fuzz-build/smoke
  pids=""
  for bin in fuzz-build/fuzz/*_fuzz; do
    name=$(basename "$bin" _fuzz)
    mkdir -p "fuzz-build/smoke/$name/corpus"
    seeds="fuzz/seeds/$name"
    [ -d "$seeds" ] || { echo "fuzz: no seeds for $name (fuzz/seeds/$name)"; exit 1; }
    (cd "fuzz-build/smoke/$name" && "../../fuzz/${name}_fuzz" corpus "../../../$seeds" \
      -max_total_time="$seconds" $limits >log 2>&1) &
    pids="$pids $!:$name"
  done
  failed=""
  for p in $pids; do
    if ! wait "${p%%:*}"; then failed="$failed ${p#*:}"; fi
  done
  for d in fuzz-build/smoke/*/; do
    n=$(basename "$d")
    echo "fuzz $n: $(grep -o 'Done [0-9]* runs' "$d/log" || echo 'no summary')"
  done
  if [ -n "$failed" ]; then
    for n in $failed; do echo "== fuzz target $n failed:"; tail -40 "fuzz-build/smoke/$n/log"; done
    exit 1
  fi
  exit 0
fi

name=${1%_fuzz}
cmake --build fuzz-build -j "$jobs" --target "${name}_fuzz"
mkdir -p "fuzz-build/corpus/$name"
exec "fuzz-build/fuzz/${name}_fuzz" "fuzz-build/corpus/$name" "fuzz/seeds/$name" \
  -max_total_time="${2:-600}" $limits

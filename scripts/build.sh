#!/bin/sh
# Sets up and builds everything (optimised tree in build/), then runs the
# main job on the shipped sample scan (scripts/demo.sh).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec sh scripts/demo.sh

#!/bin/sh
# The main job on the shipped sample: quorvex-cli imports the sample upper
# arch scan, saves it as a project, renders the project to a PNG, and
# prints where both are. Sets up and builds what it needs first.
# usage: sh scripts/demo.sh [OUT_DIR]   (default: build/demo)
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvex-cli >/dev/null
cli=build/apps/quorvex-cli/quorvex-cli
out=${1:-build/demo}
mkdir -p "$out"
"$cli" run --in samples/arch-upper.stl --save "$out/arch-upper" >"$out/run.json"
"$cli" render --in "$out/arch-upper.qvprj" --view iso --size 1024x768 --out "$out/arch-upper.png" >"$out/render.json"
echo "project: $out/arch-upper.qvprj"
echo "image:   $out/arch-upper.png"
echo "outputs: $out/run.json $out/render.json"

#!/bin/sh
# Cross-check of the supports with a real SLA slicer, by hand: the
# benchmarks' aligner, oriented and supported (build/bench/orient/
# supported_part), sliced by PrusaSlicer's SLA export with its own supports
# and pad off at 50 um and 0.05 mm pixels; the layer images must show no
# island (scripts/sla_islands.py). Needs prusa-slicer, the system Python 3
# with numpy, and the optimised tree (sh scripts/build.sh).
#   sh scripts/sla_crosscheck.sh [work-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
"$here/build/bench/orient/supported_part" "$work/supported.stl"
prusa-slicer --datadir "$work/prusa" --printer-technology SLA --export-sla \
  --layer-height 0.05 --no-supports-enable --no-pad-enable \
  --display-width 120 --display-height 68 --display-pixels-x 2400 --display-pixels-y 1360 \
  --display-orientation landscape --dont-arrange --center 60,34 \
  -o "$work/supported.sl1" "$work/supported.stl" > "$work/prusa.log" 2>&1
/usr/bin/python3 "$here/scripts/sla_islands.py" "$work/supported.sl1" 128
/usr/bin/python3 "$here/scripts/sla_islands.py" "$work/supported.sl1" 1

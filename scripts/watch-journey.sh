#!/bin/sh
# Runs the case journey of the desktop program (the test
# CaseJourney.AClinicianTakesACaseFromScansToExportAndReopensIt) on a display
# you can watch: a clinician's whole case from Home to the export, save and
# reopening, driven by xdotool. The screenshots of the steps are left in the
# current folder as quorvex-case-*.png.
#
#   sh scripts/watch-journey.sh [DISPLAY] [PAUSE_MS]
#
# DISPLAY is the X display to show the window on (default: $DISPLAY), for
# example a visible desktop or an Xvfb you started and watch with a VNC
# viewer; the display must be larger than the 1600x960 window, which
# appears at its top left. PAUSE_MS (default 1500) is a pause after each
# step. Build first with scripts/build.sh, or build the targets quorvex,
# quorvex-cli and quorvex_tests.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
display=${1:-${DISPLAY:-}}
if [ -z "$display" ]; then
  echo "usage: sh scripts/watch-journey.sh DISPLAY [PAUSE_MS] (no DISPLAY is set)" >&2
  exit 2
fi
tests="$here/build/apps/quorvex/quorvex_tests"
if [ ! -x "$tests" ]; then
  echo "$tests is not built: run sh scripts/build.sh first" >&2
  exit 2
fi
QV_JOURNEY_DISPLAY=$display QV_JOURNEY_PAUSE_MS=${2:-1500} exec "$tests" \
  --gtest_filter='CaseJourney.*'

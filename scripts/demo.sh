#!/bin/sh
# The main job on the shipped sample pair: quorvex-cli imports the upper and
# lower arch scans, runs the whole automatic pipeline (aligners.auto) from
# the scans to the export of the aligners (the full package with the
# printable models and the trimmed aligners, the report and the manifest),
# saves the case as a project, and prints where everything is. Sets up and
# builds what it needs first.
# usage: sh scripts/demo.sh [OUT_DIR]   (default: build/demo)
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvex-cli >/dev/null
cli=build/apps/quorvex-cli/quorvex-cli
out=${1:-build/demo}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# JSON written by python, so that any folder name stays one string.
cmd=$(python3 -c 'import json, sys; print("aligners.auto=" + json.dumps({"export_dir": sys.argv[1], "shells": True}))' "$out/export")
"$cli" run --in samples/arch-upper.stl --in samples/arch-lower.stl --cmd "$cmd" \
  --save "$out/arches" >"$out/run.json"
python3 - "$out/run.json" <<'PY'
import json, os, sys
run = json.load(open(sys.argv[1]))
auto = run["results"][-1]["output"]
export = auto["steps"][-1]["output"]
folder = export["dir"]
names = [f["name"] for f in export["files"]]
print("steps:    %d done in %.1f s" % (len(auto["steps"]), auto["seconds"]))
print("aligners: %s" % ", ".join("%s %d" % kv for kv in sorted(export["aligners"].items())))
print("export:   %s (%d files)" % (folder, len(names) + 1))
for name in ("report.html", "manifest.json", "stages.csv", "visits.ics", "print_check.json"):
    if name == "manifest.json" or name in names:
        print("          %s" % os.path.join(folder, name))
for w in auto.get("warnings", []):
    print("warning:  %s" % w)
PY
echo "project:  $out/arches.qvprj"
echo "output:   $out/run.json"

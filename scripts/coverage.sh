#!/usr/bin/env bash
# Builds the host suite with the firmware's line and branch counts, runs it, runs the image on the
# virtual board with its own counts (a plain run and each fault switch), and writes an HTML report
# of what both ran in app/, hal/, startup/ and device/, with a figure per folder.
# Usage: scripts/coverage.sh [CTEST OPTIONS]   (./test --coverage runs it)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/host-coverage
report=$dir/coverage
scripts/build.sh target
scripts/build.sh host-coverage
find "$dir" -name '*.gcda' -delete  # the counts of this run alone
ctest --preset host-coverage -j"$(nproc)" "$@"
rm -rf "$report"
mkdir -p "$report"
# The branches that only the host's bus-error exceptions add (a register access that throws) are
# left out: the firmware has no such branch on the chip.
gcovr --root . --object-directory "$dir" --filter 'app/' --filter 'hal/' --filter 'startup/' \
  --filter 'device/' --exclude-throw-branches --json "$report/host.json"
# The image on the virtual board: a plain run and one with each fault switch, each counting the
# lines and branches it executed (start-up, the vector table's reset entry, the handlers, the
# retarget layer: code gcov cannot count), added to the host's counts.
board=$dir/board/virtual-board
"$board" --lines 20 --coverage "$report/board-plain.info" >/dev/null
for fault in $("$board" --help | sed -n '/--fault NAME/,/--strict/p' | awk 'NF >= 2 && $1 !~ /^--/ {print $1}'); do
  "$board" --fault "$fault" --ms 300 --coverage "$report/board-$fault.info" >/dev/null 2>&1 || true
done
/usr/bin/python3 scripts/merge_coverage.py "$report/host.json" "$report/merged.json" "$PWD" \
  app,hal,startup,device "$report"/board-*.info
gcovr --root . --add-tracefile "$report/merged.json" --html-details "$report/index.html" \
  --json-summary "$report/summary.json"
/usr/bin/python3 - "$report/summary.json" <<'PY'
import collections, json, sys
files = json.load(open(sys.argv[1]))["files"]
folders = collections.defaultdict(lambda: [0, 0, 0, 0])
for f in files:
    for key in (f["filename"].split("/")[0], "firmware"):
        t = folders[key]
        t[0] += f["line_covered"]; t[1] += f["line_total"]
        t[2] += f["branch_covered"]; t[3] += f["branch_total"]
def pct(a, b):
    return f"{100.0 * a / b:5.1f} %" if b else "    -  "
print("coverage of the firmware by the host suite and the board runs (lines, branches):")
for name in sorted(folders, key=lambda n: (n == "firmware", n)):
    lc, lt, bc, bt = folders[name]
    label = "all" if name == "firmware" else name + "/"
    print(f"  {label:9} lines {pct(lc, lt)} {f'({lc}/{lt})':11}  branches {pct(bc, bt)} ({bc}/{bt})")
PY
echo "report: $report/index.html"

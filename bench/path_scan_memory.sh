#!/usr/bin/env bash
# Peak memory of ovrascan scan over one folder of many small files (default
# 1,000,000): the walk reads the folder in batches and never holds it whole, so
# what remains is the kernel's per-object state, the queue and the report.
#
#   bench/path_scan_memory.sh [BUILD_DIR] [FILES]    (defaults: build, 1000000)
#
# The folder is made under $TMPDIR (default /tmp) and removed at the end. Target:
# at most 400 MB resident at the peak (GNU time's maximum resident set size), and
# every file scanned (no object limit reached). Exits 1 when missed.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" "$work/machine"
python3 - "$work/folder" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    fd = os.open(f"{folder}/file-{i:08d}.txt", os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, b"small clean content\n")
    os.close(fd)
PY
status=0
/usr/bin/time -v env VX_MACHINE_DIR="$work/machine" "$build/bin/ovrascan" scan --summary-only "$work/folder" \
  > "$work/out.txt" 2> "$work/time.txt" || status=$?
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
scanned=$(awk '$1 == "Objects" && $2 == "scanned:" { print $3 }' "$work/out.txt")
wall=$(awk '$1 == "Elapsed" && $2 == "time:" { print $3 }' "$work/out.txt")
echo "files: $count, scanned: ${scanned:-?}, exit status: $status, scan time: ${wall:-?} s, peak: $((peak_kb / 1024)) MB"
failed=0
[ "$status" -eq 0 ] && [ "${scanned:-0}" -eq "$count" ] || { echo "FAIL  not every file was scanned"; failed=1; }
if [ "$peak_kb" -le $((400 * 1024)) ]; then echo "PASS  peak memory $((peak_kb / 1024)) MB (target <= 400 MB)"
else echo "FAIL  peak memory $((peak_kb / 1024)) MB (target <= 400 MB)"; failed=1; fi
exit "$failed"

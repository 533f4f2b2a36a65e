#!/usr/bin/env bash
# Folder-tree scans: ovrascan scan PATH... against yara -r -p 2 and clamscan -r on
# the same trees with equivalent rules, and a repeat of the ovrascan scan answered
# from the engine's cache of verdicts. engine_compare.sh runs it for its path
# rows; it also runs on its own.
#
#   bench/path_compare.sh BUILD_DIR RULES CLAM_SIGNATURES WORK_DIR
#
# Environment:
#   VX_BENCH_PATH_TREES  trees, separated by ';', each a list of folders
#                        (default "/usr/lib/x86_64-linux-gnu /usr/bin;/usr/share")
#   VX_BENCH_REPEAT      runs of ovrascan's repeat and of yara; the fastest counts (default 3)
#
# No tool follows a symbolic link (yara -N; ovrascan and clamscan never do). The
# first ovrascan scan of a tree starts with an empty cache; its repeat is the
# fastest of VX_BENCH_REPEAT runs. Each tree is read once before the timed runs,
# so that every tool finds it in the page cache.
#
# Targets: at least 10x clamscan's throughput, at most 1.0x yara -r -p 2's time,
# a repeat at most 10% of the first scan. Exits 1 when a target is missed.
set -euo pipefail
export LC_ALL=C
build=$1 rules=$2 signatures=$3 work=$4
trees=${VX_BENCH_PATH_TREES:-"/usr/lib/x86_64-linux-gnu /usr/bin;/usr/share"}
repeat=${VX_BENCH_REPEAT:-3}
ovrascan="$build/bin/ovrascan"

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
fastest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# ovrascan_path MACHINE OUT FOLDER...: the wall seconds of one scan.
ovrascan_path() {
  local machine=$1 out=$2 t0 status=0
  shift 2
  t0=$(now)
  env -u VX_SCAN_CACHE VX_MACHINE_DIR="$machine" "$ovrascan" scan --summary-only "$@" > "$out" 2> "$out.err" ||
    status=$?
  # 1: something found; 2: also files that could not be read (sockets in
  # /usr/share are not offered, unreadable files are listed): the time stands.
  [ "$status" -le 2 ] || { echo "ovrascan scan failed ($status):" >&2; tail -5 "$out.err" >&2; return 1; }
  elapsed "$t0" "$(now)"
}

# yara_path OUT FOLDER...: the wall seconds of yara over every folder in turn.
yara_path() {
  local out=$1 t0
  shift
  t0=$(now)
  : > "$out"
  for folder in "$@"; do yara -r -N -p 2 "$rules" "$folder" >> "$out" 2>> "$out.err" || true; done
  elapsed "$t0" "$(now)"
}

failed=0
verdict() {  # verdict TEXT CONDITION(awk)
  if awk "BEGIN { exit !($2) }"; then echo "PASS  $1"; else echo "FAIL  $1"; failed=1; fi
}

row=0
IFS=';' read -r -a tree_list <<< "$trees"
for tree in "${tree_list[@]}"; do
  row=$((row + 1))
  # shellcheck disable=SC2206
  folders=($tree)
  files=$(find -P "${folders[@]}" -xdev -type f 2>/dev/null | wc -l)
  bytes=$(find -P "${folders[@]}" -xdev -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }')
  find -P "${folders[@]}" -xdev -type f -print0 2>/dev/null | xargs -0 cat > /dev/null 2>&1 || true
  echo "path tree $row: ${folders[*]}: $files files, $((bytes / 1048576)) MiB"

  machine="$work/path-machine-$row"
  mkdir -p "$machine"
  first=$(ovrascan_path "$machine" "$work/path-$row-first.txt" "${folders[@]}")
  again=""
  for _ in $(seq "$repeat"); do
    again=$(fastest "$again" "$(ovrascan_path "$machine" "$work/path-$row-again.txt" "${folders[@]}")")
  done
  scanned=$(awk '$1 == "Objects" && $2 == "scanned:" { print $3 }' "$work/path-$row-first.txt")
  from_cache=$(awk '$1 == "From" && $2 == "cache:" { print $3 }' "$work/path-$row-again.txt")
  ours_found=$(awk '$1 == "Infected:" { print $2 }' "$work/path-$row-first.txt")

  yara_time=""
  for _ in $(seq "$repeat"); do yara_time=$(fastest "$yara_time" "$(yara_path "$work/path-$row-yara.txt" "${folders[@]}")"); done
  yara_found=$(wc -l < "$work/path-$row-yara.txt")

  t0=$(now)
  status=0
  clamscan -r -d "$signatures" --no-summary --infected --max-filesize=4000M --max-scansize=4000M "${folders[@]}" \
    > "$work/path-$row-clam.txt" 2> "$work/path-$row-clam.err" || status=$?
  clam_time=$(elapsed "$t0" "$(now)")
  [ "$status" -le 2 ] || { echo "clamscan failed ($status):" >&2; tail -5 "$work/path-$row-clam.err" >&2; exit 1; }
  clam_found=$(grep -c ' FOUND$' "$work/path-$row-clam.txt" || true)

  mbps() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
  printf '%-12s %9s %9s %s\n' "path-$row" "wall s" "MB/s" "detections"
  printf '%-12s %9s %9s %s\n' ovrascan "$first" "$(mbps "$first")" "$ours_found ($scanned files scanned)"
  printf '%-12s %9s %9s %s\n' yara "$yara_time" "$(mbps "$yara_time")" "$yara_found"
  printf '%-12s %9s %9s %s\n' clamscan "$clam_time" "$(mbps "$clam_time")" "$clam_found"
  printf '%-12s %9s %9s %s\n' repeat "$again" "" "from cache: $from_cache of $scanned"
  verdict "path tree $row throughput vs clamscan: $(awk -v a="$clam_time" -v b="$first" 'BEGIN { printf "%.1f", a / b }')x (target >= 10x)" \
    "$clam_time / $first >= 10"
  verdict "path tree $row time vs yara -r -p 2: $(awk -v a="$first" -v b="$yara_time" 'BEGIN { printf "%.2f", a / b }')x (target <= 1.0x)" \
    "$first / $yara_time <= 1.0"
  verdict "path tree $row repeat: $(awk -v a="$again" -v b="$first" 'BEGIN { printf "%.1f%%", 100 * a / b }') of the first (target <= 10%)" \
    "$again <= 0.10 * $first"
done
exit "$failed"

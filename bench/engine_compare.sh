#!/usr/bin/env bash
# Whole-process comparison of the product's engine library with the yara and
# clamscan command-line scanners on the same files and equivalent rules.
#
# The workload is real executable modules: a helper process maps every regular
# file under the roots executable and private, and the list scanned is read back
# from that process's /proc/PID/maps (plus one small planted sample per rule, so
# that the three scanners can be seen to agree). The page cache is warmed first.
#
#   bench/engine_compare.sh [BUILD_DIR]       (default BUILD_DIR: build)
#
# Environment:
#   VX_BENCH_MAX_MB   cap on the workload in MiB (default 0: no cap)
#   VX_BENCH_ROOTS    folders to take files from (default "/usr/lib/x86_64-linux-gnu /usr/bin")
#   VX_BENCH_REPEAT   runs of the engine, of yara and of the repeat scans; the fastest counts (default 3)
#   VX_BENCH_RULES    rules in the generated rule set (default 3000)
#   JOBS              build parallelism (default 2)
#
# A second run scans the same files with a large rule set the script generates
# (thousands of rules mixing text strings, hex strings with jumps, regular
# expressions and uint16/uint32 guards), the engine against yara -p 2.
#
# The repeat rows scan the running processes (the helper holding the workload
# among them) through ovrascan scan, with each rule set: once with an empty cache,
# then again (the fastest of VX_BENCH_REPEAT runs), when every unchanged module is
# found in the engine's cache of verdicts. A third repeat row flags about 1% of
# the modules, the three largest among them, beside the default rules: flagged
# modules are remembered as such, so their repeat reads them no more than the
# clean ones.
#
# Targets: the engine scans at least 10x clamscan's throughput, takes at most 1.1x
# yara's time with either rule set, a repeat scan takes at most 10% of the first
# one's time with the default rules, at most 2% with the generated ones and at
# most 5% with flagged modules (a cached repeat is bounded by the process walk
# and the kernel's fixed cost per object), ends the scan of the largest file within
# 250 ms of a stop request, also while its conditions read the file, and peaks
# below 100 MB resident, also on a 64 MB file of back-to-back markers.
# The path rows (bench/path_compare.sh) scan folder trees through ovrascan scan
# PATH... against yara -r -p 2 and clamscan -r, with a repeat from the cache:
# /usr/lib/x86_64-linux-gnu plus /usr/bin, and /usr/share (VX_BENCH_PATH_TREES);
# targets: 10x clamscan, at most 1.0x yara's time, a repeat at most 10%.
# Exits 1 when a target is missed.
# Installs the Debian packages yara and clamav when missing.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
max_mb=${VX_BENCH_MAX_MB:-0}
roots=${VX_BENCH_ROOTS:-"/usr/lib/x86_64-linux-gnu /usr/bin"}
repeat=${VX_BENCH_REPEAT:-3}
generated_rules=${VX_BENCH_RULES:-3000}
threads=4
# Every run but the repeat rows reads every byte: the engine's cache of clean
# verdicts would otherwise answer the second and third runs (and leave files in
# the machine folder).
export VX_SCAN_CACHE=off

install_missing() {
  local missing=()
  command -v yara >/dev/null || missing+=(yara)
  command -v clamscan >/dev/null || missing+=(clamav)
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_missing
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" --target vx_qelda vx_qelda_throughput ovrascan >/dev/null
driver="$build/bench/vx_qelda_throughput"
engine="$build/qelda/libqelda64a.so"
rules="$root/data/qelda/scan.yar"

work=$(mktemp -d)
hold_pid=""
cleanup() {
  # Closing the helper's input ends it.
  if [ -n "$hold_pid" ]; then
    eval "exec $hold_input>&-"
    wait "$hold_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ClamAV body signatures from the same rules: each rule's one string as hex, at
# offset 0 when its condition says "at 0", anywhere otherwise.
awk '
  BEGIN { for (i = 32; i < 127; i++) ord[sprintf("%c", i)] = i }
  function tohex(text,   out, i) {
    out = ""
    for (i = 1; i <= length(text); i++) out = out sprintf("%02x", ord[substr(text, i, 1)])
    return out
  }
  /^[ \t]*rule[ \t]/ { name = $2; sub(/\{.*/, "", name); hex = ""; offset = "*"; condition = 0 }
  /^[ \t]*name[ \t]*=[ \t]*"/ { match($0, /"[^"]*"/); name = substr($0, RSTART + 1, RLENGTH - 2) }
  /^[ \t]*\$[A-Za-z0-9_]*[ \t]*=[ \t]*\{/ {
    s = $0; sub(/^[^{]*\{/, "", s); sub(/\}[^}]*$/, "", s); gsub(/[ \t]/, "", s)
    gsub(/\[/, "{", s); gsub(/\]/, "}", s); hex = tolower(s)
  }
  /^[ \t]*\$[A-Za-z0-9_]*[ \t]*=[ \t]*"/ { match($0, /"[^"]*"/); hex = tohex(substr($0, RSTART + 1, RLENGTH - 2)) }
  /condition:/ { condition = 1 }
  condition && /[ \t]at[ \t]+0([ \t]|$)/ { offset = "0" }
  /^}/ { if (hex != "") print name ":0:" offset ":" hex; hex = ""; condition = 0 }
' "$rules" > "$work/qelda.ndb"
[ -s "$work/qelda.ndb" ] || { echo "no signature could be made from $rules" >&2; exit 1; }

# One planted sample per signature.
mkdir "$work/planted"
while IFS=: read -r name _ offset hex; do
  case "$hex" in *[!0-9a-f]*) continue ;; esac
  around=xx
  [ "$offset" = 0 ] && around=""
  { printf '%s' "$around"; printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")"; printf '%s' "$around"; } \
    > "$work/planted/$name.bin"
done < "$work/qelda.ndb"

# The candidate files, in a fixed order, up to the cap.
# shellcheck disable=SC2086
find $roots -xdev -type f -printf '%s\t%p\n' 2>/dev/null | sort -t $'\t' -k2 |
  awk -F '\t' -v cap=$((max_mb * 1048576)) '
    $1 > 0 { if (cap > 0 && total + $1 > cap) next; total += $1; print $2 }' > "$work/candidates"
find "$work/planted" -type f >> "$work/candidates"

coproc HOLD { "$driver" hold "$work/candidates"; }
hold_pid=$HOLD_PID
hold_input=${HOLD[1]}
read -r ready pid mapped _ <&"${HOLD[0]}"
[ "$ready" = ready ] || { echo "the module holder did not start" >&2; exit 1; }
# Executable mappings of files: address, permissions with x, offset, device, inode, path.
sed -n 's|^[^ ]* [^ ]*x[^ ]* [^ ]* [^ ]* [^ ]*  *\(/.*\)$|\1|p' "/proc/$pid/maps" |
  grep -v ' (deleted)$' | sort -u > "$work/modules"
while IFS= read -r path; do [ -f "$path" ] && printf '%s\n' "$path"; done < "$work/modules" > "$work/list"
files=$(wc -l < "$work/list")
# printf, not print: mawk (Debian's default awk) prints a sum past 2^31 as
# 2.83006e+09, which the shell arithmetic below cannot read.
bytes=$(tr '\n' '\0' < "$work/list" | xargs -0 stat -c %s | awk '{ s += $1 } END { printf "%.0f\n", s }')
largest=$(tr '\n' '\0' < "$work/list" | xargs -0 stat -c $'%s\t%n' | sort -n | tail -1 | cut -f2-)
echo "workload: $files modules of process $pid ($mapped mapped by the helper), $((bytes / 1048576)) MiB"

tr '\n' '\0' < "$work/list" | xargs -0 cat > /dev/null

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
fastest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# best_time OUT COMMAND...: the fastest of $repeat runs, the output of the last in
# OUT (its errors in OUT.err). yara exits non-zero for files it cannot open.
best_time() {
  local out=$1 best="" t0
  shift
  for _ in $(seq "$repeat"); do
    t0=$(now)
    "$@" > "$out" 2> "$out.err" || [ "$1" = yara ] || { cat "$out.err" >&2; return 1; }
    best=$(fastest "$best" "$(elapsed "$t0" "$(now)")")
  done
  echo "$best"
}

ours=$(best_time "$work/ours.txt" "$driver" scan "$engine" "$root/data/qelda" "$work/list" "$threads")
ours_found=$(awk '$1 == "detections" { print $2 }' "$work/ours.txt")
ours_errors=$(awk '$1 == "scan_errors" { print $2 }' "$work/ours.txt")
rss_kb=$(awk '$1 == "maxrss_kb" { print $2 }' "$work/ours.txt")

yara_time=$(best_time "$work/yara.txt" yara --scan-list -p 2 "$rules" "$work/list")
yara_found=$(wc -l < "$work/yara.txt")

t0=$(now)
status=0
clamscan -f "$work/list" -d "$work/qelda.ndb" --no-summary --max-filesize=4000M --max-scansize=4000M \
  > "$work/clam.txt" 2> "$work/clam.err" || status=$?
clam_time=$(elapsed "$t0" "$(now)")
[ "$status" -le 1 ] || { echo "clamscan failed ($status):" >&2; tail -5 "$work/clam.err" >&2; exit 1; }
clam_found=$(grep -c ' FOUND$' "$work/clam.txt" || true)

"$driver" cancel "$engine" "$root/data/qelda" "$largest" > "$work/cancel.txt"
cancel_ms=$(awk '$1 == "cancel_ms_max" { print $2 }' "$work/cancel.txt")

# A data set of its own: rules, a names file whose default types every detection,
# and no cleaning.
make_data_set() {  # make_data_set FOLDER < RULES
  mkdir -p "$1"
  cat > "$1/scan.yar"
  printf 'version 1 0\n* 3 1\n' > "$1/names.dat"
  printf '* none\n' > "$1/clean.dat"
}

# The generated rule set: random atoms, so that the rules match nothing here
# and the time measured is the matching itself.
awk -v count="$generated_rules" '
  function word(n,   out, i) { out = ""; for (i = 0; i < n; i++) out = out sprintf("%c", 97 + int(rand() * 26)); return out }
  function bytes(n,   out, i) { out = ""; for (i = 0; i < n; i++) out = out sprintf("%02X ", int(rand() * 256)); return out }
  BEGIN {
    srand(20261210)
    for (r = 0; r < count; r++) {
      kind = r % 4
      printf "rule generated_%d {\n  strings:\n", r
      printf "    $text = \"%s-%s\" ascii wide\n", word(6), word(8)
      printf "    $hex = { %s[4-24] %s}\n", bytes(4), bytes(4)
      printf "    $re = /%s[0-9]{2,6}%s/\n", word(5), word(4)
      printf "  condition:\n"
      if (kind == 0) print "    uint16(0) == 0x5A4D and any of them"
      else if (kind == 1) print "    uint32(0) == 0x464C457F and ($text or ($hex and $re))"
      else if (kind == 2) print "    $text or $hex or $re"
      else print "    #re > 2 or ($hex and filesize < 10MB) or $text"
      print "}"
    }
  }' /dev/null | make_data_set "$work/generated"
big_rules="$work/generated/scan.yar"
echo "generated rule set: $generated_rules rules"

big_ours=$(best_time "$work/big-ours.txt" "$driver" scan "$engine" "$work/generated" "$work/list" "$threads")
big_ours_found=$(awk '$1 == "detections" { print $2 }' "$work/big-ours.txt")
big_yara=$(best_time "$work/big-yara.txt" yara --scan-list -p 2 "$big_rules" "$work/list")
big_yara_found=$(wc -l < "$work/big-yara.txt")

# repeat_scan BIN_DIR NAME: a first and a second ovrascan scan of the processes
# with an empty cache of its own; sets first_s, again_s and from_cache.
ovrascan_once() {  # ovrascan_once BIN_DIR MACHINE OUT: the wall seconds
  local t0 status=0
  t0=$(now)
  env -u VX_SCAN_CACHE VX_MACHINE_DIR="$2" "$1/ovrascan" scan --summary-only > "$3" 2> "$3.err" || status=$?
  # 1: something found (the planted samples)
  [ "$status" -le 1 ] || { echo "ovrascan scan failed ($status):" >&2; tail -5 "$3.err" >&2; return 1; }
  elapsed "$t0" "$(now)"
}
repeat_scan() {
  mkdir -p "$work/machine-$2"
  first_s=$(ovrascan_once "$1" "$work/machine-$2" "$work/repeat-$2-1.txt")
  # The repeat is timed like the other rows: the fastest of $repeat runs.
  again_s=""
  for _ in $(seq "$repeat"); do
    again_s=$(fastest "$again_s" "$(ovrascan_once "$1" "$work/machine-$2" "$work/repeat-$2-2.txt")")
  done
  from_cache=$(awk '$1 == "From" && $2 == "cache:" { print $3 }' "$work/repeat-$2-2.txt")
  scanned=$(awk '$1 == "Objects" && $2 == "scanned:" { print $3 }' "$work/repeat-$2-2.txt")
}
bin="$build/bin"
repeat_scan "$bin" default
repeat_first=$first_s repeat_again=$again_s repeat_cached="$from_cache of $scanned"
# ovrascan takes its data set from AVScanner.ini beside it: a copy of its folder
# with the generated rules.
cp -a "$bin" "$work/bin-big"
cp "$work/generated/scan.yar" "$work/generated/names.dat" "$work/generated/clean.dat" "$work/bin-big/"
repeat_scan "$work/bin-big" big
big_repeat_first=$first_s big_repeat_again=$again_s big_repeat_cached="$from_cache of $scanned"
# The flagged workload: the default rules and one rule per flagged module, on its
# size alone, for every 500th module by size and the three largest (modules of
# the same size are flagged with them); every detection typed as a virus, which
# ovrascan's configuration reports, and cleaned by nothing.
cp -a "$bin" "$work/bin-flagged"
tr '\n' '\0' < "$work/list" | xargs -0 stat -c %s | sort -rn |
  awk 'NR <= 3 || NR % 500 == 0 { printf "rule flagged_%d { condition: filesize == %s }\n", NR, $1 }' \
  > "$work/flagged.yar"
flagged_rules=$(wc -l < "$work/flagged.yar")
cat "$rules" "$work/flagged.yar" | make_data_set "$work/flagged"
printf 'version 1 0\n* 0 1\n' > "$work/flagged/names.dat"
cp "$work/flagged/scan.yar" "$work/flagged/names.dat" "$work/flagged/clean.dat" "$work/bin-flagged/"
repeat_scan "$work/bin-flagged" flagged
flagged_repeat_first=$first_s flagged_repeat_again=$again_s flagged_repeat_cached="$from_cache of $scanned"
flagged_found=$(awk '$1 == "Infected:" { print $2 }' "$work/repeat-flagged-1.txt")

# 64 MB of one marker back to back: the match memory must stay bounded.
marker=$(sed -n 's/^[ \t]*\$marker = "\(.*\)"$/\1/p' "$rules" | head -1)
awk -v m="$marker" 'BEGIN { s = ""; while (length(s) < 65536) s = s m; for (i = 0; i < 1024; i++) printf "%s", s }' \
  > "$work/markers.bin"
echo "$work/markers.bin" > "$work/markers.list"
"$driver" scan "$engine" "$root/data/qelda" "$work/markers.list" 1 > "$work/markers.txt"
markers_rss_kb=$(awk '$1 == "maxrss_kb" { print $2 }' "$work/markers.txt")

# A stop while the conditions read the file: one rule reads every byte of it.
echo 'rule reads_every_byte { condition: for all i in (0..filesize - 1): (uint8(i) != 0xFF) }' |
  make_data_set "$work/reader"
blocks=$(( ($(stat -c %s "$largest") + 8388607) / 8388608 ))
"$driver" cancel "$engine" "$work/reader" "$largest" $((blocks + 1)) > "$work/cancel-conditions.txt"
cancel_conditions_ms=$(awk '$1 == "cancel_ms_max" { print $2 }' "$work/cancel-conditions.txt")

mbps() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
printf '%-10s %9s %9s %11s\n' scanner "wall s" "MB/s" detections
printf '%-10s %9s %9s %11s\n' qelda "$ours" "$(mbps "$ours")" "$ours_found (scan errors: $ours_errors)"
printf '%-10s %9s %9s %11s\n' yara "$yara_time" "$(mbps "$yara_time")" "$yara_found"
printf '%-10s %9s %9s %11s\n' clamscan "$clam_time" "$(mbps "$clam_time")" "$clam_found"
printf '%-10s %9s %9s %11s\n' qelda-big "$big_ours" "$(mbps "$big_ours")" "$big_ours_found"
printf '%-10s %9s %9s %11s\n' yara-big "$big_yara" "$(mbps "$big_yara")" "$big_yara_found"
printf '%-10s %9s %9s %11s\n' repeat "$repeat_again" "first: $repeat_first" "from cache: $repeat_cached"
printf '%-10s %9s %9s %11s\n' repeat-big "$big_repeat_again" "first: $big_repeat_first" \
  "from cache: $big_repeat_cached"
printf '%-10s %9s %9s %11s\n' repeat-flag "$flagged_repeat_again" "first: $flagged_repeat_first" \
  "from cache: $flagged_repeat_cached, infected: $flagged_found ($flagged_rules flagging rules)"
[ "$ours_found" = "$yara_found" ] && [ "$ours_found" = "$clam_found" ] ||
  echo "note: the scanners found different numbers of detections"
sed -n 's/^cancel_trial /cancel trial: /p' "$work/cancel.txt"

failed=0
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
verdict() {  # verdict TEXT CONDITION(awk)
  if awk "BEGIN { exit !($2) }"; then echo "PASS  $1"; else echo "FAIL  $1"; failed=1; fi
}
verdict "throughput vs clamscan: $(awk -v a="$clam_time" -v b="$ours" 'BEGIN { printf "%.1f", a / b }')x (target >= 10x)" \
  "$clam_time / $ours >= 10"
verdict "time vs yara: $(awk -v a="$ours" -v b="$yara_time" 'BEGIN { printf "%.2f", a / b }')x (target <= 1.1x)" \
  "$ours / $yara_time <= 1.1"
verdict "time vs yara, $generated_rules generated rules: $(awk -v a="$big_ours" -v b="$big_yara" 'BEGIN { printf "%.2f", a / b }')x (target <= 1.1x)" \
  "$big_ours / $big_yara <= 1.1"
verdict "same detections as yara with the generated rules: $big_ours_found and $big_yara_found" \
  "$big_ours_found == $big_yara_found"
verdict "repeat scan: $(ratio "$repeat_again" "$repeat_first") of the first (target <= 10%)" \
  "$repeat_again <= 0.10 * $repeat_first"
verdict "repeat scan, $generated_rules generated rules: $(ratio "$big_repeat_again" "$big_repeat_first") of the first (target <= 2%)" \
  "$big_repeat_again <= 0.02 * $big_repeat_first"
verdict "repeat scan with flagged modules: $(ratio "$flagged_repeat_again" "$flagged_repeat_first") of the first (target <= 5%)" \
  "$flagged_repeat_again <= 0.05 * $flagged_repeat_first"
verdict "cancel latency on $(basename "$largest") ($(($(stat -c %s "$largest") / 1048576)) MiB): ${cancel_ms} ms (target < 250 ms)" \
  "$cancel_ms >= 0 && $cancel_ms < 250"
verdict "peak memory of the engine process: $((rss_kb / 1024)) MB (target < 100 MB)" "$rss_kb < 100 * 1024"
verdict "cancel latency while the conditions read $(basename "$largest"): ${cancel_conditions_ms} ms (target < 250 ms)" \
  "$cancel_conditions_ms >= 0 && $cancel_conditions_ms < 250"
verdict "peak memory on 64 MB of back-to-back markers: $((markers_rss_kb / 1024)) MB (target < 100 MB)" \
  "$markers_rss_kb < 100 * 1024"
# The path rows: ovrascan scan PATH... against yara -r -p 2 and clamscan -r over
# folder trees, with the same rules (bench/path_compare.sh).
"$root/bench/path_compare.sh" "$build" "$rules" "$work/qelda.ndb" "$work" || failed=1
exit "$failed"

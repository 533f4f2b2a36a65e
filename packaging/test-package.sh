#!/bin/sh
# test-package.sh BUILD_DIR: builds the Debian package of a plain build and checks
# it: its file list and control data, lintian, the systemd units
# (systemd-analyze verify), the manual page (rendered, and against
# `ovrascan --help`), and the package installed into a throwaway root: the
# installed ovrascan's version and scans with the installed data set, the
# scheduled scan's report rotation, and the maintainer scripts through install,
# reinstall, remove and purge. Nothing outside a temporary folder is touched.
set -eu

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# --- The package -------------------------------------------------------------
step "cpack"
# Under a permissive umask, so that a folder the install makes with it shows.
(umask 0002 && cpack --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/vexora_*_amd64.deb)

step "file list"
dpkg-deb -c "$deb" >"$work/contents"
# Every entry belongs to root and is writable by nobody else (the product trusts
# its files only then); symbolic links aside.
awk '$2 != "root/root" { print "not root/root: " $0 }
     $1 !~ /^l/ && substr($1, 6, 1) == "w" { print "group-writable: " $0 }
     $1 !~ /^l/ && substr($1, 9, 1) == "w" { print "writable by others: " $0 }' "$work/contents" >"$work/bad"
[ ! -s "$work/bad" ] || { cat "$work/bad"; fail "ownership or modes"; }
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|; s|/$||' | sort >"$work/paths"
for path in /usr/bin/ovrascan \
            /usr/lib/vexora/ovrascan /usr/lib/vexora/libovrascan.so /usr/lib/vexora/libqelda64a.so \
            /usr/lib/vexora/Sifter.exe /usr/lib/vexora/AVScanner.ini /usr/lib/vexora/names.dat \
            /usr/lib/vexora/scan.yar /usr/lib/vexora/clean.dat /usr/lib/vexora/vexora-scheduled-scan \
            /usr/lib/systemd/system/vexora-scan.service /usr/lib/systemd/system/vexora-scan.timer \
            /usr/share/man/man1/ovrascan.1.gz /usr/share/doc/vexora/copyright /usr/share/doc/vexora/changelog.gz \
            /usr/lib/python3/dist-packages/vexora/__init__.py; do
  grep -qxF "$path" "$work/paths" || fail "the package lacks $path"
done
grep -q '^/usr/lib/python3/dist-packages/vexora/_vexora\.cpython-.*\.so$' "$work/paths" ||
  fail "the package lacks the vexora extension"
# Nothing outside the package's own places.
grep -Ev '^/usr(/bin|/lib|/share|/share/doc|/share/man|/share/man/man1|/share/lintian|/share/lintian/overrides|/lib/python3|/lib/python3/dist-packages|/lib/systemd|/lib/systemd/system)?$' "$work/paths" |
  grep -Ev '^/usr/(bin/ovrascan|lib/vexora(/.*)?|lib/python3/dist-packages/vexora(/.*)?|lib/systemd/system/vexora-scan\.(service|timer)|share/doc/vexora(/.*)?|share/man/man1/ovrascan\.1\.gz|share/lintian/overrides/vexora)$' \
  >"$work/stray" || true
[ ! -s "$work/stray" ] || { cat "$work/stray"; fail "files outside the package's places"; }
grep -q ' \./usr/bin/ovrascan -> \.\./lib/vexora/ovrascan$' "$work/contents" ||
  fail "/usr/bin/ovrascan is not a link to ../lib/vexora/ovrascan"
grep -q '__pycache__' "$work/paths" && fail "the package holds __pycache__"

step "control data"
dpkg-deb -f "$deb" Depends >"$work/depends"
for dependency in libc6 libyara9 libssl3 libsqlite3-0 python3; do
  grep -q "\\b$dependency\\b" "$work/depends" || fail "Depends lacks $dependency: $(cat "$work/depends")"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
done

step "lintian"
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>"$work/lintian.err" || true
grep -v 'running with root privileges is not recommended' "$work/lintian.err" >&2 || true
if grep -E '^[EW]: ' "$work/lintian"; then fail "lintian"; fi

# --- The unpacked tree -------------------------------------------------------
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"

step "systemd-analyze verify"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIPPED: systemd-analyze is not installed"
else
  # A root with the system's targets and the package's units and script.
  units="$work/units"
  mkdir -p "$units/usr/lib/systemd/system" "$units/usr/lib/vexora"
  cp /usr/lib/systemd/system/*.target "$units/usr/lib/systemd/system/"
  cp "$tree"/usr/lib/systemd/system/vexora-scan.* "$units/usr/lib/systemd/system/"
  cp -p "$tree/usr/lib/vexora/vexora-scheduled-scan" "$units/usr/lib/vexora/"
  if systemd-analyze verify --man=no --root="$units" vexora-scan.service vexora-scan.timer >"$work/verify" 2>&1; then
    # It warns about what it ignores (an unknown key) and still succeeds.
    [ ! -s "$work/verify" ] || { cat "$work/verify"; fail "systemd-analyze verify warns"; }
  elif grep -qiE 'Failed to (initialize|connect|create bus|allocate manager)' "$work/verify"; then
    cat "$work/verify"
    echo "SKIPPED: systemd-analyze cannot run here"
  else
    cat "$work/verify"
    fail "systemd-analyze verify"
  fi
  service="$tree/usr/lib/systemd/system/vexora-scan.service"
  for line in 'Type=oneshot' 'SuccessExitStatus=1' 'NoNewPrivileges=yes' 'ProtectHome=read-only' \
              'PrivateTmp=yes' 'ReadWritePaths=/var/lib/Vexora'; do
    grep -qxF "$line" "$service" || fail "vexora-scan.service lacks $line"
  done
  grep -q '^CapabilityBoundingSet=.*CAP_SYS_PTRACE' "$service" || fail "no capability bounding set"
  grep -q '^CapabilityBoundingSet=.*CAP_SYS_ADMIN' "$service" && fail "the service keeps CAP_SYS_ADMIN"
  grep -q '^\[Install\]' "$service" && fail "the service is meant to be started by its timer"
  for line in 'Persistent=true' 'OnCalendar=daily' 'WantedBy=timers.target'; do
    grep -qxF "$line" "$tree/usr/lib/systemd/system/vexora-scan.timer" || fail "vexora-scan.timer lacks $line"
  done
  grep -q '^RandomizedDelaySec=' "$tree/usr/lib/systemd/system/vexora-scan.timer" || fail "no randomized delay"
fi

step "manual page"
MANWIDTH=80 man --warnings -l "$tree/usr/share/man/man1/ovrascan.1.gz" >"$work/man.txt" 2>"$work/man.err" ||
  { cat "$work/man.err"; fail "man -l"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "the manual page renders with warnings"; }
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES; do
  grep -qx "$section" "$work/man.txt" || fail "the manual page lacks the section $section"
done

mkdir -p "$tree/var/lib"
ovrascan() { VX_MACHINE_DIR="$tree/var/lib" "$tree/usr/bin/ovrascan" "$@"; }

step "manual page against --help"
ovrascan --help >"$work/help"
scd="$src/packaging/ovrascan.1.scd"
grep -o -- '--[a-z][a-z-]*' "$work/help" | sort -u >"$work/help-options"
# The page sets an option in bold: *--name*.
grep -o -- '\*--[a-z][a-z-]*' "$scd" | tr -d '*' | sort -u >"$work/man-options"
comm -23 "$work/help-options" "$work/man-options" >"$work/missing"
[ ! -s "$work/missing" ] || { cat "$work/missing"; fail "options of --help missing from ovrascan.1.scd"; }
comm -13 "$work/help-options" "$work/man-options" >"$work/extra"
[ ! -s "$work/extra" ] || { cat "$work/extra"; fail "options of ovrascan.1.scd that --help does not know"; }
sed -n 's/^  ovrascan \([a-z][a-z-]*\).*/\1/p' "$work/help" | sort -u >"$work/commands"
[ -s "$work/commands" ] || fail "no commands found in --help"
while IFS= read -r command; do
  grep -q "^\*ovrascan $command\\b\\|^\\*ovrascan .*| \\*$command\\*" "$scd" ||
    fail "the synopsis of ovrascan.1.scd lacks the command $command"
  grep -q "^\\*$command\\*\\|^\\*$command \\|^\\*$command\\*," "$scd" ||
    fail "the COMMANDS of ovrascan.1.scd do not describe $command"
done <"$work/commands"
for variable in VX_MACHINE_DIR VX_SCAN_CACHE; do
  grep -q "$variable" "$work/man.txt" || fail "the manual page does not mention $variable"
done

# --- The installed product ---------------------------------------------------
step "installed executables carry a valid signature"
# They were stripped for the package and signed again: the signature must cover
# the stripped bytes (the collector is started only after this test).
if [ -f "$build/signing/root.pem" ]; then
  for program in ovrascan Sifter.exe; do
    python3 - "$tree/usr/lib/vexora/$program" "$work/sig.der" "$work/content" <<'PY' || fail "$program is not signed"
import sys
data = open(sys.argv[1], "rb").read()
magic = b"~Module signature appended~\n"
if not data.endswith(magic):
    sys.exit(1)
end = len(data) - len(magic) - 12
length = int.from_bytes(data[end + 8:end + 12], "big")
open(sys.argv[2], "wb").write(data[end - length:end])
open(sys.argv[3], "wb").write(data[:end - length])
PY
    openssl cms -verify -binary -inform DER -in "$work/sig.der" -content "$work/content" \
      -CAfile "$build/signing/root.pem" -purpose any -out /dev/null 2>"$work/cms.err" ||
      { cat "$work/cms.err"; fail "the signature of the installed $program does not verify"; }
  done
else
  echo "SKIPPED: the build signs nothing"
fi

step "installed ovrascan --version"
ovrascan --version >"$work/version"
cat "$work/version"
grep -q '^Component: 1\.' "$work/version" || fail "installed ovrascan --version"
grep -q '^Data set: *1\.' "$work/version" || fail "the installed data set's version"

step "scans with the installed data set"
mkdir -p "$work/clean" "$work/infected"
cp /bin/true "$work/clean/"
printf 'harmless\n' >"$work/clean/text"
status=0
ovrascan scan --summary-only "$work/clean" >"$work/scan-clean" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/scan-clean"; fail "a scan of clean files exits $status"; }
grep -q '^Objects scanned: *2$' "$work/scan-clean" || { cat "$work/scan-clean"; fail "clean scan counts"; }
# The data set's test marker, put together here so this file does not hold it.
printf '%s%s\n' 'QELDA-SELFTEST-VIRUS-' 'MARKER-7f3c9a1e-b2d4-4e8a-9c61-0d5e2f7a8b34' >"$work/infected/sample"
status=0
ovrascan scan --summary-only --report "$work/report.xml" "$work/infected" >"$work/scan-infected" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/scan-infected"; fail "a scan of an infected file exits $status, not 1"; }
grep -q 'Qelda.Test.Virus' "$work/report.xml" || fail "the report does not name the detection"

step "scheduled scan keeps the newest reports"
reports="$tree/var/lib/Vexora/Reports"
mkdir -p "$reports"
for old in 20200101T000000.000000000Z 20200102T000000.000000000Z 20200103T000000.000000000Z; do
  printf '<old/>\n' >"$reports/scan-$old.xml"
done
printf 'not a report\n' >"$reports/notes.txt"
status=0
VX_MACHINE_DIR="$tree/var/lib" VEXORA_KEEP_REPORTS=2 "$tree/usr/lib/vexora/vexora-scheduled-scan" "$work/infected" \
  >"$work/scheduled" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/scheduled"; fail "the scheduled scan exits $status, not ovrascan's 1"; }
ls "$reports" >"$work/kept"
[ "$(grep -c '^scan-' "$work/kept")" = 2 ] || { cat "$work/kept"; fail "the scheduled scan keeps other than 2 reports"; }
grep -qx 'scan-20200103T000000.000000000Z.xml' "$work/kept" || fail "the newest old report went"
grep -qx 'notes.txt' "$work/kept" || fail "the rotation removed a file that is not a report"
new=$(grep '^scan-' "$work/kept" | grep -v '^scan-2020')
grep -q 'Qelda.Test.Virus' "$reports/$new" || fail "the new report does not name the detection"
rm -rf "$tree/var/lib/Vexora"

# --- The maintainer scripts ---------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the maintainer scripts (dpkg --root needs root)"
  exit 0
fi
step "install, reinstall, remove and purge with dpkg --root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
state="$root/var/lib/Vexora"
installed() { VX_MACHINE_DIR="$root/var/lib" "$root/usr/bin/ovrascan" "$@"; }

dpkg_root -i "$deb" >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "dpkg -i"; }
[ "$(stat -c '%U:%G %a' "$state")" = "root:root 755" ] || fail "/var/lib/Vexora is $(stat -c '%U:%G %a' "$state")"
installed --activate version >/dev/null || fail "the component is not registered after installation"
# The installed Python package creates the object through the registration and
# the component, loaded into python3, starts the engine with the data set beside it.
(cd / && PYTHONPATH="$root/usr/lib/python3/dist-packages" VX_MACHINE_DIR="$root/var/lib" python3 - "$root" <<'PY'
import sys
import vexora
assert vexora.__file__.startswith(sys.argv[1] + "/usr/lib/python3/dist-packages/"), vexora.__file__
with vexora.Dispatch("Ovrascan.CoCVxVirusScan") as scan:
    version = scan.GetVersion(vexora.VersionType.DATA_SET)
    assert version.startswith("1."), version
PY
) || fail "the installed vexora package cannot use the installed component"

installed session-count set 7 --persist >/dev/null
mkdir -m 0700 "$state/Quarantine"
printf 'kept\n' >"$state/Quarantine/item"
installed log-settings >/dev/null 2>&1 || true
installed scan --summary-only "$work/clean" >/dev/null
[ -e "$state/verdicts.cache" ] || [ -e "$state/rules.cache" ] || fail "the scan left no cache to test purge with"

mkdir -p "$state/VXLOGS"
printf 'a log line\n' >"$state/VXLOGS/kept.log"
dpkg_root -i "$deb" >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "reinstall"; }
[ -f "$state/VXLOGS/kept.log" ] || fail "reinstalling lost the logs"
installed session-count >"$work/count"
grep -q '7' "$work/count" || { cat "$work/count"; fail "reinstalling lost the counter"; }
[ -f "$state/Quarantine/item" ] || fail "reinstalling lost the quarantine"
installed --activate version >/dev/null || fail "the component is not registered after reinstalling"

dpkg_root -r vexora >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "dpkg -r"; }
[ ! -e "$root/usr/lib/vexora/ovrascan" ] || fail "dpkg -r left the program"
[ -f "$state/registry.db" ] || fail "dpkg -r removed the registry database"
[ -f "$state/Quarantine/item" ] || fail "dpkg -r removed the quarantine"

# Purge acts on the machine folder's own entries: a link put there is removed,
# never followed.
mkdir "$work/elsewhere"
printf 'not the package'"'"'s\n' >"$work/elsewhere/keep"
ln -s "$work/elsewhere" "$state/VXLOGS.tmp"
rm -rf "$state/Reports"
ln -s "$work/elsewhere" "$state/Reports"
dpkg_root -P vexora >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "dpkg -P"; }
[ -f "$work/elsewhere/keep" ] || fail "purge followed a link out of /var/lib/Vexora"
for gone in verdicts.cache rules.cache VXLOGS Reports VXLOGS.tmp counter-persists; do
  [ ! -e "$state/$gone" ] && [ ! -L "$state/$gone" ] || fail "purge left $gone"
done
[ -f "$state/Quarantine/item" ] || fail "purge removed the quarantine"
grep -q "quarantine is kept in $state/Quarantine" "$work/dpkg" || { cat "$work/dpkg"; fail "purge does not say where the quarantine is"; }
# The counter was set to persist after uninstallation.
[ -f "$state/registry.db" ] || fail "purge removed a counter set to persist after uninstallation"

step "purge without a persisting counter"
dpkg_root -i "$deb" >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "installing again"; }
installed session-count >"$work/count"
grep -q '7' "$work/count" || { cat "$work/count"; fail "the persisting counter is gone"; }
installed session-count set 3 >/dev/null
dpkg_root -P vexora >"$work/dpkg" 2>&1 || { cat "$work/dpkg"; fail "dpkg -P"; }
[ ! -e "$state/registry.db" ] || fail "purge kept the registry database"
[ -f "$state/Quarantine/item" ] || fail "purge removed the quarantine"

echo "package tests passed"

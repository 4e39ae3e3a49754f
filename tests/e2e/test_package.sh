#!/usr/bin/env bash
# The Debian package built by cpack from BUILD_DIR: it holds the two programs,
# the user unit, the two man pages, the copyright, the changelog and the
# lintian override and nothing else, declares its runtime libraries, its
# maintainer scripts parse, its binaries are stripped,
# its unit starts the packaged binary as a Type=notify service and reads
# cleanly to systemd, its pages are valid roff, its programs report the
# package's version, and lintian finds no error in it (its warnings are
# printed).
#
# Costs some seconds on a built tree: cpack's own build step finds nothing
# to do, and the rest is reading the package.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name a configured and built build folder}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# -B keeps the package and cpack's staging tree out of BUILD_DIR, so the test
# leaves the build folder as it found it and two build folders can run it at
# once.
if ! cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, got: ${debs[*]:-none}"
  exit 1
fi
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
arch=$(field Architecture)

# apt install ./beacon-scanner_*.deb is how a user finds it.
[ "$(basename "$deb")" = "beacon-scanner_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# Exactly these files: anything more is a test program, a benchmark or a
# library's headers leaking into the install rules.
dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
./usr/bin/beacon-companion
./usr/bin/beacon-scanner
./usr/lib/systemd/user/beacon-companion-mqtt.service
./usr/lib/systemd/user/beacon-scanner.service
./usr/share/doc/beacon-scanner/changelog.gz
./usr/share/doc/beacon-scanner/copyright
./usr/share/lintian/overrides/beacon-scanner
./usr/share/man/man1/beacon-companion.1.gz
./usr/share/man/man8/beacon-scanner.8.gz
LIST
diff -u "$work/expected" "$work/files" >"$work/files.diff" || { fail "file list (- expected, + packaged)"; cat "$work/files.diff"; }

# Control fields: <field> <extended regex its value must match>.
while read -r name pattern; do
  value=$(field "$name")
  [[ "$value" =~ $pattern ]] || fail "$name is '$value', wanted /$pattern/"
done <<'FIELDS'
Package ^beacon-scanner$
Version ^[0-9]+\.[0-9]+\.[0-9]+
Maintainer ^[^<>]+<[^<>@]+@[^<>]+>$
Description ^.+
Depends (^|,[[:space:]]*)libc6([[:space:]]|,|$)
Depends (^|,[[:space:]]*)libsdbus-c\+\+[0-9]
Depends (^|,[[:space:]]*)libmosquitto[0-9]
Recommends (^|,[[:space:]]*)dbus-user-session([[:space:]]|,|$)
Recommends (^|,[[:space:]]*)bluez([[:space:]]|,|$)
FIELDS
# Test-only libraries in Depends mean test or benchmark binaries were packaged.
if field Depends | grep -Eq 'libgtest|libgmock|libbenchmark'; then fail "Depends names a test library: $(field Depends)"; fi

# The maintainer scripts that stop the user units before a removal and
# restart them after an upgrade, as shell that parses.
dpkg-deb -e "$deb" "$work/control"
for script in prerm postinst; do
  [ -x "$work/control/$script" ] || { fail "no executable $script"; continue; }
  sh -n "$work/control/$script" || fail "$script does not parse"
  grep -q 'beacon-scanner.service' "$work/control/$script" || fail "$script names no unit"
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root

for program in beacon-scanner beacon-companion; do
  # A stripped binary has neither a symbol table nor debug sections.
  if readelf -S --wide "$root/usr/bin/$program" | grep -Eq '\.symtab|\.debug_'; then
    fail "$program is not stripped"
  fi
  # The package's version is the one the program reports. The daemon must
  # print and exit, not start: a bus it could reach would make it run, so it
  # gets none, and the timeout ends it if it starts all the same.
  out=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
        timeout 10 "$root/usr/bin/$program" --version 2>"$work/$program.err") && status=0 || status=$?
  [ "$status" -eq 0 ] || fail "$program --version exited $status: $(head -c 300 "$work/$program.err")"
  [[ "$out" == *"$version"* ]] || fail "$program --version printed '$(head -c 300 <<<"$out")', not the package version $version"
done

# The unit is written at install time; under cpack the prefix must be the
# package's, not the staging folder or /usr/local.
unit=$root/usr/lib/systemd/user/beacon-scanner.service
grep -qx 'ExecStart=/usr/bin/beacon-scanner' "$unit" || fail "unit ExecStart: $(grep '^ExecStart' "$unit" || echo none)"
grep -qx 'Type=notify' "$unit" || fail "unit is not Type=notify"
bridge_unit=$root/usr/lib/systemd/user/beacon-companion-mqtt.service
grep -qx 'ExecStart=/usr/bin/beacon-companion mqtt $BEACON_MQTT_OPTIONS' "$bridge_unit" ||
  fail "bridge unit ExecStart: $(grep '^ExecStart' "$bridge_unit" || echo none)"
grep -qx 'Wants=beacon-scanner.service' "$bridge_unit" || fail "the bridge unit does not pull in the scanner"
# systemd reads every line of the units (it warns about what it ignores); the
# programs they name are pointed at one this machine has. Side by side, the
# bridge's finds the scanner's.
for u in beacon-scanner.service beacon-companion-mqtt.service; do
  sed "s|^ExecStart=[^ ]*|ExecStart=$(command -v true)|" "$root/usr/lib/systemd/user/$u" >"$work/$u"
done
verify=$(systemd-analyze verify --man=no "$work/beacon-scanner.service" "$work/beacon-companion-mqtt.service" 2>&1) ||
  true
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

# Each page: gzip-valid, the right name and section in .TH, and groff finds
# nothing to warn about. -k runs preconv as man(1) does, for the UTF-8 text;
# -t runs tbl for the tables; -ww warns about lines it cannot break, which
# the pages' unhyphenated identifiers cause in narrow table cells.
for page in man8/beacon-scanner.8 man1/beacon-companion.1; do
  gz=$root/usr/share/man/$page.gz
  name=$(basename "$page")
  if ! gzip -t "$gz" 2>/dev/null; then fail "$page.gz is not valid gzip"; continue; fi
  zcat "$gz" | grep -q "^\.TH \"${name%.*}\" \"${name##*.}\"" || fail "$page: no .TH for ${name%.*}(${name##*.})"
  warnings=$(zcat "$gz" | LC_ALL=C.UTF-8 groff -k -t -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
  rendered=$(zcat "$gz" | LC_ALL=C.UTF-8 groff -k -t -man -Tutf8 2>/dev/null | sed 's/.\x08//g')
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$rendered" || fail "$page: no $section section"
  done
done

# Debian's own checks. Errors fail the test; warnings are shown, for the
# release notes to list.
doc=$root/usr/share/doc/beacon-scanner
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright: no Expat (MIT) licence"
zcat "$doc/changelog.gz" | head -n1 | grep -q "^beacon-scanner ($version) " || fail "changelog: not for $version"
command -v lintian >/dev/null || fail "lintian is not installed (source scripts/deps.sh; install_missing_packages test)"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" | grep '^W: ' || true
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian errors: $(grep '^E: ' "$work/lintian.log")"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; cpack log:"
  tail -n 20 "$work/cpack.log"
  exit 1
fi
echo "package $(basename "$deb"): contents, control fields, stripping, unit, man pages and --version as expected"

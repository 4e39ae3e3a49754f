#!/usr/bin/env bash
# scripts/run in its simulated mode: it starts with a BUILD_DIR relative to
# the caller's directory, prints the line that reaches its private session
# bus, and `scripts/run shell` reaches it too from any folder, whatever the
# variables; the companion shows beacons
# from the virtual radio, and on SIGINT the scanner is stopped through the
# companion's exit request, the script ends with status 0 and nothing it
# started is left running. Its mqtt mode runs a broker and a bridge of its
# own. A forced Bluetooth mode without an adapter says so.
set -euo pipefail
work=$(mktemp -d)
# Handed to scripts/run only: every process it starts inherits it, which is
# how the leftovers are found.
marker="$work/tmp"
mkdir -p "$marker" "$work/logs"
# The user's runtime folder, where the demo leaves its bus address for
# `scripts/run shell`: one of this test's own.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
run_pid=""

leftovers() {
  grep -l -z -- "TMPDIR=$marker" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$" || true
}

cleanup() {
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null || true
  for pid in $(leftovers); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work/out" "$work/err" "$work"/logs/*; do echo "== $f"; tail -n 30 "$f"; done
  exit 1
}

wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 20))); do "$@" && return 0; sleep 0.05; done
  fail "timed out waiting for $what"
}

(cd "$BUILD_DIR/.." && TMPDIR="$marker" BEACON_RUN_MODE=simulated BEACON_RUN_LOG_DIR="$work/logs" \
  BUILD_DIR="$(basename "$BUILD_DIR")" exec timeout 120 "$SOURCE_DIR/scripts/run" >"$work/out" 2>"$work/err") &
run_pid=$!

published() { grep -Eq 'publication: [1-9][0-9]* beacons?$' "$work/out"; }
wait_for 30 "a publication with beacons" published
grep -q 'bluetooth: on' "$work/out" || fail "no Bluetooth state shown"
# The simulated radio speaks as bluetoothd does: nothing it sends is dropped.
if grep -q 'ignored property' "$work/logs/beacon-scanner.log"; then
  fail "the scanner dropped what the simulated radio sent: $(grep -m1 'ignored property' "$work/logs/beacon-scanner.log")"
fi
echo "run: the companion shows beacons of the simulated radio"

# The pasted line and `scripts/run shell` both reach the demo's scanner.
line=$(grep -E "^  export DBUS_SESSION_BUS_ADDRESS=" "$work/err") || fail "no line to paste for the session bus"
(eval "$line" && beacon-companion status) >"$work/status-pasted" 2>&1 || fail "status through the pasted line: $(cat "$work/status-pasted")"
grep -q "^beacon-scanner is running (pid " "$work/status-pasted" || fail "status through the pasted line: $(cat "$work/status-pasted")"
printf '#!/bin/sh\nexec beacon-companion status\n' >"$work/status-shell"
chmod +x "$work/status-shell"
# From another folder, without the demo's BUILD_DIR or BEACON_RUN_LOG_DIR.
(cd / && unset BUILD_DIR BEACON_RUN_LOG_DIR && SHELL="$work/status-shell" timeout 20 "$SOURCE_DIR/scripts/run" shell) \
  >"$work/status-shell.out" 2>&1 || fail "scripts/run shell: $(cat "$work/status-shell.out")"
grep -q "^beacon-scanner is running (pid " "$work/status-shell.out" || fail "scripts/run shell: $(cat "$work/status-shell.out")"
echo "run: the printed line and scripts/run shell (whatever the variables) reach the demo's session bus"

kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
test "$status" -eq 0 || fail "scripts/run ended with status $status"
grep -q "sending the companion's exit request" "$work/err" || fail "no exit request sent"
grep -q "shouldKeepRunning = No" "$work/logs/beacon-scanner.log" || fail "the scanner did not stop on the exit request"
[ ! -e "$XDG_RUNTIME_DIR/beacon-demo/session-bus.env" ] || fail "the ended demo's bus address was left for scripts/run shell"
left=$(leftovers)
[ -z "$left" ] || fail "left running: $(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done)"
echo "run: SIGINT stops everything, status 0"

# The room-presence demo: its own broker and bridge; at SIGINT the bridge says
# its beacons left before the room goes offline, and nothing is left running.
(TMPDIR="$marker" BEACON_RUN_MODE=simulated BEACON_RUN_LOG_DIR="$work/logs" BUILD_DIR="$BUILD_DIR" \
  exec timeout 120 "$SOURCE_DIR/scripts/run" mqtt >"$work/out" 2>"$work/err") &
run_pid=$!
presence="$work/logs/mqtt-presence.log"
home() { grep -q ' espresense/rooms/demo/presence/iBeacon:.* home$' "$presence" 2>/dev/null; }
wait_for 40 "a beacon home on the demo's broker" home
grep -q "every message: mosquitto_sub -h 127.0.0.1 -p " "$work/err" || fail "no mosquitto_sub line for the demo's broker"
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
test "$status" -eq 0 || fail "scripts/run mqtt ended with status $status"
last_status=$(grep ' espresense/rooms/demo/status ' "$presence" | tail -n1)
[ "${last_status##* }" = offline ] || fail "the room did not go offline at the end: $last_status"
for beacon in $(grep -o 'presence/iBeacon:[^ ]*' "$presence" | sort -u); do
  last=$(grep " espresense/rooms/demo/$beacon " "$presence" | tail -n1)
  [ "${last##* }" = not_home ] || fail "still home after the demo stopped: $last"
done
left=$(leftovers)
[ -z "$left" ] || fail "left running: $(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done)"
echo "run: the mqtt demo's beacons leave and its room goes offline at SIGINT; nothing is left running"

# Bluetooth forced where BlueZ shows no adapter: said plainly.
TMPDIR="$marker" BEACON_RUN_MODE=bluetooth BEACON_RUN_LOG_DIR="$work/logs" BUILD_DIR="$BUILD_DIR" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus" \
  timeout 60 "$SOURCE_DIR/scripts/run" >"$work/out" 2>"$work/err" &
run_pid=$!
no_adapter() { grep -q "BEACON_RUN_MODE=bluetooth, but BlueZ shows no adapter" "$work/err"; }
wait_for 20 "the message that there is no adapter" no_adapter
# Interrupted once its scanner answers (through the pasted line when the
# script started a session bus of its own).
scanner_up() {
  local line
  line=$(grep -E "^  export DBUS_SESSION_BUS_ADDRESS=" "$work/err") || line=:
  (eval "$line" && timeout 5 "$BUILD_DIR/beacon-companion" status >/dev/null 2>&1)
}
wait_for 20 "the scanner to answer" scanner_up
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
test "$status" -eq 0 || fail "scripts/run in Bluetooth mode ended with status $status"
echo "run: a forced Bluetooth mode without an adapter says so"

#!/usr/bin/env bash
# scripts/run in its simulated mode: it starts, the companion shows beacons
# from the virtual radio, and on SIGINT the scanner is stopped through the
# companion's exit request, the script ends with status 0 and nothing it
# started is left running.
set -euo pipefail
work=$(mktemp -d)
# Handed to scripts/run only: every process it starts inherits it, which is
# how the leftovers are found.
marker="$work/tmp"
mkdir -p "$marker" "$work/logs"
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

TMPDIR="$marker" BEACON_RUN_MODE=simulated BEACON_RUN_LOG_DIR="$work/logs" BUILD_DIR="$BUILD_DIR" \
  timeout 120 "$SOURCE_DIR/scripts/run" >"$work/out" 2>"$work/err" &
run_pid=$!

published() { grep -Eq 'publication: [1-9][0-9]* beacons?$' "$work/out"; }
wait_for 30 "a publication with beacons" published
grep -q 'bluetooth: on' "$work/out" || fail "no Bluetooth state shown"
# The simulated radio speaks as bluetoothd does: nothing it sends is dropped.
if grep -q 'ignored property' "$work/logs/beacon-scanner.log"; then
  fail "the scanner dropped what the simulated radio sent: $(grep -m1 'ignored property' "$work/logs/beacon-scanner.log")"
fi
echo "run: the companion shows beacons of the simulated radio"

kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
test "$status" -eq 0 || fail "scripts/run ended with status $status"
grep -q "sending the companion's exit request" "$work/err" || fail "no exit request sent"
grep -q "shouldKeepRunning = No" "$work/logs/beacon-scanner.log" || fail "the scanner did not stop on the exit request"
left=$(leftovers)
[ -z "$left" ] || fail "left running: $(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done)"
echo "run: SIGINT stops everything, status 0"

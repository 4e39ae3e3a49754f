#!/usr/bin/env bash
# The daemon ends with status 0 on SIGTERM, SIGINT and SIGHUP (its terminal
# closed), as on the companion's exit request.
set -euo pipefail
BIN="$BUILD_DIR/beacon-scanner"
source "$(dirname "$0")/private_session_bus.sh"

for sig in TERM INT HUP; do
  log="$work/$sig.log"
  "$BIN" 2>"$log" &
  pid=$!
  for _ in $(seq 200); do grep -q "shouldKeepRunning = Yes" "$log" && break; sleep 0.05; done
  grep -q "start beacon scan..." "$log"
  kill -"$sig" "$pid"
  status=0
  timeout 10 tail --pid="$pid" -f /dev/null || { echo "no exit after SIG$sig"; kill -9 "$pid"; exit 1; }
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then echo "SIG$sig: exit status $status"; cat "$log"; exit 1; fi
  grep -q "shouldKeepRunning = No" "$log" || { echo "SIG$sig: no cancel line"; cat "$log"; exit 1; }
  echo "SIG$sig: exit 0"
done

#!/usr/bin/env bash
# The companion's exit request ends the daemon with status 0 even beside an
# entry of a type the center does not map, and nothing is torn down at exit:
# the log ends with the run loop's exit line.
set -euo pipefail
BIN="$BUILD_DIR/beacon-scanner"
source "$(dirname "$0")/private_session_bus.sh"

log="$work/scanner.log"
"$BIN" 2>"$log" &
scanner_pid=$!
# Observing the incoming channel starts with the first Bluetooth state report.
for _ in $(seq 200); do grep -q "sent BLE_Unsupported" "$log" && break; sleep 0.05; done
grep -q "sent BLE_Unsupported" "$log" || { echo "no state report"; cat "$log"; exit 1; }

channel=Vima.app.ipc.beacon.func.from.client
busctl --user emit /DistributedNotifications local.DistributedNotifications Notification 'ssa{sv}' \
  "$channel" '' 2 extra as 2 a b "$channel" s '{"json_type":"json_type_vima_exit","json_data":1005}'
timeout 10 tail --pid="$scanner_pid" -f /dev/null || { echo "no exit after the exit request"; cat "$log"; exit 1; }
status=0
wait "$scanner_pid" || status=$?
scanner_pid=""
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$log"; exit 1; }

grep -q "skipped 1 userInfo value(s) of a type not mapped ('as')" "$log" || { echo "no skip line"; cat "$log"; exit 1; }
last=$(tail -n1 "$log")
case "$last" in
  *"] kCFRunLoopExit: exit runloop.") echo "log ends with the loop's exit line" ;;
  *) echo "last line: $last"; tail -n5 "$log"; exit 1 ;;
esac
exit_line=$(grep -n "kCFRunLoopExit: exit runloop." "$log" | tail -n1 | cut -d: -f1)
stop_line=$(grep -n "beacon scan timer stop" "$log" | tail -n1 | cut -d: -f1)
[ "$stop_line" -lt "$exit_line" ] || { echo "a scan timer stop after the loop's exit line"; exit 1; }

#!/usr/bin/env bash
# beacon-companion against the real scanner on private buses: a session bus
# for the companion link, and a system bus with dbusmock's BlueZ carrying one
# adapter and one virtual iBeacon (scripts/demo_radio.py).
#
# watch --json sees the Bluetooth state, the beacon, and its own answers
# reaching the scanner; notifications from any other connection than the
# scanner's, bad or not, are not believed; watch --once prints
# one table; ping succeeds while the scanner runs; exit waits for the scanner
# to leave the bus and says so, and fails when none runs; the plain watch says
# when the scanner has gone.
set -euo pipefail
SCANNER="$BUILD_DIR/beacon-scanner"
COMPANION="$BUILD_DIR/beacon-companion"
PYTHON=/usr/bin/python3
FUNC=Vima.app.ipc.beacon.func.from.server
FOUND=Vima.app.ipc.beacon.found.from.server
work=$(mktemp -d)
pids=()

cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do timeout 10 tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$work"/*.jsonl; do echo "== $f"; tail -n 40 "$f"; done
  exit 1
}

# Polls every 50 ms for at most the given number of seconds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local tries=$((seconds * 20))
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  fail "timed out waiting for $what"
}

start() {
  "$@" &
  pids+=($!)
}

has() { grep -q -- "$2" "$work/$1"; }
count() { grep -c -- "$2" "$work/$1" || true; }
more_than() { test "$(count "$1" "$2")" -gt "$3"; }

start_bus() {  # name, dbus-daemon options...
  local name=$1
  shift
  start timeout 300 dbus-daemon "$@" --nofork --print-address=3 3>"$work/$name.address" 2>>"$work/dbus-$name.log"
  wait_for 10 "the $name bus" test -s "$work/$name.address"
}

cat >"$work/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
start_bus system --config-file="$work/system.conf"
start_bus session --session
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/system.address")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session.address")

adapter_present() {
  timeout 5 gdbus call --system --dest org.bluez --object-path / \
    --method org.freedesktop.DBus.ObjectManager.GetManagedObjects 2>/dev/null | grep -q org.bluez.Adapter1
}
# Powered on, the adapter only says so; powered off, it goes as bluetoothd's
# does (scripts/demo_radio.py installs that power-off).
set_powered() {
  if [ "$1" = true ]; then
    timeout 5 gdbus call --system --dest org.bluez --object-path /org/bluez/hci0 \
      --method org.freedesktop.DBus.Properties.Set org.bluez.Adapter1 Powered "<true>" >/dev/null
  else
    timeout 5 gdbus call --system --dest org.bluez --object-path /org/bluez/hci0 \
      --method org.bluez.Mock.PowerOff >/dev/null
  fi
}
start timeout 300 "$PYTHON" -m dbusmock --system --template bluez5 >"$work/bluez-mock.log" 2>&1
start timeout 300 "$PYTHON" "$SOURCE_DIR/scripts/demo_radio.py" --beacons 1 --steady --interval 0.3 \
  2>"$work/demo-radio.log"
wait_for 15 "the simulated adapter" adapter_present

# A notification on one of the scanner's channels, as gdbus sends it: name,
# empty object, userInfo in GVariant text.
emit() {
  timeout 5 gdbus emit --session --object-path /DistributedNotifications \
    --signal local.DistributedNotifications.Notification "'$1'" "''" "$2"
}
control() { emit "$FUNC" "{'$FUNC': <'$1'>}"; }
# Match rules on the session bus: each watch subscribes with a few.
match_rules() {
  timeout 5 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.Debug.Stats.GetStats | grep -o "'MatchRules': <uint32 [0-9]*>" | grep -o '[0-9]*>' |
    tr -d '>'
}
rules_at_least() { test "$(match_rules)" -ge "$1"; }

# The scanner reports the Bluetooth state once, at start: make sure the
# watch --json has subscribed to its two channels before it starts.
rules=$(match_rules)
start timeout 120 "$COMPANION" watch --json >"$work/watch.jsonl" 2>"$work/watch.log"
watch_pid=${pids[-1]}
wait_for 10 "watch --json to subscribe" rules_at_least $((rules + 2))
start timeout 120 "$COMPANION" watch >"$work/plain.log" 2>&1
plain_pid=${pids[-1]}

start timeout 120 "$SCANNER" 2>"$work/scanner.log"
scanner_pid=${pids[-1]}

wait_for 10 "Bluetooth on" has watch.jsonl '"type":1002,"json_type":"json_type_bluetooth_turn_on"'
beacon='"proximityUUID":"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0","major":1,"minor":1,"measuredPower":-59,"name":"Lobby","RSSI":-58'
wait_for 15 "the virtual beacon in a publication" has watch.jsonl "$beacon"
has watch.jsonl '"channel":"Vima.app.ipc.beacon.found.from.server","type":1001' || fail "publication not on the found channel"
echo "watch --json: Bluetooth on and the beacon"

wait_for 15 "the plain watch to show the beacon" has plain.log 'name="Lobby" rssi=-58'
has plain.log 'publication: 1 beacon$' || fail "plain watch: no publication line"
has plain.log 'bluetooth: on' || fail "plain watch: no Bluetooth state"
echo "watch: plain lines"

timeout 20 "$COMPANION" watch --once >"$work/once.log" 2>"$work/once.err" || fail "watch --once: status $?"
test "$(wc -l <"$work/once.log")" -eq 2 || fail "watch --once: not one table of one beacon"
head -n1 "$work/once.log" | grep -Eq '^UUID +MAJOR +MINOR +NAME +RSSI +DIST\(m\) +ZONE +AGE\(s\)$' ||
  fail "watch --once: header"
grep -Eq '^E2C56DB5-DFFB-48D2-B060-D0F5A71096E0 +1 +1 Lobby +-58 ' "$work/once.log" || fail "watch --once: row"
echo "watch --once: one table"

# The companion's answers reach the scanner: its Bluetooth-off report is
# acknowledged with 1012. A liveness request from another process than the
# scanner is not answered (the answering itself is a unit test: the scanner
# asks only every 300 s).
control '{"json_type":"json_type_vima_alive_request","json_data":1007}'
set_powered false
wait_for 10 "Bluetooth off" has watch.jsonl '"type":1003'
wait_for 10 "the Bluetooth-off acknowledgement at the scanner" has scanner.log 'receive client anwer: BLUETOOT_TURN_OFF_ANSWER'
! has scanner.log 'receive client anwer: VIMA_ALIVE_ANSWER' || fail "a liveness request from another process was answered"
ons=$(count watch.jsonl '"type":1002')
set_powered true
wait_for 10 "Bluetooth on again" more_than watch.jsonl '"type":1002' "$ons"
echo "watch: acknowledges the scanner's Bluetooth-off reports, not another process's liveness request"

# Notifications from another connection than the scanner's, bad or well
# formed: a number instead of text, text that is not JSON, the wrong key,
# beacon information whose payload is not JSON, a signal of the wrong shape, a
# liveness answer and a Bluetooth-off report. The bus does not deliver them
# to the watches, which carry on; the scanner's own answer still arrives.
lines_before=$(wc -l <"$work/watch.jsonl")
emit "$FUNC" "{'$FUNC': <42>}"
control 'not json'
emit "$FUNC" "{'some.other.name': <'x'>}"
emit "$FOUND" "{'$FOUND': <'{\"json_type\":\"json_type_beaconInfo\",\"json_data\":\"not json\"}'>}"
timeout 5 gdbus emit --session --object-path /DistributedNotifications \
  --signal local.DistributedNotifications.Notification "'$FUNC'"
control '{"json_type":"json_type_ble_scanner_alive_answer","json_data":1010}'
control '{"json_type":"json_type_bluetooth_turn_off","json_data":1003}'
answers=$(count watch.jsonl '"type":1010')
timeout 10 "$COMPANION" ping >/dev/null || fail "ping after the foreign notifications"
wait_for 10 "the scanner's answer at the watch" more_than watch.jsonl '"type":1010' "$answers"
tail -n +$((lines_before + 1)) "$work/watch.jsonl" | grep -Ev '"type":100[12]' >"$work/foreign.jsonl" || true
test "$(grep -c . "$work/foreign.jsonl")" -eq 1 || fail "foreign notifications reached the watch: $(cat "$work/foreign.jsonl")"
kill -0 "$watch_pid" && kill -0 "$plain_pid" || fail "a watch ended on foreign input"
echo "watch: believes only the scanner's connection"

timeout 10 "$COMPANION" ping >"$work/ping.log" 2>&1 || fail "ping while the scanner runs"
has ping.log "beacon-scanner is alive" || fail "ping: no success line"
echo "ping: 0 while the scanner runs"

timeout 10 "$COMPANION" exit --timeout 5 >"$work/exit.log" 2>&1 || fail "exit: status $?"
has exit.log '^beacon-scanner has exited$' || fail "exit: no line saying the scanner has exited"
scanner_gone() { ! kill -0 "$scanner_pid" 2>/dev/null; }
wait_for 2 "the scanner to exit" scanner_gone
status=0
wait "$scanner_pid" || status=$?
test "$status" -eq 0 || fail "scanner exit status $status"
echo "exit: waited for the scanner to leave the bus; it ended with status 0"

wait_for 5 "the plain watch to see the scanner go" has plain.log 'beacon-scanner has left the session bus'
echo "watch: says when the scanner has gone"

status=0
timeout 10 "$COMPANION" exit >"$work/exit-none.log" 2>&1 || status=$?
test "$status" -eq 1 || fail "exit without a scanner: status $status, not 1"
has exit-none.log "no beacon-scanner is running on this session bus" || fail "exit without a scanner: message"
status=0
timeout 10 "$COMPANION" watch --once >"$work/once-none.log" 2>&1 || status=$?
test "$status" -eq 1 || fail "watch --once without a scanner: status $status, not 1"
echo "exit and watch --once: 1 when no scanner runs"

status=0
timeout 10 "$COMPANION" ping --timeout 1 >"$work/ping-after.log" 2>&1 || status=$?
test "$status" -eq 1 || fail "ping after exit: status $status, not 1"
has ping-after.log "no beacon-scanner is running on this session bus" || fail "ping after exit: no failure line"
echo "ping: 1 at once when no scanner runs"

for pid in "$watch_pid" "$plain_pid"; do
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  test "$status" -eq 0 || fail "watch ended with status $status on SIGTERM"
done
echo "watch: status 0 on SIGTERM"

# Usage errors are status 2 whatever the bus (the full table is a unit test).
for args in "" "scan" "watch --timeout 5" "exit --json" "ping --once" "--json=1 watch"; do
  status=0
  # shellcheck disable=SC2086
  "$COMPANION" $args >/dev/null 2>"$work/usage.log" || status=$?
  test "$status" -eq 2 || fail "beacon-companion $args: status $status, not 2"
done
"$COMPANION" --version | grep -Eq '^beacon-companion [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
echo "usage errors: status 2; --version"

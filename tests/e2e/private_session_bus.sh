# Sourced by the shell tests that run the daemon on a session bus of their own:
# a private dbus-daemon whose files live in $work, and no system bus, so the
# daemon reports Bluetooth as unsupported. At exit the bus ends, and so does
# the daemon if the test left its pid in scanner_pid.
work=$(mktemp -d)
bus_pid=""
scanner_pid=""
cleanup() {
  [ -n "$scanner_pid" ] && kill "$scanner_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --session --nofork --print-address=3 3>"$work/address" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
[ -s "$work/address" ] || { echo "the private session bus did not start"; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

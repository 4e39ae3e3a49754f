"""beacon-companion watch and mqtt outlive their session bus: on a private
session bus at a fixed address and a mocked bluetoothd, the bus is killed
under a running watch and a running bridge (and the scanner with it, as at
the end of a desktop session), a new bus is started at the same address and
a new scanner on it. Both companions say once that the bus was lost and once
that it is back, then carry on as at start: the watch shows the beacon
again, the bridge reports it to Debian's mosquitto again, and its broker
connection was never dropped (its status topic never read `offline`: the
last will did not fire). Meanwhile the bridge's presence logic kept running:
the beacon, no longer heard, left by the away time. Prints the time from the
bus's return to the beacon's presence on the broker. A command that finds
no session bus at start says where it looked and points at the export line."""

import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus, ibeacon_payload  # noqa: E402
from dbus_session import PrivateBus, Process, wait_until  # noqa: E402
from mqtt_broker import Broker, Consumer  # noqa: E402

BUILD = os.environ["BUILD_DIR"]
SCANNER = os.path.join(BUILD, "beacon-scanner")
COMPANION = os.path.join(BUILD, "beacon-companion")
ROOM = "office"
BEACON = "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-2"
REPORTS = f"espresense/devices/{BEACON}/{ROOM}"
PRESENCE = f"espresense/rooms/{ROOM}/presence/{BEACON}"
AWAY = 3
STATUS = f"espresense/rooms/{ROOM}/status"
LOST = "lost the session bus"
BACK = "connected to the session bus again"


def advertise(mock, stopping):
    """One beacon, advertising every 0.3 s until stopped."""
    path = mock.device_path("AA:BB:CC:00:00:02")
    while not stopping.wait(0.3):
        mock.advertise(path, -59, ibeacon_payload(1, 2, -59), name="Lobby")


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def no_bus_at_start(listen):
    """Every command, watch and mqtt included, needs the bus at start."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=listen)
    for command in (["status"], ["watch"], ["mqtt", "--broker", "mqtt://127.0.0.1:1"]):
        result = subprocess.run([COMPANION, *command], env=env, capture_output=True, text=True, timeout=20)
        check(result.returncode == 1 and f"cannot connect to the session bus at {listen}" in result.stderr
              and "export DBUS_SESSION_BUS_ADDRESS=" in result.stderr and "scripts/run shell" in result.stderr,
              f"{command[0]} without a session bus: {result}")
    print("ok no session bus at start: status 1, the address tried and the export line", flush=True)


def main():
    folder = tempfile.mkdtemp(prefix="beacon-session-bus-")
    listen = "unix:path=" + os.path.join(folder, "socket")
    session = PrivateBus(listen=listen)
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    stopping = threading.Event()
    threading.Thread(target=advertise, args=(mock, stopping), daemon=True).start()
    broker = Broker()
    consumer = Consumer(broker)

    scanner = Process([SCANNER], system.env)
    watch = Process([COMPANION, "watch"], system.env)
    bridge = Process([COMPANION, "mqtt", "--broker", broker.url(), "--room", ROOM, "--away", str(AWAY)], system.env)
    watch.wait_for("Lobby")
    consumer.wait_message(REPORTS)
    bridge.wait_for("connected to", which="err")

    # The session ends: its bus first, then the scanner.
    session.kill()
    scanner.popen.kill()
    scanner.wait_exit()
    lost = time.monotonic()
    # Long enough for a retry or two to find no bus, and for the beacon to leave.
    wait_until(lambda: consumer.messages(PRESENCE)[-1][2] == "not_home" or not (watch.alive() and bridge.alive()),
               "the beacon to leave", timeout=AWAY + 8)
    gave_up = [f"{name} ended with status {process.popen.poll()}\n{process.dump()}"
               for name, process in (("watch", watch), ("mqtt", bridge)) if not process.alive()]
    check(not gave_up, f"gave up on the bus within {time.monotonic() - lost:.1f} s of its loss: " + "\n".join(gave_up))
    watch.wait_for(LOST)
    bridge.wait_for(LOST, which="err")
    print("ok the session bus killed: watch and mqtt say so and wait; the unheard beacon left", flush=True)

    shown = len(watch.matching("Lobby"))
    session.start()
    back = time.time()
    Process([SCANNER], system.env)
    watch.wait_for(BACK, timeout=40)
    watch.wait_for("Lobby", count=shown + 1, timeout=20)
    bridge.wait_for(BACK, which="err", timeout=40)
    bridge.wait_for("beacon-scanner is running", which="err", count=2, timeout=20)
    home = consumer.wait_message(PRESENCE, "home", count=2, timeout=40)[-1]
    wait_until(lambda: [m for m in consumer.messages(REPORTS) if m[0] >= back], "a report after the return")
    stopping.set()
    for process in (watch, bridge):
        for line in (LOST, BACK):
            said = process.matching(line, which="out" if process is watch else "err")
            check(len(said) == 1, f"'{line}' said once\n" + process.dump())
    statuses = [payload for _, _, payload in consumer.messages(STATUS)]
    check(statuses == ["online"], f"the bridge's broker connection was dropped: {statuses}\n" + bridge.dump())
    check(len(bridge.matching("connected to mqtt", which="err")) == 1, "one broker connection\n" + bridge.dump())
    print(f"ok the bus back: watch shows the beacon again, mqtt has it home {home[0] - back:.1f} s after the bus "
          "returned, on the broker connection it never dropped", flush=True)

    for process in (watch, bridge):
        process.popen.terminate()
        check(process.wait_exit() == 0, process.dump())
    no_bus_at_start("unix:path=" + os.path.join(folder, "no-bus"))


if __name__ == "__main__":
    main()

"""The scanner's status object on a private session bus, with a mocked
bluetoothd: its introspection, the properties read with busctl after each
change of the scanner's state (a table), the PropertiesChanged signal that
announces each change naming exactly what changed, and a reader that comes
late seeing the current state. Nothing of the companion's messages changes."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus, ibeacon_payload  # noqa: E402
from dbus_session import TIMEOUT, Companion, PrivateBus, Process, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
NAME = "local.BeaconScanner"
PATH = "/local/BeaconScanner"
INTERFACE = "local.BeaconScanner.Status"
TYPES = {"BluetoothState": "s", "BeaconCount": "u", "LastPublication": "d", "CompanionAnswered": "b",
         "Version": "s"}


def busctl(bus, *args):
    return subprocess.run(["busctl", "--user", *args], env=bus.env, check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout


def properties(bus):
    """{name: (type, value)} as a reader that knows nothing of the scanner gets them."""
    reply = json.loads(busctl(bus, "--json=short", "call", NAME, PATH, "org.freedesktop.DBus.Properties", "GetAll",
                              "s", INTERFACE))
    return {name: (value["type"], value["data"]) for name, value in reply["data"][0].items()}


class ChangeMonitor:
    """Every PropertiesChanged of the status object, as [{name: value}]."""

    def __init__(self, bus):
        rule = f"type='signal',path='{PATH}',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"
        self.process = Process(["busctl", "--user", "monitor", "--json=short", "--match", rule], bus.env)
        time.sleep(0.5)

    def changes(self):
        result = []
        for line in self.process.lines():
            if line.startswith("{"):
                interface, changed, invalidated = json.loads(line)["payload"]["data"]
                assert interface == INTERFACE and invalidated == [], line
                result.append({name: value["data"] for name, value in changed.items()})
        return result


def check_introspection(bus):
    text = busctl(bus, "introspect", NAME, PATH, INTERFACE)
    for name, signature in TYPES.items():
        row = next((line.split() for line in text.splitlines() if line.startswith("." + name + " ")), None)
        assert row and row[1:3] == ["property", signature] and row[-1] == "emits-change", (name, text)
    whole = busctl(bus, "introspect", NAME, PATH)
    for interface in ("org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
                      "org.freedesktop.DBus.Peer"):
        assert interface in whole, whole
    result = subprocess.run(["busctl", "--user", "set-property", NAME, PATH, INTERFACE, "BeaconCount", "u", "7"],
                            env=bus.env, capture_output=True, text=True, timeout=TIMEOUT)
    assert result.returncode != 0, result
    print("ok introspection: five read-only properties of their types, emitting changes", flush=True)


def main():
    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    path = mock.add_device("AA:BB:CC:DD:EE:01", "beacon one")
    companion = Companion(session)
    changes = ChangeMonitor(session)
    version = subprocess.run([SCANNER, "--version"], capture_output=True, text=True, timeout=TIMEOUT).stdout.split()[1]

    started = time.time()
    scanner = Process([SCANNER], system.env)
    companion.wait_code(1002)
    check_introspection(session)

    def first_publication_with(count):
        seen = len(companion.publications())
        wait_until(lambda: any(len(p) == count for p in companion.publications()[seen:]), f"{count} beacon(s)",
                   timeout=12)

    # Each step, then what a reader gets: the state, the count, whether a
    # publication was made since the step began, what the last change named.
    steps = [
        ("powered on, before the first publication", lambda: None,
         {"BluetoothState": "on", "BeaconCount": 0, "CompanionAnswered": True, "Version": version}),
        ("a beacon is heard and published", lambda: (mock.advertise(path, -59, ibeacon_payload(7, 9)),
                                                     first_publication_with(1)),
         {"BluetoothState": "on", "BeaconCount": 1}),
        ("Bluetooth turned off", lambda: (mock.set_powered(False), companion.wait_code(1003)),
         {"BluetoothState": "off", "BeaconCount": 1}),
        ("turned on again", lambda: (mock.set_powered(True), companion.wait_code(1002, count=2)),
         {"BluetoothState": "on"}),
        ("the adapter removed", lambda: (mock.remove_adapter(), companion.wait_code(1004)),
         {"BluetoothState": "unsupported"}),
    ]
    for what, act, expected in steps:
        before = properties(session)
        act()
        wait_until(lambda: all(properties(session)[k][1] == v for k, v in expected.items()), what + "\n" +
                   scanner.dump())
        after = properties(session)
        assert {name: kind for name, (kind, _) in after.items()} == TYPES, after
        changed = {name: value for name, (_, value) in after.items() if before[name][1] != value}
        wait_until(lambda: all(any(c.get(k) == v for c in changes.changes()) for k, v in changed.items()),
                   f"PropertiesChanged with {changed}; seen {changes.changes()}")
        print(f"ok {what}: {dict((k, v) for k, (_, v) in after.items())}", flush=True)

    last = properties(session)["LastPublication"][1]
    assert started <= last <= time.time(), (started, last)
    for change in changes.changes():
        assert change and set(change) <= set(TYPES), change
    assert not any("Version" in change for change in changes.changes()), changes.changes()
    print("ok LastPublication is the wall-clock time of the last publication; a change names only what changed",
          flush=True)

    # A publication every 5 s while unsupported (the scanner publishes the
    # last list it heard): once the count has settled, each changes
    # LastPublication alone.
    def next_publication_and_change():
        seen_changes = len(changes.changes())
        seen_publications = len(companion.publications())
        wait_until(lambda: len(companion.publications()) > seen_publications, "a publication while unsupported",
                   timeout=12)
        wait_until(lambda: len(changes.changes()) > seen_changes, "its change")
        return changes.changes()[seen_changes:]

    next_publication_and_change()
    later = next_publication_and_change()
    assert all(set(change) == {"LastPublication"} for change in later), later
    print("ok a publication without news changes LastPublication alone: one signal per publication, none per "
          "advertisement", flush=True)

    codes = companion.codes()
    assert codes[:1] == [1002] and 1003 in codes and 1004 in codes, codes
    assert scanner.alive(), scanner.dump()


if __name__ == "__main__":
    main()

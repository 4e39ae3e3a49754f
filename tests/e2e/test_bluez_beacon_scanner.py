"""The whole beacon-scanner binary with a mocked bluetoothd on a private
system bus and busctl as the companion on a private session bus: adapter state
messages, beacons in the publications, the Bluetooth-off handshake, a vanished
adapter, a restarted stack, and the companion's exit request."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus, ibeacon_payload  # noqa: E402
from dbus_session import Companion, PrivateBus, Process, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")


def main():
    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    # Known to BlueZ before the scanner starts: not a discovery until heard.
    path = mock.add_device("AA:BB:CC:DD:EE:01", "beacon one")
    companion = Companion(session)
    scanner = Process([SCANNER], system.env)

    companion.wait_code(1002)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    print("ok powered on: 1002 and discovery", flush=True)

    mock.advertise(path, -59, ibeacon_payload(7, 9))
    seen = len(companion.publications())
    wait_until(lambda: any(companion.publications()[seen:]), "a publication with the beacon", timeout=8)
    beacon = next(p for p in companion.publications()[seen:] if p)[0]
    assert beacon["proximityUUID"] == "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", beacon
    assert (beacon["major"], beacon["minor"], beacon["measuredPower"]) == (7, 9, -59), beacon
    assert (beacon["name"], beacon["RSSI"], beacon["proximity"]) == ("beacon one", -59, 2), beacon
    assert abs(beacon["distance"] - 1.01076) < 1e-9, beacon
    print("ok iBeacon device published with distance and zone", flush=True)

    # Silent since: it stays in every publication with the values it was
    # last heard with, and the scan restarts report nothing from BlueZ's cache.
    seen = len(companion.publications())
    wait_until(lambda: len(companion.publications()) >= seen + 2, "two more publications", timeout=12)
    later = companion.publications()[seen:]
    assert all(p == [beacon] for p in later), later
    print("ok a silent beacon keeps its values and its scan time", flush=True)

    # An idle scan: between two publications the main loop makes no pass.
    log_start = len(scanner.lines("err"))
    seen = len(companion.publications())
    wait_until(lambda: len(companion.publications()) >= seen + 3, "three more publications", timeout=17)
    window = scanner.lines("err")[log_start:]
    ticks = [i for i, line in enumerate(window) if line.endswith("beacon scan timer blcok")]
    assert len(ticks) >= 2, window
    between = window[ticks[0] + 1:ticks[-1]]
    passes = [line for line in between if line.endswith("kCFRunLoopEntry: enter runloop.")]
    assert not passes, "\n".join(between)
    print("ok an idle scan makes no loop pass between publications", flush=True)

    # A beacon that alternates an Eddystone frame with its iBeacon frame, its
    # object announced by the Eddystone one: published afresh in every period.
    multi = mock.device_path("AA:BB:CC:DD:EE:02")
    eddystone = {"0000feaa-0000-1000-8000-00805f9b34fb": bytes([0x10, 0xF4]) + b"\x03example"}
    frames = []

    def advertise_frames():
        known = multi in [str(p) for p in mock.object("/").GetManagedObjects(
            dbus_interface="org.freedesktop.DBus.ObjectManager")]
        if not known or len(frames) % 2 == 0:
            mock.advertise(multi, -80, name="multi", service=eddystone)
        else:
            mock.advertise(multi, -61, ibeacon_payload(8, 1))
        frames.append(known)

    def multi_times(publication):
        return [b["scanTime"] for b in publication if b["name"] == "multi" and b["RSSI"] == -61]

    seen = len(companion.publications())
    wait_until(lambda: advertise_frames() or len(companion.publications()) >= seen + 4,
               "four publications with the alternating beacon", timeout=25)
    times = [multi_times(p) for p in companion.publications()[seen + 1:seen + 4]]
    assert all(len(t) == 1 for t in times) and times[0][0] < times[1][0] < times[2][0], times
    print("ok a beacon alternating frames is published afresh in every period", flush=True)

    mock.set_powered(False)
    companion.wait_code(1003, count=2)
    companion.send_code("json_type_bluetooth_turn_off_answer", 1012)
    time.sleep(2.5)
    assert companion.codes().count(1003) == 2, companion.codes()
    print("ok powered off: 1003 repeated until 1012", flush=True)

    mock.set_powered(True)
    companion.wait_code(1002, count=2)
    mock.remove_adapter()
    companion.wait_code(1004)
    print("ok adapter removed: 1004", flush=True)

    mock.add_adapter()
    companion.wait_code(1002, count=3)
    # bluetoothd restarted: it powers the adapter off as it exits and takes it
    # off the bus; the new one adds it unpowered, then powers it.
    before = len(companion.codes())

    def states():
        return [code for code in companion.codes()[before:] if code in (1002, 1003, 1004)]

    def after_restart(*codes):
        return lambda: states()[:len(codes)] == list(codes)

    mock.stop()
    wait_until(after_restart(1003), "1003 as bluetoothd exits")
    companion.send_code("json_type_bluetooth_turn_off_answer", 1012)
    wait_until(after_restart(1003, 1004), "1004 once it has gone")
    mock.start()
    mock.add_adapter(powered=False)
    wait_until(after_restart(1003, 1004, 1003), "1003 for the new bluetoothd's unpowered adapter")
    companion.send_code("json_type_bluetooth_turn_off_answer", 1012)
    mock.set_powered(True)
    wait_until(after_restart(1003, 1004, 1003, 1002), "1002 once it is powered")
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery after the stack's restart")
    time.sleep(2.5)
    assert states() == [1003, 1004, 1003, 1002], companion.codes()
    print("ok stack restarted: 1003, 1004, 1003, 1002 and discovery", flush=True)

    companion.send_code("json_type_vima_exit", 1005)
    assert scanner.wait_exit() == 0, scanner.dump()
    print("ok 1005 ends the scanner with status 0", flush=True)


if __name__ == "__main__":
    main()

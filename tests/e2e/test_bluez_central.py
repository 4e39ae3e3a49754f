"""The BlueZ central against python3-dbusmock's bluetoothd on a private system
bus, through tests/programs/central_probe: adapter state, discovery calls,
device reports, a stack that restarts, misbehaves or refuses."""

import os
import signal
import sys
import time
import uuid

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import (ADAPTER, DEVICE, BluezMock, SystemBus, ibeacon_payload,  # noqa: E402
                        manufacturer_data)
from dbus_session import Process, wait_until  # noqa: E402

PROBE = os.path.join(os.environ["BUILD_DIR"], "tests", "central_probe")
DEVICE_NAMESPACE = uuid.UUID("EC74502A-F33B-481D-AAD2-6BE82F083DD8")
HCI0_ADDRESS = "00:01:02:03:04:05"  # the mock's address for hci0
BEACON_ADDRESS = "AA:BB:CC:DD:EE:01"
IBEACON_HEX = "4c00" + ibeacon_payload().hex()


def mock_with_adapter():
    """A private system bus with the mocked BlueZ carrying one powered adapter."""
    bus = SystemBus()
    mock = BluezMock(bus)
    mock.add_adapter()
    return bus, mock


def stop_probe(probe):
    assert probe.alive(), probe.dump()
    probe.popen.send_signal(signal.SIGTERM)
    assert probe.wait_exit() == 0, probe.dump()


def states(probe):
    return [line for line in probe.lines() if line.startswith("state ")]


def wait_state(probe, code, count=1, timeout=10):
    probe.wait_for(rf"^state {code}$", count=count, timeout=timeout)
    assert states(probe)[-1] == f"state {code}", probe.dump()


def discoveries(probe, rssi):
    return probe.matching(rf"^discovery .* rssi={rssi}$")


def start_probe(bus, *options):
    return Process([PROBE, "--timeout", "120", *options], bus.env, stdin=True)


def discovery_rssis(probe):
    return [int(line.rsplit("=", 1)[1]) for line in probe.matching(r"^discovery ")]


def restart_scan(probe, mock):
    """Restarts the probe's scan and waits until BlueZ was asked to restart its
    controller's scan: the discovery is kept, only its filter changes."""
    refreshed = mock.calls("SetDiscoveryFilter")
    stopped = mock.calls("StopDiscovery")
    probe.send("restart")
    wait_until(lambda: mock.calls("SetDiscoveryFilter") > refreshed, "discovery filter changed")
    assert mock.calls("StopDiscovery") == stopped and mock.adapter_property("Discovering"), probe.dump()


def test_powered_adapter_scans_and_reports_beacons():
    bus, mock = mock_with_adapter()
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    assert dict(mock.adapter_property("DiscoveryFilter")) == {"Transport": "le", "DuplicateData": True,
                                                              "RSSI": -127}

    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    identifier = str(uuid.uuid5(DEVICE_NAMESPACE, f"{HCI0_ADDRESS}/{BEACON_ADDRESS}")).upper()
    probe.wait_for(rf"^discovery id={identifier} name=beacon one data=- rssi=-79$")
    # The template's own ManufacturerData has the wrong type (aa{qv}).
    probe.wait_for(r"ignored property ManufacturerData of .*dev_AA_BB_CC_DD_EE_01", "err")

    restart_scan(probe, mock)
    mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-59),
                                           "ManufacturerData": manufacturer_data(
                                               {0x0075: b"\x01\x02", 0x004C: ibeacon_payload()})})
    probe.wait_for(rf"^discovery id={identifier} name=beacon one data={IBEACON_HEX} rssi=-59$")
    assert states(probe) == ["state 5"], probe.dump()
    stop_probe(probe)


def test_one_report_per_peripheral_per_scan():
    bus, mock = mock_with_adapter()
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    probe.wait_for(r"^discovery .* rssi=-79$")
    mock.advertise(path, -59, ibeacon_payload())
    mock.advertise(path, -50, ibeacon_payload())

    # The restart itself reports nothing: the cached device was not heard.
    restart_scan(probe, mock)
    mock.advertise(path, -61, ibeacon_payload())
    mock.advertise(path, -40, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-61$")
    restart_scan(probe, mock)
    mock.advertise(path, -45, ibeacon_payload())
    probe.wait_for(rf"^discovery .* data={IBEACON_HEX} rssi=-45$")
    assert discovery_rssis(probe) == [-79, -61, -45], probe.dump()
    stop_probe(probe)


def test_allow_duplicates_reports_every_advertisement():
    bus, mock = mock_with_adapter()
    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    probe = start_probe(bus, "--allow-duplicates")
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    for rssi in (-59, -50, -59, -70):
        mock.advertise(path, rssi, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-70$")
    assert discovery_rssis(probe) == [-59, -50, -59, -70], probe.dump()
    stop_probe(probe)


def test_many_devices_are_followed_by_one_rule_and_still_folded():
    bus, mock = mock_with_adapter()
    paths = [mock.add_device(f"AA:BB:CC:DD:{i // 256:02X}:{i % 256:02X}", f"device {i}") for i in range(300)]
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    for rssi in (-59, -50):
        for path in paths[:3]:
            mock.advertise(path, rssi, ibeacon_payload())
    restart_scan(probe, mock)
    mock.advertise(paths[0], -45, ibeacon_payload())
    probe.wait_for(r"^discovery .* name=device 0 .* rssi=-45$")
    assert discovery_rssis(probe) == [-59, -59, -59, -45], probe.dump()
    stop_probe(probe)


def match_rules(bus, process):
    """The match rules the bus holds for the process's connection."""
    daemon = bus.connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in bus.connection.list_names():
        if name.startswith(":") and daemon.GetConnectionUnixProcessID(name) == process.popen.pid:
            return int(daemon.GetConnectionStats(name, dbus_interface="org.freedesktop.DBus.Debug.Stats")["MatchRules"])
    raise AssertionError(f"no connection of process {process.popen.pid}")


def three_beacons_discovering():
    """A probe discovering three known beacons, and the match rules it holds then: four for the stack and one for
    every device, for the whole run."""
    bus, mock = mock_with_adapter()
    paths = [mock.add_device(f"AA:BB:CC:DD:EE:{i:02X}", f"beacon {i}") for i in range(1, 4)]
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    return bus, mock, paths, probe, match_rules(bus, probe)


def test_devices_are_followed_one_by_one_only_while_the_stack_passes_every_advertisement():
    bus, mock, paths, probe, rules = three_beacons_discovering()
    # One advertisement per device and scan, now and then a second one.
    for path in paths + paths[:1]:
        mock.advertise(path, -60, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-60$", count=3)
    restart_scan(probe, mock)
    assert match_rules(bus, probe) == rules, probe.dump()
    # Every advertisement signalled: from the next scan on, each device has a
    # rule of its own until it is reported.
    for rssi in (-61, -62, -63):
        for path in paths:
            mock.advertise(path, rssi, ibeacon_payload())
    mock.advertise(mock.device_path("AA:BB:CC:DD:EE:09"), -64, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-64$")
    restart_scan(probe, mock)
    probe.wait_for(r"repeated advertisements reach the bus", "err")
    wait_until(lambda: match_rules(bus, probe) == rules - 1 + 4, "a rule per device")
    for path in paths:
        mock.advertise(path, -65, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-65$", count=3)
    wait_until(lambda: match_rules(bus, probe) == rules - 1 + 1, "the rule of the one device not reported")
    assert discovery_rssis(probe) == [-60] * 3 + [-61] * 3 + [-64] + [-65] * 3, probe.dump()
    stop_probe(probe)


def test_a_burst_of_repeats_is_stopped_within_its_scan():
    bus, mock, paths, probe, rules = three_beacons_discovering()
    # Every advertisement signalled, ten of each device in one scan: the scan
    # under way stops following the devices it has reported.
    for rssi in range(-60, -70, -1):
        for path in paths:
            mock.advertise(path, rssi, ibeacon_payload())
    probe.wait_for(r"repeated advertisements reach the bus", "err")
    wait_until(lambda: match_rules(bus, probe) == rules - 1, "no rule for the devices reported")
    restart_scan(probe, mock)
    wait_until(lambda: match_rules(bus, probe) == rules - 1 + 3, "a rule per device in the next scan")
    assert discovery_rssis(probe) == [-60] * 3, probe.dump()
    stop_probe(probe)


def test_report_needs_a_signal_strength_heard_in_this_scan():
    bus, mock = mock_with_adapter()
    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    mock.advertise(path, -59, ibeacon_payload())
    probe.wait_for(r"^discovery .* rssi=-59$")
    # Reported, the device is no longer followed in this scan.
    restart_scan(probe, mock)
    mock.properties_changed(path, DEVICE, {"ManufacturerData": manufacturer_data({0x004C: ibeacon_payload(3, 4)})})
    mock.advertise(path, -62)
    probe.wait_for(r"^discovery .* rssi=-62$")
    assert discovery_rssis(probe) == [-59, -62], probe.dump()
    assert probe.lines()[-1].endswith(f"data=4c00{ibeacon_payload(3, 4).hex()} rssi=-62"), probe.dump()
    stop_probe(probe)


def test_device_alternating_frames_is_reported_for_its_ibeacon_frame_once_per_scan():
    bus, mock = mock_with_adapter()
    probe = start_probe(bus, "--ibeacon-frames")
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    path = mock.device_path(BEACON_ADDRESS)
    eddystone = {"0000feaa-0000-1000-8000-00805f9b34fb": bytes([0x10, 0xF4]) + b"\x03example"}
    for scan in range(2):
        # Announced by an Eddystone frame, then another company's data: no
        # report yet, and the device stays followed.
        mock.advertise(path, -70, name="multi", service=eddystone)
        mock.advertise(path, -71, manufacturer={0x0059: b"\x01\x02\x03"})
        mock.advertise(path, -58 - scan, ibeacon_payload(5, scan))
        mock.advertise(path, -50, service=eddystone)
        mock.advertise(path, -49, ibeacon_payload(5, scan))
        probe.wait_for(rf"^discovery .* name=multi data={IBEACON_HEX[:-10]}.* rssi={-58 - scan}$")
        restart_scan(probe, mock)
        # The discovery goes on across the restart, and bluetoothd keeps the
        # devices it heard in it.
        assert path in [str(p) for p in mock.object("/").GetManagedObjects(
            dbus_interface="org.freedesktop.DBus.ObjectManager")], "the device did not outlive the restart"
    assert discovery_rssis(probe) == [-58, -59], probe.dump()
    stop_probe(probe)


def test_silent_device_is_not_reported_across_restarts():
    bus, mock = mock_with_adapter()
    silent = mock.add_device("AA:BB:CC:DD:EE:02", "silent")
    heard = mock.add_device(BEACON_ADDRESS, "beacon one")
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    for _ in range(3):
        restart_scan(probe, mock)
    # Its RSSI came back only as a property, never as an advertisement.
    mock.properties_changed(silent, DEVICE, {"Name": dbus.String("still silent")})
    mock.advertise(heard, -66, ibeacon_payload())
    probe.wait_for(r"^discovery .* name=beacon one .* rssi=-66$")
    assert discovery_rssis(probe) == [-66], probe.dump()
    stop_probe(probe)


def test_properties_of_unexpected_type_and_malformed_signals_are_dropped():
    bus, mock = mock_with_adapter()
    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    probe = start_probe(bus)
    wait_state(probe, 5)

    mock.properties_changed(path, DEVICE, {"RSSI": dbus.String("loud")})
    probe.wait_for(r'ignored property RSSI of .*dev_AA_BB_CC_DD_EE_01: unexpected type "s"', "err")
    mock.emit(path, "s", [DEVICE])
    probe.wait_for(r"dropped malformed PropertiesChanged signal", "err")
    mixed = dbus.Dictionary({dbus.UInt16(0x004C): dbus.Array([], signature="y"),
                             dbus.UInt16(0x0006): dbus.String("not bytes")}, signature="qv")
    mock.properties_changed(path, DEVICE, {"ManufacturerData": mixed})
    probe.wait_for(r'ignored property ManufacturerData\[6\]', "err")
    # The RSSI the device was announced with was not heard in this scan, and
    # the bad one was dropped: the data waits for a signal strength.
    mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-66)})
    probe.wait_for(r"^discovery .* data=4c00 rssi=-66$")
    mock.properties_changed("/org/bluez/hci0", ADAPTER, {"Powered": dbus.String("off")})
    probe.wait_for(r"ignored property Powered of /org/bluez/hci0", "err")

    # Still running and still reporting, in the next scan; the wrong Powered
    # changed nothing.
    restart_scan(probe, mock)
    mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-61)})
    probe.wait_for(r"^discovery .* data=4c00 rssi=-61$")
    assert states(probe) == ["state 5"], probe.dump()
    stop_probe(probe)


def test_power_adapter_removal_and_stack_restart():
    bus, mock = mock_with_adapter()
    probe = start_probe(bus)
    wait_state(probe, 5)

    mock.set_powered(False)
    wait_state(probe, 4)
    mock.set_powered(True)
    wait_state(probe, 5, count=2)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery after power-on")

    mock.remove_adapter()
    wait_state(probe, 2)
    mock.add_adapter()
    wait_state(probe, 5, count=3)

    # bluetoothd restarted: it powers the adapter off as it exits and takes it
    # off the bus; the new one adds it unpowered, then powers it.
    mock.stop()
    wait_state(probe, 2, count=2)
    mock.start()
    mock.add_adapter(powered=False)
    wait_state(probe, 4, count=3)
    mock.set_powered(True)
    returned = time.monotonic()
    wait_state(probe, 5, count=4)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery after the stack's restart")
    resumed = time.monotonic() - returned
    print(f"scan resumed {resumed * 1000:.0f} ms after the restarted stack powered the adapter")
    assert resumed < 1.0
    assert states(probe) == ["state 5", "state 4", "state 5", "state 2", "state 5",
                             "state 4", "state 2", "state 4", "state 5"], probe.dump()
    stop_probe(probe)


def test_lost_system_bus_is_connected_again_and_the_scan_resumes():
    bus, mock = mock_with_adapter()
    probe = start_probe(bus)
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")

    mock.process.popen.kill()
    mock.process.popen.wait(timeout=10)
    bus.kill()
    wait_state(probe, 2)
    probe.wait_for(r"system bus connection lost", "err")
    time.sleep(2)  # at least one attempt finds no bus
    bus.restart()
    mock.start()
    mock.add_adapter()
    # Attempts after 1, 2 and 4 s: back within 7 s of the loss.
    wait_state(probe, 5, count=2, timeout=12)
    wait_until(lambda: mock.adapter_property("Discovering"), "discovery resumed")
    mock.add_device(BEACON_ADDRESS, "beacon one")
    probe.wait_for(r"^discovery .* name=beacon one .* rssi=-79$")
    assert states(probe) == ["state 5", "state 2", "state 5"], probe.dump()
    assert probe.matching("no system bus", "err"), probe.dump()
    stop_probe(probe)


def test_first_adapter_is_the_lowest_path():
    bus = SystemBus()
    mock = BluezMock(bus)
    mock.add_adapter("hci1")
    mock.add_adapter("hci0")
    mock.set_powered(False, "hci0")
    path = mock.add_device("AA:BB:CC:DD:EE:02", "elsewhere", "hci1")
    probe = start_probe(bus)
    wait_state(probe, 4)
    mock.remove_adapter("hci0")
    wait_state(probe, 5)
    wait_until(lambda: mock.adapter_property("Discovering", "hci1"), "discovery on hci1")
    mock.advertise(path, -70, ibeacon_payload())
    probe.wait_for(r"^discovery .* name=elsewhere ")
    stop_probe(probe)


def test_refused_discovery_is_unauthorized():
    bus, mock = mock_with_adapter()
    mock.replace_method("/org/bluez/hci0", ADAPTER, "StartDiscovery",
                        "raise dbus.exceptions.DBusException('no', name='org.bluez.Error.NotAuthorized')")
    probe = start_probe(bus)
    wait_state(probe, 3)
    assert states(probe) == ["state 5", "state 3"], probe.dump()
    stop_probe(probe)


def test_hanging_stack_does_not_stop_the_central():
    bus, mock = mock_with_adapter()
    path = mock.add_device(BEACON_ADDRESS, "beacon one")
    mock.replace_method("/org/bluez/hci0", ADAPTER, "StartDiscovery", "__import__('time').sleep(4)")
    probe = start_probe(bus)
    wait_state(probe, 5)
    probe.wait_for(r"StartDiscovery failed: .*NoReply", "err", timeout=8)
    mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-70)})
    probe.wait_for(r"^discovery .* rssi=-70$")
    stop_probe(probe)


def test_stack_that_does_not_answer_at_start_is_asked_again():
    bus, mock = mock_with_adapter()
    os.kill(mock.process.popen.pid, signal.SIGSTOP)
    try:
        probe = start_probe(bus)
        probe.wait_for(r"cannot read the Bluetooth objects: .*NoReply", "err", timeout=8)
        wait_state(probe, 2)
    finally:
        os.kill(mock.process.popen.pid, signal.SIGCONT)
    wait_state(probe, 5, timeout=12)
    stop_probe(probe)


def test_no_stack_and_no_bus_are_unsupported():
    bus = SystemBus()
    probe = start_probe(bus)
    wait_state(probe, 2)
    stop_probe(probe)
    lonely = Process([PROBE, "--timeout", "120"], dict(os.environ,
                                                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus"))
    wait_state(lonely, 2)
    # Its own stream: the log line may come after the state line is read.
    lonely.wait_for(r"no system bus", "err")
    stop_probe(lonely)


def main():
    tests = [test_powered_adapter_scans_and_reports_beacons, test_one_report_per_peripheral_per_scan,
             test_allow_duplicates_reports_every_advertisement,
             test_many_devices_are_followed_by_one_rule_and_still_folded,
             test_devices_are_followed_one_by_one_only_while_the_stack_passes_every_advertisement,
             test_a_burst_of_repeats_is_stopped_within_its_scan, test_report_needs_a_signal_strength_heard_in_this_scan,
             test_device_alternating_frames_is_reported_for_its_ibeacon_frame_once_per_scan,
             test_silent_device_is_not_reported_across_restarts,
             test_properties_of_unexpected_type_and_malformed_signals_are_dropped,
             test_power_adapter_removal_and_stack_restart, test_lost_system_bus_is_connected_again_and_the_scan_resumes,
             test_first_adapter_is_the_lowest_path,
             test_refused_discovery_is_unauthorized, test_hanging_stack_does_not_stop_the_central,
             test_stack_that_does_not_answer_at_start_is_asked_again, test_no_stack_and_no_bus_are_unsupported]
    for test in tests:
        test()
        print(f"ok {test.__name__}", flush=True)


if __name__ == "__main__":
    main()

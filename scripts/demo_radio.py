#!/usr/bin/python3
"""A simulated Bluetooth radio for the demo and the end-to-end tests.

Drives python3-dbusmock's bluez5 template (org.bluez on the bus named by
DBUS_SYSTEM_BUS_ADDRESS): adds one powered adapter and a handful of virtual
iBeacons, and while the adapter is discovering reports each beacon that is in
range once per tick, as bluetoothd does on every advertisement it receives: a
PropertiesChanged of the device's RSSI and manufacturer data. When discovery
stops, every device's RSSI is invalidated, as bluetoothd does; a beacon is
heard again at its next advertisement. Signal strengths drift; beacons leave
range (the device is removed) and come back.

Runs until SIGTERM or SIGINT; exits 1 when org.bluez goes away.
"""

import argparse
import random
import signal
import sys
import time

import dbus

BLUEZ = "org.bluez"
MOCK = "org.bluez.Mock"
DBUS_MOCK = "org.freedesktop.DBus.Mock"
PROPERTIES = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
APPLE = 0x004C

# The template's StopDiscovery, plus what bluetoothd does when discovery
# stops: every device of the adapter loses its RSSI, signalled as invalidated.
# Runs inside dbusmock (self: the adapter, objects: every mocked object).
STOP_DISCOVERY = """
self.props['org.bluez.Adapter1']['Discovering'] = False
self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                ['org.bluez.Adapter1', {'Discovering': dbus.Boolean(False, variant_level=1)}, []])
for path, device in list(objects.items()):
    properties = device.props.get('org.bluez.Device1', {})
    if path.startswith(self.path + '/') and 'RSSI' in properties:
        del properties['RSSI']
        device.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                          ['org.bluez.Device1', dbus.Dictionary({}, signature='sv'), ['RSSI']])
"""

# proximity UUID, major, minor, measured power at 1 m, name, RSSI when it appears
CATALOG = [
    ("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 1, 1, -59, "Lobby", -58),
    ("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 1, 2, -59, "Meeting room", -71),
    ("CC463044-0544-4865-8C7C-75FDF23BDAD8", 7, 301, -62, "Desk 301", -64),
    ("CC463044-0544-4865-8C7C-75FDF23BDAD8", 7, 302, -62, "", -80),
    ("B9407F30-F5F8-466E-AFF9-25556B57FE6D", 4660, 22136, -65, "Coffee corner", -88),
]


def log(message):
    print(f"demo_radio: {message}", file=sys.stderr, flush=True)


class VirtualBeacon:
    def __init__(self, index, profile, rng):
        self.uuid, self.major, self.minor, self.power, self.name, self.rssi = profile
        self.address = f"C0:FF:EE:00:00:{index + 1:02X}"
        self.rng = rng
        self.path = None
        self.next_change = None

    def manufacturer_data(self):
        """BlueZ's form: the company id is the key, the value the bytes after it."""
        value = bytes([0x02, 0x15]) + bytes.fromhex(self.uuid.replace("-", "")) + \
            self.major.to_bytes(2, "big") + self.minor.to_bytes(2, "big") + (self.power & 0xFF).to_bytes(1, "big")
        return dbus.Dictionary({dbus.UInt16(APPLE): dbus.Array(list(value), signature="y")}, signature="qv")

    def drift(self):
        self.rssi = max(-100, min(-35, self.rssi + self.rng.randint(-3, 3)))


class DemoRadio:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.bus = dbus.SystemBus()
        self.adapter_path = None
        self.beacons = [VirtualBeacon(i, profile, self.rng) for i, profile in enumerate(CATALOG[:args.beacons])]
        self.stopping = False
        self.next_power_cycle = time.monotonic() + args.power_cycle if args.power_cycle > 0 else None
        self.power_back_at = None

    def bluez(self, path):
        return self.bus.get_object(BLUEZ, path, introspect=False)

    def wait_for_bluez(self):
        deadline = time.monotonic() + self.args.wait
        while not self.bus.name_has_owner(BLUEZ):
            if time.monotonic() > deadline:
                raise SystemExit(f"demo_radio: {BLUEZ} did not appear on the system bus")
            time.sleep(0.05)

    def set_up(self):
        self.adapter_path = str(self.bluez("/").AddAdapter(self.args.adapter, "demo radio", dbus_interface=MOCK))
        self.bluez(self.adapter_path).AddMethod(ADAPTER, "StopDiscovery", "", "", STOP_DISCOVERY,
                                                dbus_interface=DBUS_MOCK)
        log(f"adapter {self.adapter_path} powered on")
        now = time.monotonic()
        for beacon in self.beacons:
            self.arrive(beacon, now)

    def arrive(self, beacon, now):
        beacon.path = str(self.bluez("/").AddDevice(self.args.adapter, beacon.address, beacon.name,
                                                   dbus_interface=MOCK))
        # Stored as well as signalled, so that a central that starts later
        # finds the beacon among the managed objects.
        self.bluez(beacon.path).Set(DEVICE, "ManufacturerData", beacon.manufacturer_data(),
                                    dbus_interface=PROPERTIES)
        beacon.next_change = self.stay(now, present=True)

    def leave(self, beacon, now):
        self.bluez(self.adapter_path).RemoveDevice(dbus.ObjectPath(beacon.path), dbus_interface=ADAPTER)
        beacon.path = None
        beacon.next_change = self.stay(now, present=False)

    def stay(self, now, present):
        if not self.args.come_and_go:
            return None
        return now + (self.rng.uniform(20, 60) if present else self.rng.uniform(8, 25))

    def adapter_property(self, name):
        return self.bluez(self.adapter_path).Get(ADAPTER, name, dbus_interface=PROPERTIES)

    def set_powered(self, powered):
        self.bluez(self.adapter_path).Set(ADAPTER, "Powered", dbus.Boolean(powered), dbus_interface=PROPERTIES)
        log(f"adapter powered {'on' if powered else 'off'}")

    def advertise(self, beacon):
        changed = dbus.Dictionary({
            "RSSI": dbus.Int16(beacon.rssi, variant_level=1),
            "ManufacturerData": dbus.Dictionary(beacon.manufacturer_data(), signature="qv", variant_level=1),
        }, signature="sv")
        args = dbus.Array([DEVICE, changed, dbus.Array([], signature="s")], signature="v")
        self.bluez(beacon.path).EmitSignal(PROPERTIES, "PropertiesChanged", "sa{sv}as", args,
                                           dbus_interface=DBUS_MOCK)

    def tick(self):
        now = time.monotonic()
        self.cycle_power(now)
        for beacon in self.beacons:
            if beacon.next_change is not None and now >= beacon.next_change:
                if beacon.path:
                    self.leave(beacon, now)
                else:
                    self.arrive(beacon, now)
        if not (self.adapter_property("Powered") and self.adapter_property("Discovering")):
            return
        for beacon in self.beacons:
            if beacon.path:
                if self.args.drift:
                    beacon.drift()
                self.advertise(beacon)

    def cycle_power(self, now):
        if self.power_back_at is not None and now >= self.power_back_at:
            self.set_powered(True)
            self.power_back_at = None
        elif self.next_power_cycle is not None and now >= self.next_power_cycle:
            self.set_powered(False)
            self.power_back_at = now + self.args.power_off_for
            self.next_power_cycle = now + self.args.power_cycle

    def run(self):
        self.wait_for_bluez()
        self.set_up()
        while not self.stopping:
            try:
                self.tick()
            except dbus.exceptions.DBusException as error:
                if not self.bus.name_has_owner(BLUEZ):
                    log(f"{BLUEZ} went away")
                    return 1
                log(f"ignored: {error.get_dbus_message()}")
            time.sleep(self.args.interval)
        return 0


def parse_args():
    parser = argparse.ArgumentParser(description="Simulated Bluetooth radio with virtual iBeacons on dbusmock's BlueZ")
    parser.add_argument("--adapter", default="hci0")
    parser.add_argument("--beacons", type=int, default=len(CATALOG), choices=range(1, len(CATALOG) + 1))
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between advertisements")
    parser.add_argument("--steady", dest="drift", action="store_false", help="fixed signal strengths")
    parser.add_argument("--come-and-go", action="store_true", help="beacons leave range and come back")
    parser.add_argument("--power-cycle", type=float, default=0.0, metavar="S",
                        help="power the adapter off every S seconds (0: never)")
    parser.add_argument("--power-off-for", type=float, default=4.0, metavar="S")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--wait", type=float, default=10.0, help="seconds to wait for org.bluez")
    return parser.parse_args()


def main():
    args = parse_args()
    radio = DemoRadio(args)

    def stop(*_):
        radio.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    return radio.run()


if __name__ == "__main__":
    sys.exit(main())

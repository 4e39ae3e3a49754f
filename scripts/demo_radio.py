#!/usr/bin/python3
"""A simulated Bluetooth radio for the demo and the end-to-end tests.

Drives python3-dbusmock's bluez5 template (org.bluez on the bus named by
DBUS_SYSTEM_BUS_ADDRESS): adds one powered adapter and a handful of virtual
iBeacons that advertise once per tick, and makes the mocked stack answer as
bluetoothd 5.66 does (see install_bluetoothd): a device is created by its
first advertisement heard while discovering, announced by one InterfacesAdded
that carries that advertisement's RSSI and data; each later advertisement is
one PropertiesChanged of the RSSI and the manufacturer data; when discovery
is stopped every device heard loses its RSSI and the devices only seen while
discovering are removed, before Discovering turns false; powered off, those
devices are removed first and one signal turns Powered and Discovering false.
Signal strengths drift; beacons fall silent and come back.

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

# Code run inside dbusmock (self: the object called, objects: every mocked
# object, args: the call's arguments). bluetoothd answers a call first and
# signals what changed afterwards, from its main loop: the state changes at
# once, the signals are sent from a high-priority idle callback, after the
# reply and before the next call is read.
# (The code runs with separate globals and locals: a function sees the names
# it defines only through its default arguments.)
_SIGNAL_AFTER_REPLY = """
def emit_later(sender, interface, member, signature, arguments,
               GLib=__import__('gi.repository.GLib', fromlist=['GLib'])):
    def emit():
        sender.EmitSignal(interface, member, signature, arguments)
        return False
    GLib.idle_add(emit, priority=GLib.PRIORITY_HIGH)

def adapter_changed(adapter, names, emit_later=emit_later):
    properties = adapter.props['org.bluez.Adapter1']
    emit_later(adapter, 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
               ['org.bluez.Adapter1', {name: dbus.Boolean(properties[name], variant_level=1) for name in names}, []])

def invalidate_rssi(device, emit_later=emit_later):
    properties = device.props.get('org.bluez.Device1', {})
    if 'RSSI' in properties:
        del properties['RSSI']
        emit_later(device, 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   ['org.bluez.Device1', dbus.Dictionary({}, signature='sv'), dbus.Array(['RSSI'], signature='s')])

def remove_device(manager, path, emit_later=emit_later):
    manager.RemoveObject(path)
    emit_later(manager, 'org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved', 'oas',
               [dbus.ObjectPath(path), dbus.Array(['org.freedesktop.DBus.Properties',
                                                   'org.freedesktop.DBus.Introspectable', 'org.bluez.Device1'],
                                                  signature='s')])

def devices_of(adapter, objects=objects):
    return sorted(path for path in objects if path.startswith(adapter.path + '/'))
"""

# StartDiscovery: the reply, then Discovering. Unlike the template, the
# Discoverable setting is left alone (bluetoothd changes it only for a filter
# that asks for it).
START_DISCOVERY = _SIGNAL_AFTER_REPLY + """
if not self.props['org.bluez.Adapter1']['Powered']:
    raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
if not self.props['org.bluez.Adapter1']['Discovering']:
    self.props['org.bluez.Adapter1']['Discovering'] = True
    adapter_changed(self, ['Discovering'])
"""

# The end of discovery (src/adapter.c, discovery_cleanup): every device heard
# loses its RSSI, signalled as invalidated; a device that exists only because
# discovery found it (temporary, not connectable: an iBeacon) is removed; then
# Discovering turns false.
END_DISCOVERY = _SIGNAL_AFTER_REPLY + """
for path in devices_of(self):
    invalidate_rssi(objects[path])
    if getattr(objects[path], 'temporary', False):
        remove_device(objects['/'], path)
if self.props['org.bluez.Adapter1']['Discovering']:
    self.props['org.bluez.Adapter1']['Discovering'] = False
    adapter_changed(self, ['Discovering'])
"""

# org.bluez.Mock.PowerOff, on an adapter: Powered set false, as bluetoothd
# handles it (src/adapter.c). The temporary devices are removed first, with
# no RSSI invalidation (property_set_mode and adapter_shutdown call
# remove_temporary_devices before asking the kernel); once the kernel has
# powered down, adapter_stop ends every discovery and one PropertiesChanged
# carries Powered and Discovering (both always, gdbus joins them); the devices
# that stay (paired or stored) lose their RSSI after it (discovery_cleanup).
POWER_OFF = _SIGNAL_AFTER_REPLY + """
adapter = self.props['org.bluez.Adapter1']
if adapter['Powered']:
    for path in devices_of(self):
        if getattr(objects[path], 'temporary', False):
            remove_device(objects['/'], path)
    adapter['Powered'] = False
    adapter['Discovering'] = False
    adapter_changed(self, ['Powered', 'Discovering'])
    for path in devices_of(self):
        invalidate_rssi(objects[path])
"""

# org.bluez.Mock.AddAdapterAs(s name, s system name, b powered), on "/": the
# template's AddAdapter, announced with the given Powered. bluetoothd adds a
# controller unpowered when it starts (and powers it about 0.5 s later by
# itself, AutoEnable being on by default).
ADD_ADAPTER = """
name, system_name, powered = args
held = []
self.EmitSignal = lambda *signal, held=held: held.append(signal)
try:
    ret = self.AddAdapter(name, system_name)
finally:
    del self.EmitSignal
objects[ret].props['org.bluez.Adapter1']['Powered'] = dbus.Boolean(powered, variant_level=1)
for interface, member, signature, (path, interfaces) in held:
    interfaces['org.bluez.Adapter1']['Powered'] = dbus.Boolean(powered, variant_level=1)
    self.EmitSignal(interface, member, signature, [path, interfaces])
"""

# org.bluez.Mock.Advertise(o device, s name, n rssi, a{qv} manufacturer data,
# a{sv} service data), on "/": one advertisement received, handled as
# bluetoothd does with a discovery filter that asks for duplicate data
# (src/adapter.c, btd_adapter_update_found_device): ignored unless the
# adapter discovers; a device not known yet is created and announced by one
# InterfacesAdded carrying this advertisement's RSSI and data; a known one
# signals the RSSI (sent for every advertisement under a filter, even when
# unchanged) and the kinds of data the advertisement carried, in one
# PropertiesChanged. Data it did not carry keeps its last value.
ADVERTISE = _SIGNAL_AFTER_REPLY + """
path, name, rssi, manufacturer, service = args
adapter = objects[path.rsplit('/', 1)[0]]
if adapter.props['org.bluez.Adapter1']['Discovering']:
    changed = {'RSSI': dbus.Int16(rssi, variant_level=1)}
    if manufacturer:
        changed['ManufacturerData'] = dbus.Dictionary(manufacturer, signature='qv', variant_level=1)
    if service:
        changed['ServiceData'] = dbus.Dictionary(service, signature='sv', variant_level=1)
    if path in objects:
        objects[path].props['org.bluez.Device1'].update(changed)
        emit_later(objects[path], 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   ['org.bluez.Device1', dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s')])
    else:
        address = path.rsplit('/dev_', 1)[1].replace('_', ':')
        properties = {
            'Address': dbus.String(address, variant_level=1),
            'AddressType': dbus.String('random', variant_level=1),
            'Alias': dbus.String(name or address.replace(':', '-'), variant_level=1),
            'Paired': dbus.Boolean(False, variant_level=1),
            'Bonded': dbus.Boolean(False, variant_level=1),
            'Trusted': dbus.Boolean(False, variant_level=1),
            'Blocked': dbus.Boolean(False, variant_level=1),
            'LegacyPairing': dbus.Boolean(False, variant_level=1),
            'Connected': dbus.Boolean(False, variant_level=1),
            'UUIDs': dbus.Array([], signature='s', variant_level=1),
            'Adapter': dbus.ObjectPath(adapter.path, variant_level=1),
            'ServicesResolved': dbus.Boolean(False, variant_level=1),
        }
        if name:
            properties['Name'] = dbus.String(name, variant_level=1)
        properties.update(changed)
        self.AddObject(path, 'org.bluez.Device1', properties, [])
        objects[path].temporary = True
        empty = dbus.Dictionary({}, signature='sv')
        emit_later(self, 'org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                   [dbus.ObjectPath(path), dbus.Dictionary({
                       'org.freedesktop.DBus.Introspectable': empty,
                       'org.bluez.Device1': dbus.Dictionary(properties, signature='sv'),
                       'org.freedesktop.DBus.Properties': empty}, signature='sa{sv}')])
"""


def add_adapter(bluez, name, system_name, powered=True):
    """The mocked stack's adapter called name, announced powered or not; its
    path."""
    bluez("/").AddMethod(MOCK, "AddAdapterAs", "ssb", "s", ADD_ADAPTER, dbus_interface=DBUS_MOCK)
    path = str(bluez("/").AddAdapterAs(name, system_name, powered, dbus_interface=MOCK))
    install_bluetoothd(bluez, path)
    return path


def install_bluetoothd(bluez, adapter_path):
    """Makes the mocked adapter's discovery and power, and advertisements sent
    through org.bluez.Mock.Advertise, behave as bluetoothd's (bluez: object
    path -> proxy)."""
    adapter = bluez(adapter_path)
    adapter.AddMethod(ADAPTER, "StartDiscovery", "", "", START_DISCOVERY, dbus_interface=DBUS_MOCK)
    adapter.AddMethod(ADAPTER, "StopDiscovery", "", "", END_DISCOVERY, dbus_interface=DBUS_MOCK)
    adapter.AddMethod(MOCK, "PowerOff", "", "", POWER_OFF, dbus_interface=DBUS_MOCK)
    bluez("/").AddMethod(MOCK, "Advertise", "osna{qv}a{sv}", "", ADVERTISE, dbus_interface=DBUS_MOCK)


def set_powered(bluez, adapter_path, powered):
    """Powered on, the adapter only says so; powered off, it goes as
    bluetoothd's does (POWER_OFF)."""
    if powered:
        bluez(adapter_path).Set(ADAPTER, "Powered", dbus.Boolean(True), dbus_interface=PROPERTIES)
    else:
        bluez(adapter_path).PowerOff(dbus_interface=MOCK)


def advertise(bluez, path, name, rssi, manufacturer=None, service=None):
    """One advertisement received from the device at path (created when new)."""
    bluez("/").Advertise(dbus.ObjectPath(path), name, dbus.Int16(rssi),
                         dbus.Dictionary({dbus.UInt16(company): dbus.Array(list(value), signature="y")
                                          for company, value in (manufacturer or {}).items()}, signature="qv"),
                         dbus.Dictionary({uuid: dbus.Array(list(value), signature="y")
                                          for uuid, value in (service or {}).items()}, signature="sv"),
                         dbus_interface=MOCK)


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
        self.in_range = True
        self.next_change = None

    def manufacturer_data(self):
        """BlueZ's form: the company id is the key, the value the bytes after it."""
        value = bytes([0x02, 0x15]) + bytes.fromhex(self.uuid.replace("-", "")) + \
            self.major.to_bytes(2, "big") + self.minor.to_bytes(2, "big") + (self.power & 0xFF).to_bytes(1, "big")
        return {APPLE: value}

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
        self.adapter_path = add_adapter(self.bluez, self.args.adapter, "demo radio")
        log(f"adapter {self.adapter_path} powered on")
        now = time.monotonic()
        for beacon in self.beacons:
            beacon.path = f"{self.adapter_path}/dev_{beacon.address.replace(':', '_')}"
            beacon.next_change = self.stay(now, present=True)

    def stay(self, now, present, beacon=None):
        if not self.args.come_and_go:
            return None
        if not present and self.args.long_absence > 0 and beacon is self.beacons[-1]:
            return now + self.args.long_absence
        return now + (self.rng.uniform(20, 60) if present else self.rng.uniform(8, 25))

    def adapter_property(self, name):
        return self.bluez(self.adapter_path).Get(ADAPTER, name, dbus_interface=PROPERTIES)

    def set_powered(self, powered):
        set_powered(self.bluez, self.adapter_path, powered)
        log(f"adapter powered {'on' if powered else 'off'}")

    def tick(self):
        now = time.monotonic()
        self.cycle_power(now)
        for beacon in self.beacons:
            if beacon.next_change is not None and now >= beacon.next_change:
                # Out of range a beacon is silent; bluetoothd drops its object
                # when discovery next ends.
                beacon.in_range = not beacon.in_range
                beacon.next_change = self.stay(now, present=beacon.in_range, beacon=beacon)
        if not (self.adapter_property("Powered") and self.adapter_property("Discovering")):
            return
        for beacon in self.beacons:
            if beacon.in_range:
                if self.args.drift:
                    beacon.drift()
                advertise(self.bluez, beacon.path, beacon.name, beacon.rssi, beacon.manufacturer_data())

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
    parser.add_argument("--come-and-go", action="store_true", help="beacons fall silent and come back")
    parser.add_argument("--long-absence", type=float, default=0.0, metavar="S",
                        help="with --come-and-go, the last beacon stays silent for S seconds each time (0: as the others)")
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

"""A private system bus with python3-dbusmock's BlueZ template on it, driven
through dbus-python: adapters, devices, properties and signals as bluetoothd
would send them (discovery and advertisements as scripts/demo_radio.py makes
the template answer). Built on dbus_session's process and wait helpers."""

import os
import sys
import tempfile

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from dbus_session import PrivateBus, Process, wait_until  # noqa: E402
import demo_radio  # noqa: E402

ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
PROPERTIES = "org.freedesktop.DBus.Properties"
MOCK = "org.freedesktop.DBus.Mock"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
BLUEZ_INTERFACES = ["org.bluez.AgentManager1", "org.bluez.ProfileManager1"]

IBEACON_UUID = bytes.fromhex("E2C56DB5DFFB48D2B060D0F5A71096E0")


def ibeacon_payload(major=1, minor=2, power=-59):
    """BlueZ's value bytes of Apple's manufacturer data (the company id is the key)."""
    return bytes([0x02, 0x15]) + IBEACON_UUID + major.to_bytes(2, "big") + minor.to_bytes(2, "big") + \
        (power & 0xFF).to_bytes(1, "big")


class SystemBus(PrivateBus):
    """A private bus that the programs under test take for the system bus.
    restart() starts it again on the same address, as a restarted system bus."""

    def __init__(self, base_env=None):
        super().__init__(listen="unix:path=" + os.path.join(tempfile.mkdtemp(prefix="beacon-system-bus-"), "socket"))
        self.env = dict(base_env or os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.connection = dbus.bus.BusConnection(self.address)

    def restart(self):
        self.kill()
        self.start()
        self.connection = dbus.bus.BusConnection(self.address)


class BluezMock:
    def __init__(self, bus):
        self.bus = bus
        self.process = None
        self.start()

    def start(self):
        self.process = Process(["/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5"], self.bus.env)
        wait_until(lambda: self.bus.connection.name_has_owner("org.bluez"), "org.bluez on the bus")

    def stop(self):
        """bluetoothd's exit (src/main.c, src/adapter.c: adapter_shutdown, then adapter_cleanup): it powers every
        adapter off, removes the adapters with their devices and /org/bluez, then leaves the bus."""
        manager = self.object("/")
        for path, interfaces in sorted(manager.GetManagedObjects(dbus_interface=OBJECT_MANAGER).items()):
            if ADAPTER in interfaces:
                name = path.rsplit("/", 1)[1]
                self.set_powered(False, name)
                manager.RemoveAdapterWithDevices(name, dbus_interface="org.bluez.Mock")
        manager.RemoveObject("/org/bluez", dbus_interface=MOCK)
        manager.EmitSignal(OBJECT_MANAGER, "InterfacesRemoved", "oas",
                           [dbus.ObjectPath("/org/bluez"), dbus.Array(BLUEZ_INTERFACES, signature="s")],
                           dbus_interface=MOCK)
        self.process.popen.terminate()
        self.process.popen.wait(timeout=10)
        wait_until(lambda: not self.bus.connection.name_has_owner("org.bluez"), "org.bluez gone")

    def object(self, path):
        return self.bus.connection.get_object("org.bluez", path)

    def add_adapter(self, name="hci0", powered=True):
        """bluetoothd, when it starts, adds its adapter unpowered and powers it about 0.5 s later."""
        return demo_radio.add_adapter(self.object, name, "test host", powered)

    def calls(self, method, adapter="hci0"):
        """How often the adapter's method was called."""
        return len([call for call in self.object("/org/bluez/" + adapter).GetCalls(dbus_interface=MOCK)
                    if call[1] == method])

    def remove_adapter(self, name="hci0"):
        self.object("/").RemoveAdapter(name, dbus_interface="org.bluez.Mock")

    def add_device(self, address, alias, adapter="hci0"):
        """A device BlueZ knows whether or not it discovers (the template's: paired or stored, announced with
        RSSI -79 and ManufacturerData of the wrong type aa{qv}); discovery does not remove it."""
        return str(self.object("/").AddDevice(adapter, address, alias, dbus_interface="org.bluez.Mock"))

    @staticmethod
    def device_path(address, adapter="hci0"):
        return f"/org/bluez/{adapter}/dev_{address.replace(':', '_')}"

    def adapter_property(self, name, adapter="hci0"):
        return self.object("/org/bluez/" + adapter).Get(ADAPTER, name, dbus_interface=PROPERTIES)

    def set_powered(self, powered, adapter="hci0"):
        demo_radio.set_powered(self.object, "/org/bluez/" + adapter, powered)

    def emit(self, path, signature, args):
        """A signal from org.bluez itself, as the stack would send it."""
        self.object(path).EmitSignal(PROPERTIES, "PropertiesChanged", signature, args, dbus_interface=MOCK)

    def properties_changed(self, path, interface, changed, invalidated=()):
        self.emit(path, "sa{sv}as", [interface, dbus.Dictionary(changed, signature="sv"),
                                     dbus.Array(invalidated, signature="s")])

    def advertise(self, path, rssi, payload=None, name="", manufacturer=None, service=None):
        """One advertisement received while discovering, as bluetoothd signals it with duplicate data on: a new
        device is announced with it (one InterfacesAdded), a known one sends its RSSI and data in one
        PropertiesChanged. payload: Apple's manufacturer data; manufacturer: other companies' (id -> bytes);
        service: service data (UUID text -> bytes). Nothing is signalled while the adapter does not discover."""
        data = dict(manufacturer or {})
        if payload is not None:
            data[0x004C] = payload
        demo_radio.advertise(self.object, path, name, rssi, data, service)

    def replace_method(self, path, interface, name, code):
        self.object(path).AddMethod(interface, name, "", "", code, dbus_interface=MOCK)


def manufacturer_data(entries):
    """a{qv} with ay values, as BlueZ's ManufacturerData property."""
    return dbus.Dictionary({dbus.UInt16(company): dbus.Array(list(value), signature="y")
                            for company, value in entries.items()}, signature="qv")

"""A process that owns local.BeaconScanner on the session bus and serves the
scanner's status object, as beacon-scanner does, so that the companion's side
can be tested on its own: read-only properties (Get, GetAll), with
PropertiesChanged for each change. A line "Name=value" on standard input
changes a text property, "Name=#value" an unsigned one; a line "post CHANNEL
TEXT" posts TEXT on one of the scanner's channels, as the scanner does. With
--squat it owns the name but serves nothing, as a process that is no scanner
would.

Prints "ready <pid>" once it owns the name."""

import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "local.BeaconScanner"
PATH = "/local/BeaconScanner"
INTERFACE = "local.BeaconScanner.Status"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Status(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.values = {
            "BluetoothState": dbus.String("off"),
            "BeaconCount": dbus.UInt32(3),
            "LastPublication": dbus.Double(0.0),
            "CompanionAnswered": dbus.Boolean(True),
            "Version": dbus.String("9.8.7"),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != INTERFACE:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        return self.values

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, line):
        name, _, value = line.strip().partition("=")
        self.values[name] = dbus.UInt32(int(value[1:])) if value.startswith("#") else dbus.String(value)
        self.PropertiesChanged(INTERFACE, {name: self.values[name]}, dbus.Array([], signature="s"))


def post(bus, line):
    name, _, text = line[len("post "):].rstrip("\n").partition(" ")
    message = dbus.lowlevel.SignalMessage("/DistributedNotifications", "local.DistributedNotifications", "Notification")
    message.append(name, "", {name: text}, signature="ssa{sv}")
    bus.send_message(message)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    held = dbus.service.BusName(NAME, bus, do_not_queue=True)
    status = None if "--squat" in sys.argv else Status(bus)

    def read_line(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        if line.startswith("post "):
            post(bus, line)
        elif status:
            status.change(line)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, read_line)
    print("ready", os.getpid() if held else "", flush=True)
    loop.run()


main()

"""beacon-companion believes the scanner's messages only from the connection
that owns local.BeaconScanner, and tells a scanner from another process that
holds the name. On a private session bus without a system bus (the scanner
reports Bluetooth as unsupported):

- a process holding the name without serving the status object is named by
  its pid (status, watch --once), and answers that another connection fakes
  do not make ping succeed;
- with the real scanner running, fake publications, fake Bluetooth reports and
  fake ping answers from other connections are ignored, while the scanner's
  own messages arrive; a scanner started again (a new connection) is heard;
- fakes addressed to the companion's own connection, which the bus delivers
  past every match rule (on every channel, on the status object's interface,
  the bus daemon's NameOwnerChanged, a text over the bound), change nothing on
  the screen, on the broker or in an exit status;
- status prints the scanner's status object, and a watch started late shows
  its Bluetooth state; with a stand-in serving the object, the watch follows
  each change of it."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import dbus
import dbus.lowlevel

sys.path.insert(0, os.path.dirname(__file__))
from dbus_session import FOUND, FUNC, PrivateBus, Process, TIMEOUT, gdbus_emit, gvariant_text, wait_until  # noqa: E402
from mqtt_broker import Broker, Consumer  # noqa: E402

BUILD_DIR = os.environ["BUILD_DIR"]
SCANNER = os.path.join(BUILD_DIR, "beacon-scanner")
COMPANION = os.path.join(BUILD_DIR, "beacon-companion")
STAND_IN = os.path.join(os.path.dirname(__file__), "status_stand_in.py")


def companion(bus, *args, timeout=TIMEOUT):
    return subprocess.run([COMPANION, *args], env=bus.env, capture_output=True, text=True, timeout=timeout)


def fake(bus, name, text):
    """A notification on one of the scanner's channels from a connection that is not the scanner."""
    gdbus_emit(bus, f"'{name}'", "''", f"{{'{name}': <{gvariant_text(text)}>}}")


FAKE_PUBLICATION = json.dumps({"json_type": "json_type_beaconInfo", "json_data": json.dumps(
    [{"proximityUUID": "FA4E0000-0000-0000-0000-000000000000", "major": 6, "minor": 6, "name": "Fake", "RSSI": -1}])})


def fake_fresh_publication():
    """A fake beacon heard just now, with a distance: one the bridge would report."""
    return json.dumps({"json_type": "json_type_beaconInfo", "json_data": json.dumps(
        [{"proximityUUID": "FA4E0000-0000-0000-0000-000000000000", "major": 6, "minor": 6, "name": "Fake",
          "measuredPower": -59, "RSSI": -50, "distance": 1.5, "proximity": 2, "scanTime": time.time()}])})


FAKE_OFF = '{"json_type":"json_type_bluetooth_turn_off","json_data":1003}'
FAKE_ANSWER = '{"json_type":"json_type_ble_scanner_alive_answer","json_data":1010}'


class FakeAnswers:
    """Answers every ping from another connection, as fast as gdbus can."""

    def __init__(self, bus):
        self.bus = bus
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            fake(self.bus, FUNC, FAKE_ANSWER)
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join(TIMEOUT)


NOTIFICATION = ("/DistributedNotifications", "local.DistributedNotifications", "Notification", "ssa{sv}")
STATUS_CHANGE = ("/local/BeaconScanner", "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as")
OWNER_CHANGE = ("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss")


def notification(name, text):
    return NOTIFICATION, (name, "", {name: text})


class Spoofer:
    """A connection of the session that is not the scanner, sending signals addressed to one connection alone
    (which the bus delivers whatever its match rules say), over and over until stopped, so that none is sent
    before the target listens."""

    def __init__(self, bus):
        self.connection = dbus.bus.BusConnection(bus.env["DBUS_SESSION_BUS_ADDRESS"])
        self.running = False
        self.thread = None

    def unique_name(self, pid):
        """The connection of process pid, once it has one."""
        def find():
            for name in self.connection.list_names():
                if name.startswith(":") and self._pid(name) == pid:
                    return str(name)
            return None
        return wait_until(find, f"the bus connection of process {pid}")

    def _pid(self, name):
        try:
            return self.connection.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", (name,))
        except dbus.exceptions.DBusException:
            return None

    def send(self, destination, fakes):
        for (path, interface, member, signature), arguments in fakes:
            message = dbus.lowlevel.SignalMessage(path, interface, member)
            message.set_destination(destination)
            message.append(*arguments, signature=signature)
            self.connection.send_message(message)
        self.connection.flush()

    def start(self, destination, fakes):
        self.running = True
        self.thread = threading.Thread(target=self._run, args=(destination, fakes), daemon=True)
        self.thread.start()

    def _run(self, destination, fakes):
        while self.running:
            self.send(destination, fakes)
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join(TIMEOUT)


def start_stand_in(bus, *args):
    process = Process(["/usr/bin/python3", STAND_IN, *args], bus.env, stdin=True)
    process.wait_for(r"^ready")
    return process, process.matching(r"^ready")[0].split()[-1]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def squatter(bus):
    holder, pid = start_stand_in(bus, "--squat")
    named = f"local.BeaconScanner is held by process {pid}, which is not a beacon-scanner"
    result = companion(bus, "status")
    check(result.returncode == 1 and named in result.stderr, f"status with a squatter: {result}")
    result = companion(bus, "status", "--json")
    check(result.returncode == 1 and json.loads(result.stdout) == {"scanner": "other", "pid": int(pid)},
          f"status --json with a squatter: {result}")
    result = companion(bus, "watch", "--once")
    check(result.returncode == 1 and named in result.stderr, f"watch --once with a squatter: {result}")
    fakes = FakeAnswers(bus)
    for command in (["ping", "--timeout", "1"], ["exit", "--timeout", "1"]):
        result = companion(bus, *command)
        check(result.returncode == 1 and result.stderr.count(named) == 1,
              f"{command[0]} took a process holding the name for a scanner: {result}")
    fakes.stop()
    check(holder.alive(), "the process holding the name was taken to have left")
    holder.popen.kill()
    holder.popen.wait()
    print("a process holding the name is named by its pid, once; ping and exit do not take it for a scanner")


def holders_beacons(bus):
    """A beacon posted by the process that holds the name reaches the screen and the broker only when that process
    serves the status object (a table: without it, with it)."""
    broker = Broker()
    consumer = Consumer(broker)
    for squat, believed in (("--squat", False), ("", True)):
        holder, pid = start_stand_in(bus, *([squat] if squat else []))
        bridge = Process([COMPANION, "mqtt", "--broker", broker.url(), "--room", "office"], bus.env)
        watch = Process([COMPANION, "watch", "--json"], bus.env)
        consumer.wait_message("espresense/rooms/office/status", "online")
        if not believed:
            bridge.wait_for("is held by process", which="err")
        else:
            bridge.wait_for("beacon-scanner is running", which="err")
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            holder.send(f"post {FOUND} {fake_fresh_publication()}")
            time.sleep(0.1)
        if believed:
            consumer.wait_message("espresense/rooms/office/presence/iBeacon:fa4e0000-0000-0000-0000-000000000000-6-6")
            watch.wait_for("Fake")
            # Even the scanner's own text is not read past the bound: its size is said, once.
            holder.send(f"post {FOUND} " + "x" * (2 * 1024 * 1024))
            watch.wait_for('"dropped_text_bytes":2097152')
            bridge.wait_for(f"dropped a text of 2097152 bytes on {FOUND} unread", which="err")
        else:
            time.sleep(0.5)
        forwarded = [m for m in consumer.messages() if "fa4e" in m[1]]
        check(bool(forwarded) == believed and bool(watch.matching("Fake")) == believed,
              f"holder {squat or 'with a status object'}: beacon believed is {bool(forwarded)}\n" + bridge.dump())
        check(len(bridge.matching("is held by process", which="err")) == (0 if believed else 1),
              "the holder is named once:\n" + bridge.dump())
        for process in (bridge, watch, holder):
            process.popen.terminate()
            process.wait_exit()
    broker.stop()
    print("a beacon of a process holding the name reaches the screen and the broker only if it serves the status object")


def fakes_against_the_scanner(bus):
    scanner = Process([SCANNER], bus.env)
    wait_until(lambda: companion(bus, "ping").returncode == 0, "the scanner to answer a ping")
    watch = Process([COMPANION, "watch", "--json"], bus.env)
    # Subscribed once the scanner's answer to a ping reaches it.
    wait_until(lambda: companion(bus, "ping").returncode == 0 and watch.matching(r'"type":1010'), "the watch")
    fake(bus, FOUND, FAKE_PUBLICATION)
    fake(bus, FUNC, FAKE_OFF)
    fake(bus, FUNC, FAKE_ANSWER)
    answers = len(watch.matching(r'"type":1010'))
    check(companion(bus, "ping").returncode == 0, "ping of the real scanner")
    wait_until(lambda: len(watch.matching(r'"type":1010')) > answers, "the scanner's answer after the fakes")
    check(len(watch.matching(r'"type":1010')) == answers + 1, "a fake answer reached the watch:\n" + watch.dump())
    check(not watch.matching("Fake") and not watch.matching(r'"type":1003'),
          "a fake publication or Bluetooth report reached the watch:\n" + watch.dump())
    print("fake publications, Bluetooth reports and answers from other connections are ignored")

    result = companion(bus, "status")
    check(result.returncode == 0 and f"(pid {scanner.popen.pid})" in result.stdout
          and "Bluetooth:          unsupported" in result.stdout, f"status of the real scanner: {result}")
    late = Process([COMPANION, "watch"], bus.env)
    late.wait_for("bluetooth: unsupported")
    late.popen.terminate()
    print("status reads the real scanner; a watch started late shows its Bluetooth state")

    check(companion(bus, "exit").returncode == 0, "exit")
    scanner.wait_exit()
    unsupported = len(watch.matching(r'"type":1004'))
    Process([SCANNER], bus.env)
    wait_until(lambda: len(watch.matching(r'"type":1004')) > unsupported, "the new scanner's first report")
    check(companion(bus, "ping").returncode == 0, "ping of the scanner started again")
    check(companion(bus, "exit").returncode == 0, "exit of the scanner started again")
    print("a scanner started again, on a new connection, is heard")
    unicast_fakes(bus)


def spoofed(bus, spoofer, process, fakes, seconds=1.0):
    """Sends fakes to process's connection for that long, or until it ends."""
    spoofer.start(spoofer.unique_name(process.popen.pid), fakes)
    deadline = time.monotonic() + seconds
    while process.alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    spoofer.stop()


def real_answer_only(bus, watch):
    """The scanner's own answer to a ping reaches the watch, and nothing else does meanwhile."""
    answers = len(watch.matching(r'"type":1010'))
    check(companion(bus, "ping").returncode == 0, "ping of the real scanner")
    wait_until(lambda: len(watch.matching(r'"type":1010')) > answers, "the scanner's answer after the fakes")
    return len(watch.matching(r'"type":1010')) == answers + 1


def unicast_fakes(bus):
    """Fakes addressed to the companion's own connection, on every channel and on the status object's interface:
    each row is a command, whom it meets holding the name, what the spoofer sends it (given the holder's unique
    name), and what must hold after. Where only a fake could answer, the holder is the scanner stopped with
    SIGSTOP, or a stand-in that serves the status object but answers neither pings nor exit requests."""
    spoofer = Spoofer(bus)
    big = "x" * (2 * 1024 * 1024)
    broker = Broker()
    consumer = Consumer(broker)
    rows = [
        ("watch --json", ["watch", "--json"], "scanner",
         lambda _: [notification(FOUND, FAKE_PUBLICATION), notification(FUNC, FAKE_OFF),
                    notification(FUNC, FAKE_ANSWER)],
         lambda p: real_answer_only(bus, p) and not p.matching("Fake") and not p.matching(r'"type":1003')),
        ("watch, a status change", ["watch"], "scanner",
         lambda _: [(STATUS_CHANGE, ("local.BeaconScanner.Status", {"BluetoothState": "unauthorized"},
                                     dbus.Array([], "s")))],
         lambda p: p.matching("bluetooth: unsupported") and not p.matching("unauthorized")),
        ("watch --json, a 2 MiB text", ["watch", "--json"], "scanner", lambda _: [notification(FOUND, big)],
         lambda p: real_answer_only(bus, p) and not p.matching("xxxxxxxx|dropped")),
        ("mqtt", ["mqtt", "--broker", broker.url(), "--room", "office"], "scanner",
         lambda _: [notification(FOUND, fake_fresh_publication()), notification(FOUND, big)],
         lambda p: not [m for m in consumer.messages() if "fa4e" in m[1].lower() or "fa4e" in m[2].lower()]),
        ("ping of a stopped scanner", ["ping", "--timeout", "2"], "stopped",
         lambda _: [notification(FUNC, FAKE_ANSWER)], lambda p: p.popen.returncode == 1),
        ("exit of a stopped scanner", ["exit", "--timeout", "2"], "stopped",
         lambda holder: [(OWNER_CHANGE, ("local.BeaconScanner", holder, ""))],
         lambda p: p.popen.returncode == 1 and not p.matching("has exited")),
        ("ping of a holder that does not answer", ["ping", "--timeout", "2"], "stand-in",
         lambda _: [notification(FUNC, FAKE_ANSWER)],
         lambda p: p.popen.returncode == 1 and p.matching("no answer", which="err")),
        ("exit of a holder that stays", ["exit", "--timeout", "2"], "stand-in",
         lambda holder: [(OWNER_CHANGE, ("local.BeaconScanner", holder, ""))],
         lambda p: p.popen.returncode == 1 and p.matching("still runs", which="err")),
    ]
    scanner = Process([SCANNER], bus.env)
    wait_until(lambda: companion(bus, "ping").returncode == 0, "the scanner to answer a ping")
    holder = scanner
    for what, argv, target, fakes, holds in rows:
        if target == "stand-in" and holder is scanner:
            check(companion(bus, "exit").returncode == 0, "exit of the scanner")
            holder, _ = start_stand_in(bus)
        if target == "stopped":
            scanner.popen.send_signal(signal.SIGSTOP)
        process = Process([COMPANION, *argv], bus.env)
        if argv[0] == "mqtt":
            consumer.wait_message("espresense/rooms/office/status", "online")
        waits = argv[0] in ("ping", "exit")
        spoofed(bus, spoofer, process, fakes(spoofer.unique_name(holder.popen.pid)), seconds=4.0 if waits else 1.0)
        if waits:
            process.wait_exit()
        else:
            # What a fake would have caused is there by now.
            time.sleep(0.5)
        if target == "stopped":
            scanner.popen.send_signal(signal.SIGCONT)
        check(holds(process), f"{what}: a fake addressed to the companion was believed\n" + process.dump())
        if process.alive():
            process.popen.terminate()
            process.wait_exit()
    holder.popen.kill()
    holder.wait_exit()
    broker.stop()
    print("fakes addressed to the companion's own connection reach neither the screen, the broker nor an exit status")


def status_object(bus):
    stand_in, pid = start_stand_in(bus)
    result = companion(bus, "status")
    check(result.returncode == 0, f"status: {result}")
    for line in (f"beacon-scanner is running (pid {pid})", "version:            9.8.7",
                 "Bluetooth:          off", "beacons:            3", "last publication:   none yet",
                 "companion answered: yes"):
        check(line in result.stdout, f"status lacks '{line}':\n{result.stdout}")
    result = companion(bus, "status", "--json")
    check(json.loads(result.stdout) == {"scanner": "running", "pid": int(pid), "status": {
        "BluetoothState": "off", "BeaconCount": 3, "LastPublication": 0.0, "CompanionAnswered": True,
        "Version": "9.8.7"}}, f"status --json: {result}")

    watch = Process([COMPANION, "watch"], bus.env)
    watch.wait_for("bluetooth: off")
    stand_in.send("BluetoothState=unsupported")
    watch.wait_for("bluetooth: unsupported")
    stand_in.popen.kill()
    watch.wait_for("beacon-scanner has left the session bus")
    print("status prints the status object; watch shows its Bluetooth state at start and at each change")


def main():
    bus = PrivateBus()
    bus.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/system_bus_socket"
    result = companion(bus, "ping", "--timeout", "5")
    check(result.returncode == 1 and "no beacon-scanner is running" in result.stderr, f"ping without a scanner: {result}")
    squatter(bus)
    holders_beacons(bus)
    fakes_against_the_scanner(bus)
    status_object(bus)


main()

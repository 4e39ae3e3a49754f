"""Helpers for end-to-end tests on a private session bus: the bus itself,
processes whose output is collected while they run, dbus-monitor, and the
busctl/gdbus companions. Every wait has a deadline; every process started
here is killed at exit."""

import atexit
import json
import os
import re
import select
import signal
import subprocess
import threading
import time

TIMEOUT = 10.0
_started = []


def _kill_all():
    for process in reversed(_started):
        if process.poll() is None:
            process.kill()
            process.wait()


atexit.register(_kill_all)
signal.signal(signal.SIGTERM, lambda *_: (_kill_all(), os._exit(1)))


def wait_until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class Process:
    """A process whose stdout and stderr lines are collected by threads."""

    def __init__(self, argv, env, stdin=False):
        self.argv = argv
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _started.append(self.popen)
        self._lock = threading.Lock()
        self.out = []
        self.err = []
        for stream, lines in ((self.popen.stdout, self.out), (self.popen.stderr, self.err)):
            threading.Thread(target=self._collect, args=(stream, lines), daemon=True).start()

    def _collect(self, stream, lines):
        # Whatever one read brings is added at once, so a message that its
        # writer flushed in one go is never seen half-read.
        pending = b""
        fd = stream.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            *complete, pending = (pending + chunk).split(b"\n")
            with self._lock:
                lines.extend(raw.decode("utf-8", "replace") for raw in complete)
        if pending:
            with self._lock:
                lines.append(pending.decode("utf-8", "replace"))

    def lines(self, which="out"):
        with self._lock:
            return list(self.out if which == "out" else self.err)

    def matching(self, pattern, which="out"):
        return [line for line in self.lines(which) if re.search(pattern, line)]

    def wait_for(self, pattern, which="out", count=1, timeout=TIMEOUT):
        return wait_until(lambda: len(self.matching(pattern, which)) >= count and self.matching(pattern, which),
                          f"{count} line(s) /{pattern}/ on {which} of {self.argv[0]}\n" + self.dump(), timeout)

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()

    def alive(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout=TIMEOUT):
        return self.popen.wait(timeout=timeout)

    def dump(self):
        return "--- stdout:\n" + "\n".join(self.lines("out")[-40:]) + "\n--- stderr:\n" + "\n".join(
            self.lines("err")[-40:])


class PrivateBus:
    """dbus-daemon with the session configuration, on its own address; given a
    listen address (unix:path=...), it can be started again on the same one."""

    def __init__(self, listen=None):
        self.listen = listen
        self.start()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def start(self):
        argv = ["dbus-daemon", "--session", "--print-address", "--nofork"]
        if self.listen:
            argv.append("--address=" + self.listen)
        self.popen = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        _started.append(self.popen)
        ready, _, _ = select.select([self.popen.stdout], [], [], TIMEOUT)
        assert ready, "dbus-daemon printed no address"
        printed = self.popen.stdout.readline().decode().strip()
        assert printed, "dbus-daemon printed no address"
        # Without the printed guid, clients accept the bus started again.
        self.address = self.listen or printed

    def kill(self):
        self.popen.terminate()
        self.popen.wait(timeout=TIMEOUT)

    def restart(self):
        """A new bus daemon on the same address, as after a session restart."""
        self.kill()
        self.start()


class Monitor(Process):
    """dbus-monitor on our interface; messages() parses its typed output."""

    RULE = "type='signal',interface='local.DistributedNotifications'"

    def __init__(self, bus, rules=(RULE,)):
        super().__init__(["dbus-monitor", "--session", *rules], bus.env)
        self.wait_for(r"member=NameLost")

    def messages(self):
        """[(header line, [argument lines])] of the Notification signals seen."""
        result = []
        for line in self.lines():
            if line.startswith("signal "):
                result.append((line, []))
            elif result and not line.startswith(("method ", "error ")):
                result[-1][1].append(line.strip())
        return [(header, body) for header, body in result if "member=Notification" in header]

    def wait_for_notification(self, name, count=1):
        return wait_until(
            lambda: [m for m in self.messages()
                     if m[1] and m[1][0] == f'string "{name}"' and m[1][-1] == "]"][count - 1:],
            f'notification "{name}" on dbus-monitor\n' + self.dump())[-1]


SIGNAL = ["/DistributedNotifications", "local.DistributedNotifications", "Notification"]
FUNC = "Vima.app.ipc.beacon.func.from.server"
FOUND = "Vima.app.ipc.beacon.found.from.server"
FROM_CLIENT = "Vima.app.ipc.beacon.func.from.client"


def busctl_emit(bus, signature, *args):
    subprocess.run(["busctl", "--user", "emit", *SIGNAL, signature, *map(str, args)], env=bus.env, check=True,
                   timeout=TIMEOUT)


def send_text(bus, name, text):
    """One notification as the link posts it: userInfo's one entry, under the notification's name, holds the text."""
    busctl_emit(bus, "ssa{sv}", name, "", 1, name, "s", text)


def send_from_client(bus, text):
    """One message from the companion, a JSON text."""
    send_text(bus, FROM_CLIENT, text)


def gdbus_emit(bus, *args):
    subprocess.run(["gdbus", "emit", "--session", "--object-path", SIGNAL[0], "--signal",
                    f"{SIGNAL[1]}.{SIGNAL[2]}", *args], env=bus.env, check=True, timeout=TIMEOUT,
                   stdout=subprocess.DEVNULL)


def gvariant_text(text):
    """A GVariant text literal for gdbus emit."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") + "'"


class Companion:
    """Reads every notification on the session bus, as busctl's JSON lines."""

    RULE = "type='signal',interface='local.DistributedNotifications',member='Notification'"

    def __init__(self, bus):
        self.bus = bus
        self.monitor = Process(["busctl", "--user", "monitor", "--json=short", "--match", self.RULE], bus.env)
        wait_until(self._sees_sentinel, "busctl monitor ready")

    def _sees_sentinel(self):
        self.send("test.sentinel", "{}")
        time.sleep(0.1)
        return any(name == "test.sentinel" for name, _ in self.notifications())

    def signals(self):
        """[(sender, name, envelope)] in order; the envelope's json_data parsed again for beacon information."""
        result = []
        for line in self.monitor.lines():
            if not line.startswith("{"):
                continue
            message = json.loads(line)
            name, _, user_info = message["payload"]["data"]
            envelope = json.loads(user_info[name]["data"]) if name in user_info else {}
            if envelope.get("json_type") == "json_type_beaconInfo":
                envelope["json_data"] = json.loads(envelope["json_data"])
            result.append((message.get("sender"), name, envelope))
        return result

    def notifications(self):
        """[(name, envelope)] in order."""
        return [(name, envelope) for _, name, envelope in self.signals()]

    def codes(self):
        return [envelope["json_data"] for name, envelope in self.notifications() if name == FUNC]

    def publications(self):
        return [envelope["json_data"] for name, envelope in self.notifications() if name == FOUND]

    def wait_code(self, code, count=1, timeout=TIMEOUT):
        wait_until(lambda: self.codes().count(code) >= count, f"{count} x {code}; got {self.codes()}", timeout)

    def send(self, name, text):
        send_text(self.bus, name, text)

    def send_code(self, json_type, code):
        self.send(FROM_CLIENT, json.dumps({"json_type": json_type, "json_data": code}))

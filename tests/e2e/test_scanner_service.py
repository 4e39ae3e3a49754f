"""beacon-scanner as a service, on private buses with a mocked bluetoothd:
--help and --version print and exit without starting; other arguments are
named in one warning line; readiness and stopping reach a notify socket that
the test owns, readiness only once the companion's messages are observed; the
scanner owns local.BeaconScanner, so a second one exits 0 without publishing
and only the first one's signals are seen; SIGHUP ends it with status 0."""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus  # noqa: E402
from dbus_session import FOUND, FUNC, Companion, PrivateBus, Process, send_from_client, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
NAME = "local.BeaconScanner"


class NotifySocket:
    """The datagram socket systemd listens on for a Type=notify service."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.received = []

    def wait_for(self, state, timeout=10):
        deadline = time.monotonic() + timeout
        while state not in self.received:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.socket], [], [], max(left, 0))
            if not ready:
                raise AssertionError(f"no {state} on the notify socket; got {self.received}")
            self.received.extend(self.socket.recv(4096).decode().split("\n"))


def run_briefly(args, env):
    return subprocess.run([SCANNER, *args], env=env, capture_output=True, text=True, timeout=10)


def check_help_and_version(directory):
    # With a bus it could reach, a scanner that started instead of printing
    # would run on until the timeout.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={directory}/none",
               DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={directory}/none")
    for args, expected in ((["--help"], "usage: beacon-scanner [--help | --version]\n"),
                           (["--version"], "beacon-scanner "),
                           (["--version", "--help"], "usage: beacon-scanner")):
        result = run_briefly(args, env)
        assert result.returncode == 0, (args, result)
        assert result.stdout.startswith(expected), (args, result.stdout)
        assert result.stderr == "", (args, result.stderr)
    print("ok --help and --version print, exit 0 and log nothing", flush=True)


def main():
    directory = tempfile.mkdtemp()
    check_help_and_version(directory)

    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    companion = Companion(session)
    notify = NotifySocket(directory)

    first = Process([SCANNER, "--daemon", "x"], dict(system.env, NOTIFY_SOCKET=notify.path))
    notify.wait_for("READY=1")
    # Ready means observed: a liveness request sent right now is answered.
    send_from_client(session, '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}')
    companion.wait_code(1010)
    warnings = first.wait_for("ignoring the arguments", "err")
    assert len(warnings) == 1 and warnings[0].endswith(
        'ignoring the arguments "--daemon" "x": beacon-scanner reads none (--help tells more)'), first.dump()
    assert "STOPPING=1" not in notify.received, notify.received
    print("ok READY=1 once the companion channel is registered; arguments named and ignored", flush=True)

    status = subprocess.run(["busctl", "--user", "status", NAME], env=session.env, capture_output=True, text=True,
                            timeout=10)
    assert f"PID={first.popen.pid}\n" in status.stdout, status
    owner = next(line.split("=", 1)[1] for line in status.stdout.splitlines() if line.startswith("UniqueName="))

    second = Process([SCANNER], system.env)
    assert second.wait_exit() == 0, second.dump()
    # The process has ended; its last line may still be on its way to us.
    second.wait_for("another beacon-scanner runs", "err")
    lines = second.lines("err")
    assert len(lines) == 2 and lines[0].endswith("start beacon scan..."), second.dump()
    assert lines[1].endswith(f"another beacon-scanner runs on this session bus (it owns {NAME}); this one exits"), \
        second.dump()
    seen = len(companion.publications())
    wait_until(lambda: len(companion.publications()) >= seen + 2, "two more publications", timeout=15)
    senders = {sender for sender, name, _ in companion.signals() if name in (FUNC, FOUND)}
    assert senders == {owner}, (senders, owner)
    print("ok a second scanner exits 0 at once; only the first one publishes", flush=True)

    first.popen.send_signal(signal.SIGHUP)
    assert first.wait_exit() == 0, first.dump()
    notify.wait_for("STOPPING=1")
    assert notify.received.index("READY=1") < notify.received.index("STOPPING=1"), notify.received
    first.wait_for("shouldKeepRunning = No", "err")
    print("ok SIGHUP: status 0, STOPPING=1", flush=True)


if __name__ == "__main__":
    main()

"""beacon-scanner as a service, on private buses with a mocked bluetoothd:
-h/--help and -V/--version print and exit without starting; any other
argument is a usage error (status 2) and nothing starts; readiness and stopping reach a notify socket that
the test owns, readiness only once the companion's messages are observed; the
scanner owns local.BeaconScanner, so a second one exits 0 without publishing
and only the first one's signals are seen, and its warning names the owner's
process; SIGHUP ends it with status 0 and a line saying so."""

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


def check_arguments(directory):
    # With a bus it could reach, a scanner that started instead of printing
    # would run on until the timeout.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={directory}/none",
               DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={directory}/none")
    usage = "usage: beacon-scanner [-h | --help | -V | --version]\n"
    # arguments, exit status, standard output starts with, standard error
    table = [
        (["--help"], 0, usage, ""),
        (["-h"], 0, usage, ""),
        (["--version"], 0, "beacon-scanner ", ""),
        (["-V"], 0, "beacon-scanner ", ""),
        (["--version", "--help"], 0, usage, ""),
        (["--daemon"], 2, "", 'beacon-scanner: unknown argument "--daemon"; it takes none\n' + usage),
        (["-h", "x"], 2, "", 'beacon-scanner: unknown argument "x"; it takes none\n' + usage),
        (["-v"], 2, "", 'beacon-scanner: unknown argument "-v"; it takes none\n' + usage),
        ([""], 2, "", 'beacon-scanner: unknown argument ""; it takes none\n' + usage),
    ]
    for args, status, out, err in table:
        result = run_briefly(args, env)
        assert result.returncode == status, (args, result)
        assert result.stdout.startswith(out) and (out or not result.stdout), (args, result.stdout)
        assert result.stderr == err, (args, result.stderr)
    # Printing into a pipe that closes early ends at once as well.
    head = subprocess.run(f"'{SCANNER}' -h | head -3", shell=True, env=env, capture_output=True, text=True,
                          timeout=10)
    assert head.stdout.startswith(usage), head
    print("ok -h/--help and -V/--version print and exit 0; any other argument: a usage error, status 2, nothing "
          "starts", flush=True)


def main():
    directory = tempfile.mkdtemp()
    check_arguments(directory)

    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    companion = Companion(session)
    notify = NotifySocket(directory)

    first = Process([SCANNER], dict(system.env, NOTIFY_SOCKET=notify.path))
    notify.wait_for("READY=1")
    # Ready means observed: a liveness request sent right now is answered.
    send_from_client(session, '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}')
    companion.wait_code(1010)
    assert "STOPPING=1" not in notify.received, notify.received
    print("ok READY=1 once the companion channel is registered", flush=True)

    status = subprocess.run(["busctl", "--user", "status", NAME], env=session.env, capture_output=True, text=True,
                            timeout=10)
    assert f"PID={first.popen.pid}\n" in status.stdout, status
    owner = next(line.split("=", 1)[1] for line in status.stdout.splitlines() if line.startswith("UniqueName="))

    second = Process([SCANNER], system.env)
    assert second.wait_exit() == 0, second.dump()
    # The process has ended; its last line may still be on its way to us.
    second.wait_for("another process owns", "err")
    lines = second.lines("err")
    assert len(lines) == 2 and lines[0].endswith("start beacon scan..."), second.dump()
    assert lines[1].endswith(f"another process owns {NAME} on this session bus (pid {first.popen.pid}, "
                             "beacon-scanner); this beacon-scanner exits without publishing"), second.dump()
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
    assert len(first.matching(r"\] beacon-scanner exits: SIGHUP received$", "err")) == 1, first.dump()
    print("ok SIGHUP: status 0, STOPPING=1", flush=True)


if __name__ == "__main__":
    main()

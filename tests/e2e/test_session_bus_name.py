"""The scanner's name on a session bus that comes and goes, on private
buses with a mocked bluetoothd: a bus that appears only after the scanner
started, a bus restarted under a running scanner (the name and the status
object come back, and only this scanner publishes), and another process that
takes the name while the bus is away (one warning naming its pid, status 0,
nothing published)."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus  # noqa: E402
from dbus_session import FOUND, FUNC, TIMEOUT, Companion, PrivateBus, Process, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
NAME = "local.BeaconScanner"


def owner_pid(bus):
    """The pid of the name's owner, or None."""
    result = subprocess.run(["busctl", "--user", "status", NAME], env=bus.env, capture_output=True, text=True,
                            timeout=TIMEOUT)
    pids = [line.split("=", 1)[1] for line in result.stdout.splitlines() if line.startswith("PID=")]
    return int(pids[0]) if result.returncode == 0 and pids else None


def bluetooth_state(bus):
    result = subprocess.run(["busctl", "--user", "get-property", NAME, "/local/BeaconScanner",
                             "local.BeaconScanner.Status", "BluetoothState"], env=bus.env, capture_output=True,
                            text=True, timeout=TIMEOUT)
    return result.stdout.strip() if result.returncode == 0 else None


def main():
    listen = "unix:path=" + os.path.join(tempfile.mkdtemp(prefix="beacon-session-bus-"), "socket")
    system = SystemBus()
    mock = BluezMock(system)
    mock.add_adapter()

    # No session bus yet: the scanner runs and tries again.
    scanner = Process([SCANNER], dict(system.env, DBUS_SESSION_BUS_ADDRESS=listen))
    scanner.wait_for(r"no session bus", "err")
    session = PrivateBus(listen=listen)
    session.env.update(DBUS_SYSTEM_BUS_ADDRESS=system.address)
    wait_until(lambda: owner_pid(session) == scanner.popen.pid, "the scanner owns the name on the late bus",
               timeout=15)
    wait_until(lambda: bluetooth_state(session) == 's "on"', "its status object answers")
    print("ok a bus that appears after the scanner: the name is taken and the status served", flush=True)

    # Restarted: the same scanner owns the name again, and only it publishes.
    session.restart()
    wait_until(lambda: owner_pid(session) == scanner.popen.pid, "the name again after the restart", timeout=15)
    wait_until(lambda: bluetooth_state(session) == 's "on"', "the status object again")
    companion = Companion(session)
    wait_until(lambda: len(companion.publications()) >= 2, "two publications after the restart", timeout=15)
    owner = subprocess.run(["busctl", "--user", "status", NAME], env=session.env, capture_output=True, text=True,
                           timeout=TIMEOUT).stdout
    unique = next(line.split("=", 1)[1] for line in owner.splitlines() if line.startswith("UniqueName="))
    senders = {sender for sender, name, _ in companion.signals() if name in (FUNC, FOUND)}
    assert senders == {unique}, (senders, unique)
    second = Process([SCANNER], session.env)
    assert second.wait_exit() == 0, second.dump()
    print("ok a restarted bus: the name and the status object come back; a second scanner still exits", flush=True)

    # Another process takes the name while the bus is away: the scanner
    # finds it taken when it connects, says who holds it, and leaves.
    session.kill()
    scanner.wait_for(r"next attempt in [48] s", "err")
    session.start()
    squatter = Process(["/usr/bin/python3", "-c",
                        "import dbus, sys, time\n"
                        "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                        f"assert bus.request_name('{NAME}') == 1\n"
                        "print('owned', flush=True)\n"
                        "time.sleep(60)\n", session.address], session.env)
    squatter.wait_for("owned")
    companion = Companion(session)
    assert scanner.wait_exit(timeout=20) == 0, scanner.dump()
    warnings = scanner.matching("another process owns", "err")
    assert len(warnings) == 1 and warnings[0].endswith(
        f"another process owns {NAME} on this session bus (pid {squatter.popen.pid}, python3); this beacon-scanner "
        "exits without publishing"), scanner.dump()
    assert not [s for s in companion.signals() if s[1] in (FUNC, FOUND)], companion.signals()
    assert owner_pid(session) == squatter.popen.pid
    print("ok a name taken while the bus was away: one warning with the owner's pid, status 0, nothing published",
          flush=True)


if __name__ == "__main__":
    main()

"""The whole beacon-scanner's log at its end: the lines of the last run-loop
pass, held until the loop waits again, still reach standard error when the
process ends on SIGTERM, SIGINT or SIGHUP; and a standard error whose reader
went away neither stops nor kills the process: it still exits 0 when the
companion asks."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_session import PrivateBus, send_from_client, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
STAMP = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} beacon-scanner\[\d+:\d+\] "


def env_without_bluetooth(bus):
    return dict(bus.env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/system-bus")


def log_lines(path, ended=False):
    with open(path, "rb") as f:
        text = f.read().decode()
    assert not ended or text.endswith("\n"), "the last line is whole: " + text[-200:]
    return text.splitlines()


def messages(lines):
    return [re.sub(STAMP, "", line) for line in lines if re.match(STAMP, line)]


def ends_on_signal(bus, sig, workdir):
    path = os.path.join(workdir, f"{sig.name}.log")
    with open(path, "wb") as log:
        scanner = subprocess.Popen([SCANNER], env=env_without_bluetooth(bus), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log)
    wait_until(lambda: "kCFRunLoopBeforeWaiting: will waiting." in messages(log_lines(path)), "the loop waiting")
    scanner.send_signal(sig)
    status = scanner.wait(timeout=10)
    logged = messages(log_lines(path, ended=True))
    assert status == 0, status
    # Written in the pass that handled the signal, after the last wait.
    tail = logged[logged.index("-[BeaconScanService cancelThread]"):]
    assert "shouldKeepRunning = No" in tail, tail
    assert "kCFRunLoopExit: exit runloop." in tail, tail
    print(f"ok SIG{sig.name[3:]}: status {status}, the last pass's lines written", flush=True)


def survives_reader_gone(bus):
    read_end, write_end = os.pipe()
    scanner = subprocess.Popen([SCANNER], env=env_without_bluetooth(bus), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=write_end)
    os.close(write_end)
    wait_until(lambda: b"shouldKeepRunning = Yes" in os.read(read_end, 65536), "the scanner's first lines")
    os.close(read_end)
    # Liveness requests make it write; every write now fails with EPIPE.
    for _ in range(3):
        send_from_client(bus, '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}')
        time.sleep(0.2)
    assert scanner.poll() is None, f"the scanner ended with {scanner.returncode}"
    send_from_client(bus, '{"json_type":"json_type_vima_exit","json_data":1005}')
    status = scanner.wait(timeout=10)
    assert status == 0, status
    print("ok standard error's reader gone: still running, exit 0 when asked", flush=True)


def main():
    bus = PrivateBus()
    with tempfile.TemporaryDirectory() as workdir:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            ends_on_signal(bus, sig, workdir)
    survives_reader_gone(bus)


if __name__ == "__main__":
    main()

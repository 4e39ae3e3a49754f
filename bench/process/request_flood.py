#!/usr/bin/python3
"""What a flood of small requests leaves in the scanner's memory: beacon-scanner
on a private session bus (and a private system bus without BlueZ), its resident
memory (VmRSS) once start-up has settled, then N liveness requests on the
companion's channel sent as fast as one client connection can emit them, every
answer counted, and its resident memory again once the flood is over and the
process has settled.

    BUILD_DIR=<build dir> /usr/bin/python3 bench/process/request_flood.py [--requests N] [--senders K]

Defaults: 120,000 requests from one connection. The answers are counted by
dbus-monitor on the scanner's outgoing control channel; a flood of which some
went unanswered within the time bound fails (status 1). Everything started here
is stopped at exit, and every wait has a deadline.
"""

import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402
from bluez_mock import SystemBus  # noqa: E402
from dbus_session import FROM_CLIENT, FUNC, SIGNAL, PrivateBus, Process, wait_until  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
REQUEST = '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}'
SETTLE_SECONDS = 3.0
FLOOD_TIMEOUT = 120.0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def settled_rss(pid):
    """VmRSS once it has not changed for SETTLE_SECONDS (at most 30 s)."""
    deadline = time.monotonic() + 30
    last, since = rss_kib(pid), time.monotonic()
    while time.monotonic() - since < SETTLE_SECONDS and time.monotonic() < deadline:
        time.sleep(0.25)
        now = rss_kib(pid)
        if now != last:
            last, since = now, time.monotonic()
    return last


def request_message():
    message = dbus.lowlevel.SignalMessage(*SIGNAL)
    message.append(FROM_CLIENT, "", {FROM_CLIENT: dbus.String(REQUEST, variant_level=1)},
                   signature="ssa{sv}")
    return message


def send_requests(address, count):
    """count liveness requests on a connection of its own, as fast as it goes."""
    connection = dbus.bus.BusConnection(address)
    for _ in range(count):
        connection.send_message(request_message())
    connection.flush()
    connection.close()


class AnswerCounter:
    """dbus-monitor, one line per message, on the scanner's control channel."""

    def __init__(self, bus, sender):
        rule = f"type='signal',sender='{sender}',member='{SIGNAL[2]}',arg0='{FUNC}'"
        self.popen = subprocess.Popen(["dbus-monitor", "--session", "--profile", rule], env=bus.env,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.count = 0
        self.ready = False
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: self.ready, "dbus-monitor ready")

    def _read(self):
        for line in self.popen.stdout:
            if line.startswith(b"sig") and b"NameLost" in line:
                self.ready = True
            elif line.startswith(b"sig") and b"Notification" in line:
                self.count += 1

    def stop(self):
        self.popen.terminate()
        self.popen.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=120_000)
    parser.add_argument("--senders", type=int, default=1, help="client connections sending in parallel")
    args = parser.parse_args()

    session = PrivateBus()
    system = SystemBus(session.env)
    log = tempfile.NamedTemporaryFile(prefix="request-flood-", suffix=".log", delete=False)
    scanner = subprocess.Popen([SCANNER], env=system.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    counter = None
    senders = []
    try:
        bus = dbus.bus.BusConnection(session.address)
        wait_until(lambda: bus.name_has_owner("local.BeaconScanner"), "the scanner on the session bus")
        counter = AnswerCounter(session, bus.get_name_owner("local.BeaconScanner"))
        # One request answered: the scanner listens; then let start-up settle.
        bus.send_message(request_message())
        wait_until(lambda: counter.count >= 1, "the first answer")
        time.sleep(2)
        before = settled_rss(scanner.pid)

        answered = counter.count
        start = time.monotonic()
        shares = [args.requests // args.senders + (i < args.requests % args.senders) for i in range(args.senders)]
        senders = [multiprocessing.Process(target=send_requests, args=(session.address, n)) for n in shares]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join(FLOOD_TIMEOUT)
        sent_in = time.monotonic() - start
        try:
            wait_until(lambda: counter.count - answered >= args.requests, "every answer",
                       timeout=max(FLOOD_TIMEOUT - sent_in, 1))
        except AssertionError:
            pass
        answered_in = time.monotonic() - start
        answers = counter.count - answered
        peak = rss_kib(scanner.pid)
        after = settled_rss(scanner.pid)
        alive = scanner.poll() is None
    finally:
        for sender in senders:
            if sender.is_alive():
                sender.kill()
        if counter:
            counter.stop()
        scanner.terminate()
        scanner.wait(timeout=10)

    print(f"{args.requests:,} liveness requests from {args.senders} connection(s): sent in {sent_in:.1f} s, "
          f"{answers:,} answered within {answered_in:.1f} s; scanner {'still running' if alive else 'GONE'}")
    print(f"scanner VmRSS: before {before / 1024:.1f} MB, at the end of the flood {peak / 1024:.1f} MB, "
          f"settled after {after / 1024:.1f} MB, difference {(after - before) / 1024:+.1f} MB")
    print(f"scanner log: {log.name}")
    return 0 if answers == args.requests and alive else 1


if __name__ == "__main__":
    sys.exit(main())

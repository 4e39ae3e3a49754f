#!/usr/bin/python3
"""What journald receives from beacon-scanner per minute: the real binary, with
its standard error as the journal's stream, against python3-dbusmock's BlueZ
driven by scripts/demo_radio.py (five beacons in range), for a number of
seconds; entries counted by priority at a stand-in for journald's socket (in a
private mount namespace) and scaled to a minute.

    BUILD_DIR=<build dir> [BEACON_SCANNER_DEBUG=1] bench/journal_volume.py [seconds]    (default 60)

The scanner gets this script's environment: without BEACON_SCANNER_DEBUG=1 it
sends no debug entries (a build from before that setting sends them all, and
the unit's LogLevelMax=info then threw them away in journald). "lines" is the
count of physical lines, each of which became an entry when the journal only
read the stream.
"""

import collections
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from bluez_mock import BluezMock, SystemBus  # noqa: E402
from dbus_session import PrivateBus, wait_until  # noqa: E402
from journal_socket import JournalSocket, enter_private_run, journal_stream_for_stderr  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
NAMES = {"4": "warning", "6": "info", "7": "debug"}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    enter_private_run()
    journal = JournalSocket()
    session = PrivateBus()
    system = SystemBus(session.env)
    BluezMock(system)
    radio = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "scripts", "demo_radio.py")],
                             env=system.env, stderr=subprocess.DEVNULL)
    wait_until(lambda: system.connection.name_has_owner("org.bluez"), "org.bluez")
    time.sleep(2)
    ours, theirs, stream = journal_stream_for_stderr()
    scanner = subprocess.Popen([SCANNER], env=dict(system.env, JOURNAL_STREAM=stream), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=theirs.fileno())
    theirs.close()
    # Past the start and the first publication: the steady state.
    time.sleep(7)
    start = len(journal.entries())
    time.sleep(seconds)
    entries = journal.entries()[start:]
    scanner.terminate()
    scanner.wait(timeout=10)
    radio.terminate()
    radio.wait(timeout=10)

    scale = 60.0 / seconds
    by_priority = collections.Counter(e["PRIORITY"] for e in entries)
    lines = sum(e["MESSAGE"].count("\n") + 1 for e in entries)
    kept = sum(n for p, n in by_priority.items() if int(p) <= 6)
    print(f"over {seconds:.0f} s with five beacons, per minute:")
    for priority in sorted(by_priority):
        print(f"  {NAMES.get(priority, priority):8} {by_priority[priority] * scale:10.0f} entries")
    print(f"  info and warnings  {kept * scale:10.0f} entries")
    print(f"  everything sent    {len(entries) * scale:10.0f} entries")
    print(f"  lines (one entry each when read from the stream) {lines * scale:.0f}")
    by_message = collections.Counter((e["PRIORITY"], e["MESSAGE"].split("\n")[0][:60]) for e in entries)
    print("most frequent:")
    for (priority, message), n in by_message.most_common(15):
        print(f"  {NAMES.get(priority, priority):8} {n * scale:8.0f}  {message}")


if __name__ == "__main__":
    main()

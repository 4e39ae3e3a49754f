"""beacon-scanner under the service manager: when standard error is the
journal's stream (JOURNAL_STREAM), every log event is one native journal
entry, sent to a stand-in for journald's socket, with its priority and the
place of its logging statement; a multi-line event stays one entry; nothing
goes to the stream itself. Debug entries are made and sent only with
BEACON_SCANNER_DEBUG=1; without it every other entry still arrives."""

import os
import subprocess
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import DEVICE, BluezMock, SystemBus, ibeacon_payload, manufacturer_data  # noqa: E402
from dbus_session import PrivateBus, send_from_client, wait_until  # noqa: E402
from journal_socket import JournalSocket, enter_private_run, journal_stream_for_stderr  # noqa: E402

SCANNER = os.path.join(os.environ["BUILD_DIR"], "beacon-scanner")
FIELDS = {"MESSAGE", "PRIORITY", "SYSLOG_IDENTIFIER", "TID", "CODE_FILE", "CODE_LINE", "CODE_FUNC"}


def run_scanner(journal, session, system, extra_env):
    """One scanner run: a beacon heard and published, a liveness request,
    bluetoothd gone, the companion's exit request. Returns its entries."""
    mock = BluezMock(system)
    mock.add_adapter()
    already = len(journal.entries())
    ours, theirs, stream = journal_stream_for_stderr()
    scanner = subprocess.Popen([SCANNER], env=dict(system.env, JOURNAL_STREAM=stream, **extra_env),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=theirs.fileno())
    theirs.close()

    def entry(predicate, what):
        return wait_until(lambda: next((e for e in journal.entries()[already:] if predicate(e["MESSAGE"])), None),
                          what)

    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    path = mock.add_device("AA:BB:CC:DD:EE:01", "beacon one")

    # The beacon advertises until it is heard, as a real one does: the scanner
    # starts following a device only once the device has appeared.
    def published():
        mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-59),
                                               "ManufacturerData": manufacturer_data({0x004C: ibeacon_payload(7, 9)})})
        return next((e for e in journal.entries()[already:]
                     if e["MESSAGE"].startswith("jsonData as string:\n[\n") and "beacon one" in e["MESSAGE"]), None)
    publication = wait_until(published, "a publication")
    assert publication["PRIORITY"] == "6", publication
    assert publication["MESSAGE"].count("\n") > 5, publication

    send_from_client(session, '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}')
    entry(lambda m: m == "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST", "the liveness request")
    mock.stop()
    lost = entry(lambda m: m == "BlueZ: org.bluez left the bus", "bluetoothd gone")
    assert lost["PRIORITY"] == "4", lost
    send_from_client(session, '{"json_type":"json_type_vima_exit","json_data":1005}')
    assert scanner.wait(timeout=10) == 0

    ours.setblocking(False)
    try:
        written = ours.recv(4096)
    except BlockingIOError:
        written = b""
    assert written == b"", written
    return journal.entries()[already:]


def check_fields(entries):
    for e in entries:
        assert set(e) == FIELDS, e
        assert e["SYSLOG_IDENTIFIER"] == "beacon-scanner", e
        assert e["CODE_LINE"].isdigit() and e["TID"].isdigit(), e
        assert e["CODE_FILE"].endswith(".cpp"), e
    first = entries[0]
    assert first["MESSAGE"] == "start beacon scan..." and first["PRIORITY"] == "6", first
    assert first["CODE_FILE"].endswith("src/service/main.cpp") and "main" in first["CODE_FUNC"], first


def priorities_by_message(entries):
    priorities = {}
    for e in entries:
        priorities.setdefault(e["MESSAGE"], set()).add(e["PRIORITY"])
    return priorities


KEPT = {
    "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST": {"6"},
    "TBBeaconScanner state = 5": {"6"},
    "-[BeaconScanService cancelThread]": {"6"},
    "shouldKeepRunning = No": {"6"},
    "BlueZ: org.bluez left the bus": {"4"},
}


def count_by_priority(entries):
    counts = {}
    for e in entries:
        counts[e["PRIORITY"]] = counts.get(e["PRIORITY"], 0) + 1
    return dict(sorted(counts.items()))


def main():
    enter_private_run()
    journal = JournalSocket()
    session = PrivateBus()
    system = SystemBus(session.env)

    entries = run_scanner(journal, session, system, {"BEACON_SCANNER_DEBUG": "1"})
    print("ok a publication's pretty JSON is one entry, info; nothing written to the journal's stream itself",
          flush=True)
    check_fields(entries)
    priorities = priorities_by_message(entries)
    expected = dict(KEPT, **{
        "kCFRunLoopEntry: enter runloop.": {"7"},
        "kCFRunLoopBeforeWaiting: will waiting.": {"7"},
        "shouldKeepRunning = Yes": {"7"},
    })
    for message, priority in expected.items():
        assert priorities.get(message) == priority, (message, priorities.get(message))
    discovery = [e for e in entries if e["MESSAGE"].startswith("BLE centralManagerDidDiscoverPeripheral")]
    assert discovery and all(e["PRIORITY"] == "7" for e in discovery), discovery
    ending = [e["MESSAGE"] for e in entries]
    ending = ending[ending.index("shouldKeepRunning = No"):]
    assert "kCFRunLoopExit: exit runloop." in ending, ending
    print(f"ok with BEACON_SCANNER_DEBUG=1 every entry carries its priority, identifier, thread and place; "
          f"trace is debug: {count_by_priority(entries)}", flush=True)

    for extra_env in ({}, {"BEACON_SCANNER_DEBUG": "0"}):
        entries = run_scanner(journal, session, system, extra_env)
        check_fields(entries)
        counts = count_by_priority(entries)
        assert "7" not in counts, [e["MESSAGE"] for e in entries if e["PRIORITY"] == "7"][:5]
        priorities = priorities_by_message(entries)
        for message, priority in KEPT.items():
            assert priorities.get(message) == priority, (message, priorities.get(message))
        print(f"ok with {extra_env or 'no BEACON_SCANNER_DEBUG'} no debug entry arrives, every other one does: "
              f"{counts}", flush=True)


if __name__ == "__main__":
    main()

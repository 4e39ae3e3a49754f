"""beacon-scanner under the service manager: when standard error is the
journal's stream (JOURNAL_STREAM), every log event is one native journal
entry, sent to a stand-in for journald's socket, with its priority and the
place of its logging statement; a multi-line event stays one entry; nothing
goes to the stream itself."""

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


def main():
    enter_private_run()
    journal = JournalSocket()
    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    ours, theirs, stream = journal_stream_for_stderr()
    scanner = subprocess.Popen([SCANNER], env=dict(system.env, JOURNAL_STREAM=stream), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=theirs.fileno())
    theirs.close()

    def entry(predicate, what):
        return wait_until(lambda: next((e for e in journal.entries() if predicate(e["MESSAGE"])), None), what)

    wait_until(lambda: mock.adapter_property("Discovering"), "discovery started")
    path = mock.add_device("AA:BB:CC:DD:EE:01", "beacon one")

    # The beacon advertises until it is heard, as a real one does: the scanner
    # starts following a device only once the device has appeared.
    def published():
        mock.properties_changed(path, DEVICE, {"RSSI": dbus.Int16(-59),
                                               "ManufacturerData": manufacturer_data({0x004C: ibeacon_payload(7, 9)})})
        return next((e for e in journal.entries()
                     if e["MESSAGE"].startswith("jsonData as string:\n[\n") and "beacon one" in e["MESSAGE"]), None)
    publication = wait_until(published, "a publication")
    assert publication["PRIORITY"] == "6", publication
    assert publication["MESSAGE"].count("\n") > 5, publication
    print("ok a publication's pretty JSON is one entry, info", flush=True)

    send_from_client(session, '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}')
    entry(lambda m: m == "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST", "the liveness request")
    mock.stop()
    lost = entry(lambda m: m == "BlueZ: org.bluez left the bus", "bluetoothd gone")
    assert lost["PRIORITY"] == "4", lost
    send_from_client(session, '{"json_type":"json_type_vima_exit","json_data":1005}')
    assert scanner.wait(timeout=10) == 0

    entries = journal.entries()
    for e in entries:
        assert set(e) == FIELDS, e
        assert e["SYSLOG_IDENTIFIER"] == "beacon-scanner", e
        assert e["CODE_LINE"].isdigit() and e["TID"].isdigit(), e
        assert e["CODE_FILE"].endswith(".cpp"), e
    first = entries[0]
    assert first["MESSAGE"] == "start beacon scan..." and first["PRIORITY"] == "6", first
    assert first["CODE_FILE"].endswith("src/service/main.cpp") and "main" in first["CODE_FUNC"], first
    priorities = {}
    for e in entries:
        priorities.setdefault(e["MESSAGE"], set()).add(e["PRIORITY"])
    expected = {
        "kCFRunLoopEntry: enter runloop.": {"7"},
        "kCFRunLoopBeforeWaiting: will waiting.": {"7"},
        "shouldKeepRunning = Yes": {"7"},
        "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST": {"6"},
        "TBBeaconScanner state = 5": {"6"},
        "-[BeaconScanService cancelThread]": {"6"},
        "shouldKeepRunning = No": {"6"},
    }
    for message, priority in expected.items():
        assert priorities.get(message) == priority, (message, priorities.get(message))
    discovery = [e for e in entries if e["MESSAGE"].startswith("BLE centralManagerDidDiscoverPeripheral")]
    assert discovery and all(e["PRIORITY"] == "7" for e in discovery), discovery
    ending = [e["MESSAGE"] for e in entries]
    ending = ending[ending.index("shouldKeepRunning = No"):]
    assert "kCFRunLoopExit: exit runloop." in ending, ending
    print("ok every entry carries its priority, identifier, thread and place; trace is debug", flush=True)

    ours.setblocking(False)
    try:
        written = ours.recv(4096)
    except BlockingIOError:
        written = b""
    assert written == b"", written
    print("ok nothing written to the journal's stream itself", flush=True)


if __name__ == "__main__":
    main()

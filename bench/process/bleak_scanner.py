#!/usr/bin/python3
"""The beacon scanner's job done the plain Python way, with bleak: the yardstick
that bench/process/run.py measures beacon-scanner against.

It hears iBeacons through BlueZ (the system bus, DBUS_SYSTEM_BUS_ADDRESS
honoured), keeps one entry per identity (UUID, major, minor) with the project's
distance and zone estimate, and publishes the list, strongest first, as one JSON
line on stdout one second after the scan starts and then every five seconds,
restarting the scan after each publication as beacon-scanner does (so both see
the same stream from the fake bluetoothd, RSSI invalidations included).

On SIGTERM or SIGINT it writes "heard <advertisements> <beacons>" on stderr and
exits 0, so the runner can check that every advertisement arrived."""

import asyncio
import json
import math
import signal
import sys
import time
import uuid

from bleak import BleakScanner

APPLE_COMPANY_ID = 0x004C
FRAME_SIZE = 23  # bytes after the company id: 02 15, UUID, major, minor, power
DESIGNATED_UUID = "5D505A78-D773-4341-863A-12F757D5C2FB"
FIRST_PUBLICATION = 1.0
PUBLICATION_INTERVAL = 5.0

# The filter beacon-scanner passes: every advertisement is signalled.
DISCOVERY_FILTER = {"Transport": "le", "DuplicateData": True, "RSSI": -127}


def distance_and_proximity(rssi, power):
    """src/ble/TBBeacon.cpp updateDistanceProximity, then the published distance:
    -1 for no estimate, and for the infinite one of a measured power of 0 (whose
    zone stays far, as there)."""
    distance = -1.0
    if rssi != 0:
        # IEEE division, as in C++: a measured power of 0 gives an infinite ratio.
        ratio = rssi / power if power else math.copysign(math.inf, rssi)
        distance = ratio ** 10 if ratio < 1.0 else 0.89976 * ratio ** 7.7095 + 0.111
    if distance >= 2.0:
        proximity = 3
    elif distance >= 0.2:
        proximity = 2
    elif distance >= 0.0:
        proximity = 1
    else:
        proximity = 0
    return (distance if math.isfinite(distance) else -1.0), proximity


def parse_ibeacon(data):
    """(uuid text, major, minor, measured power) of Apple's manufacturer data, or None."""
    if data is None or len(data) != FRAME_SIZE or data[0] != 0x02 or data[1] != 0x15:
        return None
    text = str(uuid.UUID(bytes=bytes(data[2:18]))).upper()
    major = int.from_bytes(data[18:20], "big")
    minor = int.from_bytes(data[20:22], "big")
    if text == DESIGNATED_UUID:
        # The system's own beacons send major and minor with their bytes transposed.
        major, minor = (major & 0xFF00) | (minor >> 8), ((major & 0xFF) << 8) | (minor & 0xFF)
    power = data[22] - 256 if data[22] > 127 else data[22]
    return text, major, minor, power


class BeaconList:
    def __init__(self):
        self.found = {}
        self.heard = 0

    def on_advertisement(self, device, advertisement):
        _, properties = advertisement.platform_data
        # bleak also calls back for a device whose RSSI BlueZ just invalidated;
        # that is no advertisement.
        if "RSSI" not in properties:
            return
        self.heard += 1
        beacon = parse_ibeacon(advertisement.manufacturer_data.get(APPLE_COMPANY_ID))
        if beacon is None:
            return
        text, major, minor, power = beacon
        distance, proximity = distance_and_proximity(advertisement.rssi, power)
        self.found[(text, major, minor)] = {
            "proximityUUID": text,
            "major": major,
            "minor": minor,
            "measuredPower": power,
            "name": advertisement.local_name or "unknow",
            "RSSI": advertisement.rssi,
            "distance": distance,
            "proximity": proximity,
            "scanTime": time.time(),
            "lastQueryTime": 0,
        }

    def publish(self):
        beacons = sorted(self.found.values(), key=lambda beacon: beacon["RSSI"], reverse=True)
        sys.stdout.write(json.dumps(beacons) + "\n")
        sys.stdout.flush()


async def main():
    beacons = BeaconList()
    scanner = BleakScanner(beacons.on_advertisement, bluez={"filters": DISCOVERY_FILTER})
    stopping = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stopping.set)

    await scanner.start()
    started = loop.time()
    publications = 0
    while not stopping.is_set():
        # Publications keep their own rhythm from the first scan start, like
        # beacon-scanner's repeating timer, whatever a restart costs.
        due = started + (publications * PUBLICATION_INTERVAL if publications else FIRST_PUBLICATION)
        try:
            await asyncio.wait_for(stopping.wait(), max(0.0, due - loop.time()))
            break
        except asyncio.TimeoutError:
            pass
        beacons.publish()
        publications += 1
        await scanner.stop()
        await scanner.start()
    sys.stderr.write(f"heard {beacons.heard} {len(beacons.found)}\n")


if __name__ == "__main__":
    asyncio.run(main())

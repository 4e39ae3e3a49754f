#!/usr/bin/python3
"""A Bluetooth LE controller on /dev/vhci, for a guest without a radio.

The kernel takes it for an LE-only controller (hci0) and runs it as it runs a
real one: its init sequence, bluetoothd's power and discovery. It answers the
commands the kernel sends with the events a controller sends, and while
scanning is enabled it hears the advertisers it is told of: each advertises
at its own interval, and every advertisement heard becomes an LE Advertising
Report with the RSSI of the advertiser in this scan.

Duplicate filtering is kept as the host asks in LE Set Scan Enable: with it
on, an advertisement whose address and data were already reported since
scanning was enabled is not reported again (controllers differ on whether
changed data is a duplicate; this one reports each distinct frame once).
--no-duplicate-filter reports every advertisement whatever the host asks.

Advertisers come and go by commands on standard input, one JSON object a
line:
  {"op": "add", "name": "A", "address": "C0:FF:EE:00:00:01",
   "frames": ["hex of the advertising data", ...], "interval": 0.1,
   "rssi": [-60, ...]}
     frames are sent in turn, the first one again at each scan enable;
     rssi[n % len] is the RSSI in the controller's n-th scan
  {"op": "stop", "name": "A"}
What it does goes to standard output, one JSON object a line.
"""

import argparse
import json
import os
import selectors
import struct
import sys
import time

COMMAND_PKT = 0x01
EVENT_PKT = 0x04
VENDOR_PKT = 0xFF
PRIMARY_CONTROLLER = 0x00

EVT_COMMAND_COMPLETE = 0x0E
EVT_LE_META = 0x3E
LE_ADVERTISING_REPORT = 0x02
ADV_NONCONN_IND = 0x03
RANDOM_ADDRESS = 0x01

STATUS_OK = 0x00
STATUS_UNKNOWN_COMMAND = 0x01

OP_RESET = 0x0C03
OP_LE_SET_SCAN_ENABLE = 0x200C


def supported_commands():
    """Read Local Supported Commands: what this controller offers, octet by
    octet as the Bluetooth Core standard numbers them."""
    octets = bytearray(64)
    octets[5] = 0xC0   # Set Event Mask, Reset
    octets[14] = 0x28  # Read Local Version Information, Read Local Supported Features
    octets[15] = 0x02  # Read BD_ADDR
    octets[25] = 0x17  # LE Set Event Mask, LE Read Buffer Size, LE Read Local Supported Features,
    #                    LE Set Random Address
    octets[26] = 0xCC  # LE Set Scan Parameters, LE Set Scan Enable, LE Read/Clear Accept List
    octets[27] = 0x03  # LE Add/Remove Device To/From Accept List
    octets[28] = 0x08  # LE Read Supported States
    return bytes(octets)


def address_bytes(text):
    return bytes(reversed(bytes.fromhex(text.replace(":", ""))))


class Advertiser:
    def __init__(self, setting, now):
        self.name = setting["name"]
        self.address = address_bytes(setting["address"])
        self.frames = [bytes.fromhex(frame) for frame in setting["frames"]]
        self.interval = float(setting.get("interval", 0.1))
        self.rssi = [int(r) for r in setting.get("rssi", [-60])]
        self.next_frame = 0
        self.due = now

    def advertise(self, now):
        """The frame sent now; the next one is due an interval later."""
        frame = self.frames[self.next_frame]
        self.next_frame = (self.next_frame + 1) % len(self.frames)
        self.due = max(self.due + self.interval, now)
        return frame


class Controller:
    def __init__(self, args):
        self.args = args
        self.fd = os.open("/dev/vhci", os.O_RDWR)
        self.address = address_bytes(args.address)
        self.advertisers = {}
        self.scanning = False
        self.filter_duplicates = False
        self.scan = 0
        self.reported_keys = set()
        self.advertised = {}
        self.reported = {}
        self.handlers = {
            0x0C01: self.ok,                    # Set Event Mask
            OP_RESET: self.reset,
            0x1001: self.local_version,
            0x1002: lambda _: supported_commands(),
            0x1003: lambda _: bytes([0, 0, 0, 0, 0x60, 0, 0, 0]),  # LE supported, no BR/EDR
            0x1009: lambda _: self.address,
            0x2001: self.ok,                    # LE Set Event Mask
            0x2002: lambda _: struct.pack("<HB", 251, 10),  # LE Read Buffer Size
            0x2003: lambda _: bytes(8),         # LE Read Local Supported Features: none beyond legacy
            0x2005: self.ok,                    # LE Set Random Address
            0x200B: self.ok,                    # LE Set Scan Parameters
            OP_LE_SET_SCAN_ENABLE: self.set_scan_enable,
            0x200F: lambda _: bytes([16]),      # LE Read Accept List Size
            0x2010: self.ok,                    # LE Clear Accept List
            0x2011: self.ok,                    # LE Add Device To Accept List
            0x2012: self.ok,                    # LE Remove Device From Accept List
            0x201C: lambda _: bytes([0xFF] * 5 + [0x03, 0, 0]),  # LE Read Supported States
        }

    def log(self, event, **fields):
        print(json.dumps({"t": round(time.monotonic(), 3), "event": event, **fields}), flush=True)

    def register(self):
        os.write(self.fd, bytes([VENDOR_PKT, PRIMARY_CONTROLLER]))
        answer = os.read(self.fd, 64)
        if len(answer) < 4 or answer[0] != VENDOR_PKT:
            raise SystemExit(f"radio: unexpected answer to the controller's registration: {answer.hex()}")
        self.log("controller", index=struct.unpack_from("<H", answer, 2)[0])

    # Command handlers: the return parameters after the status.
    def ok(self, _):
        return b""

    def reset(self, _):
        self.end_scan()
        return b""

    def local_version(self, _):
        # Core 5.0, manufacturer 0x05F1 (The Linux Foundation)
        return struct.pack("<BHBHH", 0x09, 0, 0x09, 0x05F1, 0)

    def set_scan_enable(self, params):
        enable, filter_duplicates = params[0], params[1]
        if enable and not self.scanning:
            self.scan += 1
            self.scanning = True
            self.reported_keys.clear()
            self.advertised = {}
            self.reported = {}
            now = time.monotonic()
            for advertiser in self.advertisers.values():
                advertiser.next_frame = 0
                advertiser.due = now + advertiser.interval / 2
            self.log("scan", enable=True, scan=self.scan, filter_duplicates=bool(filter_duplicates))
        elif not enable:
            self.end_scan()
        self.filter_duplicates = bool(filter_duplicates) and not self.args.no_duplicate_filter
        return b""

    def end_scan(self):
        if self.scanning:
            self.scanning = False
            self.log("scan", enable=False, scan=self.scan, advertised=self.advertised, reported=self.reported)

    def on_packet(self, packet):
        if not packet or packet[0] != COMMAND_PKT or len(packet) < 4:
            self.log("ignored-packet", data=packet.hex())
            return
        opcode, length = struct.unpack_from("<HB", packet, 1)
        params = packet[4:4 + length]
        handler = self.handlers.get(opcode)
        if opcode != OP_LE_SET_SCAN_ENABLE:
            self.log("command", opcode=f"0x{opcode:04x}", params=params.hex(), known=handler is not None)
        if handler is None:
            self.command_complete(opcode, bytes([STATUS_UNKNOWN_COMMAND]))
        else:
            self.command_complete(opcode, bytes([STATUS_OK]) + handler(params))

    def command_complete(self, opcode, returned):
        payload = struct.pack("<BH", 1, opcode) + returned
        self.send_event(EVT_COMMAND_COMPLETE, payload)

    def send_event(self, code, payload):
        os.write(self.fd, bytes([EVENT_PKT, code, len(payload)]) + payload)

    def on_control(self, line):
        try:
            command = json.loads(line)
            if command["op"] == "add":
                advertiser = Advertiser(command, time.monotonic())
                self.advertisers[advertiser.name] = advertiser
            elif command["op"] == "stop":
                self.advertisers.pop(command["name"], None)
            else:
                raise ValueError("unknown op")
            self.log("control", **command)
        except (ValueError, KeyError, TypeError) as error:
            self.log("bad-control", line=line, error=str(error))

    def advertise_due(self, now):
        for advertiser in self.advertisers.values():
            while advertiser.due <= now:
                frame = advertiser.advertise(now)
                if self.scanning:
                    self.hear(advertiser, frame)

    def hear(self, advertiser, frame):
        name = advertiser.name
        self.advertised[name] = self.advertised.get(name, 0) + 1
        key = (advertiser.address, frame)
        if self.filter_duplicates and key in self.reported_keys:
            return
        self.reported_keys.add(key)
        self.reported[name] = self.reported.get(name, 0) + 1
        rssi = advertiser.rssi[self.scan % len(advertiser.rssi)]
        report = bytes([LE_ADVERTISING_REPORT, 1, ADV_NONCONN_IND, RANDOM_ADDRESS]) + advertiser.address + \
            bytes([len(frame)]) + frame + struct.pack("<b", rssi)
        self.send_event(EVT_LE_META, report)

    def next_due(self):
        dues = [a.due for a in self.advertisers.values()]
        return min(dues) if dues else None

    def run(self):
        self.register()
        selector = selectors.DefaultSelector()
        selector.register(self.fd, selectors.EVENT_READ, "hci")
        selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "control")
        pending = b""
        while True:
            due = self.next_due()
            timeout = None if due is None else max(0.0, due - time.monotonic())
            for key, _ in selector.select(timeout):
                if key.data == "hci":
                    self.on_packet(os.read(self.fd, 4096))
                else:
                    data = os.read(sys.stdin.fileno(), 4096)
                    if not data:
                        return
                    *lines, pending = (pending + data).split(b"\n")
                    for line in lines:
                        self.on_control(line.decode("utf-8", "replace"))
            self.advertise_due(time.monotonic())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", default="00:AA:01:00:00:01", help="the controller's public address")
    parser.add_argument("--no-duplicate-filter", action="store_true",
                        help="report every advertisement, even when the host asks for duplicates to be filtered")
    Controller(parser.parse_args()).run()


if __name__ == "__main__":
    main()

"""Judges what the guest recorded (tests/vm/guest/scenario) and prints each
check with its figure. Exits 1 when a check fails.

Usage: check.py OUT_DIR"""

import datetime
import json
import os
import re
import statistics
import sys

STATE_CODES = (1002, 1003, 1004)
TICK = "beacon scan timer blcok"
# Words of the BlueZ central's lines about signals it could not use. (A call
# that fails is no such line: a restart of bluetoothd may meet the scanner's
# own discovery restart, and BlueZ then answers NotReady.)
COMPLAINTS = ("ignored", "dropped", "malformed")


class Records:
    def __init__(self, folder):
        def lines(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return []
            with open(path) as f:
                return [json.loads(line) for line in f if line.strip()]
        with open(os.path.join(folder, "marks.json")) as f:
            self.marks = json.load(f)
        self.messages = [e for e in lines("companion.jsonl") if "message" in e]
        self.scanner = [dict(e, logged=logged_time(e)) for e in lines("scanner.jsonl")]
        self.ticks = [e["logged"] for e in self.scanner if e["line"].endswith(TICK)]
        self.radio = lines("radio.jsonl")
        with open(os.path.join(folder, "beacons.json")) as f:
            self.beacons = json.load(f)
        self.announcements = self.read_announcements(os.path.join(folder, "system-bus.txt"))

    def read_announcements(self, path):
        """When bluetoothd signalled an advertisement with manufacturer data
        (an InterfacesAdded or PropertiesChanged of a device carrying it), as
        dbus-monitor saw it (seconds since 1970), with the device's address."""
        found = []
        with open(path, errors="replace") as f:
            blocks = re.split(r"\n(?=\S)", f.read())
        for block in blocks:
            header = re.match(r"signal time=([\d.]+) .*member=(InterfacesAdded|PropertiesChanged)", block)
            device = re.search(r"/dev_([0-9A-F_]{17})", block)
            if header and device and '"ManufacturerData"' in block:
                found.append((float(header.group(1)), device.group(1).replace("_", ":")))
        return found

    def announced(self, name, start, end):
        """Whether bluetoothd passed on the beacon's iBeacon frame in [start, end)
        (seconds since 1970)."""
        address = self.beacons[name]["address"]
        return any(start <= t < end and device == address for t, device in self.announcements)

    def t(self, mark):
        return self.marks[mark]["t"]

    def publications(self, start=0.0, end=float("inf")):
        return [e for e in self.messages if e["message"].get("type") == 1001 and start <= e["t"] < end]

    def states(self, start=0.0, end=float("inf")):
        return [e for e in self.messages if e["message"].get("type") in STATE_CODES and start <= e["t"] < end]

    def scans(self, start=0.0, end=float("inf")):
        """The controller's scans that were enabled in [start, end)."""
        return [e for e in self.radio if e["event"] == "scan" and e["enable"] and start <= e["t"] < end]

    def scan_ends(self, start=0.0, end=float("inf")):
        return [e for e in self.radio if e["event"] == "scan" and not e["enable"] and start <= e["t"] < end]


    def tick_of(self, publication):
        """The scanner's publication tick that sent a publication: its own
        clock, not the moment the companion's line was read. The tick's log
        line can be stamped a little after the companion read what it sent
        (ticks are 5 s apart, so a second of slack cannot take the next)."""
        return max(t for t in self.ticks if t <= publication["wall"] + 1.0)

    def tick_t(self, publication):
        """tick_of on the guest's monotonic clock (the radio's): the scan a
        restart at that tick began may be enabled before the companion has
        read the publication."""
        return self.tick_of(publication) - (publication["wall"] - publication["t"])

    def beacon_in(self, publication, name):
        advertised = self.beacons[name]
        return next((b for b in publication["message"].get("json_data") or []
                     if (b.get("proximityUUID"), b.get("major"), b.get("minor")) ==
                     (advertised["uuid"], advertised["major"], advertised["minor"])), None)


def logged_time(entry):
    """The time the scanner wrote on its log line, in seconds since 1970 (the
    line's local time, put in UTC by the stamp the line was read with)."""
    match = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) ", entry["line"])
    if not match:
        return entry["wall"]
    local = datetime.datetime.fromisoformat(match.group(1)).replace(tzinfo=datetime.timezone.utc).timestamp()
    return local + round((entry["wall"] - local) / 900) * 900


def reports_per_period(records, name, start, end):
    """The scanner's reports of a beacon between two of its publication ticks,
    for every whole period in [start, end) (seconds since 1970): (period
    start, end, the log's discovery lines)."""
    periods, begun, count = [], None, 0
    for entry in records.scanner:
        if not start <= entry["logged"] < end:
            continue
        line = entry["line"]
        if line.endswith(TICK):
            if begun is not None:
                periods.append((begun, entry["logged"], count))
            begun, count = entry["logged"], 0
        elif line.endswith("beacon UUID = " + records.beacons[name]["uuid"]):
            count += 1
    return periods


class Checks:
    def __init__(self, records):
        self.records = records
        self.failures = []

    def check(self, name, passed, figure):
        print(f"vm: {'ok  ' if passed else 'FAIL'} {name}: {figure}", flush=True)
        if not passed:
            self.failures.append(name)

    def run(self, step):
        try:
            step()
        except (KeyError, IndexError, StopIteration, TypeError, ValueError) as error:
            self.check(step.__name__, False, f"no data ({type(error).__name__}: {error})")

    def state_reaches_companion(self):
        r = self.records
        states = r.states()
        first = states[0] if states else None
        ok = first is not None and first["message"]["type"] == 1002
        figure = (f"{first['message']['type']} {first['t'] - r.t('scanner start'):.2f} s after the scanner started"
                  if first else "no state message")
        self.check("adapter state reaches the companion", ok, figure)

    def first_publication(self):
        r = self.records
        published = next(p for p in r.publications(r.t("add A")) if r.beacon_in(p, "A"))
        beacon = r.beacon_in(published, "A")
        advertised = r.beacons["A"]
        exact = (beacon["proximityUUID"], beacon["major"], beacon["minor"], beacon["measuredPower"],
                 beacon["RSSI"]) == (advertised["uuid"], advertised["major"], advertised["minor"], advertised["power"], advertised["rssi"][0])
        self.check("iBeacon published with its exact values", exact,
                   f"{published['t'] - r.t('add A'):.2f} s from its first advertisement to its first publication; "
                   f"{beacon['proximityUUID']} {beacon['major']}/{beacon['minor']} power {beacon['measuredPower']} "
                   f"RSSI {beacon['RSSI']}")

    def once_per_scan(self):
        r = self.records
        figures, ok = [], True
        for name, start, end in (("A", "add A", "stop A"), ("B", "add B", "power off")):
            periods = reports_per_period(r, name, r.marks[start]["wall"], r.marks[end]["wall"])
            counts = [count for _, _, count in periods]
            passed_on = [int(r.announced(name, begun, ended)) for begun, ended, _ in periods]
            ends = r.scan_ends(r.t(start), r.t(end))[1:]
            advertised = [e["advertised"].get(name, 0) for e in ends]
            reported = [e["reported"].get(name, 0) for e in ends]
            ok = ok and sum(passed_on) > 0 and counts == passed_on
            figures.append(f"{name}: scanner reports per publication period {counts}, periods bluetoothd passed "
                           f"it on {passed_on}; per controller scan {statistics.median(advertised) if advertised else 0:g}"
                           f" advertisements heard (median) and {sorted(set(reported))} sent to the host")
        self.check("reported to the scanner once per scan", ok, "; ".join(figures))

    def second_beacon(self):
        r = self.records
        after = r.publications(r.t("add B") + 0.5)
        ok = bool(after) and r.beacon_in(after[0], "B") is not None
        self.check("a second beacon appears in the next publication", ok,
                   f"{after[0]['t'] - r.t('add B'):.2f} s after its first advertisement" if after else "none")

    def silent_beacon(self):
        r = self.records
        window = r.publications(r.t("stop A") + 5.5, r.t("power off"))
        a_values = {(r.beacon_in(p, "A")["RSSI"], r.beacon_in(p, "A")["scanTime"]) for p in window}
        b_times = [r.beacon_in(p, "B")["scanTime"] for p in window]
        refreshed = [y > x for x, y in zip(b_times, b_times[1:])]
        passed_on = [r.announced("B", r.tick_of(p), r.tick_of(q)) for p, q in zip(window, window[1:])]
        ok = len(window) >= 2 and len(a_values) == 1 and refreshed == passed_on and any(refreshed)
        self.check("a silent beacon keeps its last values while the others refresh", ok,
                   f"{len(window)} publications: A {sorted(a_values)}, B's scanTime "
                   f"{[round(t - b_times[0], 2) for t in b_times]}, "
                   f"{passed_on.count(False)} periods in which bluetoothd did not pass B on")

    def multi_frame(self):
        r = self.records
        start, end = r.t("add M"), r.t("power off")
        window = r.publications(start, end)
        first = next((i for i, p in enumerate(window) if r.beacon_in(p, "M")), None)
        if first is None:
            self.check("a device alternating frames is published with a fresh RSSI in every period", False,
                       f"never published in the {len(window)} publications since its first advertisement")
            return
        fresh, values, missed = [], [], 0
        previous = window[first]
        for publication in window[first + 1:]:
            beacon = r.beacon_in(publication, "M")
            rssi = r.beacons["M"]["rssi"]
            heard = {rssi[scan["scan"] % len(rssi)] for scan in r.scans(r.tick_t(previous), r.tick_t(publication))}
            values.append(beacon["RSSI"] if beacon else None)
            if r.announced("M", r.tick_of(previous), r.tick_of(publication)):
                fresh.append(beacon is not None and beacon["RSSI"] in heard)
            else:
                # The stack never passed its iBeacon frame on in this period.
                missed += 1
                fresh.append(beacon == r.beacon_in(previous, "M"))
            previous = publication
        self.check("a device alternating frames is published with a fresh RSSI in every period",
                   len(fresh) > missed and all(fresh),
                   f"first published {window[first]['t'] - start:.2f} s after its first advertisement; "
                   f"RSSI per later publication {values}, as expected {fresh}; "
                   f"{missed} periods in which bluetoothd did not pass its iBeacon frame on")

    def power_cycle(self):
        r = self.records
        off, on = r.t("power off"), r.t("power on")
        codes_off = [e["message"]["type"] for e in r.states(off, on)]
        after_on = r.states(on, r.t("bluetoothd stop"))
        codes_on = [e["message"]["type"] for e in after_on]
        turned_on = next(e for e in after_on if e["message"]["type"] == 1002)
        fresh = [p for p in r.publications(turned_on["t"], r.t("bluetoothd stop")) if r.beacon_in(p, "B")
                 and r.beacon_in(p, "B")["scanTime"] > r.marks["power on"]["wall"]]
        ok = codes_off[:1] == [1003] and codes_on[:1] == [1002] and bool(fresh)
        self.check("power off gives 1003, power on 1002 and a fresh publication", ok,
                   f"off: {codes_off}, on: {codes_on}; fresh publication "
                   f"{fresh[0]['t'] - on:.2f} s after power on" if fresh else f"off {codes_off} on {codes_on}")

    def bluetoothd_restart(self):
        r = self.records
        stop = r.t("bluetoothd stop")
        codes = [e["message"]["type"] for e in r.states(stop, r.t("exit request"))]
        start = r.marks["bluetoothd start"]
        fresh = [p for p in r.publications(start["t"], r.t("exit request")) if r.beacon_in(p, "B")
                 and r.beacon_in(p, "B")["scanTime"] > start["wall"]]
        ok = bool(codes) and codes[-1] == 1002 and bool(fresh)
        self.check("a bluetoothd restart is survived", ok,
                   f"state messages {codes}; fresh publication {fresh[0]['t'] - start['t']:.2f} s after "
                   f"bluetoothd started again" if fresh else f"state messages {codes}, no fresh publication")

    def signals_read_cleanly(self):
        complaints = [e["line"] for e in self.records.scanner
                      if "BlueZ" in e["line"] and any(word in e["line"] for word in COMPLAINTS)]
        self.check("every signal of the real stack is read without a complaint", not complaints,
                   f"{len(complaints)} complaints in the scanner's log" + "".join(f"\n    {c}" for c in complaints[:5]))

    def exit_request(self):
        exit_mark = self.records.marks["scanner exit"]
        self.check("the companion's exit request ends the scanner with status 0", exit_mark["status"] == 0,
                   f"status {exit_mark['status']} "
                   f"{exit_mark['t'] - self.records.t('exit request'):.2f} s after the request")


def print_errors(folder):
    """What the guest's programs wrote on standard error: the reason when one did not start."""
    for name in ("companion.err", "radio.err"):
        path = os.path.join(folder, name)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path, errors="replace") as f:
                print(f"vm: {name}: " + f.read(2000).rstrip().replace("\n", "\n    "))


def main():
    records = Records(sys.argv[1])
    if "failed" in records.marks:
        print(f"vm: the guest's scenario stopped early: {records.marks['failed']['error']}")
        print_errors(sys.argv[1])
    print(f"vm: guest booted in {records.marks['guest up']['uptime']:.1f} s (guest uptime at the scenario's start)")
    checks = Checks(records)
    steps = (checks.state_reaches_companion, checks.first_publication, checks.once_per_scan,
             checks.second_beacon, checks.silent_beacon, checks.multi_frame, checks.power_cycle,
             checks.bluetoothd_restart, checks.signals_read_cleanly, checks.exit_request)
    for step in steps:
        checks.run(step)
    if checks.failures or "failed" in records.marks:
        print(f"vm: FAIL: {len(checks.failures)} of {len(steps)} checks failed")
        return 1
    print(f"vm: all {len(steps)} checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Turns the VM benchmark's records (out/bench.json, from guest/bench) into
its tables. Each row is the median of its repeated measurements (the one of
median whole-machine CPU): CPU of bluetoothd, the system bus daemon, the
client and the three together, the client's own share of that whole, the
whole against bleak restarting its scan every 5 s (the same work), device
signals per beacon per 5 s, and the whole machine's CPU per device signal;
then the client's wake-ups, the method calls made on the system bus and, under
the unit's settings, what the journal's stand-in received, per 5 s or per
minute. The guest runs without hardware acceleration: only ratios count."""

import json
import os
import sys

PERIOD = 5.0
SAME_WORK = "bleak-restarting"


def whole(r):
    return r["bluetoothd"] + r["bus"] + r["client"]


def medians(records):
    """The record of median whole-machine CPU of each (program, setting, mode, rate), in their first order."""
    groups = {}
    for r in records:
        key = (r["program"], r.get("setting", ""), r["drop_duplicates"], r["rate"])
        groups.setdefault(key, []).append(r)
    for key, group in groups.items():
        ordered = sorted(group, key=whole)
        yield key, ordered[(len(ordered) - 1) // 2], len(group)


def main():
    path = os.path.join(sys.argv[1], "bench.json")
    if not os.path.exists(path):
        print(f"bench: FAIL: no {path}")
        return 1
    with open(path) as f:
        records = json.load(f)
    rows = list(medians(records))
    same_work = {(key[2], key[3]): whole(r) for key, r, _ in rows if key[0] == SAME_WORK}
    print("| client | run | controller drops duplicates | Hz | bluetoothd | bus daemon | client | whole machine "
          "| client's own share | bleak restarting / whole | device signals per beacon per 5 s "
          "| whole machine per signal | runs |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (program, setting, drop, rate), r, runs in rows:
        periods = r["seconds"] / PERIOD
        total = whole(r)
        signals = (r["device"] + r["added"]) / r["beacons"] / periods
        per_signal = total / (signals * r["beacons"] * periods) if signals else float("nan")
        versus = same_work.get((drop, rate))
        share = f"{r['client'] / total:.0%}" if total > 0 else "-"
        against = f"{versus / total:.2f}" if total > 0 and versus else "-"
        print(f"| {program} | {setting} | {'yes' if drop else 'no'} | {rate} | {r['bluetoothd']:.2f} "
              f"| {r['bus']:.2f} | {r['client']:.2f} | {total:.2f} | {share} | {against} | {signals:.2f} "
              f"| {per_signal * 1000:.2f} ms | {runs} |")
    print()
    print("| client | run | controller drops duplicates | Hz | client wake-ups per 5 s | method calls per 5 s "
          "| journal stand-in CPU | journal entries per minute by priority |")
    print("|---|---|---|---|---|---|---|---|")
    for (program, setting, drop, rate), r, _ in rows:
        periods = r["seconds"] / PERIOD
        calls = ", ".join(f"{member} {count / periods:.1f}"
                          for member, count in sorted(r.get("calls", {}).items(), key=lambda item: -item[1]))
        per_minute = 60.0 / r["seconds"]
        entries = r.get("journal_entries") or {}
        journal = ", ".join(f"{priority}: {count * per_minute:.0f}" for priority, count in sorted(entries.items()))
        stand_in = f"{r['journal']:.2f}" if "journal" in r else "-"
        print(f"| {program} | {setting} | {'yes' if drop else 'no'} | {rate} "
              f"| {r.get('wakeups', 0) / periods:.1f} | {calls or 'none'} | {stand_in} | {journal or '-'} |")
    failed = os.path.join(sys.argv[1], "failed.txt")
    if os.path.exists(failed):
        with open(failed) as f:
            print(f"bench: FAIL: {f.read().strip()}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

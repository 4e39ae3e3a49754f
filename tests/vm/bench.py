#!/usr/bin/python3
"""Turns the VM benchmark's records (out/bench.json, from guest/bench) into
its table: CPU of bluetoothd, the system bus daemon, the client and the three
together, device signals per beacon per 5 s, and the whole machine's CPU per
device signal, each client against the others in the same mode and rate;
then the client's wake-ups and the method calls made on the system bus, per
5 s. The guest runs without hardware acceleration: only ratios count."""

import json
import os
import sys

PERIOD = 5.0


def rows(records):
    for r in records:
        whole = r["bluetoothd"] + r["bus"] + r["client"]
        periods = r["seconds"] / PERIOD
        signals = (r["device"] + r["added"]) / r["beacons"] / periods
        churn = (r["added"] + r["removed"]) / r["beacons"] / periods
        yield r, whole, signals, churn


def main():
    path = os.path.join(sys.argv[1], "bench.json")
    if not os.path.exists(path):
        print(f"bench: FAIL: no {path}")
        return 1
    with open(path) as f:
        records = json.load(f)
    print("| client | controller drops duplicates | Hz | bluetoothd | bus daemon | client | whole machine "
          "| device signals per beacon per 5 s | objects added+removed per beacon per 5 s "
          "| whole machine per signal |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r, whole, signals, churn in rows(records):
        per_signal = whole / (signals * r["beacons"] * r["seconds"] / PERIOD) if signals else float("nan")
        print(f"| {r['program']} | {'yes' if r['drop_duplicates'] else 'no'} | {r['rate']} | {r['bluetoothd']:.2f} "
              f"| {r['bus']:.2f} | {r['client']:.2f} | {whole:.2f} | {signals:.2f} | {churn:.2f} "
              f"| {per_signal * 1000:.2f} ms |")
    print()
    print("| client | controller drops duplicates | Hz | client wake-ups per 5 s | method calls per 5 s |")
    print("|---|---|---|---|---|")
    for r, _, _, _ in rows(records):
        periods = r["seconds"] / PERIOD
        calls = ", ".join(f"{member} {count / periods:.1f}"
                          for member, count in sorted(r.get("calls", {}).items(), key=lambda item: -item[1]))
        print(f"| {r['program']} | {'yes' if r['drop_duplicates'] else 'no'} | {r['rate']} "
              f"| {r.get('wakeups', 0) / periods:.1f} | {calls or 'none'} |")
    failed = os.path.join(sys.argv[1], "failed.txt")
    if os.path.exists(failed):
        with open(failed) as f:
            print(f"bench: FAIL: {f.read().strip()}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

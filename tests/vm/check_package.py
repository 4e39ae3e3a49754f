"""Judges what the package scenario recorded (tests/vm/guest/package) and
prints each check with its figure: readiness, the first report on the
broker, the journal's entries per minute by priority, what each fault did to
the units, the stops, the upgrade and the removal. Exits 1 when a check fails.

Usage: check_package.py OUT_DIR"""

import collections
import json
import os
import sys

import check

SCANNER = "beacon-scanner.service"
BRIDGE = "beacon-companion-mqtt.service"
PRIORITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")
FAULTS = ("scanner killed", "scanner restarted", "bluetoothd restarted", "user bus restarted", "upgrade")


def lines(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip().startswith("{")]


class Checks(check.Checks):
    """The first scenario's way of printing and counting checks, over this
    scenario's records."""

    def __init__(self, folder):
        super().__init__(records=None)
        with open(os.path.join(folder, "marks.json")) as f:
            self.marks = json.load(f)
        self.steps = {e["step"]: e for e in lines(folder, "units.jsonl")}
        self.journal = lines(folder, "journal.jsonl")

    def blocks(self):
        names = [m[len("block "):-len(" done")] for m in self.marks if m.startswith("block ") and m.endswith(" done")]
        for name in names:
            done = self.marks[f"block {name} done"]
            seconds = done["t"] - self.marks[f"block {name}"]["t"]
            self.check(f"README block {name}", done["status"] == 0, f"status {done['status']} in {seconds:.1f} s")
        self.check("README blocks run", len(names) == 4, f"{len(names)} of 4")

    def scanner_enabled(self):
        step = self.steps["scanner enabled"]
        scanner = step["scanner"]
        self.check("scanner ready (Type=notify)", scanner["ActiveState"] == "active",
                   f"{scanner['ActiveState']}/{scanner['SubState']}, ready {step['readiness']:.2f} s after its start")
        self.check("the beacon published to a companion", step["companion_saw_beacon"],
                   f"beacon-companion watch --once status {step['companion_status']}")

    def bridge_enabled(self):
        step = self.steps["bridge enabled"]
        self.check("bridge with mqtt.env reaches the broker", step["bridge"]["ActiveState"] == "active"
                   and step["online"], f"first report {step['first_report']:.2f} s after the bridge started, "
                   f"status {'online' if step['online'] else 'never online'}")

    def journal_rates(self):
        start, end = self.marks["journal window"]["wall"], self.marks["journal window end"]["wall"]
        minutes = (end - start) / 60
        counts = collections.Counter()
        for entry in self.journal:
            unit = entry.get("_SYSTEMD_USER_UNIT") or entry.get("USER_UNIT")
            if unit in (SCANNER, BRIDGE):
                counts[(unit, PRIORITIES[int(entry.get("PRIORITY", 6))])] += 1
        for unit in (SCANNER, BRIDGE):
            rates = {p: counts[(unit, p)] / minutes for p in PRIORITIES if counts[(unit, p)]}
            figure = ", ".join(f"{p} {r:.1f}" for p, r in rates.items()) or "none"
            self.check(f"journal entries per minute of {unit} (five beacons)", bool(self.journal),
                       f"{figure} (over {minutes * 60:.0f} s, {len(self.journal)} entries of the user's in all)")
        # What the window cost each process, journald's share included.
        before, after = self.marks["journal window"].get("cpu", {}), self.marks["journal window end"].get("cpu", {})
        spent = {name: after[name] - before[name] for name in before
                 if before[name] is not None and after.get(name) is not None}
        self.check("CPU over the journal window (five beacons)", "journald" in spent,
                   ", ".join(f"{name} {seconds:.2f} s" for name, seconds in spent.items()) or "not read")

    def faults(self):
        for name in FAULTS:
            before, after = self.steps[f"{name}: before"], self.steps[f"{name}: after"]
            scanner, bridge = after["scanner"], after["bridge"]
            back = after.get("scanner_back")
            published = after.get("published")
            report = after.get("next_report")
            figure = (f"scanner {scanner['ActiveState']} (pid {before['scanner']['MainPID']} -> {scanner['MainPID']}, "
                      f"restarts {scanner['NRestarts']}{f', back after {back:.1f} s' if back is not None else ''}), "
                      f"bridge {bridge['ActiveState']} (pid {before['bridge']['MainPID']} -> {bridge['MainPID']}, "
                      f"restarts {bridge['NRestarts']}), "
                      f"{f'the beacon at a companion after {published:.1f} s' if published else 'not at a companion'}, "
                      f"{f'next report after {report:.1f} s' if report is not None else 'no report within 70 s'}")
            self.check(f"fault: {name}", scanner["ActiveState"] == "active" and bridge["ActiveState"] == "active"
                       and published is not None and report is not None, figure)

    def stops(self):
        """Each unit stopped on its own, then the scanner while the bridge
        runs: every stopped unit ends with status 0, and the broker hears
        offline whenever the bridge went."""
        for name, stopped, bridge_runs in (("stop bridge", ("bridge",), True),
                                           ("stop scanner", ("scanner",), False),
                                           ("stop scanner with the bridge", ("scanner", "bridge"), True)):
            step = self.steps[name]
            units = [step[u] for u in stopped]
            clean = all(u["ActiveState"] == "inactive" and u["ExecMainStatus"] == 0 and u["Result"] == "success"
                        for u in units)
            figure = "; ".join(f"{u} {step[u]['ActiveState']}, exit status {step[u]['ExecMainStatus']} "
                               f"({step[u]['Result']})" for u in ("scanner", "bridge"))
            self.check(name, step["status"] == 0 and clean and step["offline"] == bridge_runs,
                       f"systemctl status {step['status']} in {step['seconds']:.1f} s; {figure}; broker "
                       f"{'saw offline' if step['offline'] else 'saw no offline'}")

    def removal(self):
        step = self.steps["removal"]
        self.check("removal leaves nothing running", step["status"] == 0 and not step["processes"],
                   f"dpkg -r status {step['status']}; scanner {step['scanner'].get('ActiveState')}, bridge "
                   f"{step['bridge'].get('ActiveState')}; running: {step['processes'] or 'nothing'}")

    def finished(self):
        failed = self.marks.get("failed")
        self.check("the scenario ran to its end", failed is None, failed["error"] if failed else "")


def main(folder):
    checks = Checks(folder)
    for step in (checks.blocks, checks.scanner_enabled, checks.bridge_enabled, checks.journal_rates, checks.faults,
                 checks.stops, checks.removal, checks.finished):
        checks.run(step)
    if checks.failures:
        print(f"vm: {len(checks.failures)} check(s) failed: {', '.join(checks.failures)}")
        return 1
    print("vm: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

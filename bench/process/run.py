#!/usr/bin/python3
"""Benchmark of the whole beacon-scanner process against a fake bluetoothd.

    /usr/bin/python3 bench/process/run.py --build-dir BUILD [--baseline-dir OTHER_BUILD]
                                          [--devices 200 --adverts 30000]
                                          [--spread-adverts 20000 --spread-ms 1] [--modes blast,spread,log,period]

Each trial runs on buses of its own: a private dbus-daemon taken for the system
bus, with fake_bluetoothd (built here with cc) owning org.bluez on it, and a
private session bus. The scanner under test is BUILD/beacon-scanner, the
baseline's OTHER_BUILD/beacon-scanner (another tree's build, run beside it in
the same run, so that the two compare like with like), or bleak_scanner.py
doing the same job with bleak. Once the scanner has started
discovering, published once and restarted its scan, and its CPU time has stopped
rising, the fake sends the advertisements; when they are sent and the scanner's
CPU time has stopped rising again, the difference (utime + stime of
/proc/PID/stat) divided by the advertisements sent is its cost per
advertisement. The scanner's log (its stderr) is measured over the same span.

Modes:
  blast   --adverts over --devices, as fast as the bus takes them
  spread  --spread-adverts over --devices, one every --spread-ms
  log     5 beacons at 10 Hz, then at 1 Hz, for --log-seconds each: the
          scanner's log lines and bytes per minute
  period  5 beacons at 10 Hz, then at 1 Hz, for --log-seconds each, every
          client: per 5-s publication period its CPU time (on-CPU time of
          its threads, /proc/PID/task/*/schedstat, in ms) and its wake-ups
          (voluntary context switches of its threads)

Every process started here is killed when the run ends, however it ends.
Logs stay in the work directory, printed at the end."""

import argparse
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # bleak comes from the Debian package
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
PR_SET_PDEATHSIG = 1

# How long a scanner's CPU time must stay unchanged to count as settled, and
# how often it is read. /proc counts in clock ticks (10 ms), so a quiet window
# of half a second tells a scanner working through a backlog (50 ticks) from
# one idling between publications (none, or a stray tick).
SETTLE_WINDOW = 0.5
SAMPLE_INTERVAL = 0.05

LOG_BEACONS = 5
STARTUP_TIMEOUT = 20.0

_children = []


def _die_with_parent():
    # In the child, before exec: a runner killed outright still takes its
    # children along. Own session: Ctrl-C reaches only the runner, which then
    # stops them in order.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(argv, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=stderr, start_new_session=True,
                               preexec_fn=_die_with_parent)
    _children.append(process)
    return process


def stop(process, grace=3.0):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process in _children:
        _children.remove(process)


def stop_all():
    for process in reversed(list(_children)):
        stop(process, grace=1.0)


def _on_sigterm(*_):
    raise SystemExit(1)


class BenchError(Exception):
    pass


def cpu_ticks(pid):
    """utime + stime of the whole process (every thread, living or gone), in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def threads_figures(pid):
    """(on-CPU ns, voluntary context switches) summed over the process's living threads."""
    cpu_ns = 0
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                cpu_ns += int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
    return cpu_ns, switches


def wait_settled(process, what, timeout):
    """(ticks, monotonic time of the last rise) once the CPU time has stopped rising."""
    deadline = time.monotonic() + timeout
    ticks = cpu_ticks(process.pid)
    last_rise = time.monotonic()
    while time.monotonic() - last_rise < SETTLE_WINDOW:
        if process.poll() is not None:
            raise BenchError(f"{what} exited with status {process.returncode}")
        if time.monotonic() > deadline:
            raise BenchError(f"{what} still busy after {timeout:.0f} s")
        time.sleep(SAMPLE_INTERVAL)
        now = cpu_ticks(process.pid)
        if now != ticks:
            ticks, last_rise = now, time.monotonic()
    return ticks, last_rise


class Bus:
    """dbus-daemon with the session configuration, on its own address."""

    def __init__(self):
        self.process = spawn(["dbus-daemon", "--session", "--print-address", "--nofork"], stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], STARTUP_TIMEOUT)
        self.address = self.process.stdout.readline().decode().strip() if ready else ""
        if not self.address:
            raise BenchError("dbus-daemon printed no address")


class FakeBluetoothd:
    """fake_bluetoothd and its line protocol (see the top of fake_bluetoothd.c)."""

    def __init__(self, binary, devices, env, stderr):
        self.process = spawn([str(binary), str(devices)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=stderr)
        self.fd = self.process.stdout.fileno()
        self.pending = b""
        self.lines = []
        self.wait_for("ready", STARTUP_TIMEOUT)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        chunk = os.read(self.fd, 65536)
        if not chunk:
            raise BenchError(f"fake bluetoothd exited with status {self.process.wait()}")
        *complete, self.pending = (self.pending + chunk).split(b"\n")
        self.lines.extend(line.decode() for line in complete)

    def wait_for(self, prefix, timeout, count=1):
        """The count-th line starting with prefix, from the start of the run."""
        nth = f"line {count} " if count > 1 else ""
        return self.wait_until(lambda lines: self._nth(lines, prefix, count), timeout, f"{nth}'{prefix}'")

    def wait_for_scan_restart(self, timeout):
        """A second scan: discovery started twice, or a discovering client's
        new filter (a restart that keeps discovery on)."""
        return self.wait_until(lambda lines: self._nth(lines, "scan restarted", 1) or
                               self._nth(lines, "discovering 1", 2), timeout, "a scan restart")

    @staticmethod
    def _nth(lines, prefix, count):
        matching = [line for line in lines if line.startswith(prefix)]
        return matching[count - 1] if len(matching) >= count else None

    def wait_until(self, found, timeout, what):
        """The first line found() returns from the lines so far."""
        deadline = time.monotonic() + timeout
        while True:
            line = found(self.lines)
            if line:
                return line
            errors = [line for line in self.lines if line.startswith("error")]
            if errors:
                raise BenchError(f"fake bluetoothd: {errors[0]}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise BenchError(f"timed out after {timeout:.0f} s waiting for {what} from fake bluetoothd")
            self._read(min(left, 0.2))

    def send(self, count, period_us, devices):
        self.process.stdin.write(f"send {count} {period_us} {devices}\n".encode())
        self.process.stdin.flush()


def parse_done(line):
    """{key: float} of a 'done key=value ...' line."""
    return {key: float(value) for key, value in (item.split("=") for item in line.split()[1:])}


@dataclass
class Measurement:
    sent: int
    cpu_us_per_advert: float
    log_lines: int
    log_bytes: int
    window: float           # seconds from the send command to the scanner's last CPU rise
    send_seconds: float     # the fake's time to send them, pauses of discovery included
    sender_us_per_advert: float
    bus_us_per_advert: float
    invalidated: int        # devices the fake dropped meanwhile (RSSI invalidated, object removed at each scan stop)
    heard: str              # bleak_scanner's own count, "" for beacon-scanner


class Trial:
    """One scanner on fresh buses with a fresh fake bluetoothd."""

    def __init__(self, args, directory, kind, devices):
        self.args = args
        self.directory = directory
        self.kind = kind
        directory.mkdir(parents=True, exist_ok=True)
        self.files = []
        self.system_bus = Bus()
        self.session_bus = Bus()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus.address,
                   DBUS_SESSION_BUS_ADDRESS=self.session_bus.address)
        self.fake = FakeBluetoothd(args.fake_binary, devices, env, self._file("fake_bluetoothd.stderr"))
        self.log_path = directory / f"{kind}.stderr"
        binaries = {"beacon-scanner": args.scanner_binary, "beacon-scanner-baseline": args.baseline_binary}
        argv = [str(binaries[kind])] if kind in binaries else [PYTHON, str(HERE / "bleak_scanner.py")]
        self.scanner = spawn(argv, env=env, stdout=self._file(f"{kind}.stdout"), stderr=self._file(self.log_path.name))

    def _file(self, name):
        handle = open(self.directory / name, "wb")
        self.files.append(handle)
        return handle

    def ready(self):
        """Waits until the scanner has published once and restarted its scan,
        and its CPU time rests."""
        self.fake.wait_for_scan_restart(STARTUP_TIMEOUT)
        return wait_settled(self.scanner, self.kind, STARTUP_TIMEOUT)[0]

    def log_size(self):
        return self.log_path.stat().st_size

    def log_text(self, start):
        with open(self.log_path, "rb") as log:
            log.seek(start)
            return log.read()

    def measure(self, count, period_us, devices):
        ticks_before = self.ready()
        bus_before = cpu_ticks(self.system_bus.process.pid)
        log_before = self.log_size()
        started = time.monotonic()
        self.fake.send(count, period_us, devices)
        done = parse_done(self.fake.wait_for("done", count * period_us / 1e6 + 60.0))
        ticks_after, last_rise = wait_settled(self.scanner, self.kind, 120.0)
        bus_after = cpu_ticks(self.system_bus.process.pid)
        log = self.log_text(log_before)
        sent = int(done["sent"])
        if sent != count:
            raise BenchError(f"fake bluetoothd sent {sent} of {count} advertisements")
        heard = self.finish() if self.kind == "bleak" else ""
        to_us = 1e6 / CLOCK_TICK / sent
        return Measurement(sent=sent, cpu_us_per_advert=(ticks_after - ticks_before) * to_us,
                           log_lines=log.count(b"\n"), log_bytes=len(log), window=last_rise - started,
                           send_seconds=done["seconds"], sender_us_per_advert=done["cpu_us"] / sent,
                           bus_us_per_advert=(bus_after - bus_before) * to_us,
                           invalidated=int(done["invalidated"]), heard=heard)

    def finish(self):
        """Stops the scanner; bleak_scanner's closing line, if it is the one."""
        stop(self.scanner)
        if self.kind != "bleak":
            return ""
        lines = self.log_path.read_text(errors="replace").splitlines()
        heard = [line for line in lines if line.startswith("heard ")]
        return heard[-1].split(" ", 1)[1] if heard else "?"

    def close(self):
        for process in (self.scanner, self.fake.process, self.session_bus.process, self.system_bus.process):
            stop(process)
        for handle in self.files:
            handle.close()


def median(measurements):
    """The trial of median CPU per advertisement (the lower middle one of an even count)."""
    ordered = sorted(measurements, key=lambda m: m.cpu_us_per_advert)
    return ordered[(len(ordered) - 1) // 2]


def run_trial(args, name, kind, devices, count, period_us):
    trial = Trial(args, args.work_dir / name, kind, devices)
    try:
        return trial.measure(count, period_us, devices)
    finally:
        trial.close()


def log_volume(args, name, rate_hz, kind="beacon-scanner"):
    """(lines, bytes) per minute that beacon-scanner logs while LOG_BEACONS beacons advertise at rate_hz each.

    The window is a whole number of publication periods (5 s), so it holds the
    same number of publications and scan restarts whatever its phase."""
    trial = Trial(args, args.work_dir / name, kind, LOG_BEACONS)
    try:
        trial.ready()
        log_before = trial.log_size()
        started = time.monotonic()
        count = int(LOG_BEACONS * rate_hz * args.log_seconds)
        trial.fake.send(count, int(1e6 / (LOG_BEACONS * rate_hz)), LOG_BEACONS)
        trial.fake.wait_for("done", args.log_seconds + 30.0)
        time.sleep(max(0.0, started + args.log_seconds - time.monotonic()))
        log = trial.log_text(log_before)
        per_minute = 60.0 / args.log_seconds
        return log.count(b"\n") * per_minute, len(log) * per_minute
    finally:
        trial.close()


PERIOD = 5.0


def per_period(args, name, kind, rate_hz):
    """(CPU ms, wake-ups, log lines) per 5-s period of kind while LOG_BEACONS beacons advertise at rate_hz each."""
    trial = Trial(args, args.work_dir / name, kind, LOG_BEACONS)
    try:
        trial.ready()
        count = int(LOG_BEACONS * rate_hz * (args.log_seconds + 10))
        trial.fake.send(count, int(1e6 / (LOG_BEACONS * rate_hz)), LOG_BEACONS)
        time.sleep(2.0)  # past the first reports of the stream
        cpu_before, switches_before = threads_figures(trial.scanner.pid)
        log_before = trial.log_size()
        time.sleep(args.log_seconds)
        cpu_after, switches_after = threads_figures(trial.scanner.pid)
        lines = trial.log_text(log_before).count(b"\n")
        periods = args.log_seconds / PERIOD
        return ((cpu_after - cpu_before) / 1e6 / periods, (switches_after - switches_before) / periods,
                lines / periods)
    finally:
        trial.close()


def median_of(values):
    ordered = sorted(values)
    return ordered[(len(ordered) - 1) // 2]


def report_periods(args, kinds):
    print(f"\nperiod: {LOG_BEACONS} beacons, {args.log_seconds} s per trial, median of {args.repeat} "
          f"(each figure on its own)", flush=True)
    print(f"{'client':<26}{'rate':>6}{'CPU ms/period':>15}{'wake-ups/period':>17}{'log lines/period':>18}")
    for rate in (10, 1):
        for kind in kinds:
            trials = [per_period(args, f"period-{rate}Hz-{kind}-{n}", kind, rate) for n in range(1, args.repeat + 1)]
            cpu, wakeups, lines = (median_of([t[i] for t in trials]) for i in range(3))
            print(f"{kind:<26}{f'{rate} Hz':>6}{cpu:>15.2f}{wakeups:>17.1f}{lines:>18.1f}", flush=True)


def build_fake(work_dir):
    binary = work_dir / "fake_bluetoothd"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libsystemd"], capture_output=True, text=True)
    if flags.returncode != 0 or shutil.which("cc") is None:
        raise BenchError("needs cc and libsystemd-dev: source scripts/deps.sh; install_missing_packages test")
    built = subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", str(binary),
                            str(HERE / "fake_bluetoothd.c"), *flags.stdout.split()], timeout=120)
    if built.returncode != 0:
        raise BenchError("cannot build fake_bluetoothd.c")
    return binary


def ensure_bleak():
    if subprocess.run([PYTHON, "-c", "import bleak"], capture_output=True).returncode == 0:
        return
    print("Installing python3-bleak", flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    installed = subprocess.run([*sudo, "apt-get", "install", "-y", "-qq", "--no-install-recommends", "python3-bleak"],
                               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), timeout=600)
    if installed.returncode != 0:
        raise BenchError("cannot install python3-bleak")


def ratio(numerator, denominator):
    return f"{numerator / denominator:.2f}" if denominator > 0 else "inf"


def report_cpu(rows):
    """rows: (mode, target, {kind: trials}); the scanners are set against bleak when it ran."""
    print()
    print(f"{'mode':<8}{'client':<26}{'adverts':>9}{'µs/adv':>9}{'bleak/client':>14}{'target':>8}"
          f"{'log lines':>11}{'log bytes':>12}{'lines/adv':>11}")
    for mode, target, trials in rows:
        bleak = median(trials["bleak"]) if "bleak" in trials else None
        for kind, kind_trials in trials.items():
            m = median(kind_trials)
            versus = ratio(bleak.cpu_us_per_advert, m.cpu_us_per_advert) if bleak and kind != "bleak" else "-"
            print(f"{mode:<8}{kind:<26}{m.sent:>9}{m.cpu_us_per_advert:>9.1f}{versus:>14}"
                  f"{target if kind == 'beacon-scanner' else '':>8}"
                  f"{m.log_lines:>11}{m.log_bytes:>12}{m.log_lines / m.sent:>11.2f}")
    print()
    print("With the system bus daemon (µs per advertisement; the medians above): the client, the bus, their sum.")
    print(f"{'mode':<8}{'client':<26}{'client':>8}{'bus':>8}{'sum':>8}")
    for mode, _, trials in rows:
        for kind, kind_trials in trials.items():
            m = median(kind_trials)
            print(f"{mode:<8}{kind:<26}{m.cpu_us_per_advert:>8.1f}{m.bus_us_per_advert:>8.1f}"
                  f"{m.cpu_us_per_advert + m.bus_us_per_advert:>8.1f}")
    print()
    print("Per trial: the scanner's CPU per advertisement; the fake's time to send them (discovery pauses included)")
    print("and its CPU per advertisement; the system bus dbus-daemon's CPU per advertisement; when the scanner's CPU")
    print("time last rose (s after the first advertisement); the devices dropped at scan stops meanwhile (RSSI")
    print("invalidated, object removed); bleak_scanner's own count of the advertisements and beacons it heard.")
    for mode, _, trials in rows:
        for kind, kind_trials in trials.items():
            for m in kind_trials:
                print(f"  {mode:<7}{kind:<26}{m.cpu_us_per_advert:6.1f} µs/adv  sent in {m.send_seconds:6.2f}"
                      f"  sender {m.sender_us_per_advert:5.1f}  bus {m.bus_us_per_advert:5.1f}"
                      f"  busy until {m.window:6.2f}  invalidated {m.invalidated:4}"
                      + (f"  heard {m.heard}" if m.heard else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path, help="where beacon-scanner was built (Release)")
    parser.add_argument("--baseline-dir", type=Path,
                        help="another tree's build (Release) whose beacon-scanner runs beside it in every mode")
    parser.add_argument("--devices", type=int, default=200, help="beacons of the fake bluetoothd (blast, spread)")
    parser.add_argument("--adverts", type=int, default=30000, help="advertisements of the blast")
    parser.add_argument("--spread-adverts", type=int, default=20000, help="advertisements spread out")
    parser.add_argument("--spread-ms", type=float, default=1.0, help="milliseconds between spread advertisements")
    parser.add_argument("--log-seconds", type=int, default=30, help="length of each log-volume run, a multiple of 5")
    parser.add_argument("--modes", default="blast,spread,log",
                        help="comma-separated: blast, spread, log, period")
    parser.add_argument("--repeat", type=int, default=1, help="trials per scanner and mode; the median is shown")
    parser.add_argument("--no-bleak", action="store_true", help="measure beacon-scanner only")
    parser.add_argument("--work-dir", type=Path, help="for the fake's binary and the logs (default: a new temp dir)")
    args = parser.parse_args()

    modes = set(args.modes.split(","))
    if not modes <= {"blast", "spread", "log", "period"}:
        parser.error(f"unknown mode in {args.modes}")
    if not 1 <= args.devices <= 65536 or args.adverts < 1 or args.spread_adverts < 1 or args.spread_ms <= 0:
        parser.error("devices 1..65536, positive advertisement counts and period")
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    if args.log_seconds <= 0 or args.log_seconds % 5:
        parser.error("--log-seconds must be a positive multiple of 5 (the publication period)")
    args.scanner_binary = args.build_dir.resolve() / "beacon-scanner"
    args.baseline_binary = args.baseline_dir.resolve() / "beacon-scanner" if args.baseline_dir else None
    for binary in filter(None, (args.scanner_binary, args.baseline_binary)):
        if not os.access(binary, os.X_OK):
            parser.error(f"no {binary}; build it with\n"
                         "  cmake -S . -B BUILD -G Ninja -DCMAKE_BUILD_TYPE=Release && "
                         "cmake --build BUILD --target beacon-scanner")
    args.work_dir = (args.work_dir or Path(tempfile.mkdtemp(prefix="bench-process-"))).resolve()
    args.work_dir.mkdir(parents=True, exist_ok=True)

    signal.signal(signal.SIGTERM, _on_sigterm)
    try:
        if not args.no_bleak:
            ensure_bleak()
        args.fake_binary = build_fake(args.work_dir)
        scanners = ["beacon-scanner"] + (["beacon-scanner-baseline"] if args.baseline_binary else [])
        kinds = scanners + ([] if args.no_bleak else ["bleak"])
        period_us = round(args.spread_ms * 1000)
        plan = [("blast", args.adverts, 0, "≥ 10"), ("spread", args.spread_adverts, period_us, "≥ 5")]
        rows = []
        for mode, count, period, target in plan:
            if mode not in modes:
                continue
            print(f"{mode}: {count} advertisements over {args.devices} beacons"
                  + (f", one every {period / 1000:g} ms" if period else ", as fast as the bus takes them"), flush=True)
            trials = {kind: [run_trial(args, f"{mode}-{kind}-{n}", kind, args.devices, count, period)
                             for n in range(1, args.repeat + 1)] for kind in kinds}
            rows.append((mode, target, trials))
        if rows:
            report_cpu(rows)
        if "log" in modes:
            print(f"\nlog: {LOG_BEACONS} beacons at 10 Hz, then at 1 Hz, {args.log_seconds} s each", flush=True)
            print(f"\n{'client':<26}{'beacons':<9}{'rate':>6}{'log lines/min':>15}{'log bytes/min':>15}")
            for kind in scanners:
                fast = log_volume(args, f"log-10Hz-{kind}", 10, kind)
                slow = log_volume(args, f"log-1Hz-{kind}", 1, kind)
                print(f"{kind:<26}{LOG_BEACONS:<9}{'10 Hz':>6}{fast[0]:>15.0f}{fast[1]:>15.0f}")
                print(f"{kind:<26}{LOG_BEACONS:<9}{'1 Hz':>6}{slow[0]:>15.0f}{slow[1]:>15.0f}")
                print(f"{kind}: 10 Hz / 1 Hz: lines {ratio(fast[0], slow[0])}, bytes {ratio(fast[1], slow[1])} "
                      "(target ≤ 1.20)", flush=True)
        if "period" in modes:
            report_periods(args, kinds)
        print(f"\nlogs: {args.work_dir}")
    except BenchError as e:
        print(f"\nbenchmark failed: {e}\nlogs: {args.work_dir}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"\ninterrupted\nlogs: {args.work_dir}", file=sys.stderr)
        return 130
    finally:
        stop_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())

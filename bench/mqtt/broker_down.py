#!/usr/bin/python3
"""What a bridge costs while its broker is down: beacon-companion mqtt, on a
private session bus, pointed at a loopback port where nothing listens, once
over TLS (mqtts://) and once without (mqtt://), side by side in one run. For
each: the CPU time the process used (utime + stime from /proc) over the
measured seconds, and the attempts it logged. The ratio TLS / plain is the
figure: a TLS bridge that spins while its broker is down shows it as a
ratio far above 1.

Then, for each, the time to reconnect after the broker is back: Debian's
mosquitto (with a TLS listener for mqtts://) is stopped under a connected
bridge for the same seconds and started again; the figure is the time from
the broker listening again to the bridge's "connected to" line, which the
bridge's backoff (1, 2, 4 ... s after the loss, at most a minute apart)
bounds by the gap between its attempts.

    BUILD_DIR=<build dir> bench/mqtt/broker_down.py [seconds]    (default 20)

A hostname broker (localhost) is used, so that every address of the name is
tried as it would be for a user.
"""

import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from dbus_session import PrivateBus, Process, wait_until  # noqa: E402
from mqtt_broker import Broker  # noqa: E402

COMPANION = os.path.join(os.environ["BUILD_DIR"], "beacon-companion")
TICKS = os.sysconf("SC_CLK_TCK")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure(session, scheme, seconds):
    url = f"{scheme}://localhost:{closed_port()}"
    node = Process([COMPANION, "mqtt", "--broker", url, "--room", "bench"], session.env)
    time.sleep(1)
    start = cpu_seconds(node.popen.pid)
    time.sleep(seconds)
    used = cpu_seconds(node.popen.pid) - start
    attempts = len(node.matching("trying again", which="err"))
    alive = node.popen.poll() is None
    node.popen.terminate()
    node.popen.wait(timeout=10)
    return used, attempts, alive, url


def reconnect(session, scheme, seconds):
    """Seconds from a broker back after `seconds` down to the bridge connected again; None when it is not."""
    broker = Broker(tls=scheme == "mqtts")
    options = ["--ca-file", broker.certificates.ca] if broker.certificates else []
    node = Process([COMPANION, "mqtt", "--broker", broker.url(scheme, "localhost"), "--room", "bench", *options],
                   session.env)
    node.wait_for("connected to", which="err")
    broker.stop()
    time.sleep(seconds)
    broker.start()
    back = time.monotonic()
    try:
        wait_until(lambda: len(node.matching("connected to", which="err")) >= 2, "the bridge connected again",
                   timeout=120)
        return time.monotonic() - back
    except AssertionError:
        return None
    finally:
        node.popen.terminate()
        node.popen.wait(timeout=10)
        broker.stop()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    session = PrivateBus()
    rows = [(scheme, *measure(session, scheme, seconds)) for scheme in ("mqtts", "mqtt")]
    print(f"broker down for {seconds:g} s (CPU seconds of beacon-companion mqtt, utime + stime):")
    for scheme, used, attempts, alive, url in rows:
        print(f"  {url:<28} {used:6.2f} s CPU  {attempts:3d} attempts logged  {'running' if alive else 'EXITED'}")
    tls, plain = rows[0][1], rows[1][1]
    tick = 1 / TICKS
    print(f"ratio TLS / plain: {max(tls, tick) / max(plain, tick):.1f} (a tick is {tick:g} s)")
    print(f"reconnection after mosquitto is back from {seconds:g} s down:")
    for scheme in ("mqtts", "mqtt"):
        delay = reconnect(session, scheme, seconds)
        print(f"  {scheme + '://localhost':<28} " + (f"{delay:6.1f} s" if delay is not None else "not within 120 s"))


if __name__ == "__main__":
    main()

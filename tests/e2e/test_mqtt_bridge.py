"""beacon-companion mqtt end to end: the scanner on private buses with a
mocked bluetoothd whose beacons this test makes speak and fall silent, the
bridge, Debian's mosquitto, and mosquitto_sub as the consumer. The topics and
payloads a consumer reads (a table), the rate limit of a still and of a moving
beacon (either the interval or the move sends), a silent beacon reported away, a broker restart survived with what
happened meanwhile delivered and what was retained published again to a
broker that kept nothing, the last will, the settings a broker refuses
(status 2, a table, TLS and client certificates among them), and the faults
a bridge waits out without spinning (a table: a TLS broker that is down, a
server that closes or resets during the TLS handshake).

All of it runs with Debian's standard /etc/hosts, where localhost is ::1
first and 127.0.0.1 after, while the brokers listen on 127.0.0.1 only: the
test gives itself that file in a mount namespace of its own."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus, ibeacon_payload  # noqa: E402
from dbus_session import PrivateBus, Process, wait_until  # noqa: E402
from mqtt_broker import Broker, Consumer, free_port  # noqa: E402

BUILD = os.environ["BUILD_DIR"]
SCANNER = os.path.join(BUILD, "beacon-scanner")
COMPANION = os.path.join(BUILD, "beacon-companion")
UUID = "e2c56db5-dffb-48d2-b060-d0f5a71096e0"
ROOM = "office"
AWAY = 8
MIN_INTERVAL = 8
MIN_CHANGE = 0.5
# A publication every 5 s, an away check every second, and some slack.
PUBLICATION = 5


def beacon_id(minor):
    return f"iBeacon:{UUID}-1-{minor}"


def device_topic(minor):
    return f"espresense/devices/{beacon_id(minor)}/{ROOM}"


def presence_topic(minor):
    return f"espresense/rooms/{ROOM}/presence/{beacon_id(minor)}"


STATUS = f"espresense/rooms/{ROOM}/status"

DEBIAN_HOSTS = """127.0.0.1\tlocalhost
127.0.1.1\tbeacon-test

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
"""
IN_NAMESPACE = "BEACON_TEST_DEBIAN_HOSTS"


def enter_debian_hosts():
    """Runs this test again in a mount namespace where /etc/hosts is Debian's; returns only where none can be made."""
    if os.environ.get(IN_NAMESPACE):
        return
    hosts = os.path.join(tempfile.mkdtemp(prefix="beacon-hosts-"), "hosts")
    with open(hosts, "w") as f:
        f.write(DEBIAN_HOSTS)
    bind = 'mount --bind "$0" /etc/hosts && exec "$@"'
    for unshare in (["unshare", "--mount"], ["unshare", "--map-root-user", "--mount"]):
        probe = subprocess.run([*unshare, "sh", "-c", bind, hosts, "true"], capture_output=True, timeout=10)
        if probe.returncode == 0:
            sys.stdout.flush()
            os.execvpe(unshare[0], [*unshare, "sh", "-c", bind, hosts, sys.executable, os.path.abspath(__file__)],
                       dict(os.environ, **{IN_NAMESPACE: "1"}))
    print("skip localhost on ::1 first: no mount namespace here; the cases run with this machine's /etc/hosts",
          flush=True)


def wake_ups_per_second(pid, seconds=3.0):
    """ppoll calls a second, counted by strace; CPU ticks a second where strace cannot attach."""
    try:
        trace = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-c", "-e", "trace=ppoll",
                                "-p", str(pid)], capture_output=True, text=True, timeout=seconds + 10)
        calls = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?ppoll$", trace.stderr, re.M)
        if calls:
            return int(calls.group(1)) / seconds, "ppoll"
        if "ppoll" not in trace.stderr and "attach" not in trace.stderr:
            return 0.0, "ppoll"
    except FileNotFoundError:
        pass
    def ticks():
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
        return int(fields[11]) + int(fields[12])
    before = ticks()
    time.sleep(seconds)
    return (ticks() - before) / seconds, "CPU ticks"


class Radio:
    """Beacons that advertise every 0.3 s while they speak, each at the RSSI its function gives for the time."""

    def __init__(self, mock):
        self.mock = mock
        self.lock = threading.Lock()
        self.speaking = {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def speak(self, minor, name, rssi):
        with self.lock:
            path = self.speaking.get(minor, (None,))[0] or self.mock.device_path(f"AA:BB:CC:00:00:{minor:02X}")
            self.speaking[minor] = (path, name, rssi if callable(rssi) else (lambda: rssi))

    def silence(self, minor):
        with self.lock:
            self.speaking.pop(minor, None)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)

    def _run(self):
        while not self.stopping.wait(0.3):
            with self.lock:
                for minor, (path, name, rssi) in self.speaking.items():
                    self.mock.advertise(path, rssi(), ibeacon_payload(1, minor, -59), name=name)


def bridge(broker, *options, env=None, url=None):
    argv = [COMPANION, "mqtt", "--broker", url or broker.url(), "--room", ROOM, *options]
    return Process(argv, env)


def check_payloads(consumer):
    report = json.loads(consumer.wait_message(device_topic(2))[0][2])
    discovery_topic = f"homeassistant/sensor/beacon_scanner_{ROOM}/ibeacon_{UUID.replace('-', '_')}_1_2/config"
    discovery = json.loads(consumer.wait_message(discovery_topic)[0][2])
    rows = [
        ("availability", consumer.wait_message(STATUS)[-1][2], "online"),
        ("presence", consumer.wait_message(presence_topic(2))[-1][2], "home"),
        ("report id, lower case", report["id"], beacon_id(2)),
        ("report name", report["name"], "Lobby"),
        ("report rssi", report["rssi"], -59),
        ("report rssi@1m", report["rssi@1m"], -59),
        ("report distance near 1 m", 0.5 < report["distance"] < 1.5, True),
        ("report raw distance near 1 m", 0.5 < report["raw"] < 1.5, True),
        ("report zone", report["zone"], "Near"),
        ("discovery state topic", discovery["state_topic"], device_topic(2)),
        ("discovery value", discovery["value_template"], "{{ value_json.distance }}"),
        ("discovery unit", discovery["unit_of_measurement"], "m"),
        ("discovery availability", discovery["availability_topic"], STATUS),
        ("discovery expiry", discovery["expire_after"], AWAY),
    ]
    for what, got, expected in rows:
        assert got == expected, f"{what}: {got!r}, not {expected!r}"
    print(f"ok topics and payloads: {len(rows)} checks; report {json.dumps(report)}", flush=True)


def reports_between(consumer, minor, start, end):
    return [m for m in consumer.messages(device_topic(minor)) if start <= m[0] < end]


def check_rate_limit(consumer, radio):
    start = time.time()
    time.sleep(4 * PUBLICATION + 2)
    still = reports_between(consumer, 2, start, time.time())
    gaps = [later[0] - earlier[0] for earlier, later in zip(still, still[1:])]
    assert len(still) >= 2, f"a still beacon is reported again every {MIN_INTERVAL} s: {still}"
    assert all(gap >= MIN_INTERVAL - 0.5 for gap in gaps), f"a still beacon at most every {MIN_INTERVAL} s: {gaps}"
    print(f"ok a still beacon: {len(still)} report(s) in {time.time() - start:.0f} s", flush=True)

    radio.speak(2, "Lobby", lambda: -59 if int(time.time() / PUBLICATION) % 2 else -80)
    start = time.time()
    time.sleep(5 * PUBLICATION + 2)
    moving = reports_between(consumer, 2, start, time.time())
    gaps = [later[0] - earlier[0] for earlier, later in zip(moving, moving[1:])]
    assert len(moving) >= 4, f"a moving beacon is reported as it moves: {moving}"
    assert min(gaps) < MIN_INTERVAL - 1, f"a move goes out before the interval: {gaps}"
    print(f"ok a moving beacon: {len(moving)} reports, {', '.join(f'{g:.1f}' for g in gaps)} s apart", flush=True)


def check_away(consumer, radio):
    radio.silence(2)
    silent = time.time()
    stamp = consumer.wait_message(presence_topic(2), "not_home", timeout=AWAY + PUBLICATION + 8)[-1][0]
    assert stamp - silent >= AWAY - 1, f"away only after {AWAY} s: {stamp - silent:.1f}"
    time.sleep(PUBLICATION + 1)
    late = reports_between(consumer, 2, stamp, time.time())
    assert not late, f"no report of a beacon that left: {late}"
    print(f"ok a silent beacon: not_home {stamp - silent:.1f} s after it fell silent, no report since", flush=True)


def check_broker_restart(broker, node, consumer, radio):
    connected = len(node.matching("connected to", which="err"))
    broker.stop()
    node.wait_for("lost the broker", which="err")
    radio.speak(3, "Desk", -65)
    node.wait_for(beacon_id(3) + " arrived", which="err", timeout=2 * PUBLICATION + 2)
    broker.start()
    node.wait_for("connected to", which="err", count=connected + 1, timeout=20)
    consumer.wait_message(presence_topic(3), "home", timeout=20)
    consumer.wait_message(STATUS, "online", count=2, timeout=20)
    assert not node.matching("dropped", which="err"), node.dump()
    # The broker kept nothing (persistence false): what a newcomer reads retained was published again.
    newcomer = Consumer(broker)
    discovery = f"homeassistant/sensor/beacon_scanner_{ROOM}/ibeacon_{UUID.replace('-', '_')}_1_2/config"
    rows = [(STATUS, "online"), (presence_topic(2), "not_home"), (presence_topic(3), "home"), (discovery, None)]
    for topic, payload in rows:
        newcomer.wait_message(topic, payload, timeout=10)
    print("ok broker restart: reconnected, availability online again, the arrival made meanwhile delivered, "
          f"{len(rows)} retained topics back on a broker without persistence", flush=True)


def check_last_will(node, consumer):
    offline = len(consumer.messages(STATUS))
    node.popen.send_signal(signal.SIGKILL)
    wait_until(lambda: [m for m in consumer.messages(STATUS)[offline:] if m[2] == "offline"],
               "offline as the last will\n" + consumer.dump(), timeout=15)
    print("ok last will: a bridge that vanishes reads offline", flush=True)


def check_refusals(session_env):
    secured = Broker(users={"node": "secret"})
    tls = Broker(tls=True)
    certified = Broker(tls=True, client_certificates=True)
    wrong = dict(session_env, BEACON_MQTT_PASSWORD="wrong")
    right = dict(session_env, BEACON_MQTT_PASSWORD="secret")
    certificates = tls.certificates
    own = certified.certificates
    client = ["--broker", certified.url("mqtts", "localhost"), "--ca-file", own.ca]
    rows = [
        ("localhost (::1 first) with the broker on 127.0.0.1 only", ["--broker", secured.url("mqtt", "localhost"),
                                                                     "--user", "node"], right, None,
         "connected to mqtt://localhost"),
        ("a bad URL", ["--broker", "http://127.0.0.1"], session_env, 2, "not a broker URL"),
        ("an unreadable password file", ["--user", "node", "--password-file", "/nonexistent"], session_env, 2,
         "cannot read the password file"),
        ("a wrong password", ["--user", "node"], wrong, 2, "refused the connection"),
        ("no credentials where they are needed", [], session_env, 2, "refused the connection"),
        ("the right password", ["--user", "node"], right, None, "connected to"),
        ("a CA that did not sign the broker", ["--broker", tls.url("mqtts", "localhost"), "--ca-file",
                                               certificates.other_ca], session_env, 2, "TLS"),
        ("an unreadable CA file", ["--broker", tls.url("mqtts", "localhost"), "--ca-file", "/nonexistent"],
         session_env, 2, "CA file"),
        ("TLS with the broker's CA", ["--broker", tls.url("mqtts", "localhost"), "--ca-file", certificates.ca],
         session_env, None, "connected to mqtts://localhost"),
        ("an address the broker's certificate does not name", ["--broker", tls.url("mqtts"), "--ca-file",
                                                                certificates.ca], session_env, 2, "not trusted"),
        ("a client certificate", [*client, "--cert-file", own.client_cert, "--key-file", own.client_key],
         session_env, None, "connected to mqtts://localhost"),
        ("no client certificate where one is needed", client, session_env, 2, "refused the TLS handshake"),
        ("an unreadable key file", [*client, "--cert-file", own.client_cert, "--key-file", "/nonexistent"],
         session_env, 2, "cannot read the key file"),
    ]
    for what, options, env, status, message in rows:
        argv = [COMPANION, "mqtt", "--room", ROOM, "--broker", secured.url(), *options]
        node = Process(argv, env)
        node.wait_for(message, which="err", timeout=15)
        if status is None:
            assert node.alive(), node.dump()
            node.popen.terminate()
            assert node.wait_exit() == 0, node.dump()
        else:
            assert node.wait_exit() == status, node.dump()
        print(f"ok {what}: {'runs' if status is None else f'status {status}'}, \"{message}\"", flush=True)


class FaultyServer:
    """A TCP server on 127.0.0.1 that takes each connection, reads what comes first (a TLS ClientHello) and then
    closes it, with a reset when reset is true."""

    def __init__(self, reset):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.reset = reset
        self.accepted = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            connection, _ = self.server.accept()
            self.accepted += 1
            connection.recv(4096)
            if self.reset:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            connection.close()


def check_faults_waited_out(session_env):
    ca = Broker(tls=True).certificates.ca
    rows = [
        ("a TLS broker that is down", lambda: free_port(), "Connection refused"),
        ("a server that closes during the TLS handshake", lambda: FaultyServer(reset=False).port,
         "cut short|closed the connection"),
        ("a server that resets during the TLS handshake", lambda: FaultyServer(reset=True).port,
         "cut short|reset by peer"),
    ]
    for what, port, reason in rows:
        node = Process([COMPANION, "mqtt", "--room", ROOM, "--broker", f"mqtts://localhost:{port()}", "--ca-file", ca],
                       session_env)
        node.wait_for("trying again in 1 s", which="err", timeout=15)
        rate, unit = wake_ups_per_second(node.popen.pid)
        node.wait_for("trying again in 2 s", which="err", timeout=15)
        lines = node.matching("trying again", which="err")
        assert node.alive(), f"{what}: waited for, not given up\n" + node.dump()
        assert rate <= 10, f"{what}: {rate:.1f} {unit} a second, a spin\n" + node.dump()
        assert all(re.search(reason, line) and "Unknown error" not in line for line in lines), node.dump()
        node.popen.terminate()
        assert node.wait_exit() == 0, node.dump()
        print(f"ok {what}: retried ({lines[0].split('beacon-companion: ')[-1]}), {rate:.1f} {unit} a second",
              flush=True)


def main():
    enter_debian_hosts()
    session = PrivateBus()
    system = SystemBus(session.env)
    mock = BluezMock(system)
    mock.add_adapter()
    radio = Radio(mock)
    broker = Broker()
    consumer = Consumer(broker)
    Process([SCANNER], system.env)
    node = bridge(broker, "--away", str(AWAY), "--min-interval", str(MIN_INTERVAL), "--min-change", str(MIN_CHANGE),
                  "--discovery", "--qos", "1", env=session.env)
    node.wait_for("connected to", which="err")

    radio.speak(2, "Lobby", -59)
    check_payloads(consumer)
    check_rate_limit(consumer, radio)
    check_away(consumer, radio)
    check_broker_restart(broker, node, consumer, radio)
    check_last_will(node, consumer)
    radio.stop()
    check_refusals(session.env)
    check_faults_waited_out(session.env)


if __name__ == "__main__":
    main()

"""Two rooms for real: two scanners, each on its own private session and
system bus with a mocked bluetoothd, two bridges with different rooms, one
Debian mosquitto. One beacon walks from the first room to the second (its
RSSI in each room scripted at ±3 dB, seeded), and a small consumer applies
Home Assistant mqtt_room's rule with the README's timeout to the reports.
Then the beacon falls silent: each room says not_home once, never undone by
the old sighting the scanner keeps publishing. A retained settings message
renames and recalibrates the beacon, a malformed one is ignored in one line.
After both bridges stop no retained topic says home, and a bridge started
again forgets what the earlier run left retained.

The walk's phases are 30 s here, not the 90 s of the virtual-clock walk
(tests/presence/TwoRoomWalkTest.cpp), to keep the test short; that walk
holds the figures, this one the same path through the real parts."""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bluez_mock import BluezMock, SystemBus  # noqa: E402
from dbus_session import PrivateBus, Process, wait_until  # noqa: E402
from mqtt_broker import Broker, Consumer  # noqa: E402
from test_mqtt_bridge import Radio  # noqa: E402

BUILD = os.environ["BUILD_DIR"]
SCANNER = os.path.join(BUILD, "beacon-scanner")
COMPANION = os.path.join(BUILD, "beacon-companion")
BEACON = "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-2"
ROOMS = [("Living Room", "living_room"), ("Kitchen", "kitchen")]
PHASE = 30.0
SETTLE = 15.0
FOLLOW = 25.0
# The README's mqtt_room timeout.
TIMEOUT = 12.0
AWAY = 8
PERIOD = 5


def presence_topic(slug):
    return f"espresense/rooms/{slug}/presence/{BEACON}"


def retained(broker):
    """What the broker holds retained now, topic to payload."""
    read = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", "#", "--retained-only",
                           "-F", "%t %p", "-W", "1"], capture_output=True, text=True, timeout=10)
    return dict(line.partition(" ")[::2] for line in read.stdout.splitlines())


def publish_retained(broker, topic, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-r", "-t", topic, "-m", payload],
                   check=True, timeout=10)


class Room:
    """A scanner on its own buses, its radio, and a bridge naming the room."""

    def __init__(self, broker, name, *options):
        self.session = PrivateBus()
        system = SystemBus(self.session.env)
        mock = BluezMock(system)
        mock.add_adapter()
        self.radio = Radio(mock)
        Process([SCANNER], system.env)
        self.name = name
        self.bridge = None
        self.start_bridge(broker, *options)

    def start_bridge(self, broker, *options):
        self.bridge = Process([COMPANION, "mqtt", "--broker", broker.url(), "--room", self.name, "--away", str(AWAY),
                               "--discovery", *options], self.session.env)
        self.bridge.wait_for("connected to", which="err")

    def stop_bridge(self):
        self.bridge.popen.send_signal(signal.SIGTERM)
        assert self.bridge.wait_exit() == 0, self.bridge.dump()


def mqtt_room(reports):
    """Home Assistant's mqtt_room over (time, room, distance) reports: the room shown after each one."""
    shown, distance, updated, timeline = None, 0.0, 0.0, []
    for stamp, room, reported in reports:
        if shown is None or room == shown or reported < distance or stamp - updated >= TIMEOUT:
            shown, distance, updated = room, reported, stamp
        timeline.append((stamp, shown))
    return timeline


def shown_at(timeline, stamp):
    current = None
    for when, room in timeline:
        if when > stamp:
            break
        current = room
    return current


def timeline_end(reports):
    return mqtt_room([(stamp, index, report["distance"]) for stamp, index, report in reports])[-1][1]


def walk(broker, consumer, rooms):
    start = time.time()

    def rssi(index):
        # One draw per room and period, seeded: the scanner publishes the last advertisement of each period.
        elapsed = time.time() - start
        nearer = 0 if elapsed < PHASE else 1
        return (-60 if index == nearer else -66) + random.Random(f"{index}-{int(elapsed / PERIOD)}").randint(-3, 3)

    for index, room in enumerate(rooms):
        room.radio.speak(2, "", lambda index=index: rssi(index))
    time.sleep(2 * PHASE)
    reports = []
    for index, (_, slug) in enumerate(ROOMS):
        for stamp, _, payload in consumer.messages(f"espresense/devices/{BEACON}/{slug}"):
            if stamp >= start:
                reports.append((stamp, index, json.loads(payload)))
    reports.sort(key=lambda r: r[0])
    timeline = mqtt_room([(stamp, index, report["distance"]) for stamp, index, report in reports])
    shares = []
    for phase in range(2):
        samples = [start + phase * PHASE + SETTLE + 0.1 * i for i in range(int((PHASE - SETTLE) * 10))]
        shares.append(100.0 * sum(shown_at(timeline, s) == phase for s in samples) / len(samples))
    followed = next((stamp - start - PHASE for stamp, room in timeline if stamp >= start + PHASE and room == 1), None)
    switches = sum(1 for (_, a), (_, b) in zip(timeline, timeline[1:]) if a != b)
    per_minute = len(reports) / len(rooms) / (2 * PHASE / 60.0)
    return reports, shares, followed, switches, per_minute


def check_leaving(consumer, rooms):
    for room in rooms:
        room.radio.silence(2)
    silent = time.time()
    delays = []
    for _, slug in ROOMS:
        stamp = consumer.wait_message(presence_topic(slug), "not_home", timeout=AWAY + 2 * PERIOD)[-1][0]
        delays.append(stamp - silent)
    time.sleep(2 * PERIOD)  # the scanners publish the old sighting twice more
    flaps = 0
    for _, slug in ROOMS:
        said = [m[2] for m in consumer.messages(presence_topic(slug)) if m[0] >= silent]
        assert said == ["not_home"], f"{slug}: not_home once and nothing after: {said}"
        flaps += said.count("home")
    return delays, flaps


def main():
    broker = Broker()
    consumer = Consumer(broker)
    publish_retained(broker, "espresense/settings/iBeacon:x/config", '{"rssi@1m":"loud"}')
    rooms = [Room(broker, name) for name, _ in ROOMS]
    for room in rooms:
        room.bridge.wait_for("settings of iBeacon:x ignored: \"rssi@1m\"", which="err")
    # Unnamed ("unknow" from the scanner) it goes by its id until its settings name it.
    threading.Timer(PHASE / 2, publish_retained,
                    (broker, f"espresense/settings/{BEACON}/config", '{"name":"Keys","rssi@1m":-59}')).start()

    reports, shares, followed, switches, per_minute = walk(broker, consumer, rooms)
    names = [report["name"] for _, _, report in reports]
    assert names[0] == BEACON and names[-1] == "Keys" and set(names) == {BEACON, "Keys"}, \
        f"the id, then the settings' name: {names}"
    assert all("raw" in report and report["rssi@1m"] == -59 for _, _, report in reports), reports[:3]
    print(f"ok two-room walk ({PHASE:.0f}-s phases): nearer room shown {shares[0]:.0f} % and {shares[1]:.0f} % "
          f"from {SETTLE:.0f} s into each phase; move followed after {followed or -1:.1f} s; {switches} switches; "
          f"{per_minute:.1f} reports per minute per room", flush=True)
    # Real time: the periods of the two scanners fall where they may, so the
    # bounds are looser than the virtual-clock walk's after the move.
    assert shares[0] >= 95.0 and followed is not None and followed <= FOLLOW and switches <= 3, reports
    assert timeline_end(reports) == 1, reports

    delays, flaps = check_leaving(consumer, rooms)
    print(f"ok leaving: not_home {', '.join(f'{d:.1f}' for d in delays)} s after the beacon fell silent "
          f"(away {AWAY} s), {flaps} flaps", flush=True)

    rooms[0].radio.speak(2, "", -60)
    consumer.wait_message(presence_topic(ROOMS[0][1]), "home", count=2, timeout=2 * PERIOD + 2)
    for room in rooms:
        room.stop_bridge()
    held = retained(broker)
    said_home = [topic for topic, payload in held.items() if payload == "home"]
    assert not said_home, f"no retained home after a stop: {held}"
    assert held.get(presence_topic(ROOMS[0][1])) == "not_home", held
    print(f"ok stop: {len(held)} retained topics, none home", flush=True)

    rooms[0].start_bridge(broker, "--forget", "2")
    wait_until(lambda: presence_topic(ROOMS[0][1]) not in retained(broker), "the earlier run's topic cleared",
               timeout=10)
    rooms[0].stop_bridge()
    for room in rooms:
        room.radio.stop()
    print("ok a bridge started again clears what its room's earlier run left retained once forgotten", flush=True)


if __name__ == "__main__":
    main()

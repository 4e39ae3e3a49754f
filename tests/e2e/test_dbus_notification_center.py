"""The session-bus notification center against the real bus tools: what our
posts look like on the wire, typed values from busctl and gdbus, match rules
for awkward names, signals that must be dropped, and losing the bus."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_session import (TIMEOUT, Monitor, PrivateBus, Process, busctl_emit, gdbus_emit,  # noqa: E402
                          gvariant_text, wait_until)

ECHO = os.path.join(os.environ["BUILD_DIR"], "tests", "notification_echo")
NAMES = ["test.in", "it's", "it", "a\\b", "x,y'z"]
DROPPED = r"\[IPC\] distributed center: dropped a notification from :"


def received(echo, name):
    return echo.matching(f"^received name={name} ")


def sentinel(echo, count):
    """A valid notification after the ones under test: once it is seen, those were handled."""
    busctl_emit(bus, "ssa{sv}", "test.in", "", 1, "sentinel", "x", count)
    echo.wait_for(rf"^received name=test.in .*sentinel=int\({count}\);")


def test_post_on_the_wire(echo, monitor):
    signature = Process(["busctl", "--user", "monitor", "--json=short", "--match", Monitor.RULE], bus.env)
    signature.wait_for("^Monitoring bus message stream", "err")
    echo.send("post test.sample")
    header, body = monitor.wait_for_notification("test.sample")
    assert "path=/DistributedNotifications; interface=local.DistributedNotifications; member=Notification" in header
    assert "destination=(null destination)" in header, header
    text = "\n".join(body)
    for expected in ['string "test.sample"\nstring ""\narray [',
                     'string "integer"\nvariant             int64 -42',
                     'string "double"\nvariant             double 2.5',
                     'string "flag"\nvariant             boolean true',
                     'string "text"\nvariant             string "hello \'world\'"',
                     'string "bytes"\nvariant             array of bytes [\n01 ab\n]',
                     'string "list"\nvariant             array [\nvariant                   int64 1\n'
                     'variant                   string "two"\n]',
                     'string "nested"\nvariant             array [\ndict entry(\nstring "inner"\n'
                     'variant                      boolean false']:
        assert expected in text, f"{expected!r} not in\n{text}"
    line = signature.wait_for(r'"test\.sample"')[0]
    payload = json.loads(line)["payload"]
    assert payload["type"] == "ssa{sv}", payload
    types = {key: value["type"] for key, value in payload["data"][2].items()}
    assert types == {"bytes": "ay", "double": "d", "flag": "b", "integer": "x", "list": "av", "nested": "a{sv}",
                     "text": "s"}, types
    signature.popen.kill()


def test_typed_values_from_gdbus(echo):
    gdbus_emit(bus, "'test.in'", "''",
               "{'y': <byte 5>, 'n': <int16 -3>, 'q': <uint16 7>, 'i': <int32 -9>, 'u': <uint32 4000000000>,"
               " 'x': <int64 -5>, 't': <uint64 9223372036854775807>, 'd': <1.5>, 'b': <false>, 's': <'txt'>,"
               " 'av': <[<1>, <'two'>, <[<true>]>]>, 'dict': <{'inner': <@ay [1, 2]>}>, 'empty': <@a{sv} {}>}")
    line = echo.wait_for(r"^received name=test.in .*y=")[0]
    assert line == ("received name=test.in object=(none) userInfo={av=list[int(1),text(two),list[bool(true),],];"
                    "b=bool(false);d=double(1.5);dict={inner=bytes(0102);};empty={};i=int(-9);n=int(-3);q=int(7);"
                    "s=text(txt);t=int(9223372036854775807);u=int(4000000000);x=int(-5);y=int(5);}"), line


def test_awkward_names_reach_only_their_observer(echo):
    for name in ["it's", "a\\b", "x,y'z"]:
        busctl_emit(bus, "ssa{sv}", name, "the object", 1, "k", "s", "v")
    sentinel(echo, 1)
    assert received(echo, "it's") == ["received name=it's object=the object userInfo={k=text(v);}"]
    assert len(received(echo, "a\\\\b")) == 1, echo.dump()
    assert len(received(echo, "x,y'z")) == 1, echo.dump()
    assert received(echo, "it") == [], echo.dump()


def test_unreadable_signals_are_dropped_with_one_line(echo):
    def nested(levels):
        value = "<'bottom'>"
        for _ in range(levels):
            value = "<{'k': " + value + "}>"
        return value

    cases = [
        (["ss", "test.in", "x"], "no userInfo"),
        (["ssa{ss}", "test.in", "", 1, "k", "v"], "userInfo has type 'a{ss}'"),
        (["sss", "test.in", "", "x"], "userInfo has type 's'"),
        (["ssa{sv}s", "test.in", "", 0, "extra"], "more arguments"),
        (["ssa{sv}", "test.in", "", 1, "k", "o", "/a/b"], "unexpected value type 'o'"),
        (["ssa{sv}", "test.in", "", 1, "k", "as", 1, "x"], "unexpected value type 'as'"),
        (["ssa{sv}", "test.in", "", 1, "k", "(ss)", "a", "b"], "unexpected value type '(ss)'"),
        (["ssa{sv}", "test.in", "", 1, "k", "v", "s", "x"], "unexpected value type 'v'"),
        (["ssa{sv}", "test.in", "", 1, "k", "t", 18446744073709551615], "beyond the int64 range"),
        (["ssa{sv}", "test.in", "", 1, "k", "a{sv}", 1, "j", "i", 1, ], None),
    ]
    before = len(echo.matching(DROPPED, "err"))
    for args, _ in cases:
        busctl_emit(bus, *args)
    gdbus_emit(bus, "'test.in'", "''", "{'deepest': " + nested(16) + "}")
    gdbus_emit(bus, "'test.in'", "''", "{'deep': " + nested(20) + "}")
    sentinel(echo, 2)
    dropped = echo.matching(DROPPED, "err")[before:]
    reasons = [reason for _, reason in cases if reason] + ["nested deeper than 16 levels"]
    assert len(dropped) == len(reasons), "\n".join(dropped)
    for line, reason in zip(dropped, reasons):
        assert reason in line, (reason, line)
    assert echo.matching(r"^received name=test.in .*k={j=int\(1\);};"), echo.dump()
    assert echo.matching(r"^received name=test.in .*deepest=" + "{k=" * 15 + r"{k=text\(bottom\);}"), echo.dump()
    assert echo.alive()


def test_several_megabytes_of_text(echo):
    import dbus  # Debian's python3-dbus: busctl and gdbus take their arguments on the command line
    text = "x" * (8 * 1024 * 1024)
    connection = dbus.bus.BusConnection(bus.address)
    message = dbus.lowlevel.SignalMessage("/DistributedNotifications", "local.DistributedNotifications",
                                          "Notification")
    message.append("test.in", "", {"big": dbus.String(text, variant_level=1)}, signature="ssa{sv}")
    started = time.monotonic()
    connection.send_message(message)
    connection.flush()
    echo.wait_for(r"^received name=test.in .*big=text\(length 8388608\)")
    elapsed = time.monotonic() - started
    connection.close()
    print(f"8 MiB text: received and echoed after {elapsed * 1000:.0f} ms")
    sentinel(echo, 3)


def test_losing_the_bus(echo):
    bus.kill()
    echo.wait_for(r"session bus connection lost", "err")
    echo.send("post after.loss")
    echo.wait_for(r"^posted after.loss")
    echo.wait_for(r'dropped post of "after.loss": not connected to the session bus', "err")
    assert echo.alive()
    echo.send("quit")
    assert echo.wait_exit() == 0


def test_no_bus_at_start():
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    lonely = Process([ECHO, "test.in"], env, stdin=True)
    lonely.wait_for("^ready")
    lonely.send("post nowhere")
    lonely.wait_for(r'dropped post of "nowhere"', "err")
    assert lonely.matching("no session bus", "err"), lonely.dump()
    lonely.send("quit")
    assert lonely.wait_exit() == 0


bus = PrivateBus()


def main():
    monitor = Monitor(bus)
    echo = Process([ECHO, *NAMES], bus.env, stdin=True)
    echo.wait_for("^ready")
    for test in (test_post_on_the_wire, test_typed_values_from_gdbus, test_awkward_names_reach_only_their_observer,
                 test_unreadable_signals_are_dropped_with_one_line, test_several_megabytes_of_text,
                 test_losing_the_bus):
        test(*[{"echo": echo, "monitor": monitor}[p] for p in test.__code__.co_varnames[:test.__code__.co_argcount]])
        print(f"ok {test.__name__}")
    test_no_bus_at_start()
    print("ok test_no_bus_at_start")


if __name__ == "__main__":
    main()

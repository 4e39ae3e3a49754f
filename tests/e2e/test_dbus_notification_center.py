"""The session-bus notification center against the real bus tools: what our
posts look like on the wire, typed values from busctl and gdbus, match rules
for awkward names, signals that must be dropped, and losing the bus."""

import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_session import Monitor, PrivateBus, Process, busctl_emit, gdbus_emit  # noqa: E402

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
        (["ssa{ss}", "test.in", "", 1, "k", "v"], "userInfo has type 'a{ss}'"),
        (["sss", "test.in", "", "x"], "userInfo has type 's'"),
        (["ssa{sv}s", "test.in", "", 0, "extra"], "more arguments"),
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


def test_values_of_unmapped_types_are_skipped_and_the_rest_delivered(echo):
    """One entry of a type the center does not map costs only that entry, and
    a signal without userInfo is delivered as one without userInfo."""
    skipped = r"\[IPC\] distributed center: skipped "
    before_dropped = len(echo.matching(DROPPED, "err"))
    before_skipped = len(echo.matching(skipped, "err"))
    cases = [
        (["ssa{sv}", "test.in", "", 2, "k", "o", "/a/b", "keep", "s", "o"], "o", "keep=text(o);"),
        (["ssa{sv}", "test.in", "", 2, "k", "as", 1, "x", "keep", "s", "as"], "as", "keep=text(as);"),
        (["ssa{sv}", "test.in", "", 2, "k", "a{ss}", 1, "a", "b", "keep", "s", "ss"], "a{ss}", "keep=text(ss);"),
        (["ssa{sv}", "test.in", "", 2, "k", "(ss)", "a", "b", "keep", "s", "st"], "(ss)", "keep=text(st);"),
        (["ssa{sv}", "test.in", "", 2, "k", "g", "s", "keep", "s", "g"], "g", "keep=text(g);"),
        (["ssa{sv}", "test.in", "", 2, "k", "v", "s", "x", "keep", "s", "v"], "v", "keep=text(v);"),
        (["ssa{sv}", "test.in", "", 2, "k", "t", 18446744073709551615, "keep", "s", "t"], "t", "keep=text(t);"),
        (["ssa{sv}", "test.in", "", 1, "list", "av", 3, "s", "a", "o", "/x", "i", 2], "o",
         "list=list[text(a),int(2),];"),
    ]
    for args, _, _ in cases:
        busctl_emit(bus, *args)
    busctl_emit(bus, "ss", "test.in", "bare")
    sentinel(echo, 4)
    assert len(echo.matching(DROPPED, "err")) == before_dropped, echo.dump()
    lines = echo.matching(skipped, "err")[before_skipped:]
    assert len(lines) == len(cases), "\n".join(lines)
    for line, (_, kind, delivered) in zip(lines, cases):
        assert f"skipped 1 userInfo value(s) of a type not mapped ('{kind}')" in line, (kind, line)
        assert echo.matching(r"^received name=test.in object=\(none\) userInfo={" + re.escape(delivered) + "}$"), \
            (delivered, echo.dump())
    assert echo.matching(r"^received name=test.in object=bare userInfo=\(none\)$"), echo.dump()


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
    echo.send("watch org.example.Nobody")
    echo.wait_for(r"^owner org.example.Nobody no")
    bus.kill()
    echo.wait_for(r"session bus connection lost", "err")
    echo.send("post after.loss")
    echo.wait_for(r"^posted after.loss")
    echo.wait_for(r'dropped post of "after.loss": not connected to the session bus', "err")
    assert echo.alive()


def test_the_bus_coming_back(echo):
    """Tried again 1 s after the loss, then at 2 s, 4 s ...: a bus back at the
    same address finds every name observed again, and posts go out again; a
    name watch made on the lost connection ends without touching it."""
    time.sleep(3.5)
    assert len(echo.matching(r"still no session bus", "err")) >= 1, echo.dump()
    bus.restart()
    echo.wait_for(r"connected to the session bus again", "err", timeout=20)
    monitor = Monitor(bus)
    busctl_emit(bus, "ssa{sv}", "it's", "", 1, "back", "s", "again")
    echo.wait_for(r"^received name=it's object=\(none\) userInfo={back=text\(again\);}")
    echo.send("post after.return")
    monitor.wait_for_notification("after.return")
    echo.send("unwatch")
    echo.wait_for(r"^unwatched")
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


bus_directory = tempfile.mkdtemp()
bus = PrivateBus(f"unix:path={bus_directory}/bus")


def main():
    monitor = Monitor(bus)
    echo = Process([ECHO, *NAMES], bus.env, stdin=True)
    echo.wait_for("^ready")
    for test in (test_post_on_the_wire, test_typed_values_from_gdbus, test_awkward_names_reach_only_their_observer,
                 test_unreadable_signals_are_dropped_with_one_line,
                 test_values_of_unmapped_types_are_skipped_and_the_rest_delivered, test_several_megabytes_of_text,
                 test_losing_the_bus, test_the_bus_coming_back):
        test(*[{"echo": echo, "monitor": monitor}[p] for p in test.__code__.co_varnames[:test.__code__.co_argcount]])
        print(f"ok {test.__name__}")
    test_no_bus_at_start()
    print("ok test_no_bus_at_start")


if __name__ == "__main__":
    main()

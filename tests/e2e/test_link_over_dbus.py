"""The companion link in its own process on a private session bus, with
busctl and gdbus as the companion and dbus-monitor watching the scanner's
channels: liveness requests are answered, bad input is dropped without
stopping the answers, and the exit request ends the process with status 0."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_session import (FOUND, FROM_CLIENT, FUNC, Monitor, PrivateBus, Process, busctl_emit, gdbus_emit,  # noqa: E402
                          gvariant_text, send_from_client, wait_until)

HOST = os.path.join(os.environ["BUILD_DIR"], "tests", "dbus_link_host")
SCANNER_RULES = [f"type='signal',interface='local.DistributedNotifications',arg0='{FUNC}'",
                 f"type='signal',interface='local.DistributedNotifications',arg0='{FOUND}'"]
ALIVE_REQUEST = '{"json_type":"json_type_ble_scanner_alive_request","json_data":1009}'
EXIT_REQUEST = '{"json_type":"json_type_vima_exit","json_data":1005}'


def answers(monitor):
    # dbus-monitor's lines arrive one by one: count an answer once its last
    # member has been read.
    return [body for _, body in monitor.messages()
            if body and body[0] == f'string "{FUNC}"'
            and "json_type_ble_scanner_alive_answer" in "\n".join(body) and '"json_data": 1010' in "\n".join(body)]


def expect_answers(monitor, count):
    wait_until(lambda: len(answers(monitor)) >= count, f"{count} liveness answer(s)\n" + monitor.dump())
    assert len(answers(monitor)) == count, monitor.dump()


def main():
    bus = PrivateBus(f"unix:path={tempfile.mkdtemp()}/bus")
    monitor = Monitor(bus, SCANNER_RULES)
    host = Process([HOST], bus.env)
    host.wait_for("^ready")

    send_from_client(bus, ALIVE_REQUEST)
    expect_answers(monitor, 1)
    body = "\n".join(answers(monitor)[0])
    assert f'string "{FUNC}"\nstring ""\narray [\ndict entry(\nstring "{FUNC}"' in body, body
    assert '"json_data": 1010' in body, body
    print("ok 1009 from busctl answered by 1010")

    gdbus_emit(bus, gvariant_text(FROM_CLIENT), "''",
               "{" + gvariant_text(FROM_CLIENT) + ": <" + gvariant_text(ALIVE_REQUEST) + ">}")
    expect_answers(monitor, 2)
    print("ok 1009 from gdbus answered by 1010")

    import dbus  # Debian's python3-dbus: command lines cannot carry megabytes
    connection = dbus.bus.BusConnection(bus.address)
    huge = dbus.lowlevel.SignalMessage("/DistributedNotifications", "local.DistributedNotifications", "Notification")
    huge.append(FROM_CLIENT, "", {FROM_CLIENT: dbus.String("x" * (4 * 1024 * 1024), variant_level=1)},
                signature="ssa{sv}")
    bad_inputs = [
        ("no userInfo", lambda: busctl_emit(bus, "ss", FROM_CLIENT, ALIVE_REQUEST)),
        ("object path value", lambda: busctl_emit(bus, "ssa{sv}", FROM_CLIENT, "", 1, FROM_CLIENT, "o", "/x")),
        ("number instead of text", lambda: busctl_emit(bus, "ssa{sv}", FROM_CLIENT, "", 1, FROM_CLIENT, "x", 1009)),
        ("4 MiB of text, over the bound", lambda: (connection.send_message(huge), connection.flush())),
        ("invalid JSON", lambda: send_from_client(bus, '{"json_type":"json_type_ble_scanner_alive_request",')),
    ]
    for count, (what, send) in enumerate(bad_inputs, start=3):
        send()
        send_from_client(bus, ALIVE_REQUEST)
        expect_answers(monitor, count)
        assert host.alive(), host.dump()
        print(f"ok {what}: dropped, 1009 still answered")
    connection.close()
    assert len(host.matching(r"dropped a notification from", "err")) == 0, host.dump()
    assert len(host.matching(r"skipped 1 userInfo value\(s\) of a type not mapped \('o'\)", "err")) == 1, host.dump()
    assert host.matching(r"^.*sent type error!$", "err"), host.dump()
    assert len(host.matching(r"dropped a text of 4194304 bytes unread \(the bound is 1048576 bytes\)$", "err")) == 1, \
        host.dump()

    # A request of 70,000 keys, just under the 1 MiB bound, is read in linear
    # time: answered like any other.
    many_keys = dbus.lowlevel.SignalMessage("/DistributedNotifications", "local.DistributedNotifications",
                                            "Notification")
    text = "{" + ",".join(f'"k{i}":{i}' for i in range(70000)) + ',"json_type":"json_type_ble_scanner_alive_request"}'
    many_keys.append(FROM_CLIENT, "", {FROM_CLIENT: dbus.String(text, variant_level=1)}, signature="ssa{sv}")
    connection = dbus.bus.BusConnection(bus.address)
    connection.send_message(many_keys)
    connection.flush()
    connection.close()
    expect_answers(monitor, len(bad_inputs) + 3)
    assert len(text) < 1024 * 1024, len(text)
    print("ok 1009 of 70,000 keys answered")

    # An entry the center does not map, beside the request, costs only itself.
    busctl_emit(bus, "ssa{sv}", FROM_CLIENT, "", 2, "extra", "as", 2, "a", "b", FROM_CLIENT, "s", ALIVE_REQUEST)
    expect_answers(monitor, len(bad_inputs) + 4)
    print("ok 1009 beside an 'as' entry answered")

    # The session bus restarts: the incoming channel is observed again.
    bus.restart()
    host.wait_for(r"connected to the session bus again", "err", timeout=20)
    monitor = Monitor(bus, SCANNER_RULES)
    send_from_client(bus, ALIVE_REQUEST)
    expect_answers(monitor, 1)
    print("ok 1009 answered after the session bus restarted")

    busctl_emit(bus, "ssa{sv}", FROM_CLIENT, "", 2, "extra", "as", 1, "x", FROM_CLIENT, "s", EXIT_REQUEST)
    assert host.wait_exit() == 0, host.dump()
    assert len(answers(monitor)) == 1
    print("ok 1005 beside an 'as' entry ends the process with status 0")


if __name__ == "__main__":
    main()

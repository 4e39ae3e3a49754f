"""A stand-in for systemd-journald's native socket, for the programs that log
to the journal: /run/systemd/journal/socket inside a private mount namespace,
read by a thread that decodes each datagram (or the memfd passed with it) as
one entry of journald's native protocol."""

import os
import select
import socket
import struct
import subprocess
import sys
import threading

SOCKET_PATH = "/run/systemd/journal/socket"
SKIP = 77


def enter_private_run():
    """Re-runs this script in a mount namespace of its own with an empty /run;
    exits with SKIP when the machine allows no such namespace."""
    if os.environ.get("BEACON_PRIVATE_RUN") == "1":
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        os.makedirs(os.path.dirname(SOCKET_PATH))
        return
    env = dict(os.environ, BEACON_PRIVATE_RUN="1")
    for unshare in (["unshare", "--mount", "--propagation", "private"],
                    ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]):
        if subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
            os.execvpe(unshare[0], unshare + [sys.executable] + sys.argv, env)
    print("no private mount namespace on this machine: skipped")
    sys.exit(SKIP)


def decode(data):
    """One native-protocol datagram as a list of (name, value bytes)."""
    fields = []
    while data:
        newline = data.index(b"\n")
        head = data[:newline]
        if b"=" in head:
            name, value = head.split(b"=", 1)
            data = data[newline + 1:]
        else:
            name = head
            (length,) = struct.unpack_from("<Q", data, newline + 1)
            start = newline + 1 + 8
            value = data[start:start + length]
            assert data[start + length:start + length + 1] == b"\n", "a binary field ends with a newline"
            data = data[start + length + 1:]
        fields.append((name.decode(), value))
    return fields


class JournalSocket:
    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
        self.sock.bind(SOCKET_PATH)
        # Non-blocking, since recv_fds passes no flags on to recvmsg.
        self.sock.setblocking(False)
        self._lock = threading.Lock()
        self._entries = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # Keeps the queue short so that a logging program never waits on us.
        while True:
            select.select([self.sock], [], [])
            with self._lock:
                self._take_queued()

    def _take_queued(self):
        # Called with the lock held, by the reader and by each look at the
        # entries: whatever a program sent before the look is in the list,
        # even when it exited a moment ago.
        while True:
            try:
                data, fds, _, _ = socket.recv_fds(self.sock, 1 << 20, 4)
            except BlockingIOError:
                return
            for fd in fds:
                with os.fdopen(fd, "rb") as memfd:
                    data += memfd.read()
            self._entries.append(decode(data))

    def entries(self):
        """Each entry as a dict of its fields (str values)."""
        with self._lock:
            self._take_queued()
            return [{name: value.decode("utf-8", "replace") for name, value in entry} for entry in self._entries]

    def raw_entries(self):
        with self._lock:
            self._take_queued()
            return list(self._entries)


def journal_stream_for_stderr():
    """A stream socket to give a program as standard error, and the
    JOURNAL_STREAM value that names it, as the service manager sets it."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    status = os.fstat(theirs.fileno())
    return ours, theirs, f"{status.st_dev}:{status.st_ino}"

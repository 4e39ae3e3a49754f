"""Debian's mosquitto for end-to-end tests: a broker on a free loopback port
with its own configuration in a temporary folder, optionally with a password
file (mosquitto_passwd) and a TLS listener (certificates made with openssl
here) that may require a client certificate, and mosquitto_sub as the
consumer. Every wait is bounded; every process
is killed at exit (dbus_session's Process)."""

import os
import pwd
import socket
import subprocess
import tempfile
import time

from dbus_session import TIMEOUT, Process, wait_until


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Certificates:
    """A CA, a broker certificate it signed for the name localhost only (so that a client that checks the
    address instead fails), and a client certificate it signed; other_ca signed nothing here."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = self._authority("ca")
        self.other_ca = self._authority("other-ca")
        self.cert, self.key = self._signed("broker", "localhost", "subjectAltName=DNS:localhost")
        self.client_cert, self.client_key = self._signed("client", "node", "extendedKeyUsage=clientAuth")

    def _signed(self, name, common_name, extension):
        key, request, cert = (os.path.join(self.folder, name + n) for n in (".key", ".csr", ".pem"))
        self._openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                      "-subj", f"/CN={common_name}")
        extensions = os.path.join(self.folder, name + ".ext")
        with open(extensions, "w") as f:
            f.write(extension + "\n")
        self._openssl("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.ca + ".key",
                      "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions)
        return cert, key

    def _authority(self, name):
        path = os.path.join(self.folder, name + ".pem")
        self._openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path + ".key", "-out",
                      path, "-days", "2", "-subj", f"/CN=test {name}")
        return path

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


class Broker:
    """mosquitto on its own port; restart() starts it again on the same port and configuration."""

    def __init__(self, users=None, tls=False, client_certificates=False):
        self.folder = tempfile.mkdtemp(prefix="beacon-mqtt-")
        self.port = free_port()
        self.certificates = Certificates(self.folder) if tls else None
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(self._configuration(users, client_certificates))
        self.process = None
        self.start()

    def _configuration(self, users, client_certificates):
        lines = [f"listener {self.port} 127.0.0.1", "persistence false", "log_dest stderr", "log_type all"]
        if os.getuid() == 0:
            # As root mosquitto would become the user mosquitto, who cannot read this folder.
            lines.append("user " + pwd.getpwuid(0).pw_name)
        if users:
            passwords = os.path.join(self.folder, "passwords")
            open(passwords, "w").close()
            for user, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", passwords, user, password], check=True, timeout=TIMEOUT)
            lines += ["allow_anonymous false", "password_file " + passwords]
        else:
            lines.append("allow_anonymous true")
        if self.certificates:
            c = self.certificates
            lines += [f"cafile {c.ca}", f"certfile {c.cert}", f"keyfile {c.key}"]
            if client_certificates:
                lines += ["require_certificate true"]
        return "\n".join(lines) + "\n"

    def url(self, scheme="mqtt", host="127.0.0.1"):
        return f"{scheme}://{host}:{self.port}"

    def start(self):
        self.process = Process(["mosquitto", "-c", self.config], os.environ)
        wait_until(lambda: port_open(self.port), "mosquitto listening\n" + self.process.dump())

    def stop(self):
        self.process.popen.terminate()
        self.process.popen.wait(timeout=TIMEOUT)

    def restart(self):
        self.stop()
        self.start()


class Consumer(Process):
    """mosquitto_sub on the broker: every message as (time received, topic, payload)."""

    def __init__(self, broker, topics=("#",), extra=()):
        argv = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-F", "%U %t %p", "-q", "1"]
        for topic in topics:
            argv += ["-t", topic]
        super().__init__(argv + list(extra), os.environ)
        time.sleep(0.3)

    def messages(self, topic=None):
        result = []
        for line in self.lines():
            stamp, _, rest = line.partition(" ")
            name, _, payload = rest.partition(" ")
            if topic is None or name == topic:
                result.append((float(stamp), name, payload))
        return result

    def wait_message(self, topic, payload=None, count=1, timeout=TIMEOUT):
        def found():
            matching = [m for m in self.messages(topic) if payload is None or m[2] == payload]
            return matching[count - 1:] and matching
        return wait_until(found, f"{count} message(s) on {topic} ({payload})\n" + self.dump(), timeout)

"""Kannel (bearerbox + smsbox) as an independent peer for script tests.

Protocol-neutral: the caller gives the text of one "group = smsc" section
(any smsc type); a port the smsc listens on is written as a placeholder
"{NAME_port}" and chosen here (Kannel.ports names it). This module writes a
configuration into a temporary directory with the core's admin, smsbox and
sendsms ports on free loopback ports, starts bearerbox and smsbox, sends
messages through the sendsms interface, reads the access log (where
bearerbox writes each message it sent or received, decoded) and stops both
boxes again. The ports stay held from the moment they are chosen (see
held_port), and the boxes count as started once they listen there
themselves: something else answering on a port proves nothing.

    from kannel import Kannel, available
    if not available():
        print("kannel not installed"); sys.exit(77)
    with Kannel(smsc_text) as k:
        k.sendsms("4912345", "hello", dlr_mask=31)
        line = k.wait_for_access(r"Sent SMS")
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portowner import listener_of  # noqa: E402

# How long a line or an answer that is due may take to come: only a fault
# takes this long, a loaded machine can take seconds.
HANG_GUARD = 60

BEARERBOX = shutil.which("bearerbox") or "/usr/sbin/bearerbox"
SMSBOX = shutil.which("smsbox") or "/usr/sbin/smsbox"
SENDSMS_USER = "tester"
SENDSMS_PASSWORD = "testpass"


def available():
    """True when both boxes are installed (the test exits 77 otherwise)."""
    return os.access(BEARERBOX, os.X_OK) and os.access(SMSBOX, os.X_OK)


PLACEHOLDER = re.compile(r"\{(\w+_port)\}")


def held_port():
    """A socket bound to a free loopback port with SO_REUSEADDR that never
    listens. A port found free and let go could be taken by another test
    before a box binds it; one held so is handed to no one else, while the
    boxes, which bind with SO_REUSEADDR too, can listen on it."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s


class Kannel:
    """One bearerbox and one smsbox with their own configuration.

    smsc_text: the lines of the "group = smsc" section, without the group
    line itself. sms_service: lines of a "group = sms-service" section (the
    default answers nothing, so received messages cause no replies).
    extra: further sections appended as they stand. log_level: Kannel's
    log level for the box logs (0 debug .. 4 panic)."""

    def __init__(self, smsc_text, sms_service=None, extra="", log_level=0):
        self.smsc_text = smsc_text
        self.sms_service = sms_service
        self.extra = extra
        self.log_level = log_level
        self.dir = None
        self.bearerbox = None
        self.smsbox = None
        self.admin_port = None
        self.smsbox_port = None
        self.sendsms_port = None
        self.ports = {}  # the smsc's own listening ports by placeholder name
        self.held = []  # the sockets that hold the ports until stop()

    # -- life cycle --------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _path(self, name):
        return os.path.join(self.dir, name)

    def config_text(self):
        service = self.sms_service
        if service is None:
            service = 'keyword = default\ntext = ""\nmax-messages = 0\ncatch-all = true\n'
        smsc = PLACEHOLDER.sub(lambda m: str(self.ports[m.group(1)]), self.smsc_text.strip("\n") + "\n")
        return (
            "group = core\n"
            "admin-port = %d\n"
            "admin-password = adminpass\n"
            "admin-allow-ip = 127.0.0.1\n"
            "smsbox-port = %d\n"
            "box-allow-ip = 127.0.0.1\n"
            "log-file = \"%s\"\n"
            "log-level = %d\n"
            "access-log = \"%s\"\n"
            "\n"
            "group = smsc\n%s"
            "\n"
            "group = smsbox\n"
            "bearerbox-host = 127.0.0.1\n"
            "bearerbox-port = %d\n"
            "sendsms-port = %d\n"
            "sendsms-interface = 127.0.0.1\n"
            "global-sender = 12345\n"
            "log-file = \"%s\"\n"
            "log-level = %d\n"
            "\n"
            "group = sendsms-user\n"
            "username = %s\n"
            "password = %s\n"
            "max-messages = 10\n"
            "concatenation = true\n"
            "\n"
            "group = sms-service\n%s"
            "\n%s"
        ) % (self.admin_port, self.smsbox_port, self._path("bearerbox.log"), self.log_level,
             self._path("access.log"), smsc, self.smsbox_port, self.sendsms_port, self._path("smsbox.log"),
             self.log_level, SENDSMS_USER, SENDSMS_PASSWORD, service, self.extra)

    def start(self, timeout=HANG_GUARD):
        """Writes the configuration and starts both boxes; returns once each
        box listens on its own ports (bearerbox also on the smsc's). Raises
        RuntimeError (with the box logs) when a box dies, does not listen in
        time or finds a port in use; both boxes are stopped then."""
        try:
            self._start(timeout)
        except BaseException:
            self.stop()
            raise

    def _start(self, timeout):
        self.dir = tempfile.mkdtemp(prefix="kannel-")
        names = ["admin", "smsbox", "sendsms"] + PLACEHOLDER.findall(self.smsc_text)
        self.held = [held_port() for _ in names]
        port = dict(zip(names, (h.getsockname()[1] for h in self.held)))
        self.admin_port, self.smsbox_port, self.sendsms_port = port["admin"], port["smsbox"], port["sendsms"]
        self.ports = {name: port[name] for name in names[3:]}
        with open(self._path("kannel.conf"), "w") as f:
            f.write(self.config_text())
        out = open(self._path("bearerbox.stdout"), "w")
        self.bearerbox = subprocess.Popen([BEARERBOX, self._path("kannel.conf")], stdout=out,
                                          stderr=subprocess.STDOUT, cwd=self.dir)
        self._wait_listening(self.bearerbox, [self.admin_port, self.smsbox_port] + list(self.ports.values()),
                             timeout, "bearerbox")
        out = open(self._path("smsbox.stdout"), "w")
        self.smsbox = subprocess.Popen([SMSBOX, self._path("kannel.conf")], stdout=out, stderr=subprocess.STDOUT,
                                       cwd=self.dir)
        self._wait_listening(self.smsbox, [self.sendsms_port], timeout, "smsbox")

    def _wait_listening(self, box, ports, timeout, what):
        """Waits until box listens on every port (a box that cannot bind one
        may go on without it)."""
        end = time.monotonic() + timeout
        while True:
            state = {p: listener_of(box.pid, p) for p in ports}
            if all(v == "mine" for v in state.values()):
                return
            taken = [p for p, v in state.items() if v == "other"]
            if taken or "Address already in use" in self.box_log("bearerbox") + self.box_log("smsbox"):
                raise RuntimeError("%s found a port in use %s\n%s" % (what, taken, self.logs()))
            gone = self.ended()
            if gone:
                raise RuntimeError("%s did not come up: %s%s" % (what, gone, self.logs()))
            if time.monotonic() >= end:
                raise RuntimeError("%s did not come up within %d s\n%s" % (what, timeout, self.logs()))
            time.sleep(0.05)

    def stop(self, timeout=3):
        """Stops smsbox, then bearerbox (SIGTERM, SIGKILL after timeout: an
        smsc waiting out its reconnect pause would hold bearerbox for ten
        seconds); the temporary directory is removed unless KANNEL_KEEP is
        set."""
        for p in (self.smsbox, self.bearerbox):
            if p is None or p.poll() is not None:
                continue
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.smsbox = self.bearerbox = None
        for h in self.held:
            h.close()
        self.held = []
        if self.dir and not os.environ.get("KANNEL_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- traffic -----------------------------------------------------------
    def sendsms(self, to, text, sender=None, dlr_mask=None, dlr_url=None, **params):
        """One message through smsbox's sendsms interface; returns (HTTP
        status, body). Further Kannel parameters go in params (a "_" in a
        name becomes "-")."""
        query = {"username": SENDSMS_USER, "password": SENDSMS_PASSWORD, "to": to, "text": text}
        if sender is not None:
            query["from"] = sender
        if dlr_mask is not None:
            query["dlr-mask"] = str(dlr_mask)
        if dlr_url is not None:
            query["dlr-url"] = dlr_url
        for k, v in params.items():
            query[k.replace("_", "-")] = str(v)
        url = "http://127.0.0.1:%d/cgi-bin/sendsms?%s" % (self.sendsms_port, urllib.parse.urlencode(query))
        try:
            with urllib.request.urlopen(url, timeout=HANG_GUARD) as r:
                return r.status, r.read().decode("latin-1")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("latin-1")

    def access_log(self):
        try:
            with open(self._path("access.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_access(self, pattern, timeout=HANG_GUARD):
        """The first access-log line matching the regular expression, waiting
        up to timeout seconds; None when none came."""
        return self._wait_line(self.access_log, pattern, timeout)

    def box_log(self, which="bearerbox"):
        try:
            with open(self._path(which + ".log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_log(self, pattern, timeout=HANG_GUARD, which="bearerbox"):
        return self._wait_line(lambda: self.box_log(which), pattern, timeout)

    def ended(self):
        """A line naming each box that has ended ("" while both run)."""
        return "".join("%s ended (%d)\n" % (name, p.poll()) for name, p in
                       (("bearerbox", self.bearerbox), ("smsbox", self.smsbox)) if p is not None and p.poll() is not None)

    def _wait_line(self, reader, pattern, timeout):
        """The first line reader() gives that matches; None once timeout
        seconds have passed, or at once when a box has ended (it writes no
        more)."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        while True:
            gone = self.ended()
            for line in reader().splitlines():
                if rx.search(line):
                    return line
            if gone or time.monotonic() >= end:
                return None
            time.sleep(0.1)

    def logs(self):
        parts = []
        for name in ("bearerbox.log", "smsbox.log", "bearerbox.stdout", "smsbox.stdout", "access.log"):
            try:
                with open(self._path(name), encoding="latin-1") as f:
                    parts.append("== %s ==\n%s" % (name, f.read()[-4000:]))
            except OSError:
                pass
        return "\n".join(parts)


def _serve(argv):
    """Command-line use, for tests that are not written in Python:

        python3 kannel.py SMSC_FILE

    starts both boxes with the smsc section in SMSC_FILE, prints one line
    "READY <dir> <sendsms port> <admin port>", followed by " NAME_port=PORT"
    for each placeholder of the section (the access log is
    <dir>/access.log), and stops them when standard input ends. A box that
    ends before is named in <dir>/ended, so that a caller waiting for its
    lines need not wait on. Exits 77 when Kannel is not installed, 1 when it
    does not start."""
    if len(argv) != 2:
        print("usage: kannel.py SMSC_FILE", file=sys.stderr)
        return 2
    if not available():
        print("kannel not installed")
        return 77
    with open(argv[1]) as f:
        smsc = f.read()
    k = Kannel(smsc)
    try:
        k.start()
    except RuntimeError as e:
        print("FAILED", str(e).replace("\n", " | ")[:2000])
        return 1
    try:
        ports = "".join(" %s=%d" % item for item in sorted(k.ports.items()))
        print("READY %s %d %d%s" % (k.dir, k.sendsms_port, k.admin_port, ports), flush=True)
        told = False
        while True:
            if select.select([sys.stdin], [], [], 0.1)[0] and not os.read(sys.stdin.fileno(), 4096):
                break
            gone = k.ended()
            if gone and not told:
                with open(k._path("ended.tmp"), "w") as f:
                    f.write(gone)
                os.rename(k._path("ended.tmp"), k._path("ended"))
                told = True
    finally:
        k.stop()
    return 0


if __name__ == "__main__":
    sys.exit(_serve(sys.argv))

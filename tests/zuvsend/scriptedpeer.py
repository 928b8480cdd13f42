"""A scripted message centre for zuvsend's script tests: it accepts one client
on a loopback port, reads frames with the protocol's reader and answers each
with what the test's script returns. Also what every such script does around
it: run zuvsend against a port, start zuvsink, record checks."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("ZUV_BIN_DIR", "")
ZUVSEND = os.path.join(BIN, "zuvsend")
ZUVSINK = os.path.join(BIN, "zuvsink")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from portowner import start_on_own_port  # noqa: E402

failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))
        print("FAIL", name, detail)
    else:
        print("ok", name)


def run_zuvsend(protocol, port, args, timeout=40, encoding="utf-8", stdout=subprocess.PIPE, closed=None):
    """zuvsend --protocol with a fresh home naming the loopback port:
    (exit code, stdout, stderr, seconds taken). stdout may name another
    file for the program's standard output; "" is then read. closed: a
    standard descriptor the program starts without."""
    zd = tempfile.mkdtemp()
    os.makedirs(os.path.join(zd, "log"))
    with open(os.path.join(zd, "client.cfg"), "w") as f:
        f.write("HOST=127.0.0.1\nPORT=%d\nUSERNAME=user\nPASSWORD=secret\n" % port)
    env = dict(os.environ, ZUVDIR=zd, TZ="UTC")
    start = time.monotonic()
    argv = [ZUVSEND, "--protocol", protocol] + list(args)
    if closed is not None:
        argv = ["/bin/sh", "-c", 'exec "$0" "$@" %d>&-' % closed] + argv
    p = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, env=env, timeout=timeout)
    out = p.stdout.decode(encoding) if p.stdout is not None else ""
    return p.returncode, out, p.stderr.decode(encoding), time.monotonic() - start


def start_zuvsink(protocol, *extra):
    """zuvsink on a loopback port it takes itself, once it listens:
    (process, port)."""
    return start_on_own_port([ZUVSINK, "--protocol", protocol, "--port", "0", "--quiet"] + list(extra),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_tests(tests):
    """Runs the tests, skipped (77) when zuvsend or zuvsink is not built;
    exits 1 after listing the failed checks."""
    if not os.path.exists(ZUVSEND) or not os.path.exists(ZUVSINK):
        print("zuvsend or zuvsink not built")
        sys.exit(77)
    for t in tests:
        t()
    if failures:
        print("\n".join(failures))
        sys.exit(1)


def recv_until(conn, buf, done):
    """buf grown from conn until done(buf) holds; None when the peer closed."""
    while not done(buf):
        d = conn.recv(65536)
        if not d:
            return None
        buf += d
    return buf


class ScriptedPeer:
    """read_frame(conn, buf) -> (frame, rest of buf), or None at the end;
    answer(frame) -> byte strings to send, or None to close. Every frame read
    is kept in `received`, in order; `answered` counts those whose answers
    have all been sent. With reset, the connection ends with a reset instead
    of an end of stream."""

    def __init__(self, read_frame, answer, close_after=None, timeout=20, join_timeout=30, reset=False):
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.read_frame = read_frame
        self.answer = answer
        self.close_after = close_after
        self.reset = reset
        self.timeout = timeout
        self.join_timeout = join_timeout
        self.received = []
        self.answered = 0
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        conn, _ = self.srv.accept()
        conn.settimeout(self.timeout)
        buf = b""
        try:
            while True:
                got = self.read_frame(conn, buf)
                if got is None:
                    return
                item, buf = got
                self.received.append(item)
                out = self.answer(item)
                if out is None:
                    return
                for f in out:
                    conn.sendall(f)
                self.answered += 1
                if self.close_after is not None and len(self.received) >= self.close_after:
                    return
        except OSError:
            return
        finally:
            try:
                if self.reset:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
            except OSError:
                pass

    def join(self):
        self.t.join(self.join_timeout)
        self.srv.close()

#!/usr/bin/env python3
"""zuvsend's batch files and standard output over SMPP, UCP and CIMD2,
against the scripted peers: a batch file whose read fails (at once, after
some lines, or in the middle of one) ends the batch with a word, the line cut
short unsent; a batch whose first line meets a reset connection is told;
output lost on a full disk fails the run. A message or batch file named by
standard input's name, over HUX (against hux_standin) and UCP, when standard
input is closed at the start."""
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty

from scriptedpeer import BIN, check, run_tests, run_zuvsend
import zuvsend_cimd2_test as cimd2
import zuvsend_smpp_test as smpp
import zuvsend_ucp_test as ucp


def smpp_recipient(body):
    (_,), rest = smpp.cstrings(body, 1)
    (_,), rest = smpp.cstrings(rest[2:], 1)
    (dst,), _ = smpp.cstrings(rest[2:], 1)
    return dst


class Protocol:
    """How a protocol's scripted peer is made and read: peer(on_message)
    answers every request as accepted, calling on_message(n) before it
    answers the n-th message; recipients(peer) lists the messages' DESTADDR;
    accepted is what zuvsend prints for an accepted line; greet(conn) plays
    the peer's part of the session's start (SMPP's bind)."""

    def __init__(self, name, peer, recipients, accepted, greet):
        self.name, self.peer, self.recipients, self.accepted, self.greet = name, peer, recipients, accepted, greet


def smpp_peer(on_message):
    count = []

    def script(c, s, b):
        if c == smpp.SUBMIT:
            count.append(1)
            on_message(len(count))
        return smpp.standard(c, s, b)
    return smpp.Peer(script)


def smpp_greet(conn):
    (cmd, _, seq, body), _ = smpp.read_pdu(conn, b"")
    for answer in smpp.standard(cmd, seq, body):
        conn.sendall(answer)


def ucp_peer(on_message):
    count = []

    def script(trn, o_r, ot, data):
        count.append(1)
        on_message(len(count))
        return [ucp.ack(trn, ot)]
    return ucp.Centre(script)


def cimd2_peer(on_message):
    count = []

    def script(op, trn, params):
        if op == 3:
            count.append(1)
            on_message(len(count))
        return cimd2.standard(op, trn, params)
    return cimd2.Peer(script)


PROTOCOLS = [
    Protocol("SMPP", smpp_peer, lambda p: [smpp_recipient(b) for c, _, _, b in p.pdus if c == smpp.SUBMIT], "M1\n",
             smpp_greet),
    Protocol("UCP", ucp_peer, lambda p: [x.split(b"/")[4] for x in p.frames], "", lambda conn: None),
    Protocol("CIMD2", cimd2_peer, lambda p: [f[2].get("021") for f in p.frames if f[0] == 3], "", lambda conn: None),
]


ESTABLISHED = 1


def tcp_connections():
    """(state, local port, remote port, bytes not yet acknowledged, bytes not
    yet read) of each IPv4 TCP socket in the kernel's table."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            unacked, unread = (int(x, 16) for x in fields[4].split(":"))
            yield (int(fields[3], 16), int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16),
                   unacked, unread)


def zuvsend_child():
    """(pid, state letter) of the zuvsend this script runs, or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 1:].split()
        if name == "zuvsend" and int(fields[1]) == os.getpid():
            return int(pid), fields[0]
    return None


def waits_on_terminal(path, terminal, peer):
    """Whether zuvsend sleeps in a read of the terminal at path (terminal: a
    descriptor of it). Where the kernel shows the system call it sleeps in
    (that takes ptrace access), it must be a read of path. Without it, what
    zuvsend waits for tells: once the peer has answered every frame and
    zuvsend has read every byte of its connection and of the terminal, its
    next sleep is in the read of the terminal."""
    child = zuvsend_child()
    if child is None or child[1] != "S" or peer.answered != len(peer.received):
        return False
    if struct.unpack("i", fcntl.ioctl(terminal, termios.TIOCINQ, b"\0" * 4))[0] != 0:
        return False
    if any(state == ESTABLISHED and peer.port in (local, remote) and (unacked or unread)
           for state, local, remote, unacked, unread in tcp_connections()):
        return False
    pid = child[0]
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        return len(call) > 1 and call[0] == "0" and os.readlink("/proc/%d/fd/%d" % (pid, int(call[1], 16))) == path
    except PermissionError:
        return True
    except (OSError, ValueError):
        return False


class HungUpTerminal:
    """A terminal that holds the bytes feed, and whose other side closes once
    the peer has the given number of messages (hook: the peer's on_message)
    and zuvsend waits for more: only a read that waits at the hang-up fails
    (EIO); one that comes after it reads an end."""

    def __init__(self, feed, messages):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.write(self.master, feed)
        self.messages = messages
        self.arrived = threading.Event()
        self.peer = None
        self.watcher = threading.Thread(target=self.hang_up, daemon=True)

    def hook(self, n):
        if n == self.messages:
            self.arrived.set()

    def watch(self, peer):
        self.peer = peer
        self.watcher.start()

    def hang_up(self):
        self.arrived.wait(120)
        deadline = time.monotonic() + 120
        while not waits_on_terminal(self.path, self.slave, self.peer) and time.monotonic() < deadline:
            time.sleep(0.02)
        os.close(self.master)

    def close(self):
        self.watcher.join(10)
        os.close(self.slave)


def test_batch_read_errors():
    # A read that fails is no end of the file: the lines read before it
    # keep their results, and the batch ends with the error's text. What it
    # read of a line before it failed is not the line: named, not sent.
    home = tempfile.mkdtemp()
    cases = [
        # name, batch file (or the bytes a terminal holds when it hangs up),
        # lines sent, standard error ({F} the file)
        ("directory", home, 0, "zuvsend: could not read file `{F}': Is a directory\n"),
        ("memory", "/proc/self/mem", 0, "zuvsend: could not read file `{F}': Input/output error\n"),
        ("terminal after two lines", b"4911 a\n4912 b\n", 2,
         "zuvsend: could not read file `{F}': Input/output error\n"),
        ("terminal in the middle of line 3", b"4911 a\n4912 b\n4913 Meet at 10 in ro", 2,
         "zuvsend: line 3 in file `{F}' cut short by a read error, not sent\n"
         "zuvsend: could not read file `{F}': Input/output error\n"),
    ]
    for proto in PROTOCOLS:
        for name, path, lines, error in cases:
            terminal = HungUpTerminal(path, lines) if isinstance(path, bytes) else None
            path = terminal.path if terminal else path
            peer = proto.peer(terminal.hook if terminal else lambda n: None)
            if terminal:
                terminal.watch(peer)
            rc, out, err, _ = run_zuvsend(proto.name, peer.port, ["--batch", path])
            peer.join()
            if terminal:
                terminal.close()
            got = proto.recipients(peer)
            check("%s %s" % (proto.name, name),
                  rc == 101 and out == proto.accepted * lines + "Unknown error, -1.\n" and
                  err == error.replace("{F}", path) and got == [b"4911", b"4912"][:lines], (rc, out, err, got))
    os.rmdir(home)


def connected(local, remote):
    """Whether the connection from port local to port remote is still in the
    kernel's table: a reset one leaves it at once. (Another one to the same
    port, left in TIME_WAIT by an earlier owner of the port, does not count.)"""
    return any(ends == (local, remote) for _, *ends, _, _ in tcp_connections())


def test_first_line_meets_a_reset():
    # The batch file is a FIFO, written only once the peer has reset the
    # connection and the reset has reached zuvsend's socket: the write of
    # line 1 surely fails, and that is the batch's first failure.
    for proto in PROTOCOLS:
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        port = srv.getsockname()[1]
        reset_now, reset_done = threading.Event(), threading.Event()
        client = []

        def peer(proto=proto):
            conn, address = srv.accept()
            client.append(address[1])
            conn.settimeout(60)
            proto.greet(conn)
            reset_now.wait(120)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            reset_done.set()
        t = threading.Thread(target=peer, daemon=True)
        t.start()
        fifo = os.path.join(tempfile.mkdtemp(), "batch")
        os.mkfifo(fifo)
        result = []
        run = threading.Thread(target=lambda: result.append(run_zuvsend(proto.name, port, ["--batch", fifo])))
        run.start()
        # zuvsend opens the batch after its session's start: a writer can
        # open the FIFO without waiting once zuvsend is its reader.
        writer = None
        deadline = time.monotonic() + 120
        while writer is None and time.monotonic() < deadline:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.02)
        reset_now.set()
        reset_done.wait(120)
        while client and connected(client[0], port) and time.monotonic() < deadline:
            time.sleep(0.02)
        if writer is not None:
            os.write(writer, b"4911 a\n4912 b\n")
            os.close(writer)
        run.join(120)
        t.join(10)
        srv.close()
        os.unlink(fifo)
        os.rmdir(os.path.dirname(fifo))
        rc, out, err, _ = result[0] if result else (None, "", "", 0)
        check("%s reset before line 1" % proto.name,
              rc == 101 and out == "Unknown error, -1.\n" and
              err == "zuvsend: could not send line 1 in file `%s'\n" % fifo, (rc, out, err))


def test_output_lost_on_a_full_disk():
    # What zuvsend prints must reach its standard output; output that never
    # did fails the run, whatever the exchange gave. No output, no failure.
    for proto in PROTOCOLS:
        with open("/dev/full", "w") as full:
            peer = proto.peer(lambda n: None)
            rc, out, err, _ = run_zuvsend(proto.name, peer.port, ["4912345", "hello"], stdout=full)
            peer.join()
        if proto.accepted:
            check("%s message id lost" % proto.name,
                  rc == 101 and err == "zuvsend: write error: No space left on device\n", (rc, err))
        else:
            check("%s nothing to lose" % proto.name, rc == 0 and err == "", (rc, err))
    # A report printed under --waitdlr is flushed at once: its failure is long
    # past at the exit, and still told with its cause.
    def report(op, trn, params):
        if op == 3:
            return [cimd2.reply(53, trn), cimd2.reply(23, 7, b"021:4912345\t060:260101120000\t061:4\t")]
        return []
    with open("/dev/full", "w") as full:
        peer = cimd2.Peer(report)
        rc, out, err, _ = run_zuvsend("CIMD2", peer.port, ["-o", "DLR=1", "--waitdlr", "5", "4912345", "hello"],
                                      stdout=full)
        peer.join()
    check("CIMD2 report lost", rc == 101 and err == "zuvsend: write error: No space left on device\n", (rc, err))


class HuxStandin:
    """hux_standin for one connection, answering every frame as accepted:
    it takes a port of its own and writes it to a file once it listens."""

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.record = os.path.join(self.dir, "record")
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([os.path.join(BIN, "hux_standin"), "--port", "0", "--port-file", port_file,
                                      "--record", self.record, "--connections", "1"])
        deadline = time.monotonic() + 120
        while not os.path.exists(port_file) and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def join(self):
        """The frames received, as their operations and bytes."""
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        with open(self.record) as f:
            frames = [line.split() for line in f if line.startswith(("frame ", "partial "))]
        shutil.rmtree(self.dir)
        return [(int(f[2]), bytes.fromhex(f[3])) for f in frames]


def ucp_frames(run):
    """run(port) over UCP against a centre accepting every frame: its result
    and the frames received, as (operation, bytes)."""
    c = ucp.Centre(ucp.acking)
    result = run(c.port)
    c.join()
    return result, [(int(f.split(b"/")[3]), f) for f in c.frames]


def hux_frames(run):
    peer = HuxStandin()
    result = run(peer.port)
    return result, peer.join()


LOGON, SEND, BEGINBATCH, ENDBATCH, LOGOFF = 1, 2, 4, 5, 3


def test_closed_standard_input_named_as_a_file():
    # Closed at the start, standard input has /dev/null in its place, opened
    # for writing; a name that reaches it would open it again for reading,
    # an empty message or batch. It is refused as the closed descriptor
    # would be: sent as little as for a file that cannot be opened. Named
    # as such, /dev/null is an empty file; with standard input open, every
    # name reads it.
    home = tempfile.mkdtemp()
    link = os.path.join(home, "in")
    os.symlink("/dev/stdin", link)
    missing = os.path.join(home, "missing")
    held = os.path.join(home, "held")
    with open(held, "w") as f:
        f.write("4912 hello\n")
    # protocol, its frames, what a file that cannot be opened sends, what an
    # empty file sends
    protocols = [("HUX", hux_frames, [LOGON, LOGOFF],
                  {"--file": [LOGON, SEND, LOGOFF], "--batch": [LOGON, BEGINBATCH, ENDBATCH, LOGOFF]}),
                 ("UCP", ucp_frames, [], {"--file": [51], "--batch": []})]
    for proto, frames_of, refused, empty in protocols:
        for option in ("--file", "--batch"):
            def args(name):
                return [option, name, "4911"] if option == "--file" else [option, name]

            def refusal(name):
                if option == "--file":
                    return "Couldn't open `%s'\nUnknown error, -1.\n" % name
                return "Could not open batch file %s.\nUnknown error, -1.\n" % name
            (rc, _, _, _), unopened = frames_of(lambda port: run_zuvsend(proto, port, args(missing), closed=0))
            check("%s %s a missing file" % (proto, option), rc == 101 and [op for op, _ in unopened] == refused,
                  (rc, unopened))
            for name in ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", link):
                (rc, out, err, _), got = frames_of(lambda port: run_zuvsend(proto, port, args(name), closed=0))
                check("%s %s %s, standard input closed" % (proto, option, name),
                      rc == 101 and out == refusal(name) and err == "" and
                      [op for op, _ in got] == [op for op, _ in unopened], (rc, out, err, got, unopened))
            (rc, out, err, _), got = frames_of(lambda port: run_zuvsend(proto, port, args("/dev/null"), closed=0))
            check("%s %s /dev/null, standard input closed" % (proto, option),
                  rc == 0 and out == "" and err == "" and [op for op, _ in got] == empty[option],
                  (rc, out, err, got))
            # Standard input open: read through each name.
            saved = os.dup(0)
            for name in ("/dev/stdin", "/dev/fd/0", link):
                fd = os.open(held, os.O_RDONLY)
                os.dup2(fd, 0)
                os.close(fd)
                try:
                    (rc, out, err, _), got = frames_of(lambda port: run_zuvsend(proto, port, args(name)))
                finally:
                    os.dup2(saved, 0)
                text = b"4912 hello\n" if option == "--file" else b"hello"
                check("%s %s %s, standard input open" % (proto, option, name),
                      rc == 0 and err == "" and len([1 for op, _ in got if op in (SEND, 51)]) == 1 and
                      any(text.hex().upper().encode() in f or text.hex().encode() in f for _, f in got),
                      (rc, out, err, got))
            os.close(saved)
    shutil.rmtree(home)


if __name__ == "__main__":
    run_tests((test_batch_read_errors, test_first_line_meets_a_reset, test_output_lost_on_a_full_disk,
               test_closed_standard_input_named_as_a_file))

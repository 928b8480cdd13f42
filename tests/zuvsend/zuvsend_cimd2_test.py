#!/usr/bin/env python3
"""zuvsend over CIMD2 against a scripted message centre (recording every
frame) and against zuvsink --protocol cimd2: exact bytes, responses matched by
operation and packet number, refusals, status reports and batches."""
import os
import tempfile

from scriptedpeer import ScriptedPeer, check, recv_until, run_tests, run_zuvsend, start_zuvsink


STX, ETX = b"\x02", b"\x03"


def frame(text):
    """STX, text, checksum of the bytes from STX, ETX."""
    f = STX + text
    return f + b"%02X" % (sum(f) & 0xFF) + ETX


def reply(op, trn, params=b""):
    return frame(b"%02d:%03d\t" % (op, trn) + params)


def params_of(body):
    """The parameters of a frame body (after the header, before the checksum)."""
    out = {}
    for item in body.split(b"\t"):
        if b":" in item:
            k, v = item.split(b":", 1)
            if k.isdigit():
                out[k.decode()] = v
    return out


def read_frame(conn, buf):
    buf = recv_until(conn, buf, lambda b: ETX in b)
    if buf is None:
        return None
    i = buf.index(ETX)
    raw, buf = buf[:i + 1], buf[i + 1:]
    start = raw.index(STX)
    text = raw[start + 1:-3]
    return (int(text[0:2]), int(text[3:6]), params_of(text[7:]), raw[start:]), buf


class Tap:
    """A connection whose received bytes are all kept in wire, those
    between frames too."""

    def __init__(self, conn, wire):
        self.conn, self.wire = conn, wire

    def recv(self, size):
        data = self.conn.recv(size)
        self.wire += data
        return data


class Peer(ScriptedPeer):
    """Accepts one client; answers each frame by script(op, trn, params) ->
    list of byte strings to send (None closes). Every byte received is in
    wire."""

    def __init__(self, script, close_after=None):
        self.wire = bytearray()
        super().__init__(lambda conn, buf: read_frame(Tap(conn, self.wire), buf),
                         lambda f: script(f[0], f[1], f[2]), close_after)
        self.frames = self.received  # (op, trn, params, raw)



def standard(op, trn, params):
    if op == 3:
        return [reply(53, trn, b"021:" + params.get("021", b"") + b"\t060:260101120000\t")]
    if op < 50:
        return [reply(op + 50, trn)]
    return []


def zuvsend(port, *args, timeout=40, protocol="CIMD2", closed=None):
    return run_zuvsend(protocol, port, args, timeout, closed=closed)


def test_single_send():
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "SOURCEADDR=4711", "4912345", "hello\tworld")
    peer.join()
    check("single send", rc == 0 and out == "", (rc, out, err))
    raws = [r for _, _, _, r in peer.frames]
    # No log-on, no log-off: one SUBMIT_MESSAGE, the TAB as a blank, no
    # validity with the suite's hooks.
    want = frame(b"03:000\t021:4912345\t023:4711\t030:0\t033:hello world\t")
    check("exact bytes", raws == [want], raws)
    check("no Protocol not supported", "Protocol not supported" not in out, out)


def test_responses():
    # A refused submit: error code 900 gives -1 (status 101).
    peer = Peer(lambda o, t, p: [reply(53, t, b"900:3\t901:No such thing\t")] if o == 3 else standard(o, t, p))
    rc, out, err, _ = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("refused submit", rc == 101 and out == "Unknown error, -1.\n", (rc, out))

    # Frames that do not answer (an ALIVE, the right operation with another
    # number, another operation with the right number) are passed over.
    def script(o, t, p):
        if o == 3:
            return [reply(40, 9), reply(53, t + 2, b"900:1\t"), reply(70, t, b"900:1\t"), reply(53, t)]
        return standard(o, t, p)
    peer = Peer(script)
    rc, out, err, _ = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("response matched by operation and number", rc == 0 and out == "", (rc, out))

    # No answer: the read's result, after the 5 s; --waitdlr then waits for
    # nothing (a wait for the report would outlast the run's time limit).
    peer = Peer(lambda o, t, p: [])
    rc, out, err, took = zuvsend(peer.port, "--waitdlr", "3600", "4912345", "hello")
    peer.join()
    check("unanswered submit", rc == 101 and took >= 4.5, (rc, out, took))

    # The peer goes away: the hang-up (-2), not the time-out (-1).
    peer = Peer(lambda o, t, p: None)
    rc, out, err, took = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("peer closes", rc == 102 and out == "Unknown error, -2.\n", (rc, out, took))


def test_error_code_values():
    # Only an error code that reads 0 in decimal accepts; any other value,
    # a number or not, is a refusal. A repeated 900: the last one counts.
    # Each response is read, not passed over: the peer then hangs up, and a
    # response passed over would end in that hang-up (status 102).
    cases = [
        (b"900:0\t", 0),
        (b"900:000\t", 0),
        (b"900:" + b"0" * 25 + b"\t", 0),
        (b"900:3\t901:No such thing\t", 101),
        (b"900:abc\t", 101),
        (b"021:4912345\t900:\t", 101),
        (b"900:0abc\t", 101),
        (b"900:-1\t", 101),
        (b"900:2147483647\t", 101),
        (b"900:2147483648\t", 101),
        (b"900:99999999999999999999\t", 101),
        (b"900:abc\t900:0\t", 0),
        (b"900:0\t900:abc\t", 101),
    ]
    for params, want in cases:
        peer = Peer(lambda o, t, p, params=params: [reply(53, t, params)] if o == 3 else standard(o, t, p),
                    close_after=1)
        rc, out, err, took = zuvsend(peer.port, "4912345", "hello")
        peer.join()
        want_out = "" if want == 0 else "Unknown error, -1.\n"
        check("error code %r" % params, rc == want and out == want_out, (rc, out, err, took))


def test_refusals_before_the_wire():
    # An address the frame cannot carry, or that holds any control byte:
    # 8 / 9 and nothing written. The blank is no control byte.
    dest, source = "Invalid destination address\n", "Invalid source address\n"
    cases = [
        ("ETX in destination", ["49\x0312", "hello"], 8, dest),
        ("0x01 in destination", ["49\x0112", "hello"], 8, dest),
        ("0x1F in destination", ["49\x1f12", "hello"], 8, dest),
        ("STX in source", ["-o", "SOURCEADDR=47\x0211", "4912345", "hello"], 9, source),
        ("0x1F in source", ["-o", "SOURCEADDR=47\x1f11", "4912345", "hello"], 9, source),
    ]
    for name, args, want_rc, want_out in cases:
        peer = Peer(standard)
        rc, out, err, _ = zuvsend(peer.port, *args)
        peer.join()
        check(name + " refused", rc == want_rc and out == want_out and peer.frames == [], (rc, out, peer.frames))
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "SOURCEADDR=47 11", "49 12", "hello")
    peer.join()
    p = peer.frames[0][2] if peer.frames else {}
    check("blanks in addresses sent", rc == 0 and p.get("021") == b"49 12" and p.get("023") == b"47 11", (rc, out, p))

    # In a batch (where a NUL can stand in a recipient) the line is named
    # and the batch goes on.
    with tempfile.NamedTemporaryFile("wb", suffix=".txt", delete=False) as f:
        f.write(b"4911 a\n49\x0012 b\n49\x1f12 c\n4913 d\n")
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "--batch", f.name)
    peer.join()
    sent = [p.get("021") for o, _, p, _ in peer.frames if o == 3]
    want_err = "".join("zuvsend: line %d in file `%s': Invalid destination address\n" % (i, f.name) for i in (2, 3))
    check("batch control bytes in recipients", rc == 101 and out == "Unknown error, -1.\n" and err == want_err and
          sent == [b"4911", b"4913"], (rc, out, err, sent))
    os.unlink(f.name)


def test_operations_and_options():
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "DLR=3", "-o", "CHARCODE=4", "--hex", "4912345", "00410042")
    peer.join()
    p = peer.frames[0][2] if peer.frames else {}
    check("UCS-2 as 034 with report request 63", rc == 0 and p.get("034") == b"00410042" and
          "033" not in p and p.get("056") == b"63", (rc, p))

    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "MSGTYPE=13", "-o", "MESSAGEIDIN=260101120000", "4912345", "x")
    peer.join()
    f = peer.frames[0] if peer.frames else (0, 0, {}, b"")
    check("enquire answered by 54", rc == 0 and f[0] == 4, (rc, f))


def test_waitdlr():
    def script(o, t, p):
        if o == 3:
            return [reply(53, t), reply(23, 7, b"021:4912345\t060:260101120000\t061:4\t")]
        return []
    peer = Peer(script)
    rc, out, err, _ = zuvsend(peer.port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello")
    peer.join()
    check("waitdlr report", rc == 0 and out == "Command 23 (err 0)\nState 4\n", (rc, out, err))
    ops = [(o, t) for o, t, _, _ in peer.frames]
    check("report answered", ops == [(3, 0), (73, 7)], ops)
    check("report answer bytes", len(peer.frames) == 2 and peer.frames[1][3] == frame(b"73:007\t"),
          peer.frames[-1:])

    # Standard output closed from the start: the report is lost output, and
    # no socket takes the descriptor to carry it to the message centre.
    peer = Peer(script)
    rc, out, err, _ = zuvsend(peer.port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello", closed=1)
    peer.join()
    check("waitdlr report to a closed standard output",
          rc == 101 and err == "zuvsend: write error: Bad file descriptor\n", (rc, out, err))
    check("only frames on the wire", bytes(peer.wire) == b"".join(f[3] for f in peer.frames),
          (bytes(peer.wire), peer.frames))


def test_batch():
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for i in range(300):
            f.write("49%07d line %d\n" % (i, i))
        name = f.name
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "--batch", name, timeout=120)
    peer.join()
    subs = [(t, p.get("021"), p.get("033")) for o, t, p, _ in peer.frames if o == 3]
    want = [((2 * i) % 256, b"49%07d" % i, b"line %d" % i) for i in range(300)]
    check("batch 300 submits", rc == 0 and subs == want, (rc, len(subs), subs[:3]))

    peer = Peer(standard, close_after=150)
    rc, out, err, _ = zuvsend(peer.port, "--batch", name, timeout=120)
    peer.join()
    # Line 151 went out and was never answered.
    want_err = ("zuvsend: line 151 in file `%s': Unknown error, -2.\n"
                "zuvsend: could not send line 152 in file `%s'\n" % (name, name))
    check("batch peer closes", rc == 101 and err == want_err and out == "Unknown error, -1.\n",
          (rc, err[-200:], out))
    os.unlink(name)

    # A refused line is named and the batch goes on.
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("4911 a\n4912 b\n4913 c\n")
    peer = Peer(lambda o, t, p: [reply(53, t, b"900:3\t")] if p.get("021") == b"4912" else standard(o, t, p))
    rc, out, err, _ = zuvsend(peer.port, "--batch", f.name)
    peer.join()
    sent = [p.get("021") for o, _, p, _ in peer.frames if o == 3]
    check("batch refused line", rc == 101 and out == "Unknown error, -1.\n" and
          err == "zuvsend: line 2 in file `%s': Unknown error, -1.\n" % f.name and
          sent == [b"4911", b"4912", b"4913"], (rc, out, err, sent))
    os.unlink(f.name)


def test_ois_unchanged():
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "4912345", "hello", protocol="OIS")
    peer.join()
    check("OIS unsupported", rc == 101 and
          out == "Protocol not supported.\nProtocol not supported.\nUnknown error, -1.\n" and peer.frames == [],
          (rc, out))


def test_zuvsink():
    sink, port = start_zuvsink("cimd2", "--dlr")
    try:
        rc, out, err, _ = zuvsend(port, "4912345", "hello")
        check("zuvsink single", rc == 0 and out == "", (rc, out, err))
        rc, out, err, _ = zuvsend(port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello")
        check("zuvsink report", rc == 0 and out == "Command 23 (err 0)\nState 4\n", (rc, out, err))
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            for i in range(300):
                f.write("49%07d line %d\n" % (i, i))
            name = f.name
        rc, out, err, _ = zuvsend(port, "--batch", name, timeout=120)
        check("zuvsink batch of 300", rc == 0 and out == "" and err == "", (rc, out, err))
        os.unlink(name)
    finally:
        sink.terminate()
        sink.wait()


if __name__ == "__main__":
    run_tests((test_single_send, test_responses, test_error_code_values, test_refusals_before_the_wire,
              test_operations_and_options, test_waitdlr, test_batch, test_ois_unchanged, test_zuvsink))

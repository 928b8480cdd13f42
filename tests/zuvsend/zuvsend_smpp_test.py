#!/usr/bin/env python3
"""zuvsend over SMPP against a scripted SMPP peer (recording every PDU) and
against zuvsink --protocol smpp: bind outcomes, responses matched by
sequence number, receipts, query, option mappings and batches."""
import os
import struct
import tempfile

from scriptedpeer import ScriptedPeer, check, recv_until, run_tests, run_zuvsend, start_zuvsink


BIND_TRX, BIND_TRX_RESP = 0x9, 0x80000009
SUBMIT, SUBMIT_RESP = 0x4, 0x80000004
DATA_SM, QUERY = 0x103, 0x3
UNBIND, UNBIND_RESP = 0x6, 0x80000006
DELIVER, DELIVER_RESP = 0x5, 0x80000005
ENQUIRE = 0x15
NACK = 0x80000000


def pdu(cmd, status, seq, body=b""):
    return struct.pack(">IIII", 16 + len(body), cmd, status, seq) + body


def read_pdu(conn, buf):
    buf = recv_until(conn, buf, lambda b: len(b) >= 16 and len(b) >= struct.unpack(">I", b[:4])[0])
    if buf is None:
        return None
    n, cmd, status, seq = struct.unpack(">IIII", buf[:16])
    return (cmd, status, seq, buf[16:n]), buf[n:]


class Peer(ScriptedPeer):
    """Accepts one client; answers each request by script(cmd, seq, body) ->
    list of PDUs to send (or None to close)."""

    def __init__(self, script, close_after=None, reset=False):
        super().__init__(read_pdu, lambda p: script(p[0], p[2], p[3]), close_after, reset=reset)
        self.pdus = self.received



def standard(cmd, seq, body, submit_status=0, msgid=b"M1"):
    if cmd == BIND_TRX:
        return [pdu(BIND_TRX_RESP, 0, seq, b"smsc\0")]
    if cmd in (SUBMIT, DATA_SM, QUERY):
        if submit_status:
            return [pdu(cmd | 0x80000000, submit_status, seq)]
        return [pdu(cmd | 0x80000000, 0, seq, msgid + b"\0")]
    if cmd == UNBIND:
        return [pdu(UNBIND_RESP, 0, seq)]
    return []


def zuvsend(port, *args, timeout=40):
    return run_zuvsend("SMPP", port, args, timeout)


def cstrings(body, n):
    parts = []
    for _ in range(n):
        i = body.index(b"\0")
        parts.append(body[:i])
        body = body[i + 1:]
    return parts, body


def test_single_send():
    for quiet in ([], ["-q"]):
        peer = Peer(standard)
        rc, out, err, _ = zuvsend(peer.port, *quiet, "4912345", "hello")
        peer.join()
        cmds = [(c, s) for c, _, s, _ in peer.pdus]
        check("single send %s" % quiet, rc == 0 and out == "M1\n", (rc, out, err))
        check("sequence numbers %s" % quiet, cmds == [(BIND_TRX, 0), (SUBMIT, 1), (UNBIND, 2)], cmds)
        bind = peer.pdus[0][3]
        (sysid, pw, systype), rest = cstrings(bind, 3)
        check("bind fields", sysid == b"user" and pw == b"secret" and rest[0] == 0x34, bind)
        body = peer.pdus[1][3]
        (service,), rest = cstrings(body, 1)
        (src,), rest2 = cstrings(rest[2:], 1)
        (dst,), rest3 = cstrings(rest2[2:], 1)
        esm, pid, prio = rest3[0], rest3[1], rest3[2]
        (sched, validity), rest4 = cstrings(rest3[3:], 2)
        regdel, rip, dcs, defid, smlen = rest4[:5]
        check("submit fields", dst == b"4912345" and validity == b"" and regdel == 0 and
              rest4[5:5 + smlen] == b"hello", body)


def test_bind_outcomes():
    cases = [
        ("refused 0x0E", lambda c, s, b: [pdu(BIND_TRX_RESP, 0x0E, s)] if c == BIND_TRX else standard(c, s, b),
         5, "Access to server denied.\n"),
        ("generic_nack", lambda c, s, b: [pdu(NACK, 3, s)] if c == BIND_TRX else standard(c, s, b),
         5, "Access to server denied.\n"),
        ("enquire_link", lambda c, s, b: [pdu(ENQUIRE, 0, 77)] if c == BIND_TRX else standard(c, s, b),
         5, "Communication error.\n"),
    ]
    for name, script, want_rc, want_out in cases:
        peer = Peer(script)
        rc, out, err, _ = zuvsend(peer.port, "4912345", "hello")
        peer.join()
        check("bind " + name, rc == want_rc and out == want_out, (rc, out, err))
        check("unbind after failed bind " + name, [c for c, _, _, _ in peer.pdus] == [BIND_TRX, UNBIND],
              [hex(c) for c, _, _, _ in peer.pdus])
    # No answer within 5 seconds.
    peer = Peer(lambda c, s, b: [] if c == BIND_TRX else standard(c, s, b))
    rc, out, err, took = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("bind unanswered", rc == 5 and out == "Communication error.\n" and took >= 4.5, (rc, out, took))


def test_refused_submit_and_matching():
    peer = Peer(lambda c, s, b: standard(c, s, b, submit_status=0x45))
    rc, out, err, _ = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("refused submit", rc == 101 and out == "Unknown error, -1.\n", (rc, out))

    # An enquire_link and a response to another sequence number come first.
    def script(c, s, b):
        if c == SUBMIT:
            return [pdu(ENQUIRE, 0, 500), pdu(SUBMIT_RESP, 0, s + 7, b"WRONG\0"), pdu(SUBMIT_RESP, 0, s, b"RIGHT\0")]
        return standard(c, s, b)
    peer = Peer(script)
    rc, out, err, _ = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("response matched by sequence", rc == 0 and out == "RIGHT\n", (rc, out))

    # The peer closes after the bind: the read tells the hang-up (-2), not
    # a time-out (-1) after 5 s.
    peer = Peer(lambda c, s, b: standard(c, s, b), close_after=1)
    rc, out, err, took = zuvsend(peer.port, "4912345", "hello")
    peer.join()
    check("peer closes after bind", rc == 102 and out == "Unknown error, -2.\n", (rc, out, took))


def test_waitdlr_deliver_sm():
    def script(c, s, b):
        if c == SUBMIT:
            receipt = (b"\0" + b"\1\1" + b"4912345\0" + b"\0\0" + b"sender\0" + bytes([0x04, 0, 0]) + b"\0\0" +
                       bytes([0, 0, 0, 0]) + bytes([0]) + struct.pack(">HHB", 0x0427, 1, 2))
            return [pdu(SUBMIT_RESP, 0, s, b"M9\0"), pdu(DELIVER, 0, 900, receipt)]
        return standard(c, s, b)
    peer = Peer(script)
    rc, out, err, _ = zuvsend(peer.port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello")
    peer.join()
    check("waitdlr deliver_sm", rc == 0 and out == "M9\nCommand 5 (DLR)\nState 2\n", (rc, out, err))
    cmds = [(hex(c), s) for c, _, s, _ in peer.pdus]
    check("receipt answered before unbind", cmds[-2:] == [(hex(DELIVER_RESP), 900), (hex(UNBIND), 2)], cmds)
    body = peer.pdus[1][3]
    check("DLR=1 asks for a receipt", b"\x01\x00" in body, body)


def test_query_and_mappings():
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "--query", "4912345", "x")
    peer.join()
    q = [b for c, _, _, b in peer.pdus if c == QUERY]
    check("query prints nothing", rc == 0 and out == "", (rc, out))
    check("query message id", len(q) == 1 and q[0].startswith(b"233703\0"), q)

    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "MSGTYPE=13", "-o", "MESSAGEIDIN=77", "4912345", "x")
    peer.join()
    check("MSGTYPE 13 sends query_sm", [c for c, _, _, _ in peer.pdus] == [BIND_TRX, QUERY, UNBIND],
          [hex(c) for c, _, _, _ in peer.pdus])

    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "-o", "UDH=050003010201", "4912345", "hi")
    peer.join()
    body = peer.pdus[1][3] if len(peer.pdus) > 1 else b""
    check("UDH sets UDHI and leads the body", rc == 0 and b"\x05\x00\x03\x01\x02\x01hi" in body, (rc, body))


def test_batch():
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for i in range(1000):
            f.write("49%07d line %d\n" % (i, i))
        name = f.name
    peer = Peer(standard)
    rc, out, err, _ = zuvsend(peer.port, "--batch", name, timeout=120)
    peer.join()
    subs = [s for c, _, s, _ in peer.pdus if c == SUBMIT]
    unb = [s for c, _, s, _ in peer.pdus if c == UNBIND]
    check("batch 1000 submits", rc == 0 and len(subs) == 1000 and subs == list(range(1, 1001)) and
          unb == [1001], (rc, len(subs), unb))
    check("batch ids", out.count("M1\n") == 1000, out[:100])

    # The peer goes away at line 500.
    peer = Peer(standard, close_after=501)
    rc, out, err, took = zuvsend(peer.port, "--batch", name, timeout=120)
    peer.join()
    # Line 501 went out and was never answered.
    want_err = ("zuvsend: line 501 in file `%s': Unknown error, -2.\n"
                "zuvsend: could not send line 502 in file `%s'\n" % (name, name))
    check("batch peer closes", rc == 101 and err == want_err and out.endswith("M1\nUnknown error, -1.\n"),
          (rc, err[-200:], out[-40:]))
    os.unlink(name)


def unanswered_third_submit(c, s, b):
    return [] if c == SUBMIT and s == 3 else standard(c, s, b)


def refused_then_accepted(c, s, b):
    # The refusal is the answer: the acceptance after it would be taken only
    # by a reader that passed the refusal over and waited on.
    if c == SUBMIT:
        return standard(c, s, b, submit_status=0x45) + standard(c, s, b, msgid=b"LATE")
    return standard(c, s, b)


def test_batch_reports():
    # Each line not accepted is named on standard error; a lost connection
    # ends the batch, the line sent but not answered named too. No line
    # waits out the 5 s: the results tell a refusal from a late acceptance,
    # and a hang-up (-2) from a time-out (-1).
    five = "".join("491%d line %d\n" % (i, i) for i in range(1, 6))
    cases = [
        # name, batch, peer script, peer ends after n PDUs, with a reset, status, stdout, stderr, submits
        ("clean", five, standard, None, False, 0, "M1\n" * 5, "", 5),
        ("all refused", five, refused_then_accepted, None, False, 101,
         "Unknown error, -1.\n", "".join("zuvsend: line %d in file `{F}': Unknown error, -1.\n" % i
                                         for i in range(1, 6)), 5),
        ("parse error on line 2", "4911 a\nlonely\n4913 c\n", standard, None, False, 101,
         "M1\nUnknown error, -1.\n", "zuvsend: parse error on line 2 in file `{F}'\n", 1),
        ("closed after the third submit", five, unanswered_third_submit, 4, False, 101,
         "M1\nM1\nUnknown error, -1.\n",
         "zuvsend: line 3 in file `{F}': Unknown error, -2.\nzuvsend: could not send line 4 in file `{F}'\n", 3),
        ("reset after the third submit", five, unanswered_third_submit, 4, True, 101,
         "M1\nM1\nUnknown error, -1.\n",
         "zuvsend: line 3 in file `{F}': Unknown error, -2.\nzuvsend: could not send line 4 in file `{F}'\n", 3),
    ]
    for name, batch, script, close_after, reset, want_rc, want_out, want_err, want_submits in cases:
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(batch)
        peer = Peer(script, close_after, reset)
        rc, out, err, _ = zuvsend(peer.port, "--batch", f.name)
        peer.join()
        submits = [s for c, _, s, _ in peer.pdus if c == SUBMIT]
        check("batch " + name, rc == want_rc and out == want_out and err == want_err.replace("{F}", f.name) and
              submits == list(range(1, want_submits + 1)), (rc, out, err, submits))
        os.unlink(f.name)


def test_zuvsink():
    sink, port = start_zuvsink("smpp", "--dlr")
    try:
        rc, out, err, _ = zuvsend(port, "-q", "4912345", "hello")
        check("zuvsink single", rc == 0 and len(out.strip()) > 0 and out.count("\n") == 1, (rc, out, err))
        rc, out, err, _ = zuvsend(port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello")
        check("zuvsink receipt", rc == 0 and out.endswith("Command 103\nState 0\n"), (rc, out, err))
    finally:
        sink.terminate()
        sink.wait()


if __name__ == "__main__":
    run_tests((test_single_send, test_bind_outcomes, test_refused_submit_and_matching, test_waitdlr_deliver_sm,
              test_query_and_mappings, test_batch, test_batch_reports, test_zuvsink))

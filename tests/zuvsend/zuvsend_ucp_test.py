#!/usr/bin/env python3
"""zuvsend over UCP against a scripted UCP message centre (recording every
frame) and against zuvsink --protocol ucp: exact frames, results matched by
TRN and operation, NACKs, time-outs, refused addresses and batches."""
import os
import tempfile

from scriptedpeer import ScriptedPeer, check, recv_until, run_tests, run_zuvsend, start_zuvsink



def frame(trn, o_r, ot, data):
    body = "%02d/%05d/%s/%02d/%s" % (trn, len(data) + 16, o_r, ot, data)
    return ("\x02%s%02X\x03" % (body, sum(body.encode("latin-1")) & 0xFF)).encode("latin-1")


def ack(trn, ot, data="A//4912345:141123221300/"):
    return frame(trn, "R", ot, data)


def read_frame(conn, buf):
    buf = recv_until(conn, buf, lambda b: b"\x03" in b)
    if buf is None:
        return None
    i = buf.index(b"\x03")
    return buf[:i + 1], buf[i + 1:]


def answer_by(script):
    def answer(raw):
        text = raw[raw.index(b"\x02") + 1:-3].decode("latin-1")
        trn, _, o_r, ot, data = text.split("/", 4)
        return script(int(trn), o_r, int(ot), data)
    return answer


class Centre(ScriptedPeer):
    """Accepts one client; answers each frame by script(trn, o_r, ot, data)
    -> list of frames to send (None closes the connection)."""

    def __init__(self, script, close_after=None):
        super().__init__(read_frame, answer_by(script), close_after, timeout=30, join_timeout=60)
        self.frames = self.received



def acking(trn, o_r, ot, data):
    return [ack(trn, ot)]


def zuvsend(port, *args, timeout=120):
    return run_zuvsend("UCP", port, args, timeout, encoding="latin-1")


def test_single_send_exact_frame():
    c = Centre(acking)
    rc, out, err, _ = zuvsend(c.port, "-o", "SOURCEADDR=4711", "4912345", "hello")
    c.join()
    check("single rc", rc == 0 and out == "" and "Protocol not supported" not in out, (rc, out, err))
    want = frame(1, "O", 51, "4912345/4711//////1///////////3//68656C6C6F//////////020100///")
    check("single frame", c.frames == [want], c.frames)


def test_message_class_in_mcls_and_dcs():
    # MCLS carries the class as given; the DCS service codes it as well
    # (class 1 is the default coding 00).
    for cls, dcs in (("2", "F2"), ("1", "00"), ("0", "F0")):
        c = Centre(acking)
        rc, out, err, _ = zuvsend(c.port, "-o", "MSGCLASS=" + cls, "4711", "Hello")
        c.join()
        want = frame(1, "O", 51, "4711/00//////1///////////3//48656C6C6F////%s//////0201%s///" % (cls, dcs))
        check("msgclass %s" % cls, rc == 0 and c.frames == [want], (rc, err, c.frames))


def test_results_matched_by_trn_and_operation():
    # A notification, a result for another TRN and one for another operation
    # come first; only the ACK of 51 with TRN 01 counts.
    def script(trn, o_r, ot, data):
        return [frame(5, "O", 53, "x"), ack(trn + 1, 51), ack(trn, 52), b"junk", ack(trn, 51)]
    c = Centre(script)
    rc, out, err, _ = zuvsend(c.port, "4912345", "hello")
    c.join()
    check("matched ack", rc == 0 and out == "", (rc, out, err))

    def nack(trn, o_r, ot, data):
        return [ack(trn, 52), frame(trn, "R", ot, "N/04/Invalid message/")]
    c = Centre(nack)
    rc, out, err, _ = zuvsend(c.port, "4912345", "hello")
    c.join()
    check("nack gives 101", rc == 101 and out == "Unknown error, -1.\n", (rc, out, err))


def test_timeout_and_close():
    c = Centre(lambda *a: [])
    rc, out, err, took = zuvsend(c.port, "4912345", "hello")
    c.join()
    check("silent centre 101 after 5 s", rc == 101 and out == "Unknown error, -1.\n" and took > 4.5, (rc, out, took))
    c = Centre(lambda *a: None)
    rc, out, err, took = zuvsend(c.port, "4912345", "hello")
    c.join()
    # No result: the read's own result (-2 for a closed peer, not the -1 of
    # a time-out), as over SMPP.
    check("closing centre 102 at once", rc == 102 and out == "Unknown error, -2.\n", (rc, out, took))


def test_refused_addresses():
    c = Centre(acking)
    rc, out, err, _ = zuvsend(c.port, "49/12", "hello")
    check("slash in destination", rc == 8 and out == "Invalid destination address\n", (rc, out))
    rc2, out2, err2, _ = zuvsend(c.port, "-o", "SOURCEADDR=a/b", "4912", "hello")
    check("slash in source", rc2 == 9 and out2 == "Invalid source address\n", (rc2, out2))
    c.srv.close()


def test_batch_trns_cycle_and_close():
    fd, name = tempfile.mkstemp()
    with os.fdopen(fd, "w") as f:
        for i in range(250):
            f.write("49%05d message %d\n" % (i, i))
    c = Centre(acking)
    rc, out, err, _ = zuvsend(c.port, "-b", name)
    c.join()
    trns = [int(x[1:3]) for x in c.frames]
    want = [(i % 99) + 1 for i in range(250)]
    check("batch of 250", rc == 0 and len(c.frames) == 250 and trns == want, (rc, len(c.frames), trns[:5], err))
    check("batch last line", c.frames and b"/4900249/" in c.frames[-1], c.frames[-1:])

    # A centre that goes away ends the batch with a line on standard error.
    c = Centre(acking, close_after=100)
    rc, out, err, _ = zuvsend(c.port, "-b", name)
    c.join()
    # Line 101 went out and was never answered.
    want_err = ("zuvsend: line 101 in file `%s': Unknown error, -2.\n"
                "zuvsend: could not send line 102 in file `%s'\n" % (name, name))
    check("batch peer closes", rc == 101 and err == want_err and out == "Unknown error, -1.\n" and
          len(c.frames) == 100, (rc, err[-200:], out, len(c.frames)))
    os.unlink(name)


def test_unanswered_lines_free_their_trn():
    fd, name = tempfile.mkstemp()
    with os.fdopen(fd, "w") as f:
        for i in range(3):
            f.write("4912 m%d\n" % i)
    # The first line is never answered (waited out); the next ones are, or
    # they would be named too.
    def script(trn, o_r, ot, data):
        return [] if trn == 1 else [ack(trn, ot)]
    c = Centre(script)
    rc, out, err, took = zuvsend(c.port, "-b", name)
    c.join()
    trns = [int(x[1:3]) for x in c.frames]
    check("unanswered line", rc == 101 and trns == [1, 2, 3] and took > 4.5 and
          err == "zuvsend: line 1 in file `%s': Unknown error, -1.\n" % name, (rc, trns, took, err))
    os.unlink(name)


def test_batch_reports():
    # Each line not accepted is named on standard error with the text a
    # single send would print; the batch goes on.
    three = "4911 first\n4912 second\n4913 third\n"
    long_text = "4911 first\n4912 " + "x" * 120000 + "\n4913 third\n"
    refusing = lambda trn, o_r, ot, data: [frame(trn, "R", ot, "N/02/Syntax error/")]
    cases = [
        # name, batch, centre's script, status, stdout, stderr, recipients sent
        ("clean", three, acking, 0, "", "", [b"4911", b"4912", b"4913"]),
        ("all refused", three, refusing, 101, "Unknown error, -1.\n",
         "".join("zuvsend: line %d in file `{F}': Unknown error, -1.\n" % i for i in (1, 2, 3)),
         [b"4911", b"4912", b"4913"]),
        # No frame holds the text: nothing of the line goes out.
        ("text beyond a frame", long_text, acking, 101, "Unknown error, -1.\n",
         "zuvsend: line 2 in file `{F}': Unknown error, 13.\n", [b"4911", b"4913"]),
    ]
    for name, batch, script, want_rc, want_out, want_err, want_to in cases:
        fd, path = tempfile.mkstemp()
        with os.fdopen(fd, "w") as f:
            f.write(batch)
        c = Centre(script)
        rc, out, err, _ = zuvsend(c.port, "-b", path)
        c.join()
        to = [x.split(b"/")[4] for x in c.frames]
        check("batch " + name, rc == want_rc and out == want_out and err == want_err.replace("{F}", path) and
              to == want_to, (rc, out, err, to))
        os.unlink(path)


def test_zuvsink():
    sink, port = start_zuvsink("ucp", "--dlr")
    try:
        rc, out, err, _ = zuvsend(port, "4912345", "hello")
        check("zuvsink single", rc == 0 and out == "", (rc, out, err))
        rc, out, err, _ = zuvsend(port, "-q", "--waitdlr", "2", "4912345", "hello")
        check("zuvsink waitdlr does nothing over UCP", rc == 0 and out == "", (rc, out, err))
        fd, name = tempfile.mkstemp()
        with os.fdopen(fd, "w") as f:
            for i in range(250):
                f.write("49%05d message %d\n" % (i, i))
        rc, out, err, _ = zuvsend(port, "-b", name)
        check("zuvsink batch of 250", rc == 0 and err == "", (rc, err))
        os.unlink(name)
    finally:
        sink.terminate()
        sink.wait()


if __name__ == "__main__":
    run_tests((test_single_send_exact_frame, test_message_class_in_mcls_and_dcs,
              test_results_matched_by_trn_and_operation, test_timeout_and_close, test_refused_addresses,
              test_batch_trns_cycle_and_close, test_unanswered_lines_free_their_trn, test_batch_reports,
              test_zuvsink))

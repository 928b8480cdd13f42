#!/usr/bin/env python3
"""zuvsend over SMPP against a message centre on the npm smpp package and
against zuvsink --protocol smpp, each through a loopback relay that keeps
the exact bytes each way; libsmpp34 (the smpp34_decode tool) decodes what
zuvsend wrote, field by field."""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scriptedpeer import check, failures, start_zuvsink  # noqa: E402
from zuvsend_smpp_test import zuvsend  # noqa: E402

BIN = os.environ.get("ZUV_BIN_DIR", "")
SRC = os.environ.get("ZUV_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NODE_PATH = os.path.join(SRC, "tests", "node_modules")
PEER_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smpp_npm_peer.js")
DECODE = os.path.join(BIN, "smpp34_decode")

BIND_TRX, SUBMIT, DATA_SM, QUERY, CANCEL, REPLACE, UNBIND = 0x9, 0x4, 0x103, 0x3, 0x8, 0x7, 0x6
DELIVER_RESP, DATA_SM_RESP = 0x80000005, 0x80000103
MESSAGE_PAYLOAD, MESSAGE_STATE, USER_MESSAGE_REFERENCE = 0x0424, 0x0427, 0x0204


class Relay:
    """Sits between zuvsend and the peer and keeps every byte each way."""

    def __init__(self, upstream_port):
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.upstream = upstream_port
        self.sent = bytearray()  # zuvsend to the peer
        self.answered = bytearray()  # the peer to zuvsend
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        self.srv.settimeout(60)
        try:
            client, _ = self.srv.accept()
        except OSError:
            return
        peer = socket.create_connection(("127.0.0.1", self.upstream))
        ends = {client: (peer, self.sent), peer: (client, self.answered)}
        open_ends = [client, peer]
        while open_ends:
            ready, _, _ = select.select(open_ends, [], [], 60)
            if not ready:
                break
            for s in ready:
                other, log = ends[s]
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    open_ends.remove(s)
                    try:
                        other.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                log.extend(data)
                try:
                    other.sendall(data)
                except OSError:
                    pass
        client.close()
        peer.close()

    def join(self):
        self.t.join(60)
        self.srv.close()


def decode(data):
    """libsmpp34's reading of a byte stream: a list of dicts."""
    p = subprocess.run([DECODE, "-"], input=bytes(data), capture_output=True, timeout=30)
    pdus = [json.loads(line) for line in p.stdout.decode().splitlines() if line.strip()]
    if p.returncode != 0:
        check("libsmpp34 decodes every PDU", False, (p.returncode, pdus[-1:], p.stderr.decode()[-300:]))
    return pdus


def tlv(pdu, tag):
    for t in pdu.get("tlv", []):
        if t["tag"] == tag:
            return t
    return None


class Npm:
    """One session of the npm peer behind a relay."""

    def __init__(self, **script):
        self.rec = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
        env = dict(os.environ, NODE_PATH=NODE_PATH, PEER=json.dumps(script), RECORD=self.rec)
        self.proc = subprocess.Popen(["node", PEER_JS], stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode()
        self.relay = Relay(int(line.split()[1]))
        self.port = self.relay.port

    def finish(self):
        """Waits for the session's end; returns (what zuvsend wrote decoded, what
        the npm peer read, the raw bytes answered)."""
        self.relay.join()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        with open(self.rec) as f:
            seen = [json.loads(line) for line in f if line.strip()]
        os.unlink(self.rec)
        return decode(self.relay.sent), seen, bytes(self.relay.answered)


def run(script, *args, timeout=60):
    npm = Npm(**script)
    rc, out, err, _ = zuvsend(npm.port, *args, timeout=timeout)
    sent, seen, answered = npm.finish()
    return rc, out, err, sent, seen, answered


def ids(pdus):
    return [(p["command_id"], p["sequence_number"]) for p in pdus]


def test_single_send():
    for quiet in ([], ["-q"]):
        rc, out, err, sent, seen, _ = run({}, *quiet, "4912345", "hello")
        name = "npm single send %s" % quiet
        check(name, rc == 0 and out == "NPM1\n", (rc, out, err))
        check(name + ": PDUs", ids(sent) == [(BIND_TRX, 0), (SUBMIT, 1), (UNBIND, 2)], ids(sent))
        check(name + ": the npm peer read the same",
              [(p["command"], p["sequence_number"]) for p in seen] ==
              [("bind_transceiver", 0), ("submit_sm", 1), ("unbind", 2)], seen)
        if len(sent) < 2:
            continue
        bind, submit = sent[0], sent[1]
        check(name + ": bind fields",
              (bind["system_id"], bind["password"], bind["system_type"], bind["interface_version"],
               bind["addr_ton"], bind["addr_npi"], bind["address_range"]) ==
              ("user", "secret", "", 0x34, 0, 0, ""), bind)
        check(name + ": submit fields",
              (submit["destination_addr"], submit["short_message"], submit["sm_length"], submit["esm_class"],
               submit["registered_delivery"], submit["validity_period"], submit["schedule_delivery_time"],
               submit["data_coding"]) == ("4912345", b"hello".hex().upper(), 5, 0, 0, "", "", 0), submit)
        npm_submit = seen[1] if len(seen) > 1 else {}
        check(name + ": the npm peer's reading of the submit",
              (npm_submit.get("destination_addr"), npm_submit.get("short_message"), npm_submit.get("system_id")) ==
              ("4912345", "hello", None) and seen[0].get("system_id") == "user", seen[:2])
        ref = tlv(submit, USER_MESSAGE_REFERENCE)
        check(name + ": user_message_reference", ref is not None and ref["length"] == 2, submit.get("tlv"))


def test_refusals():
    rc, out, err, sent, seen, _ = run({"bind_status": 0x0E}, "4912345", "hello")
    check("npm bind refused 0x0E", rc == 5 and out == "Access to server denied.\n", (rc, out, err))
    check("npm bind refused: unbind follows", ids(sent) == [(BIND_TRX, 0), (UNBIND, 1)], ids(sent))

    rc, out, err, sent, seen, _ = run({"submit_status": 0x45}, "4912345", "hello")
    check("npm submit refused 0x45", rc == 101 and out == "Unknown error, -1.\n", (rc, out, err))
    check("npm submit refused: PDUs", ids(sent) == [(BIND_TRX, 0), (SUBMIT, 1), (UNBIND, 2)], ids(sent))

    # A refused submit waits for no receipt.
    rc, out, err, sent, seen, _ = run({"submit_status": 0x45, "receipt": "deliver_sm"}, "-o", "DLR=1",
                                      "--waitdlr", "5", "4912345", "hello")
    check("npm refused submit with --waitdlr", rc == 101 and out == "Unknown error, -1.\n", (rc, out, err))


def test_receipts():
    cases = [("deliver_sm", "NPM1\nCommand 5 (DLR)\nState 2\n", DELIVER_RESP),
             ("data_sm", "NPM1\nCommand 103\nState 2\n", DATA_SM_RESP)]
    for kind, want, resp in cases:
        rc, out, err, sent, seen, answered = run({"receipt": kind}, "-o", "DLR=1", "--waitdlr", "5", "4912345",
                                                 "hello")
        name = "npm receipt as " + kind
        check(name, rc == 0 and out == want, (rc, out, err))
        receipt = [p for p in decode(answered) if p["command"] == kind.upper()]
        rseq = receipt[0]["sequence_number"] if receipt else None
        check(name + ": the peer's receipt", len(receipt) == 1 and tlv(receipt[0], MESSAGE_STATE)["int"] == 2,
              receipt)
        check(name + ": answered with its sequence number before the unbind",
              ids(sent)[-2:] == [(resp, rseq), (UNBIND, 2)], (ids(sent), rseq))
        submit = sent[1] if len(sent) > 1 else {}
        check(name + ": DLR=1 asks for a receipt", submit.get("registered_delivery") == 1, submit)
        answer = [p for p in sent if p["command_id"] == resp]
        check(name + ": response fields", answer and answer[0]["command_status"] == 0 and
              answer[0]["message_id"] == "", answer)

    # Another receipt state reaches the printed line.
    rc, out, err, *_ = run({"receipt": "deliver_sm", "receipt_state": 5}, "-o", "DLR=1", "--waitdlr", "5",
                           "4912345", "hello")
    check("npm receipt state 5", out == "NPM1\nCommand 5 (DLR)\nState 5\n", (rc, out, err))


def test_operations():
    rc, out, err, sent, seen, _ = run({}, "--query", "4912345", "x")
    check("npm --query prints nothing", rc == 0 and out == "", (rc, out, err))
    q = [p for p in sent if p["command_id"] == QUERY]
    check("npm --query: query_sm fields", len(q) == 1 and q[0]["message_id"] == "233703" and
          q[0]["sequence_number"] == 1, q)

    # The run's own SMSCOP (1) is added after the -o options and wins, so
    # SMSCOP=2 alone still submits; MESSAGEMODE 2 asks for data_sm, whose
    # text travels in message_payload.
    cases = [(["-o", "SMSCOP=2"], SUBMIT), (["-o", "MESSAGEMODE=2"], DATA_SM),
             (["-o", "SMSCOP=2", "-o", "MESSAGEMODE=2"], DATA_SM)]
    for args, cmd in cases:
        rc, out, err, sent, seen, _ = run({}, *args, "4912345", "hello")
        name = "npm %s sends 0x%x" % (" ".join(args), cmd)
        check(name, rc == 0 and out == "NPM1\n" and ids(sent) == [(BIND_TRX, 0), (cmd, 1), (UNBIND, 2)],
              (rc, out, err, ids(sent)))
        if cmd == DATA_SM and len(sent) > 1:
            payload = tlv(sent[1], MESSAGE_PAYLOAD)
            check(name + ": message_payload", payload is not None and payload["octets"] == b"hello".hex().upper()
                  and sent[1]["destination_addr"] == "4912345", sent[1])

    # cancel_sm and replace_sm through the message type.
    cases = [
        (["-o", "MSGTYPE=14", "-o", "MESSAGEID=77"], CANCEL,
         lambda p: p["message_id"] == "77" and p["destination_addr"] == ""),
        (["-o", "MSGTYPE=17", "-o", "MESSAGEIDIN=78"], REPLACE,
         lambda p: p["message_id"] == "78" and p["short_message"] == b"new text".hex().upper()),
        (["-o", "MSGTYPE=13", "-o", "MESSAGEIDIN=79"], QUERY, lambda p: p["message_id"] == "79"),
    ]
    for args, cmd, fields in cases:
        rc, out, err, sent, seen, _ = run({}, *args, "4912345", "new text")
        name = "npm %s sends 0x%x" % (" ".join(args), cmd)
        check(name, rc == 0 and ids(sent) == [(BIND_TRX, 0), (cmd, 1), (UNBIND, 2)], (rc, out, err, ids(sent)))
        check(name + ": fields", len(sent) > 1 and fields(sent[1]), sent[1:2])


def test_batch():
    n = 300
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        for i in range(n):
            f.write("49%07d batch line %d\n" % (i, i))
        name = f.name
    rc, out, err, sent, seen, _ = run({}, "--batch", name, timeout=180)
    os.unlink(name)
    subs = [p for p in sent if p["command_id"] == SUBMIT]
    check("npm batch", rc == 0 and out == "NPM1\n" * n, (rc, out[:60], err))
    check("npm batch: consecutive sequence numbers and one unbind",
          [p["sequence_number"] for p in subs] == list(range(1, n + 1)) and
          ids(sent)[-1:] == [(UNBIND, n + 1)] and len(sent) == n + 2, ids(sent)[-3:])
    check("npm batch: each line's recipient and text",
          all(p["destination_addr"] == "49%07d" % i and
              p["short_message"] == ("batch line %d" % i).encode().hex().upper() for i, p in enumerate(subs)),
          subs[:2])
    check("npm batch: the npm peer read every submit",
          sum(1 for p in seen if p["command"] == "submit_sm") == n, len(seen))


def test_zuvsink():
    """zuvsink's receipt is a data_sm, answered by a data_sm_resp."""
    sink, port = start_zuvsink("smpp", "--dlr")
    try:
        relay = Relay(port)
        rc, out, err, _ = zuvsend(relay.port, "-o", "DLR=1", "--waitdlr", "5", "4912345", "hello")
        relay.join()
        sent, answered = decode(relay.sent), decode(relay.answered)
        lines = out.splitlines()
        check("zuvsink receipt", rc == 0 and len(lines) == 3 and lines[1:] == ["Command 103", "State 0"],
              (rc, out, err))
        receipt = [p for p in answered if p["command_id"] == DATA_SM]
        submit_resp = [p for p in answered if p["command_id"] == 0x80000004]
        check("zuvsink: the printed id is the response's", submit_resp and lines and
              submit_resp[0]["message_id"] == lines[0], (submit_resp, lines))
        rseq = receipt[0]["sequence_number"] if receipt else None
        check("zuvsink: PDUs, the receipt answered before the unbind",
              ids(sent) == [(BIND_TRX, 0), (SUBMIT, 1), (DATA_SM_RESP, rseq), (UNBIND, 2)], (ids(sent), rseq))
        check("zuvsink: submit asks for a receipt", len(sent) > 1 and sent[1]["registered_delivery"] == 1, sent[1:2])
    finally:
        sink.terminate()
        sink.wait()


if __name__ == "__main__":
    if not all(os.path.exists(os.path.join(BIN, p)) for p in ("zuvsend", "zuvsink", "smpp34_decode")):
        print("zuvsend, zuvsink or smpp34_decode not built: skipped")
        sys.exit(77)
    if shutil.which("node") is None:
        print("node is absent: skipped")
        sys.exit(77)
    if not os.path.isdir(os.path.join(NODE_PATH, "smpp")):
        print("npm package smpp missing (tests/setup.sh installs it): skipped")
        sys.exit(77)
    for t in (test_single_send, test_refusals, test_receipts, test_operations, test_batch, test_zuvsink):
        t()
    if failures:
        print("\n".join(failures))
        sys.exit(1)

#!/usr/bin/env bash
# wiretest replay speed: a generated SMPP log of N submit_sm/submit_sm_resp
# pairs replayed against the stand-in server answering at once, beside a
# plain-socket loop that sends and reads the same pre-encoded bytes against
# the same stand-in script. Prints PDUs per second for both.
set -euo pipefail
BIN=${BIN:?}
N=${WIRETEST_BENCH_PAIRS:-50000}
export PATH="$BIN:$PATH"
work=$(mktemp -d)
trap 'for f in "$work"/*/standin.pid; do [ -s "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null; done; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

setup() {  # a home with the stand-in answering N submits on connector smsc
  home="$work/$1"; mkdir -p "$home/logs"
  smpp_port=$(free_port); probe_port=$(free_port)
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nADDRESS=127.0.0.1:%s\n>\n' "$smpp_port" > "$home/server.cfg"
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=a\nPASSWORD=b\n' "$probe_port" > "$home/client.cfg"
  python3 - "$home" "$N" "$probe_port" "$smpp_port" <<'PY'
import struct, sys
home, n, probe, port = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def pdu(cid, status, seq, body): return struct.pack(">IIII", 16 + len(body), cid, status, seq) + body
with open(home + "/standin.script", "w") as s, open(home + "/logs/pdu.smsc", "w") as log, open(home + "/wire", "wb") as w:
    s.write("probe %s\nconn smsc listen %s\n" % (probe, port))
    log.write("2024-05-01 10:00:00.000000 INFO (smsc,1) Incoming\n")
    for i in range(1, n + 1):
        body = b"\x00\x01\x01123\x00\x01\x014712345678\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05Hello"
        req = pdu(0x4, 0, i, body)
        resp = pdu(0x80000004, 0, i, b"%08X\x00" % i)
        t = "2024-05-01 10:%02d:%02d.%06d INFO (smsc,1) " % (i // 3600000 % 60, i // 60000 % 60, i % 1000000)
        log.write(t + "Read op:0x00000004 (SUBMIT_SM) status:0 trn:%d datalen:%d DATACODING:0 DESTADDRNPI:1 "
                  "DESTADDRTON:1 ESMCLASS:0 INTERFACEVERSION:0 REGISTEREDDELIVERY:0 SOURCEADDRNPI:1 SOURCEADDRTON:1 "
                  "DESTADDR:4712345678 SOURCEADDR:123 SHORTMESSAGE:48656C6C6F\n" % (i, len(body)))
        log.write(t + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:%d datalen:9 MESSAGEID:$ID%d\n" % (i, i))
        s.write("smsc recv smpp\nsmsc send %s\n" % resp.hex().upper())
        w.write(req)
PY
}

setup replay
start=$(date +%s.%N)
(cd "$home" && ZUVDIR="$home" "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs") || echo "wiretest exited $?"
end=$(date +%s.%N)
# The run includes the server's start (one probe second) and stop.
python3 -c "import sys; n=int(sys.argv[1]); t=float(sys.argv[3])-float(sys.argv[2]); print('wiretest: %d PDUs in %.2f s (start and stop included): %.0f PDUs/s' % (2*n, t, 2*n/t))" "$N" "$start" "$end"

setup plain
(cd "$home" && ZUVDIR="$home" "$BIN/zuvd_standin" -fg) &
for _ in $(seq 100); do ZUVDIR="$home" zuvstat > /dev/null 2>&1 && break; sleep 0.1; done
python3 - "$home/wire" "$smpp_port" "$N" <<'PY'
import socket, struct, sys, time
wire = open(sys.argv[1], "rb").read(); n = int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
t0 = time.time(); at = 0
def read_n(k):
    b = b""
    while len(b) < k:
        c = s.recv(k - len(b))
        if not c: raise SystemExit("closed")
        b += c
    return b
for i in range(n):
    ln = struct.unpack(">I", wire[at:at + 4])[0]
    s.sendall(wire[at:at + ln]); at += ln
    h = read_n(16); read_n(struct.unpack(">I", h[:4])[0] - 16)
t = time.time() - t0
print("plain socket loop: %d PDUs in %.2f s: %.0f PDUs/s" % (2 * n, t, 2 * n / t))
PY
ZUVDIR="$home" "$BIN/zuvd_standin" -stop || true

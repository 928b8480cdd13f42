#!/usr/bin/env bash
# wiretest replay speed: a generated SMPP log of N submit_sm/submit_sm_resp
# pairs replayed against the stand-in server answering at once, beside a
# plain-socket loop that sends and reads the same pre-encoded bytes against
# the same stand-in script. Prints PDUs per second for both: for wiretest
# with the server's start and stop included, and without them (the time of
# a one-pair run taken off). Then the merge of the log files in time order
# over 1, 8 and 64 files: lines of connections that are not open, so each
# line is read, parsed and consumed without network traffic.
set -euo pipefail
BIN=${BIN:?}
N=${WIRETEST_BENCH_PAIRS:-50000}
LINES=${WIRETEST_BENCH_MERGE_LINES:-384000}
export PATH="$BIN:$PATH"
work=$(mktemp -d)
trap 'for f in "$work"/*/standin.pid; do [ -s "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null; done; rm -rf "$work"' EXIT

ports() { python3 -c 'import socket
a = socket.socket(); a.bind(("127.0.0.1", 0)); b = socket.socket(); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])'; }

setup() {  # setup NAME PAIRS: a home with the stand-in answering PAIRS submits on connector smsc
  home="$work/$1"; mkdir -p "$home/logs"
  read -r smpp_port probe_port < <(ports)
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nADDRESS=127.0.0.1:%s\n>\n' "$smpp_port" > "$home/server.cfg"
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=a\nPASSWORD=b\n' "$probe_port" > "$home/client.cfg"
  python3 - "$home" "$2" "$probe_port" "$smpp_port" <<'PY'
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

elapsed=0
replay() {  # replay: wiretest over $home; its wall time in $elapsed
  local start end
  start=$(date +%s.%N)
  (cd "$home" && ZUVDIR="$home" "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs") ||
    echo "wiretest exited $?"
  end=$(date +%s.%N)
  elapsed=$(python3 -c "print(float('$end') - float('$start'))")
}

setup fixed 1
replay
fixed=$elapsed
setup replay "$N"
replay
python3 -c "import sys; n, t, f = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print('wiretest: %d PDUs in %.2f s with start and stop: %.0f PDUs/s' % (2 * n, t, 2 * n / t))
print('wiretest: start, stop and one pair %.2f s; the other %d PDUs: %.0f PDUs/s' % (f, 2 * n - 2, (2 * n - 2) / max(t - f, 1e-3)))" \
  "$N" "$elapsed" "$fixed"

setup plain "$N"
(cd "$home" && ZUVDIR="$home" "$BIN/zuvd_standin" -fg) &
for _ in $(seq 100); do ZUVDIR="$home" zuvstat > /dev/null 2>&1 && break; sleep 0.1; done
python3 - "$home/wire" "$smpp_port" "$N" <<'PY'
import socket, struct, sys, time
wire = open(sys.argv[1], "rb").read(); n = int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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

merge() {  # merge FILES: LINES lines spread over FILES connectors' logs
  home="$work/merge$1"; mkdir -p "$home/logs"
  read -r _ probe_port < <(ports)
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=a\nPASSWORD=b\n' "$probe_port" > "$home/client.cfg"
  printf 'probe %s\n' "$probe_port" > "$home/standin.script"
  python3 - "$home" "$1" "$LINES" <<'PY'
import sys
home, files, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(home + "/server.cfg", "w") as cfg:
    for f in range(files):
        cfg.write("CONNECTOR c%d <\nPROTOCOL=SMPP\nADDRESS=127.0.0.1:1\n>\n" % f)
for f in range(files):
    with open(home + "/logs/pdu.c%d" % f, "w") as log:
        for i in range(f, lines, files):
            t = "2024-05-01 %02d:%02d:%02d.%06d INFO (c%d,1) " % (i // 36000000 % 24, i // 600000 % 60, i // 10000 % 60, i % 10000 * 100, f)
            log.write(t + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:%d datalen:9 MESSAGEID:%08X\n" % (i, i))
PY
  replay
  python3 -c "import sys; n, files, t, f = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print('merge of %d files: %d lines in %.2f s, %.2f s without start and stop: %.0f lines/s' % (files, n, t, t - f, n / max(t - f, 1e-3)))" \
    "$LINES" "$1" "$elapsed" "$fixed"
}
merge 1
merge 8
merge 64

#!/usr/bin/env bash
# zuvpdu and zuvlfa on a generated SMPP PDU log (PDULOG_BENCH_BYTES, default
# 1 GiB), against grep -F and awk scripts that select the same lines or pair
# the same requests and responses. Needs $BIN (the built programs).
# PDULOG_BENCH_LOG: a log made by an earlier run (PDULOG_BENCH_KEEP=1 keeps
# it) to use instead of generating one. PDULOG_BENCH_RUNS (default 3): each
# command runs this often and its fastest time counts, which keeps a busy
# machine from deciding a ratio.
set -euo pipefail
: "${BIN:?set BIN to the folder of the built programs}"
size=${PDULOG_BENCH_BYTES:-1073741824}
work=$(mktemp -d "${TMPDIR:-/tmp}/pdulog_bench.XXXXXX")
trap '[ -n "${PDULOG_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/log"
log="$work/log/pdu.smsc"
export ZUVDIR="$work" TZ=UTC LC_ALL=C

# Interleaved sessions on 64 instances, each binding with one of four system
# ids, submit_sm and deliver_sm with their responses a few lines later,
# enquire_link now and then, and reconnections.
if [ -n "${PDULOG_BENCH_LOG:-}" ]; then
  ln -s "$(realpath "$PDULOG_BENCH_LOG")" "$log"
else
python3 - "$log" "$size" <<'PY'
import random, sys, time
path, limit = sys.argv[1], int(sys.argv[2])
rnd = random.Random(42)
ids = ["alpha", "beta", "gamma", "delta"]
t = 1769731200 * 1000000  # 2026-01-30 00:00:00 UTC
def ts(us):
    s, u = divmod(us, 1000000)
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(s)) + ".%06d" % u
def smpp(us, inst, read, cmd, name, seq, fields):
    return "%s INFO     (smsc,%d) %s op:0x%08x (%s) status:0 trn:%d datalen:%d%s\n" % (
        ts(us), inst, "Read" if read else "Write", cmd, name, seq, 16 + 3 * len(fields), fields)
sessions = {}
out = open(path, "w", buffering=1 << 22)
written = 0
while written < limit:
    t += rnd.randint(20, 400)
    inst = rnd.randint(1, 64)
    s = sessions.get(inst)
    lines = []
    if s is None:
        sid = rnd.choice(ids)
        s = sessions[inst] = {"seq": 1, "pending": [], "left": rnd.randint(500, 3000)}
        lines.append("%s INFO     (smsc,%d) Incoming connection from 10.1.0.%d:%d from smsc listener\n" % (ts(t), inst, inst, 40000 + inst))
        lines.append(smpp(t + 50, inst, True, 0x9, "BIND_TRANSCEIVER", 1,
                          " INTERFACEVERSION:52 PASSWORD:* SYSTEMID:%s SYSTEMTYPE:test" % sid))
        lines.append(smpp(t + 400, inst, False, 0x80000009, "BIND_TRANSCEIVER_RESP", 1, " SYSTEMID:gateway"))
        s["seq"] = 2
    elif s["left"] <= 0 and not s["pending"]:
        lines.append("%s INFO     (smsc,%d) Disconnected from 10.1.0.%d:%d\n" % (ts(t), inst, inst, 40000 + inst))
        del sessions[inst]
    elif s["pending"] and (rnd.random() < 0.5 or s["left"] <= 0):
        read, cmd, name, seq, sent = s["pending"].pop(0)
        f = " MESSAGEID:%08x-%04d" % (seq * 2654435761 & 0xffffffff, inst) if cmd == 4 else ""
        lines.append(smpp(max(t, sent + rnd.randint(800, 60000)), inst, not read, 0x80000000 | cmd, name + "_RESP", seq, f))
    else:
        s["left"] -= 1
        seq = s["seq"]; s["seq"] += 1
        r = rnd.random()
        if r < 0.05:
            lines.append(smpp(t, inst, False, 0x15, "ENQUIRE_LINK", seq, ""))
            s["pending"].append((False, 0x15, "ENQUIRE_LINK", seq, t))
        elif r < 0.6:
            lines.append(smpp(t, inst, True, 0x4, "SUBMIT_SM", seq,
                              " DATACODING:0 DESTADDRNPI:1 DESTADDRTON:1 ESMCLASS:0 REGISTEREDDELIVERY:1 SOURCEADDRNPI:1 SOURCEADDRTON:1 DESTADDR:4670%07d SOURCEADDR:INFO SHORTMESSAGE:48656C6C6F20776F726C64" % rnd.randint(0, 9999999)))
            s["pending"].append((True, 0x4, "SUBMIT_SM", seq, t))
        else:
            lines.append(smpp(t, inst, False, 0x5, "DELIVER_SM", seq,
                              " DATACODING:0 ESMCLASS:4 DESTADDR:INFO SOURCEADDR:4670%07d SHORTMESSAGE:69643A3132333435" % rnd.randint(0, 9999999)))
            s["pending"].append((False, 0x5, "DELIVER_SM", seq, t))
    for l in lines:
        out.write(l)
        written += len(l)
out.close()
PY
fi
bytes=$(stat -L -c %s "$log")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "log: $mb MiB, $(wc -l < "$log") lines"

runs=${PDULOG_BENCH_RUNS:-3}
secs() { # command... ; prints the fewest wall-clock seconds of $runs runs
  local t0 t1 best="" i
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { d = b - a; if (m != "" && m < d) d = m; printf "%.3f", d }')
  done
  echo "$best"
}
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%7.1f MB/s", b / 1048576 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The lines zuvpdu prints for a connector: disconnections and PDU lines with
# parameters.
cat > "$work/connector.awk" <<'AWK'
$4 ~ /^\(smsc,[0-9]+\)$/ && ($5 == "Disconnected" || (($5 == "Read" || $5 == "Write") && NF > 5)) { print }
AWK
# The sessions that bind with one system id, with their connection lines.
cat > "$work/client.awk" <<'AWK'
$4 ~ /^\(smsc,[0-9]+\)$/ {
  inst = $4
  if ($5 == "Incoming") { stored[inst] = $0; next }
  if ($5 == "Disconnected") { if (show[inst]) print; show[inst] = 0; delete stored[inst]; next }
  if (($5 == "Read" || $5 == "Write") && NF > 5) {
    if ($7 == "(BIND_TRANSCEIVER)" || $7 == "(BIND_TRANSMITTER)" || $7 == "(BIND_RECEIVER)") {
      show[inst] = 0
      for (i = 8; i <= NF; i++) if (substr($i, 1, 9) == "SYSTEMID:") { show[inst] = (substr($i, 10) == id); break }
      if (show[inst] && stored[inst] != "") print stored[inst]
      delete stored[inst]
    }
    if (show[inst]) print
  }
}
AWK
# Request/response pairing by connector, instance, direction and trn.
cat > "$work/pair.awk" <<'AWK'
function usecs(d, t,   p) {
  split(d, p, "-"); split(t, q, /[:.]/)
  return ((mktime(p[1] " " p[2] " " p[3] " " q[1] " " q[2] " " q[3]) * 1000000) + q[4])
}
($5 == "Read" || $5 == "Write") && $7 !~ /ENQUIRE_LINK/ {
  trn = ""
  for (i = 8; i <= NF; i++) if (substr($i, 1, 4) == "trn:") { trn = substr($i, 5); break }
  if (trn == "") next
  if ($7 ~ /_RESP/) {
    k = $4 SUBSEP ($5 == "Read" ? "Write" : "Read") SUBSEP trn
    if (k in req) { rt = usecs($1, $2) - req[k]; delete req[k]; n++; sum += rt; print $4, trn, rt }
  } else req[$4 SUBSEP $5 SUBSEP trn] = usecs($1, $2)
}
END { printf "pairs %d mean %.0f\n", n, n ? sum / n : 0 }
AWK
# mktime is a gawk and mawk extension; busybox awk lacks it.
awk 'BEGIN { mktime("2026 01 01 00 00 00") }' 2>/dev/null || { echo "awk without mktime: skipping"; exit 0; }

echo "== zuvpdu smsc (all lines of a connector)"
t_grep=$(secs sh -c "grep -F '(smsc,' '$log' > '$work/grep.out'")
t_awk=$(secs sh -c "awk -f '$work/connector.awk' '$log' > '$work/awk.out'")
t_pdu=$(secs sh -c "'$BIN/zuvpdu' smsc > '$work/pdu.out'")
cmp -s "$work/awk.out" "$work/pdu.out" || { echo "zuvpdu smsc and the awk selection differ"; exit 1; }
printf "grep -F %s  %s\nawk     %s  %s\nzuvpdu  %s  %s   ratio to grep -F %s, to awk %s\n" \
  "$t_grep" "$(rate "$t_grep")" "$t_awk" "$(rate "$t_awk")" "$t_pdu" "$(rate "$t_pdu")" \
  "$(ratio "$t_pdu" "$t_grep")" "$(ratio "$t_pdu" "$t_awk")"

echo "== zuvpdu -c alpha smsc (sessions of one system id)"
t_grep=$(secs sh -c "grep -F 'SYSTEMID:alpha' '$log' > '$work/grep.out'")
t_awk=$(secs sh -c "awk -v id=alpha -f '$work/client.awk' '$log' > '$work/awk.out'")
t_pdu=$(secs sh -c "'$BIN/zuvpdu' -c alpha smsc > '$work/pdu.out'")
cmp -s "$work/awk.out" "$work/pdu.out" || { echo "zuvpdu -c and the awk selection differ"; exit 1; }
printf "grep -F %s  %s\nawk     %s  %s\nzuvpdu  %s  %s   ratio to grep -F %s, to awk %s (%d lines)\n" \
  "$t_grep" "$(rate "$t_grep")" "$t_awk" "$(rate "$t_awk")" "$t_pdu" "$(rate "$t_pdu")" \
  "$(ratio "$t_pdu" "$t_grep")" "$(ratio "$t_pdu" "$t_awk")" "$(wc -l < "$work/pdu.out")"

echo "== zuvlfa (request/response pairing)"
t_awk=$(secs sh -c "awk -f '$work/pair.awk' '$log' > '$work/pair.out'")
t_lfa=$(secs sh -c "'$BIN/zuvlfa' > '$work/lfa.out'")
awk_pairs=$(tail -n 1 "$work/pair.out" | awk '{ print $2 }')
lfa_pairs=$(grep -c ' x_n ' "$work/lfa.out" || true)
[ "$awk_pairs" = "$lfa_pairs" ] || { echo "pairs differ: awk $awk_pairs, zuvlfa $lfa_pairs"; exit 1; }
printf "awk     %s  %s\nzuvlfa  %s  %s   ratio to awk %s (%s round trips)\n" \
  "$t_awk" "$(rate "$t_awk")" "$t_lfa" "$(rate "$t_lfa")" "$(ratio "$t_lfa" "$t_awk")" "$lfa_pairs"

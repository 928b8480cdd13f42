#!/usr/bin/env bash
# wiretest end to end: the stand-in server started and stopped as the real
# one would be, log files replayed against it, exit statuses and messages.
set -u
BIN=${ZUV_BIN_DIR:?}
for p in wiretest zuvstat zuvd_standin; do
  if [ ! -x "$BIN/$p" ]; then echo "$p is not built; skipping" >&2; exit 77; fi
done
export PATH="$BIN:$PATH"
HERE=$(cd "$(dirname "$0")" && pwd)
fail=0
pids=()
work=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  # Leftover stand-ins of this run, by the pid files they wrote.
  for f in "$work"/*/standin.pid; do [ -s "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

hex() { xxd -p | tr -d '\n' | tr a-f A-F; }
# An SMPP PDU: command id, status, sequence number, body (printf format).
smpp() {
  local body; body=$(printf "$4" | hex)
  local len=$(( 16 + ${#body} / 2 ))
  printf '%08X%08X%08X%08X%s' "$len" "$1" "$2" "$3" "$body"
}

# A UCP frame: TRN, O/R, OT and the field data (each field ended by "/"),
# with its length and checksum.
ucp() {
  local body; body=$(printf '%s/%05d/%s/%s/%s' "$1" $(( 16 + ${#4} )) "$2" "$3" "$4")
  local sum; sum=$(printf '%s' "$body" | od -An -tu1 -v | awk '{for (i = 1; i <= NF; i++) s += $i} END {printf "%02X", s % 256}')
  printf '\002%s%s\003' "$body" "${5:-$sum}" | hex
}

# A home with server.cfg (one SMPP connector smsc, incoming), the stand-in's
# script and a log directory. No port is chosen ahead of the process that
# binds it: the stand-in's probe takes one of the system's choosing and
# writes client.cfg for it, and smsc's port is bound by in_home below, which
# fills it into server.cfg and hands the socket on to the stand-in.
setup() {
  home="$work/$1"; mkdir -p "$home/logs"
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nTYPE=INCOMING\nADDRESS=127.0.0.1:@PORT@\n>\n' > "$home/server.cfg.in"
  printf 'probe auto\nconn smsc listenfd 9\n' > "$home/standin.script"
}

# in_home COMMAND...: in $home, with smsc's listening socket (descriptor 9).
in_home() {
  (cd "$home" && ZUVDIR="$home" exec python3 "$HERE/with_listener.py" "$home/server.cfg" "$@")
}

run() {  # run EXPECTED-STATUS: wiretest against $home; output in $out
  local want=$1; shift
  out=$(in_home timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" "$@" 2>&1)
  status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL $name: status $status, expected $want"; echo "$out"; fail=1
  fi
}

T='2024-05-01 10:00:00.000000 INFO'
BIND=$(smpp 0x00000009 0 1 'user\0pw\0\0\x34\x00\x00\0')
BIND_RESP=$(smpp 0x80000009 0 1 'smsc\0')
SUBMIT_RESP=$(smpp 0x80000004 0 2 '0A1B\0')

write_smpp_log() {  # the log of one bind and a submit answered with $1 status
  cat > "$home/logs/pdu.smsc.1" <<LOG
$T (smsc,1) Incoming
$T (smsc,1) Read op:0x00000009 (BIND_TRANSCEIVER) status:0 trn:1 datalen:13 ADDRTON:0 ADDRNPI:0 INTERFACEVERSION:52 PASSWORD:pw SYSTEMID:user
$T (smsc,1) Write op:0x80000009 (BIND_TRANSCEIVER_RESP) status:0 trn:1 datalen:5 SYSTEMID:smsc
LOG
  cat > "$home/logs/pdu.smsc" <<LOG
2024-05-01 10:00:01.000000 INFO (smsc,1) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:2 datalen:5 MESSAGEID:\$ID
2024-05-01 10:00:01.100000 INFO (smsc,1) Disconnected
LOG
  cat >> "$home/standin.script" <<S
smsc recv smpp
smsc expect $BIND
smsc send $BIND_RESP
smsc send $1 5
S
}

name="matching replay over pdu.smsc.1 and pdu.smsc"
setup ok
write_smpp_log "$SUBMIT_RESP"
run 0
case "$out" in *'*** '*) echo "FAIL $name: mismatch lines"; echo "$out"; fail=1 ;; esac
[ -s "$home/standin.errors" ] && { echo "FAIL $name: stand-in saw"; cat "$home/standin.errors"; fail=1; }

# wiretest writes nothing on standard output: a full disk there costs
# nothing, and no write error is claimed.
name="matching replay with standard output on a full disk"
err=$(in_home timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" 2>&1 > /dev/full)
status=$?
[ "$status" = 0 ] && [ -z "$err" ] || { echo "FAIL $name: status $status"; echo "$err"; fail=1; }

# Nor does a closed one; nothing takes its place, and the server it starts
# (which prints) gets it open, or a socket of the server's would take it.
name="matching replay with standard output closed"
err=$(in_home timeout 120 sh -c 'exec "$0" "$@" >&-' "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" 2>&1)
status=$?
[ "$status" = 0 ] && [ -z "$err" ] || { echo "FAIL $name: status $status"; echo "$err"; fail=1; }
[ -s "$home/standin.errors" ] && { echo "FAIL $name: stand-in saw"; cat "$home/standin.errors"; fail=1; }

# A log file that opens but cannot be read is no log that matched: it is
# named, the other files are replayed and the server stopped as always,
# and the run fails.
name="a log file that cannot be read"
setup readerror
write_smpp_log "$SUBMIT_RESP"
ln -s /proc/self/mem "$home/logs/pdu.smsc.2"
run 1
[ "$out" = "cannot read file \`$home/logs/pdu.smsc.2': Input/output error" ] ||
  { echo "FAIL $name: not exactly the read error"; echo "$out"; fail=1; }
[ -s "$home/standin.errors" ] && { echo "FAIL $name: stand-in saw"; cat "$home/standin.errors"; fail=1; }
[ "$(cat "$home/standin.stops" 2>/dev/null)" = stop ] || { echo "FAIL $name: not stopped once"; fail=1; }

name="status 0x45"
setup status
write_smpp_log "$(smpp 0x80000004 0x45 2 '')"
run 1
if ! grep -qx '\*\*\* entry_compare_options_smpp: smsc,1 expected status 0x00 got 0x45' <<< "$out"; then
  echo "FAIL $name: no status line"; echo "$out"; fail=1
fi

# Its lines are lost with standard error closed, the status stays, and the
# server gets the descriptor open.
name="status 0x45 with standard error closed"
out=$(in_home timeout 120 sh -c 'exec "$0" "$@" 2>&-' "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs")
status=$?
[ "$status" = 1 ] && [ -z "$out" ] || { echo "FAIL $name: status $status"; echo "$out"; fail=1; }
[ -s "$home/standin.errors" ] && { echo "FAIL $name: stand-in saw"; cat "$home/standin.errors"; fail=1; }

name="already running"
setup running
write_smpp_log "$SUBMIT_RESP"
(cd "$home" && ZUVDIR="$home" exec python3 "$HERE/with_listener.py" "$home/server.cfg" "$BIN/zuvd_standin" -fg) &
pids+=($!); disown
# Until it answers: a loaded machine may take its time.
for _ in $(seq 1200); do [ -s "$home/client.cfg" ] && ZUVDIR="$home" zuvstat > /dev/null 2>&1 && break; sleep 0.1; done
run 2
grep -q 'zuvd is already running, please stop it first' <<< "$out" || { echo "FAIL $name: no refusal"; fail=1; }
kill -0 "${pids[-1]}" 2>/dev/null || { echo "FAIL $name: the running server was stopped"; fail=1; }

name="server log directory"
setup logdir
mkdir -p "$home/log"
out=$(in_home timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/log" 2>&1); status=$?
[ "$status" = 1 ] || { echo "FAIL $name: status $status"; fail=1; }
[ -e "$home/standin.pid" ] && { echo "FAIL $name: a server was started"; fail=1; }

name="silent server"
setup silent
write_smpp_log "$SUBMIT_RESP"
sed -i '/^smsc send .* 5$/d' "$home/standin.script"
run 1
# The wait is the log's gap (1 s) and 10 s more; one without end would
# have run into run's time limit instead.
grep -qx '\*\*\* instance_receive: smsc,1 no complete PDU within 11000 ms (closed or silent)' <<< "$out" ||
  { echo "FAIL $name: no time-out line"; echo "$out"; fail=1; }

name="server ends mid-replay"
setup ends
write_smpp_log "$SUBMIT_RESP"
sed -i 's/^smsc send \(.*\) 5$/smsc exit 3/' "$home/standin.script"
# The server's end closes (smsc,1) a moment before it can be waited for, and
# wiretest looks before each line. So the log goes on with a connection that
# the server's port still takes (this run holds its listening socket) and
# that stays silent for 11 s: the end is seen before the log's end.
cat >> "$home/logs/pdu.smsc" <<LOG
2024-05-01 10:00:02.000000 INFO (smsc,2) Incoming
2024-05-01 10:00:03.000000 INFO (smsc,2) Write op:0x80000015 (ENQUIRE_LINK_RESP) status:0 trn:1 datalen:0
LOG
run 1
# A stop of the ended server would fail on its missing pid file, loudly.
grep -q "zuvd -stop' returned" <<< "$out" && { echo "FAIL $name: a stop was run"; echo "$out"; fail=1; }

name="SIGTERM ignored"
setup ignoreterm
write_smpp_log "$SUBMIT_RESP"
echo 'flag ignoreterm' >> "$home/standin.script"
run 1
if [ -s "$home/standin.pid" ] && kill -0 "$(cat "$home/standin.pid")" 2>/dev/null; then
  echo "FAIL $name: the stand-in is still alive"; fail=1
fi

name="changed receipt stat"
setup receipt
DLR_LOG='id:0A1B sub:001 dlvrd:001 submit date:2405011000 done date:2405011001 stat:DELIVRD err:000 text:Hello'
# The server's dates are its own; only the stat word differs.
DLR_NOW='id:0A1B sub:001 dlvrd:001 submit date:2612312358 done date:2612312359 stat:UNDELIV err:000 text:Hello'
deliver() { smpp 0x00000005 0 3 "\0\x01\x01123\0\x01\x014712345678\0\x04\0\0\0\0\0\0\0\0\x$(printf %02x ${#1})$1"; }
write_smpp_log "$SUBMIT_RESP"
sed -i '$d' "$home/logs/pdu.smsc"
cat >> "$home/logs/pdu.smsc" <<LOG
2024-05-01 10:00:02.000000 INFO (smsc,1) Write op:0x00000005 (DELIVER_SM) status:0 trn:3 datalen:$(( ${#DLR_LOG} + 30 )) DATACODING:0 DESTADDRNPI:1 DESTADDRTON:1 ESMCLASS:4 REGISTEREDDELIVERY:0 SOURCEADDRNPI:1 SOURCEADDRTON:1 DESTADDR:4712345678 SOURCEADDR:123 SHORTMESSAGE:$(printf '%s' "$DLR_LOG" | hex)
2024-05-01 10:00:02.100000 INFO (smsc,1) Disconnected
LOG
echo "smsc send $(deliver "$DLR_NOW")" >> "$home/standin.script"
run 1
want='*** entry_compare_smpp_message: statustext entry `DELIVRD'"'"' instance `UNDELIV'"'"'
*** entry_compare_options_smpp: smsc,1 did not get all options correct for operation 0x05'
if [ "$(grep '^\*\*\* ' <<< "$out")" != "$want" ]; then
  echo "FAIL $name: not exactly the statustext line"; echo "$out"; fail=1
fi

name="log of a connector without ADDRESS"
setup noaddress
write_smpp_log "$SUBMIT_RESP"
printf 'CONNECTOR nowhere <\nPROTOCOL=CIMD2\n>\n' >> "$home/server.cfg.in"
cat > "$home/logs/pdu.nowhere" <<LOG
$T (nowhere,1) Incoming
$T (nowhere,1) Read op:1 (LOGIN) trn:1 USERIDENTITY:user
$T (nowhere,1) Disconnected
LOG
run 0
want="*** Entry \`$T (nowhere,1) Incoming' has no connector, and we cannot find connector \`nowhere'"
if [ "$(grep '^\*\*\* ' <<< "$out")" != "$want" ]; then
  echo "FAIL $name: not exactly the one line"; echo "$out"; fail=1
fi

# A pdu. entry that is no regular file cannot be opened: exit 1 before a
# server is started, and no wait on a FIFO without a writer.
for kind in fifo directory socket; do
  name="pdu.smsc as a $kind"
  setup "kind-$kind"
  case $kind in
    fifo) mkfifo "$home/logs/pdu.smsc" ;;
    directory) mkdir "$home/logs/pdu.smsc" ;;
    socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$home/logs/pdu.smsc" ;;
  esac
  out=$(in_home timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" 2>&1)
  status=$?
  [ "$status" = 1 ] || { echo "FAIL $name: status $status"; echo "$out"; fail=1; }
  [ "$out" = "cannot open file \`$home/logs/pdu.smsc'" ] || { echo "FAIL $name: message"; echo "$out"; fail=1; }
  [ -e "$home/standin.pid" ] && { echo "FAIL $name: a server was started"; fail=1; }
done

name="short message that is not hexadecimal"
setup nothex
write_smpp_log "$SUBMIT_RESP"
sed -i '$a\
2024-05-01 10:00:00.500000 INFO (smsc,1) Read op:0x00000004 (SUBMIT_SM) status:0 trn:2 datalen:22 SHORTMESSAGE:ZZ_not_hex' "$home/logs/pdu.smsc.1"
run 1
want='*** entry_hex_decode: smsc,1 at 2024-05-01 10:00:00.500000: SHORTMESSAGE `ZZ_not_hex'"'"' is not hexadecimal'
if [ "$(grep '^\*\*\* ' <<< "$out")" != "$want" ]; then
  echo "FAIL $name: not exactly the hexadecimal line"; echo "$out"; fail=1
fi

# An outgoing UCP connector: the server dials wiretest's listener, submits,
# and wiretest answers as the log says.
setup_ucp() {
  home="$work/$1"; mkdir -p "$home/logs"
  printf 'CONNECTOR sms-out <\nPROTOCOL=UCP\nTYPE=OUTGOING\nADDRESS=10.0.0.1:5000\n>\n' > "$home/server.cfg.in"
  printf 'probe auto\nconn sms-out dial\n' > "$home/standin.script"
  local data='0612345678/123/////////////////3//48656C6C6F/////////////'
  local ack='A//0612345678:240501100000/'
  cat > "$home/logs/pdu.sms-out" <<LOG
2024-05-01 10:00:00.000000 INFO (sms-out,1) Connected to 127.0.0.1:5000
2024-05-01 10:00:00.100000 INFO (sms-out,1) Write op:51 (SUBMIT_SHORT_MESSAGE) trn:1 datalen:${#data} MT:3 ADC:0612345678 OADC:123 MSG:48656C6C6F
2024-05-01 10:00:00.200000 INFO (sms-out,1) Read op:51 (SUBMIT_SHORT_MESSAGE_RESP) trn:1 ACK:A datalen:${#ack} ADC:0612345678 SCTS:240501100000
2024-05-01 10:00:00.300000 INFO (sms-out,1) Disconnected
LOG
  cat >> "$home/standin.script" <<S
sms-out send $(ucp 01 O 51 "$data" ${2:-})
sms-out recv ucp
sms-out expect $(ucp 01 R 51 "$ack")
S
}

name="outgoing UCP sms-out"
setup_ucp ucpout
run 0
case "$out" in *'*** '*) echo "FAIL $name: mismatch lines"; echo "$out"; fail=1 ;; esac
[ -s "$home/standin.errors" ] && { echo "FAIL $name: stand-in saw"; cat "$home/standin.errors"; fail=1; }

name="outgoing UCP sms-out with a broken checksum"
setup_ucp ucpsum 00
run 1
grep -q '^\*\*\* instance_parse_ucp: got ETX expected checksum 0x[0-9a-f][0-9a-f] got 0x00$' <<< "$out" ||
  { echo "FAIL $name: no checksum line"; echo "$out"; fail=1; }

exit $fail

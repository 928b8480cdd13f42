#!/usr/bin/env bash
# wiretest end to end: the stand-in server started and stopped as the real
# one would be, log files replayed against it, exit statuses and messages.
set -u
BIN=${ZUV_BIN_DIR:?}
for p in wiretest zuvstat zuvd_standin; do
  if [ ! -x "$BIN/$p" ]; then echo "$p is not built; skipping" >&2; exit 77; fi
done
export PATH="$BIN:$PATH"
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

hex() { xxd -p | tr -d '\n' | tr a-f A-F; }
# An SMPP PDU: command id, status, sequence number, body (printf format).
smpp() {
  local body; body=$(printf "$4" | hex)
  local len=$(( 16 + ${#body} / 2 ))
  printf '%08X%08X%08X%08X%s' "$len" "$1" "$2" "$3" "$body"
}

# A home with server.cfg (one SMPP connector smsc, incoming), client.cfg for
# the probe, the stand-in's script and a log directory.
setup() {
  home="$work/$1"; mkdir -p "$home/logs"
  smpp_port=$(free_port); probe_port=$(free_port)
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nTYPE=INCOMING\nADDRESS=127.0.0.1:%s\n>\n' "$smpp_port" > "$home/server.cfg"
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=admin\nPASSWORD=secret\n' "$probe_port" > "$home/client.cfg"
  printf 'probe %s\nconn smsc listen %s\n' "$probe_port" "$smpp_port" > "$home/standin.script"
}

run() {  # run EXPECTED-STATUS: wiretest against $home; output in $out
  local want=$1; shift
  out=$(cd "$home" && ZUVDIR="$home" timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" "$@" 2>&1)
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

name="status 0x45"
setup status
write_smpp_log "$(smpp 0x80000004 0x45 2 '')"
run 1
if ! grep -qx '\*\*\* entry_compare_options_smpp: smsc,1 expected status 0x00 got 0x45' <<< "$out"; then
  echo "FAIL $name: no status line"; echo "$out"; fail=1
fi

name="already running"
setup running
write_smpp_log "$SUBMIT_RESP"
(cd "$home" && ZUVDIR="$home" "$BIN/zuvd_standin" -fg) & pids+=($!); disown
for _ in $(seq 100); do ZUVDIR="$home" zuvstat > /dev/null 2>&1 && break; sleep 0.1; done
run 2
grep -q 'zuvd is already running, please stop it first' <<< "$out" || { echo "FAIL $name: no refusal"; fail=1; }
kill -0 "${pids[-1]}" 2>/dev/null || { echo "FAIL $name: the running server was stopped"; fail=1; }

name="server log directory"
setup logdir
mkdir -p "$home/log"
out=$(ZUVDIR="$home" timeout 60 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/log" 2>&1); status=$?
[ "$status" = 1 ] || { echo "FAIL $name: status $status"; fail=1; }
[ -e "$home/standin.pid" ] && { echo "FAIL $name: a server was started"; fail=1; }

name="silent server"
setup silent
write_smpp_log "$SUBMIT_RESP"
sed -i '/^smsc send .* 5$/d' "$home/standin.script"
start=$(date +%s)
run 1
grep -q 'no complete PDU' <<< "$out" || { echo "FAIL $name: no time-out line"; echo "$out"; fail=1; }
[ $(( $(date +%s) - start )) -lt 60 ] || { echo "FAIL $name: took too long"; fail=1; }

name="server ends mid-replay"
setup ends
write_smpp_log "$SUBMIT_RESP"
sed -i 's/^smsc send \(.*\) 5$/smsc exit 3/' "$home/standin.script"
run 1

name="SIGTERM ignored"
setup ignoreterm
write_smpp_log "$SUBMIT_RESP"
echo 'flag ignoreterm' >> "$home/standin.script"
run 1
if [ -s "$home/standin.pid" ] && kill -0 "$(cat "$home/standin.pid")" 2>/dev/null; then
  echo "FAIL $name: the stand-in is still alive"; fail=1
fi

exit $fail

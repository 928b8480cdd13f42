#!/usr/bin/env bash
# wiretest interrupted by SIGTERM or SIGINT while it replays, while it probes
# a server that never answers, and while a probe hangs: the stand-in server
# is stopped by "zuvd -stop", no probe is left behind, the exit status is
# 128 + the signal, and the next replay in the same home starts its own.
set -u
BIN=${ZUV_BIN_DIR:?}
for p in wiretest zuvstat zuvd_standin; do
  if [ ! -x "$BIN/$p" ]; then echo "$p is not built; skipping" >&2; exit 77; fi
done
fail=0
work=$(mktemp -d)
leftovers() {  # pids that a run may have left, by the files they wrote
  for f in "$work"/*/standin.pid "$work"/*/probe.pid "$work"/*/wiretest.pid; do
    [ -s "$f" ] && cat "$f"
  done
}
cleanup() {
  for p in $(leftovers); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

T0='2024-05-01 10:00:00.000000 INFO (smsc,1)'

# A home with one incoming SMPP connector; the stand-in accepts and stays
# silent, so the log's response five minutes later keeps wiretest waiting.
setup() {
  home="$work/$1"; mkdir -p "$home/logs" "$home/bin"
  local smpp_port probe_port
  smpp_port=$(free_port); probe_port=$(free_port)
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nTYPE=INCOMING\nADDRESS=127.0.0.1:%s\n>\n' "$smpp_port" > "$home/server.cfg"
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=admin\nPASSWORD=secret\n' "$probe_port" > "$home/client.cfg"
  printf 'probe %s\nconn smsc listen %s\n' "$probe_port" "$smpp_port" > "$home/standin.script"
  cat > "$home/logs/pdu.smsc" <<LOG
$T0 Incoming
2024-05-01 10:05:00.000000 INFO (smsc,1) Write op:0x80000009 (BIND_TRANSCEIVER_RESP) status:0 trn:1 datalen:5 SYSTEMID:smsc
LOG
  # The probe found first on PATH: the real one for the check before the
  # start, a hanging one afterwards.
  cat > "$home/bin/zuvstat" <<S
#!/bin/sh
if [ -e "$home/probed" ]; then echo \$\$ > "$home/probe.pid"; exec sleep 300; fi
touch "$home/probed"
exec "$BIN/zuvstat" "\$@"
S
  chmod +x "$home/bin/zuvstat"
}

bad() { echo "FAIL $name: $*"; fail=1; case_fail=1; }

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local n=$(( $1 * 10 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# phase: where the signal finds wiretest.
#   replay   waiting for the server's response
#   probing  between probes of a server that never answers them
#   hung     in a probe that does not end
#   stopping waiting for the server's response, then SIGINT while the
#            server takes three seconds to stop: no second way out
for c in "replay TERM" "replay INT" "probing TERM" "probing INT" "hung TERM" "hung INT" "stopping TERM"; do
  read -r phase sig <<< "$c"
  name="SIG$sig while $phase"
  case_fail=0
  setup "$phase-$sig"
  path="$BIN:$PATH"
  case $phase in
    probing) echo 'flag noprobe' >> "$home/standin.script" ;;
    hung) path="$home/bin:$path" ;;
    stopping) echo 'flag slowstop' >> "$home/standin.script" ;;
  esac
  # SIGINT is ignored by a background job of a script unless reset.
  (cd "$home" && echo $BASHPID > "$home/wiretest.pid" &&
    exec env --default-signal=INT,TERM ZUVDIR="$home" PATH="$path" "$BIN/wiretest" -vv \
      --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" > "$home/out" 2>&1) &
  wpid=$!
  case $phase in
    replay | stopping) ready() { grep -q '(WRITE) for smsc,1 in state' "$home/out"; } ;;
    probing) ready() { [ -s "$home/standin.pid" ]; } ;;
    hung) ready() { [ -s "$home/probe.pid" ] && [ -s "$home/standin.pid" ]; } ;;
  esac
  if ! wait_for 30 ready; then
    bad "never got there"; cat "$home/out"; kill -9 "$wpid"; continue
  fi
  sleep 0.3  # into the wait itself
  standin=$(cat "$home/standin.pid")
  start=$(date +%s%N)
  kill -s "$sig" "$wpid"
  if [ "$phase" = stopping ]; then
    wait_for 10 test -s "$home/standin.stops" && kill -s INT "$wpid"
  fi
  # Ended: gone, or a zombie until the wait below.
  ended() { [ ! -e "/proc/$wpid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$wpid/stat"; }
  wait_for 30 ended || { bad "still running 30 s after the signal"; kill -9 "$wpid"; }
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  wait "$wpid"; status=$?
  want=$(( 128 + $(kill -l "$sig") ))
  [ "$status" = "$want" ] || bad "status $status, expected $want"
  [ "$took" -lt 10000 ] || bad "ended $took ms after the signal"
  stops=$(cat "$home/standin.stops" 2>/dev/null | wc -l)
  [ "$stops" = 1 ] || bad "$stops runs of zuvd -stop, expected 1"
  kill -0 "$standin" 2>/dev/null && bad "the stand-in is still running"
  [ -s "$home/probe.pid" ] && kill -0 "$(cat "$home/probe.pid")" 2>/dev/null && bad "the probe is still running"
  # An interrupted run passes no verdict on the line it was at.
  grep -q '^\*\*\* \|does not seem to start' "$home/out" && bad "a failure line"
  [ "$case_fail" = 0 ] || cat "$home/out"

  # The server's ports are free again: a complete replay in the same home.
  sed -i '/^flag /d' "$home/standin.script"
  printf '%s Incoming\n%s Disconnected\n' "$T0" "$T0" > "$home/logs/pdu.smsc"
  rm -f "$home/standin.errors"
  out=$(cd "$home" && ZUVDIR="$home" PATH="$BIN:$PATH" timeout 60 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" \
    --logdir "$home/logs" 2>&1)
  status=$?
  [ "$status" = 0 ] || { bad "the next replay ended with $status"; echo "$out"; }
  [ -s "$home/standin.errors" ] && { bad "the next stand-in saw"; cat "$home/standin.errors"; }
done
exit $fail

#!/usr/bin/env bash
# wiretest interrupted by SIGTERM, SIGINT or SIGHUP while it replays, while
# it probes a server that never answers, and while a probe hangs
# (also the first one, before a server is started): the stand-in server it
# started is stopped by "zuvd -stop" (one it did not start is neither started
# nor stopped), no probe is left behind, the exit status is 128 + the signal,
# and the next replay in the same home starts its own.
set -u
BIN=${ZUV_BIN_DIR:?}
for p in wiretest zuvstat zuvd_standin; do
  if [ ! -x "$BIN/$p" ]; then echo "$p is not built; skipping" >&2; exit 77; fi
done
HERE=$(cd "$(dirname "$0")" && pwd)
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

T0='2024-05-01 10:00:00.000000 INFO (smsc,1)'
# Five minutes after T0: the replay waits that long for a line there, far
# longer than an interrupted run may take to end.
T5='2024-05-01 10:05:00.000000 INFO (smsc,1)'

# A home with one incoming SMPP connector smsc; the stand-in accepts and
# stays silent, so the log's response five minutes later keeps wiretest
# waiting. The probe takes a port of the
# system's choosing (client.cfg is the stand-in's), and smsc's port is bound
# by in_home below before it is known, so no other test can take either.
setup() {
  home="$work/$1"; mkdir -p "$home/logs" "$home/bin"
  printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nTYPE=INCOMING\nADDRESS=127.0.0.1:@PORT@\n>\n' > "$home/server.cfg.in"
  printf 'probe auto\nconn smsc listenfd 9\n' > "$home/standin.script"
  cat > "$home/logs/pdu.smsc" <<LOG
$T0 Incoming
$T5 Write op:0x80000009 (BIND_TRANSCEIVER_RESP) status:0 trn:1 datalen:5 SYSTEMID:smsc
LOG
  # The probe found first on PATH counts its runs in probes; from the run
  # that the file hang names on, it does not end.
  cat > "$home/bin/zuvstat" <<S
#!/bin/sh
echo probe >> "$home/probes"
if [ -s "$home/hang" ] && [ "\$(wc -l < "$home/probes")" -ge "\$(cat "$home/hang")" ]; then
  echo \$\$ > "$home/probe.pid"; exec sleep 3000
fi
exec "$BIN/zuvstat" "\$@"
S
  chmod +x "$home/bin/zuvstat"
}

# in_home COMMAND...: in $home, with smsc's listening socket (descriptor 9).
in_home() {
  (cd "$home" && ZUVDIR="$home" exec python3 "$HERE/with_listener.py" "$home/server.cfg" "$@")
}

bad() { echo "FAIL $name: $*"; fail=1; case_fail=1; }

# wiretest's main thread sleeps, and has not woken over a moment: the signal
# finds it in its wait, not on its way there.
asleep() {
  local before
  before=$(grep '^voluntary_ctxt_switches' "/proc/$wpid/status") || return 1
  sleep 0.1
  grep -q '^[0-9]* (.*) S' "/proc/$wpid/stat" && [ "$(grep '^voluntary_ctxt_switches' "/proc/$wpid/status")" = "$before" ]
}

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local n=$(( $1 * 10 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# phase: where the signal finds wiretest.
#   replay   waiting for the server's response
#   probing  between probes of a server that never answers them
#   hung     in a probe that does not end
#   first    in the first probe, before a server is started: none is
#            started, none stopped
#   stopping waiting for the server's response, then SIGINT while the
#            server takes three seconds to stop: no second way out
# A run that waited its wait out instead would take minutes (the log's five,
# a hung probe's fifty, the 15 probes of a start counted apart).
for c in "replay TERM" "replay INT" "replay HUP" "probing TERM" "probing INT" "hung TERM" "hung INT" "hung HUP" \
  "first INT" "stopping TERM"; do
  read -r phase sig <<< "$c"
  name="SIG$sig while $phase"
  case_fail=0
  setup "$phase-$sig"
  case $phase in
    probing) echo 'flag noprobe' >> "$home/standin.script" ;;
    hung) echo 2 > "$home/hang" ;;
    first) echo 1 > "$home/hang" ;;
    stopping) echo 'flag slowstop' >> "$home/standin.script" ;;
  esac
  # SIGINT is ignored by a background job of a script unless reset. One
  # process from the subshell on: the signal goes to wiretest itself.
  (cd "$home" && echo $BASHPID > "$home/wiretest.pid" &&
    PATH="$home/bin:$BIN:$PATH" ZUVDIR="$home" exec python3 "$HERE/with_listener.py" "$home/server.cfg" \
      env --default-signal=INT,TERM,HUP "$BIN/wiretest" -vv --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" \
      > "$home/out" 2>&1) &
  wpid=$!
  case $phase in
    replay | stopping) ready() { grep -q '(WRITE) for smsc,1 in state' "$home/out"; } ;;
    probing) ready() { [ -s "$home/standin.pid" ]; } ;;
    hung) ready() { [ -s "$home/probe.pid" ] && [ -s "$home/standin.pid" ]; } ;;
    first) ready() { [ -s "$home/probe.pid" ]; } ;;
  esac
  if ! wait_for 120 ready; then
    bad "never got there"; cat "$home/out"; kill -9 "$wpid"; continue
  fi
  if ! wait_for 120 asleep; then
    bad "never waited"; cat "$home/out"; kill -9 "$wpid"; continue
  fi
  standin=$(cat "$home/standin.pid" 2>/dev/null)
  probes=$(wc -l < "$home/probes")
  kill -s "$sig" "$wpid"
  if [ "$phase" = stopping ]; then
    wait_for 60 test -s "$home/standin.stops" && kill -s INT "$wpid"
  fi
  # Ended: gone, or a zombie until the wait below.
  ended() { [ ! -e "/proc/$wpid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$wpid/stat"; }
  wait_for 120 ended || { bad "still running 120 s after the signal"; kill -9 "$wpid"; }
  wait "$wpid"; status=$?
  want=$(( 128 + $(kill -l "$sig") ))
  [ "$status" = "$want" ] || bad "status $status, expected $want"
  # At most the probe under way when the signal came.
  [ $(( $(wc -l < "$home/probes") - probes )) -le 1 ] || bad "probed on after the signal"
  stops=$(cat "$home/standin.stops" 2>/dev/null | wc -l)
  if [ "$phase" = first ]; then
    [ "$stops" = 0 ] || bad "$stops runs of zuvd -stop, expected none"
    [ -e "$home/standin.pid" ] && bad "a server was started"
  else
    [ "$stops" = 1 ] || bad "$stops runs of zuvd -stop, expected 1"
    kill -0 "$standin" 2>/dev/null && bad "the stand-in is still running"
  fi
  [ -s "$home/probe.pid" ] && kill -0 "$(cat "$home/probe.pid")" 2>/dev/null && bad "the probe is still running"
  # An interrupted run passes no verdict on the line it was at.
  grep -q '^\*\*\* \|does not seem to start' "$home/out" && bad "a failure line"
  [ "$case_fail" = 0 ] || head -c 4000 "$home/out"

  # The server is gone: a complete replay in the same home.
  sed -i '/^flag /d' "$home/standin.script"
  rm -f "$home/hang"
  printf '%s Incoming\n%s Disconnected\n' "$T0" "$T0" > "$home/logs/pdu.smsc"
  rm -f "$home/standin.errors"
  out=$(PATH="$BIN:$PATH" in_home timeout 120 "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" 2>&1)
  status=$?
  [ "$status" = 0 ] || { bad "the next replay ended with $status"; echo "$out"; }
  [ -s "$home/standin.errors" ] && { bad "the next stand-in saw"; cat "$home/standin.errors"; }
done
exit $fail

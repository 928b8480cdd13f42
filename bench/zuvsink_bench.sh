#!/usr/bin/env bash
# SMPP throughput of zuvsink against a minimal responder on the npm "smpp"
# server: C connections with W outstanding submit_sm each, submits/s,
# latency and server CPU; then zuvsink's idle CPU with delayed replies pending.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$top/build/release/bin}
W=${W:-32}
SECS=${SECS:-5}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

c++ -O2 -std=c++20 -pthread -o "$work/loadclient" "$top/bench/zuvsink_loadclient.cpp"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
# CPU seconds (user + system) of a process so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }

have_node=0
if command -v node >/dev/null && [ -d "$top/tests/node_modules/smpp" ]; then have_node=1; fi

cat > "$work/responder.js" <<'JS'
// Minimal SMPP responder: binds and submit_sm answered at once.
const smpp = require('smpp');
let n = 0;
const server = smpp.createServer(session => {
  session.on('bind_transceiver', pdu => session.send(pdu.response()));
  session.on('submit_sm', pdu => session.send(pdu.response({message_id: String(++n)})));
  session.on('enquire_link', pdu => session.send(pdu.response()));
  session.on('unbind', pdu => { session.send(pdu.response()); session.close(); });
  session.on('error', () => {});
});
server.listen(Number(process.env.PORT), '127.0.0.1');
JS

run_one() {  # label pid port C
  local label=$1 pid=$2 port=$3 c=$4 before after res
  before=$(cpu "$pid")
  res=$("$work/loadclient" "$port" "$c" "$W" "$SECS")
  after=$(cpu "$pid")
  printf '%-22s C=%-3s W=%-3s %s  server CPU %.0f%%\n' "$label" "$c" "$W" "$res" \
    "$(echo "($after - $before) * 100 / $SECS" | bc -l)"
}

for c in 1 4 16; do
  port=$(free_port)
  "$BIN/zuvsink" --protocol smpp --threads "$c" --quiet --port "$port" 2>/dev/null &
  zpid=$!; pids+=($zpid)
  wait_port "$port"
  run_one zuvsink "$zpid" "$port" "$c"
  kill "$zpid"; wait "$zpid" 2>/dev/null || true

  if [ "$have_node" = 1 ]; then
    port=$(free_port)
    NODE_PATH="$top/tests/node_modules" PORT=$port node "$work/responder.js" &
    npid=$!; pids+=($npid)
    wait_port "$port"
    run_one "npm smpp responder" "$npid" "$port" "$c"
    kill "$npid"; wait "$npid" 2>/dev/null || true
  else
    echo "npm smpp responder: skipped (node or tests/node_modules/smpp missing)"
  fi
done

# Idle: 4 connections with 1000 replies each due within 60 s; CPU over 5 s.
port=$(free_port)
"$BIN/zuvsink" --protocol smpp --threads 4 --responsedelay 60 --quiet --port "$port" 2>/dev/null &
zpid=$!; pids+=($zpid)
wait_port "$port"
"$work/loadclient" "$port" 4 0 7 --park 1000 &
lpid=$!; pids+=($lpid)
sleep 1.5
before=$(cpu "$zpid")
sleep 5
after=$(cpu "$zpid")
printf 'zuvsink idle, 4000 delayed replies pending: CPU %.2f%% over 5 s\n' \
  "$(echo "($after - $before) * 100 / 5" | bc -l)"
wait "$lpid" || true

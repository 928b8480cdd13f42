#!/usr/bin/env bash
# The SMPP server side under load, in one run: the server harness with
# accepting hooks (a reader thread per connection, and one poll loop),
# zuvsink --protocol smpp and a minimal npm "smpp" responder, each driven by
# the load client of zuvsink_bench.sh with W outstanding submit_sm per
# connection: submits/s and p99 latency at C connections.
# Settings: SECS per run, CS (connections), W (window), BIN (built programs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$top/build/release/bin}
SECS=${SECS:-5}
CS=${CS-"1 4 16"}
W=${W:-32}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++20 -pthread -o "$work/loadclient" "$top/bench/zuvsink_loadclient.cpp"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 400); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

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

start_server() {  # kind, connections; sets PORT and SPID
  local kind=$1 c=$2
  case "$kind" in
  harness-thread | harness-poll)
    local mode=blocking
    [ "$kind" = harness-poll ] && mode=polling
    "$BIN/smpp_server_accepting" "$mode" > "$work/port" &
    SPID=$!
    for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
    PORT=$(cat "$work/port")
    ;;
  zuvsink)
    PORT=$(free_port)
    "$BIN/zuvsink" --protocol smpp --threads "$c" --quiet --port "$PORT" 2>/dev/null &
    SPID=$!
    ;;
  npm)
    PORT=$(free_port)
    NODE_PATH="$top/tests/node_modules" PORT="$PORT" node "$work/responder.js" 2>/dev/null &
    SPID=$!
    ;;
  esac
  pids+=($SPID)
  wait_port "$PORT"
}

servers=(harness-thread harness-poll zuvsink)
[ "$have_node" = 0 ] || servers+=(npm)
echo "SMPP server side under load: window $W, ${SECS} s per run"
printf '%-15s %4s %9s %9s\n' server C "subm/s" "p99 us"
for c in $CS; do
  for k in "${servers[@]}"; do
    start_server "$k" "$c"
    res=$("$work/loadclient" "$PORT" "$c" "$W" "$SECS")
    kill "$SPID" 2>/dev/null || true
    wait "$SPID" 2>/dev/null || true
    rate=$(sed -E 's/.*submits\/s ([0-9]+).*/\1/' <<<"$res")
    p99=$(sed -E 's/.*p99 ([0-9]+) us.*/\1/' <<<"$res")
    printf '%-15s %4s %9s %9s\n' "$k" "$c" "$rate" "$p99"
  done
done
[ "$have_node" = 1 ] || echo "npm smpp responder: skipped (node or tests/node_modules/smpp missing)"

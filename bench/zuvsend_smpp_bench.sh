#!/usr/bin/env bash
# zuvsend --batch over SMPP with N lines (ZUVSEND_SMPP_BENCH_LINES, default
# 100000) against zuvsink --protocol smpp, in one run beside (a) a
# stop-and-wait reference client that writes each pre-encoded submit_sm and
# reads its response before the next (TCP_NODELAY) and (b) the npm smpp
# client submitting one at a time. Messages per second for each; zuvsend's
# peak RSS for 1,000 lines and for N. Needs $BIN (the built programs); the
# npm client needs tests/setup.sh to have run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${BIN:?set BIN to the folder of the built programs}"
lines=${ZUVSEND_SMPP_BENCH_LINES:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/zuvsend_smpp_bench.XXXXXX")
sink=""
cleanup() {
  if [ -n "$sink" ]; then kill "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

c++ -O2 -std=c++20 -o "$work/refclient" "$top/bench/zuvsend_smpp_refclient.cpp"
batch() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "47%08d Message number %d of the benchmark batch\n", i, i }'
}
batch "$lines" > "$work/batch.txt"
batch 1000 > "$work/batch1000.txt"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BIN/zuvsink" --protocol smpp --quiet --port "$port" > "$work/sink.out" 2>&1 &
sink=$!
for _ in $(seq 100); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
  sleep 0.1
done

export ZUVDIR="$work"
unset ZUVLOGDIR
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=bench\nPASSWORD=bench\n' "$port" > "$work/client.cfg"

# One zuvsend run: seconds, accepted ids, peak RSS in KiB.
run_zuvsend() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -v "$BIN/zuvsend" --protocol SMPP --batch "$1" > "$work/zuvsend.out" 2> "$work/time.out"
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc -l) $(grep -c . "$work/zuvsend.out" || true) \
$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")"
}

report() {  # name seconds accepted
  printf '%-34s %7d lines %8.3f s %9.0f msg/s  (%d accepted)\n' "$1" "$lines" "$2" "$(echo "$lines / $2" | bc -l)" "$3"
}

read -r zsecs zok zrss <<< "$(run_zuvsend "$work/batch.txt")"
read -r _ _ zrss1000 <<< "$(run_zuvsend "$work/batch1000.txt")"
read -r rsecs rok <<< "$("$work/refclient" "$port" "$work/batch.txt")"
report "zuvsend --batch over SMPP" "$zsecs" "$zok"
report "stop-and-wait reference" "$rsecs" "$rok"
if command -v node > /dev/null && [ -d "$top/tests/node_modules/smpp" ]; then
  read -r nsecs nok <<< "$(PORT=$port NODE_PATH="$top/tests/node_modules" node "$top/bench/zuvsend_smpp_npmclient.js" "$work/batch.txt")"
  report "npm smpp client, one at a time" "$nsecs" "$nok"
  printf 'zuvsend / npm client: %.2f\n' "$(echo "$nsecs / $zsecs" | bc -l)"
else
  echo "npm smpp client: skipped (node or tests/node_modules/smpp missing; run tests/setup.sh)"
fi
printf 'zuvsend / reference: %.2f (target >= 0.50)\n' "$(echo "$rsecs / $zsecs" | bc -l)"
printf 'zuvsend peak RSS: %s KiB for 1000 lines, %s KiB for %d lines (%+.1f%%, target within 10%%)\n' \
  "$zrss1000" "$zrss" "$lines" "$(echo "($zrss - $zrss1000) * 100 / $zrss1000" | bc -l)"

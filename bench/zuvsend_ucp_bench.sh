#!/usr/bin/env bash
# zuvsend --protocol UCP --batch of N lines (ZUVSEND_UCP_BENCH_LINES, default
# 20000) against zuvsink --protocol ucp, beside a reference loop that writes
# the same frames, encoded beforehand, and reads each result (TCP_NODELAY in
# both): messages per second. Needs $BIN (the built programs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${BIN:?set BIN to the folder of the built programs}"
lines=${ZUVSEND_UCP_BENCH_LINES:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/zuvsend_ucp_bench.XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

c++ -O2 -std=c++20 -o "$work/refloop" "$top/bench/zuvsend_ucp_refloop.cpp"
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "47%08d Message number %d of the benchmark batch\n", i, i }' \
  > "$work/batch.txt"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$BIN/zuvsink" --protocol ucp --port "$port" --quiet > "$work/sink.out" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

export ZUVDIR="$work"
unset ZUVLOGDIR
mkdir -p "$work/log"
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=bench\nPASSWORD=bench\n' "$port" > "$work/client.cfg"
t0=$(date +%s.%N)
"$BIN/zuvsend" --protocol UCP --batch "$work/batch.txt" > "$work/zuvsend.out" 2>&1
t1=$(date +%s.%N)
zs=$(echo "$t1 - $t0" | bc -l)
rs=$("$work/refloop" "$port" "$work/batch.txt")
printf 'zuvsend --protocol UCP --batch  %d lines  %.3f s  %.0f msg/s\n' "$lines" "$zs" "$(echo "$lines / $zs" | bc -l)"
printf 'reference loop (pre-encoded)     %d lines  %.3f s  %.0f msg/s\n' "$lines" "$rs" "$(echo "$lines / $rs" | bc -l)"
printf 'ratio zuvsend / reference time   %.2f (target 1.5 or less)\n' "$(echo "$zs / $rs" | bc -l)"

#!/usr/bin/env bash
# zuvsend --batch with N lines (ZUVSEND_BENCH_LINES, default 100000) against
# a HUX service that discards the messages: messages per second and peak
# RSS, against a minimal loop that only writes the same frames, encoded
# beforehand (the loopback's limit). Needs $BIN (the built programs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
: "${BIN:?set BIN to the folder of the built programs}"
lines=${ZUVSEND_BENCH_LINES:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/zuvsend_bench.XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

c++ -O2 -std=c++20 -o "$work/huxsink" "$top/bench/zuvsend_huxsink.cpp"
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "47%08d Message number %d of the benchmark batch\n", i, i }' \
  > "$work/batch.txt"

start_sink() {
  rm -f "$work/port"
  "$work/huxsink" server "$work/port" > "$work/sink.out" &
  sink=$!; pids+=("$sink")
  for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
}

export ZUVDIR="$work"
unset ZUVLOGDIR

start_sink
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=bench\nPASSWORD=bench\n' "$port" > "$work/client.cfg"
t0=$(date +%s.%N)
/usr/bin/time -v "$BIN/zuvsend" --batch "$work/batch.txt" > "$work/zuvsend.out" 2> "$work/time.out"
t1=$(date +%s.%N)
wait "$sink"
rss=$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
secs=$(echo "$t1 - $t0" | bc -l)
printf 'zuvsend --batch   %d lines  %.3f s  %.0f msg/s  peak RSS %s KiB  (sink: %s)\n' \
  "$lines" "$secs" "$(echo "$lines / $secs" | bc -l)" "$rss" "$(cat "$work/sink.out")"

for nodelay in 1 0; do
  start_sink
  secs=$(NODELAY=$nodelay "$work/huxsink" writer "$port" "$work/batch.txt")
  wait "$sink"
  printf 'pre-encoded writes %d lines  %.3f s  %.0f msg/s  TCP_NODELAY=%d  (sink: %s)\n' \
    "$lines" "$secs" "$(echo "$lines / $secs" | bc -l)" "$nodelay" "$(cat "$work/sink.out")"
done

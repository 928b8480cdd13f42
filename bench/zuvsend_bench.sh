#!/usr/bin/env bash
# zuvsend --batch with N lines (ZUVSEND_BENCH_LINES, default 100000) against
# a HUX service that discards the messages: messages per second and peak
# RSS, against a minimal loop that only writes the same frames, encoded
# beforehand (the loopback's limit). A one-line batch shows the part of
# zuvsend's time that does not grow with the batch (start-up, log-on,
# BEGINBATCH, ENDBATCH, log-off, exit). Needs $BIN (the built programs).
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

# One zuvsend --batch run of FILE against a fresh sink; its seconds in secs.
# The clock is the shell's own: a clock program started after the run would
# be counted in it.
run_zuvsend() {
  start_sink
  printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=bench\nPASSWORD=bench\n' "$port" > "$work/client.cfg"
  local t0=$EPOCHREALTIME
  /usr/bin/time -v "$BIN/zuvsend" --batch "$1" > "$work/zuvsend.out" 2> "$work/time.out"
  local t1=$EPOCHREALTIME
  wait "$sink"
  secs=$(echo "$t1 - $t0" | bc -l)
}

run_zuvsend "$work/batch.txt"
zsecs=$secs
rss=$(awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
printf 'zuvsend --batch   %d lines  %.3f s  %.0f msg/s  peak RSS %s KiB  (sink: %s)\n' \
  "$lines" "$zsecs" "$(echo "$lines / $zsecs" | bc -l)" "$rss" "$(cat "$work/sink.out")"
head -n 1 "$work/batch.txt" > "$work/one.txt"
run_zuvsend "$work/one.txt"
printf 'zuvsend --batch   1 line  %.3f s  (the part of the figure above that is not per message)\n' "$secs"

for nodelay in 1 0; do
  start_sink
  secs=$(NODELAY=$nodelay "$work/huxsink" writer "$port" "$work/batch.txt")
  wait "$sink"
  printf 'pre-encoded writes %d lines  %.3f s  %.0f msg/s  TCP_NODELAY=%d  (sink: %s)\n' \
    "$lines" "$secs" "$(echo "$lines / $secs" | bc -l)" "$nodelay" "$(cat "$work/sink.out")"
  if [ "$nodelay" = 1 ]; then refsecs=$secs; fi
done
printf 'zuvsend / pre-encoded (TCP_NODELAY=1), msg/s: %.2f\n' "$(echo "$refsecs / $zsecs" | bc -l)"

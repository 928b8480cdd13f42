#!/usr/bin/env bash
# zuvsink against a minimal responder on the npm "smpp" server, in one run:
#  1. SMPP throughput over a grid of C connections x W outstanding submit_sm
#     each: submits/s, server CPU per response and p99 latency;
#  2. idle cost of IDLE_N bound sessions that send nothing (CPU share of one
#     core and wake-ups per second), and of replies pending for a minute;
#  3. resident memory under a client that floods submits and never reads.
# Settings: SECS per run, CS and WS (the grid), ROUNDS (runs of each server
# in each cell, taking turns; the median of each figure is shown, with the
# range of the rates), IDLE_N, FLOOD (submits), SINK (the zuvsink binary),
# SINK_OTHER (a second zuvsink build run beside it in the grid, e.g. before a
# change), PROFILE=1 (futex calls and context switches per response, counted
# by perf around each server), SERVER_CPUS and CLIENT_CPUS (taskset lists:
# every server runs on the same CPUs, the load client on others; by default
# the lower and upper half of the machine; empty for no pinning), GRID_ONLY=1
# (the throughput grid alone).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$top/build/release/bin}
SINK=${SINK:-$BIN/zuvsink}
SINK_OTHER=${SINK_OTHER:-}
SECS=${SECS:-5}
CS=${CS-"1 4 16 64"}
WS=${WS-"10 50"}
IDLE_N=${IDLE_N:-1000}
FLOOD=${FLOOD:-1000000}
PROFILE=${PROFILE:-0}
ROUNDS=${ROUNDS:-3}
ncpu=$(nproc)
if [ "$ncpu" -ge 2 ]; then
  SERVER_CPUS=${SERVER_CPUS-"0-$((ncpu / 2 - 1))"}
  CLIENT_CPUS=${CLIENT_CPUS-"$((ncpu / 2))-$((ncpu - 1))"}
else
  SERVER_CPUS=${SERVER_CPUS-}
  CLIENT_CPUS=${CLIENT_CPUS-}
fi
server_pin=()
client_pin=()
if command -v taskset >/dev/null; then
  [ -z "$SERVER_CPUS" ] || server_pin=(taskset -c "$SERVER_CPUS")
  [ -z "$CLIENT_CPUS" ] || client_pin=(taskset -c "$CLIENT_CPUS")
fi
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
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
# CPU seconds (user + system) of a process so far, ended threads included.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
# Resident and peak memory of a process, kB.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
wait_line() {  # file, text: waits until the file holds the text
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

have_node=0
if command -v node >/dev/null && [ -d "$top/tests/node_modules/smpp" ]; then have_node=1; fi
have_perf=0
if [ "$PROFILE" = 1 ] && command -v perf >/dev/null; then have_perf=1; fi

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

# Starts a server on a free port (PORT, SPID set); under perf when profiling.
start_server() {  # kind, connections, extra options...
  local kind=$1 c=$2; shift 2
  PORT=$(free_port)
  local cmd
  if [ "$kind" = zuvsink ] || [ "$kind" = other ]; then
    local bin=$SINK
    [ "$kind" = zuvsink ] || bin=$SINK_OTHER
    cmd=("${server_pin[@]}" "$bin" --protocol smpp --threads "$c" --quiet --port "$PORT" "$@")
  else
    cmd=("${server_pin[@]}" env NODE_PATH="$top/tests/node_modules" PORT="$PORT" node "$work/responder.js")
  fi
  if [ "$have_perf" = 1 ]; then
    perf stat -x, -o "$work/perf.$kind" -e context-switches,syscalls:sys_enter_futex -- "${cmd[@]}" 2>/dev/null &
    local ppid=$!
    pids+=($ppid)
    wait_port "$PORT"
    SPID=$(pgrep -P "$ppid" | head -1)
    PERFPID=$ppid
  else
    "${cmd[@]}" 2>/dev/null &
    SPID=$!
    pids+=($SPID)
    wait_port "$PORT"
  fi
}

stop_server() {
  kill "$SPID" 2>/dev/null || true
  if [ "$have_perf" = 1 ]; then wait "$PERFPID" 2>/dev/null || true; else wait "$SPID" 2>/dev/null || true; fi
}

# One run: "submits/s p99 us-per-response n [futex/resp cs/resp]".
run_one() {  # kind, connections, window
  local kind=$1 c=$2 w=$3 before after res n rate p99
  start_server "$kind" "$c"
  before=$(cpu "$SPID")
  res=$("${client_pin[@]}" "$work/loadclient" "$PORT" "$c" "$w" "$SECS")
  after=$(cpu "$SPID")
  stop_server
  rate=$(sed -E 's/.*submits\/s ([0-9]+).*/\1/' <<<"$res")
  p99=$(sed -E 's/.*p99 ([0-9]+) us.*/\1/' <<<"$res")
  n=$(sed -E 's/.*\(n=([0-9]+)\).*/\1/' <<<"$res")
  local per
  per=$(echo "if ($n > 0) ($after - $before) * 1000000 / $n else 0" | bc -l)
  local prof="- -"
  if [ "$have_perf" = 1 ]; then
    local cs futex
    cs=$(awk -F, '$3 == "context-switches" {print $1}' "$work/perf.$kind")
    futex=$(awk -F, '$3 ~ /sys_enter_futex/ {print $1}' "$work/perf.$kind")
    prof=$(printf '%.2f %.2f' "$(echo "$futex / $n" | bc -l)" "$(echo "$cs / $n" | bc -l)")
  fi
  printf '%s %s %.2f %s %s\n' "$rate" "$p99" "$per" "$n" "$prof"
}

servers=(zuvsink)
[ -z "$SINK_OTHER" ] || servers+=(other)
[ "$have_node" = 0 ] || servers+=(npm)
# The median of a column of numbers (the lower middle one of an even count).
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "SMPP throughput, ${SECS} s per run, median of $ROUNDS runs per server and cell (servers take turns);"
echo "CPU is the server's, per response; x npm: rate and CPU per response against the npm responder"
echo "in the same cell${SINK_OTHER:+ (other: $SINK_OTHER)}; servers on CPUs ${SERVER_CPUS:-any}, load client on ${CLIENT_CPUS:-any}"
echo "load average before: $(loadavg)"
printf '%-8s %4s %4s %9s %15s %9s %8s' server C W "subm/s" "(min-max)" "p99 us" "us/resp"
[ "$have_perf" = 0 ] || printf ' %7s %7s' "futex/r" "cs/r"
[ "$have_node" = 0 ] || printf ' %7s %7s' "x rate" "x CPU"
echo
for c in $CS; do
  for w in $WS; do
    declare -A runs=() row=()
    for ((r = 0; r < ROUNDS; r++)); do
      # Each round starts with another server, so none always runs first.
      n=${#servers[@]}
      for ((i = 0; i < n; i++)); do
        k=${servers[$(((i + r) % n))]}
        runs[$k]+="$(run_one "$k" "$c" "$w")"$'\n'
      done
    done
    for k in "${servers[@]}"; do
      col() { printf '%s' "${runs[$k]}" | awk -v f="$1" 'NF {print $f}'; }
      row[$k]="$(col 1 | median) $(col 2 | median) $(col 3 | median) $(col 4 | median) $(col 5 | median) $(col 6 | median)"
      row[$k]+=" $(col 1 | sort -g | head -1)-$(col 1 | sort -g | tail -1)"
    done
    for k in "${servers[@]}"; do
      read -r r p u n f x range <<<"${row[$k]}"
      printf '%-8s %4s %4s %9s %15s %9s %8s' "$k" "$c" "$w" "$r" "($range)" "$p" "$u"
      [ "$have_perf" = 0 ] || printf ' %7s %7s' "$f" "$x"
      if [ "$have_node" = 1 ] && [ "$k" != npm ]; then
        read -r nr _ nu _ <<<"${row[npm]}"
        printf ' %7.2f %7.2f' "$(echo "if ($nr > 0) $r / $nr else 0" | bc -l)" \
          "$(echo "if ($nu > 0) $u / $nu else 0" | bc -l)"
      fi
      echo
    done
  done
done
echo "load average after: $(loadavg)"
[ "$have_node" = 1 ] || echo "npm smpp responder: skipped (node or tests/node_modules/smpp missing)"
[ "$PROFILE" != 1 ] || [ "$have_perf" = 1 ] || echo "profile: skipped (perf missing)"
have_perf=0
[ "${GRID_ONLY:-0}" != 1 ] || exit 0

# Idle: IDLE_N SMPP sessions bound and silent (a silent session stays bound),
# from the threads' run time (nanoseconds) and the times they were scheduled,
# read at both ends of the window (each read is timed: /proc is slow with
# many threads).
now_s() { date +%s.%N; }
sched() { { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } | awk '{ns += $1; n += $3} END {printf "%.0f %.0f\n", ns, n}'; }
idle_window() {  # pid, seconds: "cpu-seconds wake-ups window-seconds"
  local a0 a1 b0 b1 ns0 n0 ns1 n1
  a0=$(now_s); read -r ns0 n0 <<<"$(sched "$1")"; a1=$(now_s)
  sleep "$2"
  b0=$(now_s); read -r ns1 n1 <<<"$(sched "$1")"; b1=$(now_s)
  echo "$(echo "($ns1 - $ns0) / 1000000000" | bc -l) $((n1 - n0)) $(echo "($b0 + $b1 - $a0 - $a1) / 2" | bc -l)"
}
idle_one() {  # kind
  local kind=$1 cpu_s woke secs
  start_server "$kind" $((IDLE_N + 1))
  "${client_pin[@]}" "$work/loadclient" "$PORT" "$IDLE_N" 0 15 --idle > "$work/idle.out" &
  local lpid=$!
  pids+=($lpid)
  wait_line "$work/idle.out" bound
  sleep 0.2
  read -r cpu_s woke secs <<<"$(idle_window "$SPID" 5)"
  printf '%-18s %d bound idle sessions: CPU %.3f%% of one core, %.1f wake-ups/s (over %.1f s)\n' "$kind" "$IDLE_N" \
    "$(echo "$cpu_s * 100 / $secs" | bc -l)" "$(echo "$woke / $secs" | bc -l)" "$secs"
  kill "$lpid" 2>/dev/null || true
  wait "$lpid" 2>/dev/null || true
  stop_server
}
idle_one zuvsink
[ "$have_node" = 1 ] && idle_one npm

# Idle with 4 connections holding 1000 replies each, due within 60 s.
start_server zuvsink 4 --responsedelay 60
"${client_pin[@]}" "$work/loadclient" "$PORT" 4 0 15 --park 1000 > "$work/park.out" &
lpid=$!
pids+=($lpid)
wait_line "$work/park.out" bound
sleep 0.5
read -r cpu_s woke secs <<<"$(idle_window "$SPID" 5)"
printf 'zuvsink            4000 delayed replies pending: CPU %.3f%% of one core, %.1f wake-ups/s (over %.1f s)\n' \
  "$(echo "$cpu_s * 100 / $secs" | bc -l)" "$(echo "$woke / $secs" | bc -l)" "$secs"
kill "$lpid" 2>/dev/null || true
wait "$lpid" 2>/dev/null || true
stop_server

# Memory: one client sends FLOOD submits and never reads a response.
start_server zuvsink 1
"${client_pin[@]}" "$work/loadclient" "$PORT" 1 0 10 --flood "$FLOOD" > "$work/flood.out" &
lpid=$!
pids+=($lpid)
wait_line "$work/flood.out" bound
idle_rss=$(rss_kb "$SPID")
sleep 6
flood_rss=$(rss_kb "$SPID")
peak=$(hwm_kb "$SPID")
wait "$lpid" || true
sleep 1
after_rss=$(rss_kb "$SPID")
printf 'zuvsink            flood of %d submits never read (%s): RSS idle %.1f MB, flooded %.1f MB (peak %.1f MB), after the client left %.1f MB\n' \
  "$FLOOD" "$(cat "$work/flood.out" | grep taken)" "$(echo "$idle_rss / 1024" | bc -l)" \
  "$(echo "$flood_rss / 1024" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$(echo "$after_rss / 1024" | bc -l)"
stop_server

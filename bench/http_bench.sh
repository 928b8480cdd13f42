#!/usr/bin/env bash
# wrk (keep-alive) against a small server built on the HTTP toolkit (a
# thread per connection, a fixed 200 answer: "$BIN/http_bench --serve"), a
# bare read/write loop of the same shape without any HTTP (a thread per
# connection, bench/http_refloop.cpp) and Python's ThreadingHTTPServer
# answering the toolkit's bytes (both in one write, Nagle's algorithm off):
# requests per second and the 99th percentile of latency at 1 and 16
# connections. At one connection the loopback's round trip bounds every
# server, so the toolkit is measured against the bare loop: at least 0.9x of
# it at 1 and 16 connections, and at least 5x Python at 16.
# The servers run on HTTP_BENCH_SERVER_CPUS (default 4-7) and wrk on
# HTTP_BENCH_CLIENT_CPUS (default 0-3). In each of HTTP_BENCH_RUNS rounds
# (default 5) every server gets HTTP_BENCH_SECONDS (default 3) of wrk; the
# ratios are taken per round and the targets hold for their medians. Each
# run also shows the server's CPU time per request (from /proc), which the
# machine's other load moves far less than requests per second.
# Needs $BIN (the built programs), wrk, curl, python3 and a C++ compiler.
set -euo pipefail
: "${BIN:?set BIN to the folder of the built programs}"
SECS=${HTTP_BENCH_SECONDS:-3}
RUNS=${HTTP_BENCH_RUNS:-5}
SERVER_CPUS=${HTTP_BENCH_SERVER_CPUS-4-7}
CLIENT_CPUS=${HTTP_BENCH_CLIENT_CPUS-0-3}
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "http_bench: $tool not found, skipped"; exit 0; }
done
# Without taskset (or with an empty CPU list) everything runs unpinned.
server_pin=() client_pin=()
if command -v taskset >/dev/null 2>&1; then
  [ -z "$SERVER_CPUS" ] || server_pin=(taskset -c "$SERVER_CPUS")
  [ -z "$CLIENT_CPUS" ] || client_pin=(taskset -c "$CLIENT_CPUS")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/http_bench.XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

wait_file() { for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done; echo "no $1"; exit 1; }

cat > "$work/server.py" <<'PY'
import email.utils, http.server, os, sys

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Like the toolkit's sockets: no Nagle delay between the two writes.
    disable_nagle_algorithm = True

    def do_GET(self):
        n = int(self.headers.get("Content-Length", "0"))
        if n:
            self.rfile.read(n)
        # The toolkit's answer, byte for byte, in one write as the toolkit sends it.
        self.wfile.write(("HTTP/1.1 200 OK\r\nDate: %s\r\nServer: Zuvanta 8.1.5\r\nContent-Type: text/plain\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n3\r\nOK\n\r\n0\r\n\r\n"
                          % email.utils.formatdate(usegmt=True)).encode())

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.handle_error = lambda request, address: None  # wrk resets its connections at the end
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY

top=$(cd "$(dirname "$0")/.." && pwd)
c++ -O2 -std=c++20 -pthread -o "$work/refloop" "$top/bench/http_refloop.cpp"
"${server_pin[@]}" "$work/refloop" > "$work/ref.port" &
rpid=$!
"${server_pin[@]}" "$BIN/http_bench" --serve "$work/toolkit.port" &
tpid=$!
"${server_pin[@]}" python3 "$work/server.py" "$work/python.port" &
ppid=$!
pids+=("$rpid" "$tpid" "$ppid")
wait_file "$work/toolkit.port"
wait_file "$work/python.port"
wait_file "$work/ref.port"
rport=$(cat "$work/ref.port")
tport=$(cat "$work/toolkit.port")
pport=$(cat "$work/python.port")

# Both answer the same bytes (the Date line aside).
answer() { curl -s --raw -i "http://127.0.0.1:$1/" | sed 's/^Date: .*/Date: -/'; }
if [ "$(answer "$tport")" = "$(answer "$pport")" ]; then same=yes; else same=no; fi
echo "same answer bytes (Date aside): $same"

# The CPU time a process has used, in clock ticks.
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# label pid port connections -> "requests/s CPU-microseconds-per-request"
# (the run's line goes to stderr)
measure() {
  local out rps n p99 t0 t1 cpu threads=$(($4 < 4 ? $4 : 4))
  t0=$(cpu_ticks "$2")
  out=$("${client_pin[@]}" wrk -t"$threads" -c"$4" -d"${SECS}s" --latency "http://127.0.0.1:$3/")
  t1=$(cpu_ticks "$2")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  n=$(awk '/ requests in / { print $1 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  cpu=0
  [ "${n:-0}" -gt 0 ] && cpu=$(echo "($t1 - $t0) * 1000000 / $hz / $n" | bc -l)
  printf '  %-34s C=%-3s %12s req/s   p99 %-8s server CPU %5.1f us/request\n' "$1" "$4" "$rps" "$p99" "$cpu" >&2
  echo "$rps $cpu"
}

# numbers... -> their median
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
best() { printf '%s\n' "$@" | sort -g | tail -n 1; }

echo "servers on CPUs ${server_pin[2]:-any}, wrk on CPUs ${client_pin[2]:-any}; $RUNS rounds of ${SECS}s per server"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ok=1
for c in 1 16; do
  tk=() ref=() py=() tkcpu=() refcpu=() pycpu=() to_ref=() to_py=()
  for run in $(seq "$RUNS"); do
    # The toolkit and the bare loop swap places every round, so that a
    # change of load does not favour one of them; each round's ratios
    # compare runs made seconds apart.
    if [ $((run % 2)) = 1 ]; then
      read -r t tc <<<"$(measure "toolkit server (thread/connection)" "$tpid" "$tport" "$c")"
      read -r r rc <<<"$(measure "bare read/write loop (no HTTP)" "$rpid" "$rport" "$c")"
    else
      read -r r rc <<<"$(measure "bare read/write loop (no HTTP)" "$rpid" "$rport" "$c")"
      read -r t tc <<<"$(measure "toolkit server (thread/connection)" "$tpid" "$tport" "$c")"
    fi
    read -r p pc <<<"$(measure "Python ThreadingHTTPServer" "$ppid" "$pport" "$c")"
    tk+=("$t") ref+=("$r") py+=("$p") tkcpu+=("$tc") refcpu+=("$rc") pycpu+=("$pc")
    to_ref+=("$(echo "$t / $r" | bc -l)") to_py+=("$(echo "$t / $p" | bc -l)")
  done
  printf 'C=%-3s req/s best/median: toolkit %.0f/%.0f, bare loop %.0f/%.0f, Python %.0f/%.0f\n' "$c" \
    "$(best "${tk[@]}")" "$(median "${tk[@]}")" "$(best "${ref[@]}")" "$(median "${ref[@]}")" \
    "$(best "${py[@]}")" "$(median "${py[@]}")"
  printf 'C=%-3s server CPU us/request, median: toolkit %.1f, bare loop %.1f, Python %.1f\n' "$c" \
    "$(median "${tkcpu[@]}")" "$(median "${refcpu[@]}")" "$(median "${pycpu[@]}")"
  ratio=$(median "${to_ref[@]}")
  printf 'C=%-3s toolkit / bare loop = %.2fx (median of the rounds; target 0.9x), best / best %.2fx\n' "$c" \
    "$ratio" "$(echo "$(best "${tk[@]}") / $(best "${ref[@]}")" | bc -l)"
  [ "$(echo "$ratio >= 0.9" | bc -l)" = 1 ] || ok=0
  ratio=$(median "${to_py[@]}")
  if [ "$c" = 16 ]; then
    printf 'C=%-3s toolkit / Python = %.1fx (median of the rounds; target 5x)\n' "$c" "$ratio"
    [ "$(echo "$ratio >= 5" | bc -l)" = 1 ] || ok=0
  else
    printf 'C=%-3s toolkit / Python = %.1fx (median of the rounds)\n' "$c" "$ratio"
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$ok" = 1 ] && echo "targets met" || echo "targets NOT met"

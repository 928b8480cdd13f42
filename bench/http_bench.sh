#!/usr/bin/env bash
# wrk (keep-alive) against a small server built on the HTTP toolkit (a
# thread per connection, a fixed 200 answer: "$BIN/http_bench --serve") and,
# in the same run, Python's ThreadingHTTPServer answering the same bytes
# (both in one write, Nagle's algorithm off): requests per second and the
# 99th percentile of latency at 1 and 16 connections. Target: the toolkit at
# least 5x Python's requests per second at both. A bare read/write loop
# without any HTTP (bench/http_refloop.cpp) shows the loopback's limit.
# Needs $BIN (the built programs), wrk, curl, python3 and a C++ compiler.
set -euo pipefail
: "${BIN:?set BIN to the folder of the built programs}"
SECS=${HTTP_BENCH_SECONDS:-5}
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "http_bench: $tool not found, skipped"; exit 0; }
done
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
"$work/refloop" > "$work/ref.port" &
pids+=($!)
"$BIN/http_bench" --serve "$work/toolkit.port" &
pids+=($!)
python3 "$work/server.py" "$work/python.port" &
pids+=($!)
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

# label port connections -> "requests/s p99"
measure() {
  local out rps p99 threads=$(( $3 < 4 ? $3 : 4 ))
  out=$(wrk -t"$threads" -c"$3" -d"${SECS}s" --latency "http://127.0.0.1:$2/")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  printf '%-34s C=%-3s %12s req/s   p99 %s\n' "$1" "$3" "$rps" "$p99" >&2
  echo "$rps"
}

ok=1
for c in 1 16; do
  t=$(measure "toolkit server (thread/connection)" "$tport" "$c")
  p=$(measure "Python ThreadingHTTPServer" "$pport" "$c")
  measure "bare read/write loop (no HTTP)" "$rport" "$c" >/dev/null
  ratio=$(echo "$t / $p" | bc -l)
  printf 'C=%-3s toolkit / Python = %.1fx (target 5x)\n' "$c" "$ratio"
  [ "$(echo "$ratio >= 5" | bc -l)" = 1 ] || ok=0
done
[ "$ok" = 1 ] && echo "target met at 1 and 16 connections" || echo "target NOT met"

#!/usr/bin/env bash
# TLS handshakes per second: the TLS layer's server (bench/tls_server.cpp)
# beside `openssl s_server`, same certificate, each driven by
# `openssl s_time -new` for SECS seconds (default 5). Both servers take one
# connection at a time. Once with an ECDSA P-256 and once with an RSA 2048
# certificate. Needs $BIN (the built programs) and the openssl command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$top/build/release/bin}
SECS=${SECS:-5}
if ! command -v openssl >/dev/null; then echo "tls_bench: skipped (no openssl command)"; exit 0; fi
[ -x "$BIN/tls_server" ] || { echo "tls_bench: $BIN/tls_server is missing (build with -DZUV_BENCH=ON)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tls_bench.XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

cd "$work"
make_cert() {  # name, key options...
  local name=$1; shift
  openssl req -x509 -newkey "$@" -nodes -keyout "$name.key" -out "$name.crt" -days 30 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
  cat "$name.crt" "$name.key" > "$name.pem"
}
make_cert ecdsa ec -pkeyopt ec_paramgen_curve:prime256v1
make_cert rsa rsa:2048

# Handshakes per second of s_time against port; prints the rate.
drive() {
  local start end n
  start=$(date +%s%N)
  n=$(openssl s_time -connect "127.0.0.1:$1" -new -time "$SECS" 2>/dev/null |
      sed -n 's/^\([0-9][0-9]*\) connections in [0-9.]*s;.*/\1/p' | head -1)
  end=$(date +%s%N)
  echo "${n:-0} $(( (end - start) / 1000000 ))" | awk '{ printf "%.1f", ($2 > 0 ? $1 * 1000 / $2 : 0) }'
}
wait_file() { for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }

printf '%-7s %14s %14s %7s\n' key "ssl_new /s" "s_server /s" ratio
for key in ecdsa rsa; do
  rm -f port
  "$BIN/tls_server" "$work/$key.pem" port &
  ours=$!; pids+=("$ours")
  wait_file port
  r_ours=$(drive "$(cat port)")
  kill "$ours"; wait "$ours" 2>/dev/null || true

  openssl s_server -accept 127.0.0.1:0 -cert "$key.pem" -www > s_server.out 2>&1 &
  theirs=$!; pids+=("$theirs")
  for _ in $(seq 200); do grep -q '^ACCEPT' s_server.out && break; sleep 0.05; done
  r_theirs=$(drive "$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' s_server.out)")
  kill "$theirs"; wait "$theirs" 2>/dev/null || true

  printf '%-7s %14s %14s %7s\n' "$key" "$r_ours" "$r_theirs" \
    "$(awk -v a="$r_ours" -v b="$r_theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
echo "target: ssl_new at least 0.9x s_server"

#!/usr/bin/env bash
# zuvsink's HTTP dialog driven by curl: keep-alive requests, a chunked upload,
# and a response read from a file.
set -eu
command -v curl >/dev/null 2>&1 || { echo "curl is absent: skipped"; exit 77; }
bin=${ZUV_BIN_DIR:?}
work=$(mktemp -d)
pids=()
# Every server must go, or the test runner waits on their output forever.
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../support/listen.sh"
start() {  # extra options; sets port
  if ! listen_on_own_port "$bin/zuvsink" --protocol http --quiet --port 0 "$@"; then
    echo "zuvsink did not start"; exit 1
  fi
  pids+=("$listen_pid")
  port=$listen_port
}
fail() { echo "FAILED: $*"; exit 1; }

start
p1=$port
# Two requests on one connection: curl reuses it only when the first stays open.
out=$(curl -sS -v -d hello "http://127.0.0.1:$p1/a" "http://127.0.0.1:$p1/b" 2>"$work/log")
[ "$out" = $'1\n0\nOK\n1\n0\nOK' ] || fail "body: $out"
grep -q "Re-using existing connection" "$work/log" || grep -q "Reusing existing" "$work/log" ||
  fail "connection not kept: $(cat "$work/log")"
grep -q "< HTTP/1.1 200 Ok" "$work/log" || fail "status line"
grep -q "< Content-Length: 7" "$work/log" || fail "length"

out=$(printf 'abc%.0s' $(seq 500) | curl -sS -H "Transfer-Encoding: chunked" --data-binary @- "http://127.0.0.1:$p1/c")
[ "$out" = $'1\n0\nOK' ] || fail "chunked: $out"

out=$(curl -sS --http1.0 "http://127.0.0.1:$p1/d")
[ "$out" = $'1\n0\nOK' ] || fail "HTTP/1.0: $out"

printf '{"status":"accepted"}' > "$work/resp"
start --httpresponse "@$work/resp"
p2=$port
out=$(curl -sS "http://127.0.0.1:$p2/")
[ "$out" = '{"status":"accepted"}' ] || fail "file response: $out"
echo "curl exchanges ok"

#!/usr/bin/env bash
# zuvsend against a local scripted HUX service (hux_standin): one message
# accepted with its id, one refused, and a batch of three; then what the
# service received.
set -eu
if [ ! -x "$BIN/hux_standin" ]; then
  echo "hux_standin is not built in $BIN: skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# One entry per frame received, across the three connections in turn.
cat > "$work/script" <<'SCRIPT'
# 1: log-on, the message, log-off
reply
040:0
reply
001:msg-0001
040:0
reply
040:0
# 2: log-on, a refused message, log-off
reply
040:0
reply
040:8
170:Destination 999 is not allowed
reply
040:0
# 3: log-on, BEGINBATCH, three messages without replies, ENDBATCH, log-off
reply
040:0
reply
040:0
silence
silence
silence
SCRIPT
"$BIN/hux_standin" --port-file "$work/port" --script "$work/script" --record "$work/record" --connections 3 &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done

export ZUVDIR="$work"
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=demo\nPASSWORD=demo\n' "$(cat "$work/port")" > "$work/client.cfg"
printf '4790000001 Hello one\n4790000002 Hello two\n4790000003   Hello three\n' > "$work/batch.txt"

echo "\$ zuvsend -o SOURCEADDR=ZUV 4790000000 \"Hello world\""
"$BIN/zuvsend" -o SOURCEADDR=ZUV 4790000000 "Hello world" && echo "exit status 0"
echo "\$ zuvsend 999 \"Hello\""
"$BIN/zuvsend" 999 "Hello" || echo "exit status $?"
echo "\$ zuvsend --batch batch.txt"
"$BIN/zuvsend" --batch "$work/batch.txt" && echo "exit status 0"
wait "$pid"

echo "Frames received by the service:"
python3 - "$work/record" <<'PY'
import sys
for line in open(sys.argv[1]):
    kind, conn, *rest = line.split()
    if kind == "frame":
        body = bytes.fromhex(rest[1])[1:-1].decode(errors="replace")
        print("  conn %s: %s" % (conn, " | ".join(body.rstrip("\n").split("\n"))))
PY

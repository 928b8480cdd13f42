#!/usr/bin/env bash
# zuvclient driven through a pipe against the scripted HUX stand-in: help,
# a connector context, its queue, a message sent, and an unknown connector.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="${BIN:-$top/build/release/bin}"
for prog in zuvclient hux_standin; do
    if [ ! -x "$bin/$prog" ]; then
        echo "$prog is not built ($bin/$prog); example skipped"
        exit 0
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/script" <<'SCRIPT'
# log-on, administrator
reply
040:0
105:1
# connector smsc1
reply
040:0
# queue: two of three entries shown
reply
040:0
086:3
001:1001
008:4912345
001:1002
008:4967890
001:1003
008:4911111
# send
reply
040:0
001:1004
# connector nosuch
reply
040:7
SCRIPT
"$bin/hux_standin" --port-file "$work/port" --script "$work/script" --connections 1 &
standin=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=admin\nPASSWORD=secret\n' "$(cat "$work/port")" \
    > "$work/client.cfg"

ZUVDIR="$work" "$bin/zuvclient" <<'INPUT'
help
connector smsc1
displayentries 2
queue
send 4912345 "hello world"
connector nosuch
help hold
quit
INPUT
echo "zuvclient exited with $?"
wait "$standin"

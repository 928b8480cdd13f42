#!/usr/bin/env bash
# zuvstat against the scripted HUX stand-in: the connector report with its
# instances, then the database, plug-in, group and geo-redundancy reports,
# each from canned replies.
set -eu
if [ ! -x "$BIN/hux_standin" ]; then
  echo "hux_standin is not in $BIN (it is built with the tests); skipping" >&2
  exit 0
fi
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# Per run: the log-on reply, the report's reply, the log-off reply.
logon=$'reply\n040:0\n105:1'
logoff=$'reply\n040:0'
cat > "$work/script" <<SCRIPT
$logon
reply
040:0
059:smsc-out
087:2
084:8
085:2
120:4
083:24
086:12
204:500
088:1.50
089:0.75
090:0.40
091:0
083:8
022:alice
034:10.0.0.7
123:3
088:1.00
089:0.50
090:0.25
091:1
083:2
022:bob
123:2
059:web-in
087:1
084:2
085:0
120:10
083:4098
086:3
$logoff
$logon
reply
040:0
100:billing
087:postgresql
125:billing
085:1
083:1
091:0
083:1
$logoff
$logon
reply
040:0
100:rating
085:2
086:7
088:0.5
089:1.25
090:2
091:0
082:client-a
091:1
082:client-b
$logoff
$logon
reply
040:0
100:balanced
087:0
091:0
082:smsc-a
032:2
091:1
082:smsc-b
032:1
100:standby
087:1
091:0
082:primary
091:1
082:backup
$logoff
$logon
reply
040:0
001:1
224:https://node1.example:9443
085:2
001:2
224:https://node2.example:9443
083:CONNECTED
123:RSA
225:4
001:3
224:https://node3.example:9443
083:CONNECTING
123:AES
225:7201
$logoff
SCRIPT

"$BIN/hux_standin" --port-file "$work/port" --script "$work/script" --connections 5 &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=admin\nPASSWORD=secret\n' "$(cat "$work/port")" \
  > "$work/client.cfg"

for report in "--detailed" "--db --detailed" "--plugin --detailed" "--groups" "--morvane"; do
  echo "\$ zuvstat $report"
  # shellcheck disable=SC2086
  rc=0
  ZUVDIR="$work" "$BIN/zuvstat" $report || rc=$?
  echo "(exit status $rc)"
done
wait "$pid"
pid=

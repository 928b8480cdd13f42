#!/usr/bin/env bash
# wiretest against a server that starts but never answers the probe: 15
# probes a second apart, the start given up, the server stopped, exit 1.
# Slow (about 16 s) by its nature, hence on its own.
set -u
BIN=${ZUV_BIN_DIR:?}
for p in wiretest zuvstat zuvd_standin; do
  if [ ! -x "$BIN/$p" ]; then echo "$p is not built; skipping" >&2; exit 77; fi
done
HERE=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
  [ -s "$work/home/standin.pid" ] && kill -9 "$(cat "$work/home/standin.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The probe found on PATH counts its runs, then is the real one.
mkdir -p "$work/bin" "$work/home/logs"
cat > "$work/bin/zuvstat" <<S
#!/bin/sh
echo probe >> "$work/probes"
exec "$BIN/zuvstat" "\$@"
S
chmod +x "$work/bin/zuvstat"
export PATH="$work/bin:$BIN:$PATH"

home="$work/home"
# No port is chosen ahead of the process that binds it: the stand-in holds
# the probe's (refusing it) and writes client.cfg, and smsc's is bound by
# with_listener.py, which fills it into server.cfg and hands it on.
printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nADDRESS=127.0.0.1:@PORT@\n>\n' > "$home/server.cfg.in"
printf 'probe auto\nflag noprobe\nconn smsc listenfd 9\n' > "$home/standin.script"
echo '2024-05-01 10:00:00.000000 INFO (smsc,1) Incoming' > "$home/logs/pdu.smsc"

fail=0
start=$(date +%s)
out=$(cd "$home" && ZUVDIR="$home" timeout 120 python3 "$HERE/with_listener.py" "$home/server.cfg" \
  "$BIN/wiretest" --zuvd "$BIN/zuvd_standin" --logdir "$home/logs" 2>&1)
status=$?
took=$(( $(date +%s) - start ))
[ "$status" = 1 ] || { echo "FAIL: status $status, expected 1"; fail=1; }
grep -qx 'start_zuvd: zuvd does not seem to start' <<< "$out" || { echo "FAIL: no start failure line"; fail=1; }
# One probe before the start, then 15 after it.
probes=$(wc -l < "$work/probes")
[ "$probes" = 16 ] || { echo "FAIL: $probes probes, expected 16"; fail=1; }
[ "$took" -ge 15 ] || { echo "FAIL: gave up after $took s"; fail=1; }
if [ -s "$home/standin.pid" ] && kill -0 "$(cat "$home/standin.pid")" 2>/dev/null; then
  echo "FAIL: the server was left running"; fail=1
fi
[ "$fail" = 0 ] || echo "$out"
exit $fail

#!/usr/bin/env bash
# zuvpdu and zuvlfa on a small SMPP PDU log: a rotated copy (pdu.smsc.1)
# and the current file (pdu.smsc), two sessions binding as alpha and beta.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cp -r "$here/pdulog/log" "$home/"
# The readers order files by modification time: the rotated copy is older.
touch -d '2026-01-31 10:00:00' "$home/log/pdu.smsc.1"
touch -d '2026-01-31 10:00:04' "$home/log/pdu.smsc"
export ZUVDIR="$home" TZ=UTC

echo "\$ zuvpdu smsc"
"$BIN/zuvpdu" smsc
echo
echo "\$ zuvpdu -c alpha smsc      # the session that bound as alpha, across both files"
"$BIN/zuvpdu" -c alpha smsc
echo
echo "\$ zuvlfa -c smsc            # round trips (x_n, microseconds) and the totals"
"$BIN/zuvlfa" -c smsc | grep -E 'process_file|x_n|session_close|Total' || true

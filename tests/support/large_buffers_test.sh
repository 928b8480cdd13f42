#!/usr/bin/env bash
# The tests whose data must outrun socket buffers (a HUX client whose server
# stops reading part-way through a large frame, writes to a peer that stalls,
# reads slowly or not at all, zuvsink against a client that never reads),
# run where every TCP socket starts with 16 MiB buffers and may grow them to
# 64 MiB: a network namespace of their own, with tcp_wmem and tcp_rmem set
# so. Each test sets the buffers it relies on or sizes its data from what the
# host gives, so all of them run there and pass, none skipped.
# Exits 77 where no such namespace can be made.
set -uo pipefail
bin=${ZUV_BIN_DIR:?ZUV_BIN_DIR names the built programs}
buffers="4096 16777216 67108864"

if [ -z "${ZUV_IN_BUFFERS_NETNS:-}" ]; then
    if ! unshare --net true 2>/dev/null; then
        echo "cannot create a network namespace here (needs CAP_SYS_ADMIN and unshare); skipping"
        exit 77
    fi
    exec env ZUV_IN_BUFFERS_NETNS=1 unshare --net bash "$0" "$@"
fi

command -v ip >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
if ! ip link set lo up; then
    echo "cannot bring the loopback device up in the namespace"
    exit 1
fi
for side in wmem rmem; do
    setting=/proc/sys/net/ipv4/tcp_$side
    if ! echo "$buffers" 2>/dev/null >"$setting" || [ "$(tr -s '\t ' '  ' <"$setting")" != "$buffers" ]; then
        echo "cannot set $setting in the namespace; skipping"
        exit 77
    fi
done

tests=(
    "hux_test HuxStandinTest.NothingFollowsAFrameCutShort"
    "zuvstat_test ZuvstatLostConnection.NothingFollowsARequestCutShort"
    "zuvclient_test ZuvclientLostConnection.NothingFollowsAFrameCutShort"
    "zuvsend_test Cases/ZuvsendRun.OutputStatusAndFrames/file_cut_short_nothing_follows"
    "zuvsend_test Cases/ZuvsendRun.OutputStatusAndFrames/batch_server_stops_reading"
    "zuvsend_test Cases/ZuvsendRun.OutputStatusAndFrames/batch_server_gone_mid_batch_write_fails"
    "io_test IoWrite.StallLongerThanOnePollStillCompletes"
    "io_test IoWrite.NoProgressForTheLimitFails"
    "io_test IoWrite.SlowSteadyReaderNeverTripsTheLimit"
    "io_test IoWrite.PeerClosingMidWriteGivesClosedResult"
    "ssl_session_test SslSession.LargeWriteWaitsForRoom"
    "zuvsink_load_test ZuvsinkLoad.NonReadingClientLeavesMemoryFlat"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Side by side: three of them wait out the 30-s write limit.
pids=()
for i in "${!tests[@]}"; do
    read -r program name <<<"${tests[$i]}"
    "$bin/$program" --gtest_filter="$name" >"$work/$i" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!tests[@]}"; do
    wait "${pids[$i]}"
    rc=$?
    read -r program name <<<"${tests[$i]}"
    # Passed, which a skip is not.
    if [ "$rc" -ne 0 ] || ! grep -q "^\[       OK \] $name (" "$work/$i" || grep -q '^\[  SKIPPED \]' "$work/$i"; then
        echo "FAIL: $name with tcp_wmem and tcp_rmem \"$buffers\" (exit $rc)"
        cat "$work/$i"
        failed=1
    else
        echo "ok $name"
    fi
done
exit "$failed"

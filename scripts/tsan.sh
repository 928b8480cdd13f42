#!/usr/bin/env bash
# Builds zuvsink, its tests and the list and lock tests they rest on under
# ThreadSanitizer and runs them. Any report fails the run, also one from a
# zuvsink server that a script test runs in the background and kills at the
# end (its exit status is never seen), so reports go to files checked here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

[ -f tests/setup.sh ] && bash tests/setup.sh

build=${ZUV_TSAN_BUILD:-build/tsan}
jobs=${ZUV_JOBS:-$(nproc)}
targets=(zuvsink zuvsink_parse_test zuvsink_dialog_test zuvsink_threads_test zuvsink_writer_test zuvsink_load_test
  zuvsink_uuid_test list_test sync_test)
# ctest names: the GoogleTest suites of those programs and zuvsink's scripts.
tests='^(Zuvsink[A-Za-z0-9]*\.|zuvsink_.*_test\.(sh|py)$|List\.|LinkedList\.|Mutex(DeathTest)?\.|Cond(Fixture)?\.|Timespec\.)'

# Server configuration: the reference-counted holder replaced under readers,
# and queries meeting one INHERIT loop from many threads.
targets+=(refcount_test dynconf3_query_test)
tests="$tests|^(RefcountTest\.|Query\.ConcurrentQueriesReportALoopOnce$)"

# wiretest: the nng completion callbacks against the replay's own thread,
# in the state machine's tests and in whole runs against the stand-in server.
targets+=(replay_test wiretest zuvstat zuvd_standin)
tests="$tests|^(Replay\.|wiretest_e2e_test\.sh$)"

# The SMPP server side: eight npm clients at once against the harness, with
# a thread per connection and with one poll loop.
targets+=(smpp_server_npm_test)
tests="$tests|^Modes/SmppNpm\.EightSessionsAtOnce/"
# UCP: inquiry and deletion answers collected on another thread than the
# one that asked.
targets+=(ucp_server_test)
tests="$tests|^UcpServer\.(Inquiry|Delete)[A-Za-z]*FromAnotherThread$"

# zuvlfa: parsing threads sharing the line pattern, statistics shards and
# the sequencer that keeps the log's order.
targets+=(pduline_test pdulog_fastpath_test)
tests="$tests|^(PduLineThreads\.|ZuvlfaFastPath\.Threads)"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUV_TSAN=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
ctest --test-dir "$build" -R "$tests" -j "$jobs" --no-tests=error --output-on-failure --timeout 600 || status=$?

found=0
for r in "$reports"/tsan*; do
  [ -e "$r" ] || continue
  echo "ThreadSanitizer report ($r):"; cat "$r"; found=$((found + 1))
done
if [ "$found" -gt 0 ]; then
  echo "tsan: $found report(s)"
  exit 1
fi
exit "$status"

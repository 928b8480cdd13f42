#!/usr/bin/env bash
# mailroute against DNS servers of its own in a private network namespace
# (tests/dns/netns_dns.sh): exact output per domain, exit status 0, and
# status 1 with a line on standard error when the output cannot be written
# (a full disk, a closed standard output).
set -euo pipefail
src=${ZUV_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ZUV_BIN_DIR:?ZUV_BIN_DIR names the built programs}

if [ -z "${DNS_QUERY_LOG:-}" ]; then
    exec bash "$src/tests/dns/netns_dns.sh" bash "$0" "$@"
fi

mailroute="$bin/mailroute"
passed=0
failed=0

# run DOMAIN...: mailroute's output in $out; a non-zero status is a failure.
run() {
    local rc=0
    out=$(timeout 30 "$mailroute" "$@" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: mailroute $* exited $rc"
        printf '%s\n' "$out"
        return 1
    fi
}

check() {
    local name=$1 expected=$2
    shift 2
    if run "$@" && [ "$out" == "$expected" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name (mailroute $*)"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$out") || true
    fi
}

queries() { grep -c 'query\[' "$DNS_QUERY_LOG" || true; }

# ---- exact output per domain ----
check "order by preference" "\
PRIO  HOSTNAME        TYPE  IP
  10  mx1.order.test  A     192.0.2.1
  20  mx2.order.test  A     192.0.2.2" order.test

check "IPv6 rows before IPv4 rows" "\
PRIO  HOSTNAME      TYPE  IP
  10  mx.dual.test  AAAA  2001:db8::3
  10  mx.dual.test  A     192.0.2.3" dual.test

check "no MX: the domain itself at preference 0" "\
PRIO  HOSTNAME   TYPE  IP
   0  nomx.test  A     192.0.2.4" nomx.test

check "NXDOMAIN" "no hits of any kind" nx.test

check "exchanger behind a CNAME, its address once" "\
PRIO  HOSTNAME            TYPE  IP
  10  alias.cnamemx.test  AAAA  2001:db8::5" cnamemx.test

check "CNAME chain followed by the client" "\
PRIO  HOSTNAME           TYPE  IP
  10  hop1.crafted.test  A     192.0.2.41" chain.crafted.test

check "CNAME loop ends" "no hits of any kind" looped.crafted.test

check "a CNAME in an MX answer is no exchanger" "\
PRIO  HOSTNAME                TYPE  IP
  10  mx.target.crafted.test  A     192.0.2.21" mxcname.crafted.test

check "address records of the wrong length are skipped" "\
PRIO  HOSTNAME                  TYPE  IP
  10  host.badlen.crafted.test  A     192.0.2.23" badlen.crafted.test

big=$(printf '%4s  %-28s  %-4s  %s\n' PRIO HOSTNAME TYPE IP
      for i in $(seq 1 40); do
          printf '%4d  %-28s  %-4s  %s\n' "$i" "$(printf 'exchanger-number-%02d.big.test' "$i")" A "192.0.2.$((100 + i))"
      done)
check "answer larger than 512 bytes" "$big" big.test

check "usage without an argument" "usage: $mailroute domain"

# ---- numeric domains: taken as they are, no query ----
before=$(queries)
check "numeric IPv4" "\
PRIO  HOSTNAME   TYPE  IP
   0  192.0.2.7  A     192.0.2.7" 192.0.2.7
check "numeric IPv6" "\
PRIO  HOSTNAME     TYPE  IP
   0  2001:db8::7  AAAA  2001:db8::7" 2001:db8::7
after=$(queries)
if [ "$before" -eq "$after" ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: numeric domains made $((after - before)) queries"
fi

# ---- standard output on a full disk, or closed from the start: named on
# standard error, status 1 ----
check_lost() {
    local name=$1 target=$2 rc=0 err cause
    shift 2
    if [ "$target" = closed ]; then
        err=$(timeout 30 "$mailroute" "$@" 2>&1 >&-) || rc=$?
        cause="Bad file descriptor"
    else
        err=$(timeout 30 "$mailroute" "$@" 2>&1 >"$target") || rc=$?
        cause="No space left on device"
    fi
    if [ "$rc" -eq 1 ] && [ "$err" == "mailroute: write error: $cause" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name (mailroute $* to $target exited $rc, said: $err)"
    fi
}
check_lost "table to a full disk" /dev/full 192.0.2.7
check_lost "no hits to a full disk" /dev/full nx.test
check_lost "usage to a full disk" /dev/full
check_lost "table to a closed standard output" closed 192.0.2.7
check_lost "looked-up table to a closed standard output" closed order.test
check_lost "usage to a closed standard output" closed

# ---- equal preferences: both rows, in an order that varies by run ----
first_a="\
PRIO  HOSTNAME        TYPE  IP
  10  eqa.equal.test  A     192.0.2.11
  10  eqb.equal.test  A     192.0.2.12"
first_b="\
PRIO  HOSTNAME        TYPE  IP
  10  eqb.equal.test  A     192.0.2.12
  10  eqa.equal.test  A     192.0.2.11"
seen_a=0
seen_b=0
bad=0
for _ in $(seq 1 40); do
    if ! run equal.test; then
        bad=1
        break
    fi
    case "$out" in
    "$first_a") seen_a=$((seen_a + 1)) ;;
    "$first_b") seen_b=$((seen_b + 1)) ;;
    *) bad=1; printf '%s\n' "$out"; break ;;
    esac
done
if [ "$bad" -eq 0 ] && [ "$seen_a" -gt 0 ] && [ "$seen_b" -gt 0 ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: equal preferences (eqa first $seen_a times, eqb first $seen_b times)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

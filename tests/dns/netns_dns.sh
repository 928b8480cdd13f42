#!/usr/bin/env bash
# Runs a command inside a network namespace of its own, where the resolver
# (a resolv.conf bind-mounted over /etc/resolv.conf) asks 127.0.0.1 only:
# dnsmasq there serves the records below under .test, with the documentation
# addresses, and hands names under crafted.test to the small dnslib server
# beside this script. Nothing leaves the namespace.
#
# Usage: netns_dns.sh COMMAND [ARG...]
# The command sees DNS_QUERY_LOG, dnsmasq's log of the queries it received.
# Exits 77 when no namespace can be made here, else with the command's status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ZUV_IN_DNS_NETNS:-}" ]; then
    if ! unshare --net --mount true 2>/dev/null; then
        echo "netns_dns: cannot create a network and mount namespace here (needs root and unshare); skipping" >&2
        exit 77
    fi
    exec env ZUV_IN_DNS_NETNS=1 unshare --net --mount bash "$0" "$@"
fi

for tool in dnsmasq ip; do
    command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
done
# The system's python carries python3-dnslib; a python3 earlier in PATH may not.
py=""
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import dnslib' 2>/dev/null; then
        py=$candidate
        break
    fi
done
if ! command -v dnsmasq >/dev/null || [ -z "$py" ]; then
    echo "netns_dns: dnsmasq or python3-dnslib missing (scripts/install-deps.sh installs them); skipping" >&2
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
if ! mount --bind "$work/resolv.conf" /etc/resolv.conf; then
    echo "netns_dns: cannot bind a resolv.conf over /etc/resolv.conf inside the namespace; skipping" >&2
    exit 77
fi

conf="$work/dnsmasq.conf"
{
    echo "no-resolv"
    echo "no-hosts"
    echo "no-poll"
    echo "listen-address=127.0.0.1"
    echo "bind-interfaces"
    echo "user=root"
    echo "log-queries"
    echo "log-facility=$work/queries.log"
    # Names under .test that are not listed get NXDOMAIN.
    echo "local=/test/"
    echo "server=/crafted.test/127.0.0.1#5353"
    # Preference order differs from the order listed.
    echo "mx-host=order.test,mx2.order.test,20"
    echo "mx-host=order.test,mx1.order.test,10"
    echo "host-record=mx1.order.test,192.0.2.1"
    echo "host-record=mx2.order.test,192.0.2.2"
    echo "mx-host=equal.test,eqa.equal.test,10"
    echo "mx-host=equal.test,eqb.equal.test,10"
    echo "host-record=eqa.equal.test,192.0.2.11"
    echo "host-record=eqb.equal.test,192.0.2.12"
    echo "mx-host=dual.test,mx.dual.test,10"
    echo "host-record=mx.dual.test,192.0.2.3,2001:db8::3"
    echo "host-record=nomx.test,192.0.2.4"
    echo "mx-host=cnamemx.test,alias.cnamemx.test,10"
    echo "cname=alias.cnamemx.test,v6only.test"
    echo "host-record=v6only.test,2001:db8::5"
    # More exchangers than a 512-byte answer holds.
    for i in $(seq 1 40); do
        printf 'mx-host=big.test,exchanger-number-%02d.big.test,%d\n' "$i" "$i"
        printf 'host-record=exchanger-number-%02d.big.test,192.0.2.%d\n' "$i" $((100 + i))
    done
} >"$conf"

"$py" "$here/crafted_dns.py" 5353 >"$work/crafted.log" 2>&1 &
pids+=($!)
dnsmasq --keep-in-foreground --conf-file="$conf" --pid-file="$work/dnsmasq.pid" \
    >"$work/dnsmasq.out" 2>&1 &
pids+=($!)

# Both servers take TCP before the command runs. A loaded machine may take a
# while to start an interpreter: the limit only stops a hang, and a server
# that ended fails the run at once.
ready=0
started=$SECONDS
while [ $((SECONDS - started)) -lt 120 ]; do
    if (exec 3<>/dev/tcp/127.0.0.1/53) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/5353) 2>/dev/null; then
        ready=1
        break
    fi
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || break 2
    done
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "netns_dns: the DNS servers did not start" >&2
    for pid in "${pids[@]}"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            echo "netns_dns: server $pid ended with status $status" >&2
        fi
    done
    cat "$work/dnsmasq.out" "$work/crafted.log" >&2 || true
    exit 1
fi

export DNS_QUERY_LOG="$work/queries.log"
status=0
"$@" || status=$?
exit "$status"

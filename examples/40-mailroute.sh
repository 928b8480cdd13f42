#!/usr/bin/env bash
# mailroute against a DNS server of its own on 127.0.0.1, inside a private
# network namespace (nothing leaves it): exchangers by preference, IPv6
# before IPv4, a domain without MX records, a numeric address, a name that
# does not exist, and the usage line.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mailroute="${BIN:-$top/build/release/bin}/mailroute"
if [ ! -x "$mailroute" ]; then
    echo "mailroute is not built ($mailroute)"
    exit 0
fi

echo "\$ mailroute"
"$mailroute"

rc=0
bash "$top/tests/dns/netns_dns.sh" bash -c '
    mailroute=$1
    shift
    for domain in "$@"; do
        echo
        echo "\$ mailroute $domain"
        "$mailroute" "$domain"
    done' example "$mailroute" order.test dual.test nomx.test 192.0.2.7 nx.test || rc=$?
if [ "$rc" -eq 77 ]; then
    echo "mailroute example skipped: serving its own DNS needs root and network namespaces here"
    exit 0
fi
exit "$rc"

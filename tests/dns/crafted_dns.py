#!/usr/bin/env python3
"""Answers for names under crafted.test that dnsmasq cannot give: a CNAME
loop, a CNAME chain left to the client, an MX answer that opens with a
CNAME, address records of the wrong length. Listens on UDP and TCP at 127.0.0.1 and the port given."""
import sys
import time

from dnslib import AAAA, CNAME, MX, QTYPE, RCODE, RD, RR, A
from dnslib.server import BaseResolver, DNSLogger, DNSServer

TTL = 300


def records(name, qtype):
    """The answer section for one question; None for a name that does not exist."""
    cname = {
        "loop1.crafted.test": "loop2.crafted.test",
        "loop2.crafted.test": "loop1.crafted.test",
        "mxcname.crafted.test": "x.mxhost.crafted.test",
        # A chain this server does not follow itself.
        "hop1.crafted.test": "hop2.crafted.test",
        "hop2.crafted.test": "hop3.crafted.test",
    }
    if name in cname:
        rrs = [RR(name, QTYPE.CNAME, rdata=CNAME(cname[name]), ttl=TTL)]
        if name == "mxcname.crafted.test" and qtype == QTYPE.MX:
            rrs.append(RR(cname[name], QTYPE.MX,
                          rdata=MX("mx.target.crafted.test", 10), ttl=TTL))
        return rrs
    table = {
        ("looped.crafted.test", QTYPE.MX): [MX("loop1.crafted.test", 10)],
        ("chain.crafted.test", QTYPE.MX): [MX("hop1.crafted.test", 10)],
        ("hop3.crafted.test", QTYPE.A): [A("192.0.2.41")],
        ("x.mxhost.crafted.test", QTYPE.MX): [MX("mx.target.crafted.test", 10)],
        ("mx.target.crafted.test", QTYPE.A): [A("192.0.2.21")],
        # What a CNAME misread as an MX record would name.
        ("mxhost.crafted.test", QTYPE.A): [A("192.0.2.66")],
        ("badlen.crafted.test", QTYPE.MX): [MX("host.badlen.crafted.test", 10)],
        ("host.badlen.crafted.test", QTYPE.A): [RD(b"\xc0\x00\x02"), A("192.0.2.23"),
                                                RD(b"\xc0\x00\x02\x63\x01")],
        ("host.badlen.crafted.test", QTYPE.AAAA): [RD(b"\x20\x01\x0d\xb8" + b"\x00" * 11)],
    }
    known = {n for (n, _) in table}
    if name not in known:
        return None
    return [RR(name, qtype, rdata=rd, ttl=TTL) for rd in table.get((name, qtype), [])]


class Resolver(BaseResolver):
    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        rrs = records(name, request.q.qtype)
        if rrs is None:
            reply.header.rcode = RCODE.NXDOMAIN
        else:
            for rr in rrs:
                reply.add_answer(rr)
        return reply


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 5353
    logger = DNSLogger("-request,-reply,-truncated,-data,-recv,-send", False)
    servers = [DNSServer(Resolver(), port=port, address="127.0.0.1", tcp=tcp, logger=logger)
               for tcp in (False, True)]
    for server in servers:
        server.start_thread()
    while all(server.isAlive() for server in servers):
        time.sleep(0.5)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Kannel's CIMD2 client against a CIMD2 message centre on a loopback port,
for tests whose centre runs in the calling process.

    kannel_cimd2.py PORT USER PASSWORD SCENARIO

Starts bearerbox and smsbox (tests/support/kannel.py) with an smsc of type
cimd2 logging on to 127.0.0.1:PORT as USER with PASSWORD, plays the
scenario and prints one line per event, "name<TAB>text" ("none" as the text
when the awaited line never came), then "stopped" once both boxes are down:

    accepted  waits for the log-on, sends one message through sendsms (with
              a delivery report wanted), waits for the access-log lines of
              the message sent, a message received and a report received,
              lets one keep-alive pass and stops (Kannel logs off). Kannel logs frames with their STX.
    refused   waits for Kannel to report the refused log-on and stops.

Exit status 77 when Kannel is not installed."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kannel import Kannel, available  # noqa: E402

KEEPALIVE = 2


def say(name, text):
    print("%s\t%s" % (name, text if text is not None else "none"), flush=True)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    if not available():
        print("kannel is not installed", file=sys.stderr)
        return 77
    port, user, password, scenario = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    smsc = ("smsc = cimd2\nhost = 127.0.0.1\nport = %d\nsmsc-username = %s\nsmsc-password = %s\n"
            "keepalive = %d\nmy-number = 12345\n") % (port, user, password, KEEPALIVE)
    with Kannel(smsc) as k:
        if scenario == "accepted":
            say("login", k.wait_for_log(r"CIMD2.* logged in"))
            status, body = k.sendsms("4912345", "hello kannel", dlr_mask=31, dlr_url="http://127.0.0.1:9/dlr")
            say("sendsms", "%d %s" % (status, body))
            say("sent", k.wait_for_access(r"Sent SMS"))
            say("received", k.wait_for_access(r"Receive SMS"))
            say("report", k.wait_for_access(r"Receive DLR"))
            say("alive", k.wait_for_log(r"CIMD2.*sending <.?40:"))
            say("alive_answered", k.wait_for_log(r"CIMD2.*received: <.?90:"))
        elif scenario == "refused":
            say("refused", k.wait_for_log(r"CIMD2.*received: <.?51:\d+\t900:100"))
        else:
            print("unknown scenario %s" % scenario, file=sys.stderr)
            return 2
    print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

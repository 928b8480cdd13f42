#!/usr/bin/env bash
# zuvsend over CIMD2 against zuvsink as the message centre, which sends a
# status report for a message that asks for one: zuvsend waits for it and
# prints its operation and state. Then each frame that went over the wire.
set -u
# shellcheck source=examples/lib/standins.sh
. "$(dirname "$0")/lib/standins.sh"

start_zuvsink cimd2 --dlr --quiet
start_wiretap cimd2 1
run zuvsend --protocol CIMD2 -o DLR=1 --waitdlr 5 4912345 "Hello"
show_wire

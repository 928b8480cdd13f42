#!/usr/bin/env bash
# zuvsend over SMPP against zuvsink as the message centre: one message asking
# for a delivery receipt and waiting for it; zuvsend prints the message id and
# the receipt's command and state. Then each PDU that went over the wire.
set -u
# shellcheck source=examples/lib/standins.sh
. "$(dirname "$0")/lib/standins.sh"

start_zuvsink smpp --dlr --quiet
start_wiretap smpp 1
run zuvsend --protocol SMPP -o SOURCEADDR=ZUV -o DLR=1 --waitdlr 5 4912345 "Hello"
show_wire

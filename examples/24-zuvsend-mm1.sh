#!/usr/bin/env bash
# zuvsend posting an MM1 message to zuvsink as a local HTTP listener: the
# request goes to client.cfg's host and port, with the URL's host and path.
# zuvsend's result over HTTP is -1 whatever the answer, hence its status 101.
# Then the request and the answer as they went over the wire.
set -u
# shellcheck source=examples/lib/standins.sh
. "$(dirname "$0")/lib/standins.sh"

start_zuvsink http --quiet
start_wiretap http 1
run zuvsend --protocol MM1 --url http://mmsc.example/mm1 4912345 "Hello"
show_wire

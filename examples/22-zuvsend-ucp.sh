#!/usr/bin/env bash
# zuvsend over UCP/EMI against zuvsink as the message centre: one message, a
# batch of two, and a recipient the driver refuses before anything is sent.
# Then each frame that went over the wire.
set -u
# shellcheck source=examples/lib/standins.sh
. "$(dirname "$0")/lib/standins.sh"

start_zuvsink ucp --quiet
start_wiretap ucp 3
cd "$work" || exit 1
printf '4912345 first message\n4912346 second message\n' > batch.txt
run zuvsend --protocol UCP -o SOURCEADDR=4711 4912345 "hello"
echo "\$ cat batch.txt"
cat batch.txt
run zuvsend --protocol UCP --batch batch.txt
run zuvsend --protocol UCP 49/12 "x"
show_wire

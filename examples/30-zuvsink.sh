#!/usr/bin/env bash
# zuvsink as a UCP message centre: a submission gets its answer, a
# notification and a SAT reply; then "exit" stops the program.
set -eu
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BIN/zuvsink" --protocol ucp --dlr --satreply --port "$port" &
pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.05; done
PORT=$port python3 - <<'PY'
import os, socket, time
def ucp(trn, op, data):
    body = "%02d/%05d/O/%02d/" % (trn, len(data) + 16, op) + data
    return b"\x02" + (body + "%02X" % (sum(body.encode()) & 255)).encode() + b"\x03"
s = socket.create_connection(("127.0.0.1", int(os.environ["PORT"])))
s.sendall(ucp(1, 51, "4967890/4912345//1/////////////////3//48656C6C6F/////////////"))
time.sleep(0.5)
for frame in s.recv(4096).split(b"\x03")[:-1]:
    print("reply:", frame[1:].decode())
s.sendall(b"exit")
PY
wait "$pid"
echo "zuvsink exited with $?"

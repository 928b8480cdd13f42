#!/usr/bin/env bash
# wiretest replaying a small SMPP PDU log (a bind and one message) against
# the stand-in server zuvd_standin, which wiretest starts as "zuvd -fg" and
# stops with "zuvd -stop" as it would the gateway: once with the server
# answering as the log says (exit 0), once with it refusing the message with
# status 0x45 (a "*** " line and exit 1).
set -u
# shellcheck source=examples/lib/standins.sh
. "$(dirname "$0")/lib/standins.sh"

T='2026-01-31 10:00:00'
log="$T.000000 INFO     (smsc,1) Incoming connection from 127.0.0.1:40001 on port 2775
$T.100000 INFO     (smsc,1) Read op:0x00000009 (BIND_TRANSCEIVER) status:0 trn:1 datalen:13 ADDRNPI:0 ADDRTON:0 INTERFACEVERSION:52 PASSWORD:pw SYSTEMID:user
$T.101000 INFO     (smsc,1) Write op:0x80000009 (BIND_TRANSCEIVER_RESP) status:0 trn:1 datalen:5 SYSTEMID:smsc
$T.200000 INFO     (smsc,1) Read op:0x00000004 (SUBMIT_SM) status:0 trn:2 datalen:32 DATACODING:0 DESTADDRNPI:1 DESTADDRTON:1 ESMCLASS:0 REGISTEREDDELIVERY:1 SOURCEADDRNPI:0 SOURCEADDRTON:5 DESTADDR:4912345 SOURCEADDR:ZUV SHORTMESSAGE:48656C6C6F
$T.201000 INFO     (smsc,1) Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:2 datalen:5 MESSAGEID:\$ID
$T.300000 INFO     (smsc,1) Disconnected"

# A home for one run: the gateway's configuration with the incoming SMPP
# connector smsc, client.cfg for wiretest's zuvstat probe, the log, and the
# stand-in's script: the bytes it expects from wiretest and its answers, the
# last one being $2 (the submit_sm_resp).
home_with() {
    home="$work/$1"
    mkdir -p "$home/logs"
    local smpp_port probe_port
    smpp_port=$(free_port)
    probe_port=$(free_port)
    printf 'CONNECTOR smsc <\nPROTOCOL=SMPP\nTYPE=INCOMING\nADDRESS=127.0.0.1:%s\n>\n' "$smpp_port" > "$home/server.cfg"
    printf 'HOST=127.0.0.1\nPORT=%s\nUSERNAME=admin\nPASSWORD=secret\n' "$probe_port" > "$home/client.cfg"
    printf '%s\n' "$log" > "$home/logs/pdu.smsc"
    cat > "$home/standin.script" <<SCRIPT
probe $probe_port
conn smsc listen $smpp_port
smsc recv smpp
# bind_transceiver user/pw, version 0x34
smsc expect 0000001D00000009000000000000000175736572007077000034000000
# bind_transceiver_resp smsc
smsc send 00000015800000090000000000000001736D736300
smsc recv smpp
# submit_sm ZUV to 4912345, registered delivery, "Hello"
smsc expect 000000300000000400000000000000020005005A555600010134393132333435000000000000010000000548656C6C6F
smsc send $2
SCRIPT
}

# wiretest in the home, and whatever the stand-in saw that it did not expect.
replay() {
    cd "$home" || exit 1
    ZUVDIR="$home" run wiretest --zuvd "$BIN/zuvd_standin" --logdir logs
    [ -s "$home/standin.errors" ] && { echo "The stand-in saw:"; cat "$home/standin.errors"; }
    return 0
}

# submit_sm_resp with the message id 0A1B
home_with match 000000158000000400000000000000023041314200
echo "\$ cat logs/pdu.smsc"
cat "$home/logs/pdu.smsc"
replay

echo
echo "The server now refuses the message (submit_sm_resp with status 0x45):"
home_with differs 00000010800000040000004500000002
replay

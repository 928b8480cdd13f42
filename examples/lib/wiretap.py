#!/usr/bin/env python3
"""A loopback relay for the examples: zuvsend connects to it, it connects on
to the stand-in, passes the bytes through both ways unchanged and notes each
frame, one line per frame, in the order it saw them.

wiretap.py PROTOCOL UPSTREAM-PORT PORT-FILE RECORD-FILE CONNECTIONS

PROTOCOL is smpp, ucp, cimd2 or http. The relay listens on a free loopback
port, writes it to PORT-FILE once it accepts, serves CONNECTIONS connections
one after the other, each until zuvsend closes it, and exits. Each frame is
noted when it is read, before it is passed on, so a client that has its
answer has had its own frames noted.
"""
import os
import select
import socket
import struct
import sys

IDLE_SECONDS = 10

SMPP_NAMES = {0x1: "bind_receiver", 0x2: "bind_transmitter", 0x3: "query_sm", 0x4: "submit_sm",
              0x5: "deliver_sm", 0x6: "unbind", 0x9: "bind_transceiver", 0x15: "enquire_link",
              0x103: "data_sm"}


def cstring(body, at):
    end = body.index(b"\0", at)
    return body[at:end].decode(errors="replace"), end + 1


def smpp_text(frame):
    cmd, status, seq = struct.unpack(">III", frame[4:16])
    body = frame[16:]
    name = SMPP_NAMES.get(cmd & 0x7FFFFFFF, "0x%x" % cmd)
    if cmd == 0x80000000:
        name = "generic_nack"
    elif cmd & 0x80000000:
        name += "_resp"
    text = "%s seq %d" % (name, seq)
    if status:
        text += " status 0x%02X" % status
    try:
        if cmd in (0x1, 0x2, 0x9) or (cmd & 0x80000000 and body.strip(b"\0")):
            text += " %s" % cstring(body, 0)[0]
        elif cmd in (0x4, 0x5, 0x103):
            at = cstring(body, 0)[1] + 2
            source, at = cstring(body, at)
            dest, at = cstring(body, at + 2)
            text += " from %s to %s" % (source, dest)
            if cmd == 0x103:
                at += 1  # esm_class
            else:
                at = cstring(body, cstring(body, at + 3)[1])[1]
            if body[at]:
                text += " registered_delivery %d" % body[at]
            if cmd != 0x103:
                length = body[at + 4]
                text += " text %s" % body[at + 5:at + 5 + length].decode(errors="replace")
                at += 5 + length
            else:
                at += 2
            while at + 4 <= len(body):
                tag, length = struct.unpack(">HH", body[at:at + 4])
                if tag == 0x0424:
                    text += " payload %s" % body[at + 4:at + 4 + length].decode(errors="replace")
                at += 4 + length
    except (ValueError, IndexError):
        text += " (body not decoded)"
    return [text]


def split_smpp(buf):
    if len(buf) >= 16:
        # A length below the header's is taken as the header alone.
        n = max(struct.unpack(">I", buf[:4])[0], 16)
        if len(buf) >= n:
            return buf[:n], buf[n:]
    return None, buf


def split_etx(buf):
    end = buf.find(b"\x03")
    if end < 0:
        return None, buf
    return buf[:end + 1], buf[end + 1:]


def split_http(buf):
    head_end = buf.find(b"\r\n\r\n")
    if head_end < 0:
        return None, buf
    length = 0
    for line in buf[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length" and value.strip().isdigit():
            length = int(value)
    end = head_end + 4 + length
    if len(buf) < end:
        return None, buf
    return buf[:end], buf[end:]


def text_lines(frame):
    # Framing bytes left out, a TAB shown as \t; an HTTP message line by line.
    text = frame.strip(b"\x02\x03").decode(errors="replace").replace("\t", "\\t")
    return text.replace("\r\n", "\n").rstrip("\n").split("\n")


PROTOCOLS = {"smpp": (split_smpp, smpp_text), "ucp": (split_etx, text_lines),
             "cimd2": (split_etx, text_lines), "http": (split_http, text_lines)}


def relay(client, upstream, protocol, record):
    split, show = PROTOCOLS[protocol]
    sides = {client: [upstream, "zuvsend", b""], upstream: [client, "zuvsink", b""]}
    open_sides = [client, upstream]
    while open_sides:
        ready, _, _ = select.select(open_sides, [], [], IDLE_SECONDS)
        if not ready:
            return
        for sock in ready:
            other, who, buf = sides[sock]
            data = sock.recv(65536)
            if not data:
                # What the stand-in writes after zuvsend has gone reached
                # nobody: the record ends with zuvsend's side of it.
                if sock is client:
                    return
                open_sides.remove(sock)
                try:
                    client.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                continue
            buf += data
            while True:
                frame, buf = split(buf)
                if frame is None:
                    break
                lines = show(frame)
                marks = [who + ":"] + [" " * (len(who) + 1)] * (len(lines) - 1)
                for mark, line in zip(marks, lines):
                    record.write(("  %s %s" % (mark, line)).rstrip() + "\n")
                record.flush()
            sides[sock][2] = buf
            try:
                other.sendall(data)
            except OSError:
                pass


def main():
    protocol, upstream_port, port_file, record_file, connections = sys.argv[1:]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(IDLE_SECONDS)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    with open(record_file, "w") as record:
        for _ in range(int(connections)):
            client, _ = listener.accept()
            upstream = socket.create_connection(("127.0.0.1", int(upstream_port)))
            relay(client, upstream, protocol, record)
            client.close()
            upstream.close()


if __name__ == "__main__":
    main()

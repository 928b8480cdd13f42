#!/usr/bin/env python3
"""Python's http.server as the peer of the HTTP client tests.

usage: http_recording_server.py PORTFILE RECORDDIR MODE

Listens on 127.0.0.1 (port chosen by the system, written to PORTFILE),
writes every request it reads, byte for byte, to RECORDDIR/1, RECORDDIR/2,
... and answers each with the canned response MODE names:
  plain    200 with a Content-Length body "accepted\n"
  chunked  200 with the same body in two chunks
  created  201 with an empty body
  cookie   200 with a Set-Cookie header and a Content-Length body
"""
import http.server
import os
import sys
import threading

BODY = b"accepted\n"


class Tee:
    """The handler's input, keeping a copy of every byte read."""

    def __init__(self, f):
        self.f = f
        self.buf = bytearray()

    def readline(self, *args):
        line = self.f.readline(*args)
        self.buf += line
        return line

    def read(self, *args):
        data = self.f.read(*args)
        self.buf += data
        return data

    def __getattr__(self, name):
        return getattr(self.f, name)


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    def save(self, data):
        with self.lock:
            self.count += 1
            path = os.path.join(self.folder, str(self.count))
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.rename(path + ".tmp", path)


def make_handler(recorder, mode):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.rfile = Tee(self.rfile)

        def handle_one_request(self):
            self.rfile.buf = bytearray()
            super().handle_one_request()

        def answer(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length > 0:
                self.rfile.read(length)
            recorder.save(bytes(self.rfile.buf))
            if mode == "chunked":
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"3\r\nacc\r\n6\r\nepted\n\r\n0\r\n\r\n")
            elif mode == "created":
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                if mode == "cookie":
                    self.send_header("Set-Cookie", "id=42; Path=/")
                self.send_header("Content-Length", str(len(BODY)))
                self.end_headers()
                self.wfile.write(BODY)

        do_GET = answer
        do_POST = answer

        def log_message(self, fmt, *args):
            sys.stderr.write("%s\n" % (fmt % args))

    return Handler


def main():
    portfile, folder, mode = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(Recorder(folder), mode))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()

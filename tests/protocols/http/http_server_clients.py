#!/usr/bin/env python3
"""Python's http.client and raw sockets against the HTTP toolkit's test
server (http_server_test.cpp starts it and runs this script).

usage: http_server_clients.py PORT CASE...

Each case checks the answers it gets; the script prints "ok CASE" or
"FAIL CASE: why" per case and exits 1 when any failed.
"""
import http.client
import io
import json
import socket
import sys

PORT = int(sys.argv[1])
HOST = "127.0.0.1"
# How long an answer or a close that is due may take: only a fault takes this
# long, a loaded machine or the sanitizers can take seconds.
HANG_GUARD = 60
BAD_REQUEST = "<html><body>Bad request.<br>%s</body></html>\r\n"


class Failed(Exception):
    pass


def check(cond, why):
    if not cond:
        raise Failed(why)


def raw(data, closes=False):
    """Sends bytes on a fresh connection; the answer parsed by http.client,
    and whether the server closed the connection after it. Where it closes
    (closes true) the close is awaited as any answer; otherwise a short look
    tells an open connection."""
    s = socket.create_connection((HOST, PORT), timeout=HANG_GUARD)
    s.sendall(data)
    resp = http.client.HTTPResponse(s)
    resp.begin()
    body = resp.read()
    s.settimeout(HANG_GUARD if closes else 3)
    try:
        closed = s.recv(1) == b""
    except socket.timeout:
        closed = False
    except ConnectionResetError:
        closed = True
    s.close()
    return resp, body, closed


def request(method, path, body=None, headers=None, conn=None):
    c = conn or http.client.HTTPConnection(HOST, PORT, timeout=HANG_GUARD)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    return r, data


def fields(body):
    out = {}
    for line in body.decode("latin-1").splitlines():
        k, _, v = line.partition("=")
        out.setdefault(k, []).append(v)
    return out


# ---------------------------------------------------------------- errors and framing

def case_no_host():
    r, body, closed = raw(b"GET /echo HTTP/1.1\r\n\r\n")
    check(r.status == 400, "status %d" % r.status)
    check(body.decode() == BAD_REQUEST % "HTTP/1.1 without hostname.", repr(body))
    check(not closed, "closed without reason")


def case_invalid_uri():
    r, body, _ = raw(b"GET echo HTTP/1.1\r\nHost: h\r\n\r\n")
    check(r.status == 400 and body.decode() == BAD_REQUEST % "Invalid URI.", repr(body))


def case_not_implemented():
    r, body, _ = raw(b"PUT /x HTTP/1.1\r\nHost: h\r\n\r\n")
    check(r.status == 501, "status %d" % r.status)
    check(r.reason == "Method not implemented", r.reason)
    check(body == b"<html><body>Method PUT not implemented.</body></html>\r\n", repr(body))
    r, body, _ = raw(b"<script>alert(1)</script> /x HTTP/1.1\r\nHost: h\r\n\r\n")
    check(body == b"<html><body>Method &lt;script&gt;alert(1)&lt;/script&gt; not implemented.</body></html>\r\n",
          repr(body))


def case_not_implemented_with_body_closes():
    r, body, closed = raw(b"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", closes=True)
    check(r.status == 501 and closed, "status %d closed %s" % (r.status, closed))


def bad_framing(data, message):
    r, body, closed = raw(data, closes=True)
    check(r.status == 400, "status %d" % r.status)
    check(body.decode() == BAD_REQUEST % message, repr(body))
    check(r.getheader("Connection") == "close", "no Connection: close")
    check(closed, "connection left open")


def case_bad_lengths():
    for value in [b"-1", b"abc", b"+5", b"0x5", b"16777217", b"99999999999999999999"]:
        bad_framing(b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + value + b"\r\n\r\nhello",
                    "Invalid Content-Length.")


def case_length_at_the_cap():
    size = 16 * 1024 * 1024
    s = socket.create_connection((HOST, PORT), timeout=HANG_GUARD)
    s.sendall(b"POST /size HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n" % size)
    s.sendall(b"x" * size)
    resp = http.client.HTTPResponse(s)
    resp.begin()
    body = resp.read()
    s.close()
    check(resp.status == 200 and body == b"size=%d\n" % size, repr(body[:100]))


def case_length_and_encoding():
    bad_framing(b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"5\r\nhello\r\n0\r\n\r\n", "Invalid Transfer-Encoding.")
    bad_framing(b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                b"5\r\nhello\r\n0\r\n\r\n", "Invalid Transfer-Encoding.")


def case_bad_chunks():
    for size in [b"zz", b"-5", b"0x5", b"1000001"]:
        bad_framing(b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + size + b"\r\nhello\r\n",
                    "Invalid chunked body.")


def case_header_block_too_big():
    block = b"".join(b"X-%05d: %s\r\n" % (i, b"v" * 100) for i in range(700))
    bad_framing(b"GET /echo HTTP/1.1\r\nHost: h\r\n" + block + b"\r\n", "Invalid header block.")


def case_request_line_too_long():
    s = socket.create_connection((HOST, PORT), timeout=HANG_GUARD)
    s.sendall(b"GET /" + b"a" * 5000 + b" HTTP/1.1\r\nHost: h\r\n\r\n")
    try:
        data = s.recv(100)
    except ConnectionResetError:
        data = b""
    s.close()
    check(data == b"", "answered %r" % data)


# ---------------------------------------------------------------- answers

def case_keep_alive():
    c = http.client.HTTPConnection(HOST, PORT, timeout=HANG_GUARD)
    conns = set()
    for i in range(3):
        r, body = request("GET", "/echo?n=%d" % i, conn=c)
        check(r.status == 200, "status %d" % r.status)
        check(r.getheader("Transfer-Encoding") == "chunked", "not chunked")
        check(fields(body)["url"] == ["/echo?n=%d" % i], repr(body))
        conns.update(fields(body)["conn"])
    check(len(conns) == 1, "connections %r" % conns)
    c.close()


def case_http10():
    r, body, closed = raw(b"GET /echo HTTP/1.0\r\n\r\n", closes=True)
    check(r.status == 200 and r.version == 11, "status %d version %d" % (r.status, r.version))
    check(r.getheader("Transfer-Encoding") is None, "chunked answer to HTTP/1.0")
    check(r.getheader("Content-Length") == str(len(body)), "Content-Length %s" % r.getheader("Content-Length"))
    check(r.getheader("Connection") == "close" and closed, "left open")
    check(fields(body)["protocol"] == ["10"], repr(body))


def case_standard_headers():
    r, body = request("GET", "/echo", headers={"Host": "web"})
    check(r.getheader("Server") == "Zuvanta 8.1.5", r.getheader("Server"))
    check(r.getheader("Date", "").endswith(" GMT"), r.getheader("Date"))
    check(r.getheader("Content-Type") == "text/plain", r.getheader("Content-Type"))


def case_forwarded():
    r, body = request("GET", "/echo", headers={"X-Forwarded-For": "10.1.2.3, 192.0.2.1",
                                                "X-Forwarded-SourcePort": "4711"})
    f = fields(body)
    check(f["remote_host"] == ["10.1.2.3, 192.0.2.1"] and f["remote_port"] == ["4711"], repr(body))


def case_absolute_target():
    r, body, _ = raw(b"GET http://example.org:8080/echo?a=1 HTTP/1.1\r\nHost: example.org\r\n\r\n")
    check(fields(body)["url"] == ["/echo?a=1"], repr(body))


def case_redirect():
    r, body = request("GET", "/redirect?to=http://x/%0D%0AX-Evil:%201")
    check(r.status == 302 and r.reason == "Found or Moved Temporarily", "%d %s" % (r.status, r.reason))
    check(r.getheader("Location") == "http://x/X-Evil: 1", r.getheader("Location"))
    check(r.getheader("X-Evil") is None, "injected header")


def case_no_content():
    c = http.client.HTTPConnection(HOST, PORT, timeout=HANG_GUARD)
    r, body = request("GET", "/nocontent", conn=c)
    check(r.status == 204 and body == b"", repr(body))
    check(r.getheader("Transfer-Encoding") is None and r.getheader("Content-Length") is None, "body framing on 204")
    r, body = request("GET", "/echo", conn=c)
    check(r.status == 200, "next request on the connection")


def case_soap_is_utf8_with_length():
    r, body = request("GET", "/soap")
    check(r.getheader("Content-Type") == "text/xml; charset=UTF-8", r.getheader("Content-Type"))
    check(r.getheader("Transfer-Encoding") is None, "chunked")
    check(body == "<a>\u00e9</a>".encode("utf-8"), repr(body))


def case_cookies():
    r, body = request("GET", "/cookie", headers={"Host": "web.example:8080", "Cookie": "id=42"})
    check(r.getheader("Set-Cookie") == "id=42;Version=1", r.getheader("Set-Cookie"))
    check(fields(body)["cookie"] == ["id=42 web.example /"], repr(body))
    r, body = request("GET", "/cookie", headers={"Host": "w", "Cookie": 'a=1, q="x y"'})
    check(r.getheader("Set-Cookie") == 'a=1;Version=1;q="x y";Version=1', r.getheader("Set-Cookie"))


def case_form():
    r, body = request("POST", "/form", body="DESTADDR=123&DESTADDR=456&MESSAGE=hello+world%21&MSGTYPE=2&FOO=b%26r&BAR",
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
    f = fields(body)
    check(f["dest"] == ["123", "456"], repr(body))
    check(f["message"] == ["hello world!"], repr(body))
    check(f["msgtype"] == ["2"], repr(body))
    check(f["entry"] == ["FOO:b&r", "FOO:BAR"], repr(body))
    check(f["contenttype"] == ["7"] and f["charset"] == ["32"], repr(body))


def case_json():
    doc = {"destaddr": "123", "message": "h\u00e9\u20ac", "udh": "\u0005\u00ff", "count": 3, "flag": True,
           "sourceaddr": "S\u00e9nder"}
    r, body = request("POST", "/json", body=json.dumps(doc),
                      headers={"Content-Type": "application/json; charset=utf-8"})
    f = fields(body)
    check(r.status == 200, "status %d" % r.status)
    check(f["dest"] == ["123"], repr(body))
    check(f["message"] == ["h\u00e9\u20ac".encode("utf-8").decode("latin-1")], repr(body))
    check(f["source"] == ["S\u00e9nder"], repr(body))
    check(f["entry"] == ["UDH:05FF", "COUNT:3"], repr(body))
    r, body = request("POST", "/json", body="[1, 2]", headers={"Content-Type": "application/json"})
    check(r.status == 400, "array accepted")


def case_chunked_upload():
    s = socket.create_connection((HOST, PORT), timeout=HANG_GUARD)
    s.sendall(b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n")
    resp = http.client.HTTPResponse(s)
    resp.begin()
    body = resp.read()
    check(fields(body)["data"] == ["hello world"], repr(body))
    # The connection goes on after the trailer.
    s.sendall(b"GET /echo HTTP/1.1\r\nHost: h\r\n\r\n")
    resp = http.client.HTTPResponse(s)
    resp.begin()
    check(resp.status == 200, "second request")
    s.close()


def case_groups():
    r, body = request("GET", "/groups")
    check(r.getheader("Content-Type") == "application/json; charset=UTF-8", r.getheader("Content-Type"))
    doc = json.loads(body)
    check(doc == {"g1": {"smsc-a": {"weight": "3"}, 'we"ird\\name': {"weight": "1"}}, "g2": {}}, repr(doc))


# ---------------------------------------------------------------- authorisation

def case_unauthorised_plain():
    r, body = request("GET", "/auth")
    check(r.status == 401 and r.reason == "Unauthorized", "%d %s" % (r.status, r.reason))
    check(r.getheader("WWW-Authenticate") == "X-KLV-ZUV", r.getheader("WWW-Authenticate"))


def case_form_credentials():
    r, body = request("POST", "/auth", body="USERNAME=alice&PASSWORD=secret",
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
    check(r.status == 200 and body == b"user=alice\n", "%d %r" % (r.status, body))


def case_unauthorised_prompt():
    r, body = request("GET", "/auth")
    check(r.status == 401, "status %d" % r.status)
    check(r.getheader("WWW-Authenticate") == 'Basic realm="Zuvanta 8.1.5"', r.getheader("WWW-Authenticate"))


def case_each_request_checked():
    import base64
    c = http.client.HTTPConnection(HOST, PORT, timeout=HANG_GUARD)
    good = "Basic " + base64.b64encode(b"alice:pa:ss").decode()
    r, body = request("GET", "/auth", headers={"Authorization": good}, conn=c)
    check(r.status == 200 and body == b"user=alice\n", "%d %r" % (r.status, body))
    r, body = request("GET", "/auth", conn=c)
    check(r.status == 401, "second request without credentials: %d" % r.status)
    r, body = request("GET", "/auth", headers={"Authorization": "Basic " + base64.b64encode(b"alice:wrong").decode()},
                      conn=c)
    check(r.status == 401, "wrong password: %d" % r.status)


def case_bearer():
    r, body = request("GET", "/auth", headers={"Authorization": "Bearer tok en"})
    check(r.status == 200 and body == b"user=bob\n", "%d %r" % (r.status, body))
    r, body = request("GET", "/auth", headers={"Authorization": "bearer unknown"})
    check(r.status == 401, "unknown token: %d" % r.status)


def case_no_credit():
    import base64
    r, body = request("GET", "/auth", headers={"Authorization": "Basic " + base64.b64encode(b"carol:c").decode()})
    check(r.status == 402 and r.reason == "Payment required", "%d %s" % (r.status, r.reason))


def main():
    failed = 0
    for name in sys.argv[2:]:
        try:
            globals()["case_" + name]()
            print("ok", name)
        except Exception as e:  # every failure is reported, the run goes on
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
    sys.stdout.flush()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

"""A scripted message centre for zuvsend's script tests: it accepts one client
on a loopback port, reads frames with the protocol's reader and answers each
with what the test's script returns."""
import socket
import threading


def recv_until(conn, buf, done):
    """buf grown from conn until done(buf) holds; None when the peer closed."""
    while not done(buf):
        d = conn.recv(65536)
        if not d:
            return None
        buf += d
    return buf


class ScriptedPeer:
    """read_frame(conn, buf) -> (frame, rest of buf), or None at the end;
    answer(frame) -> byte strings to send, or None to close. Every frame read
    is kept in `received`, in order."""

    def __init__(self, read_frame, answer, close_after=None, timeout=20, join_timeout=30):
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1)
        self.port = self.srv.getsockname()[1]
        self.read_frame = read_frame
        self.answer = answer
        self.close_after = close_after
        self.timeout = timeout
        self.join_timeout = join_timeout
        self.received = []
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        conn, _ = self.srv.accept()
        conn.settimeout(self.timeout)
        buf = b""
        try:
            while True:
                got = self.read_frame(conn, buf)
                if got is None:
                    return
                item, buf = got
                self.received.append(item)
                out = self.answer(item)
                if out is None:
                    return
                for f in out:
                    conn.sendall(f)
                if self.close_after is not None and len(self.received) >= self.close_after:
                    return
        except OSError:
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def join(self):
        self.t.join(self.join_timeout)
        self.srv.close()

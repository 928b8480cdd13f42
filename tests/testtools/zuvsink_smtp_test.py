"""zuvsink's SMTP dialog driven by Python's smtplib: two messages on one
connection, then the rate line for them when the client has quit. Started
without standard input and standard error, it still gives the client
nothing but replies."""
import os
import re
import smtplib
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from portowner import start_on_own_port  # noqa: E402

# How long a reply or an exit that is due may take: only a fault takes this
# long, a loaded machine or the sanitizers can take seconds.
HANG_GUARD = 60


def main():
    binary = os.path.join(os.environ["ZUV_BIN_DIR"], "zuvsink")
    proc, port = start_on_own_port([binary, "--protocol", "smtp", "--quiet", "--port", "0"],
                                   stderr=subprocess.PIPE, text=True)
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=HANG_GUARD) as smtp:
            code, banner = smtp.ehlo("tester")
            assert code == 250, (code, banner)
            for i in range(2):
                refused = smtp.sendmail("a@example.org", ["b@example.org"],
                                        f"Subject: {i}\r\n\r\nline one\r\n.dot line\r\n")
                assert refused == {}, refused
            code, _ = smtp.docmd("QUIT")
            assert code == 250, code
        proc.send_signal(15)
        _, err = proc.communicate(timeout=HANG_GUARD)
        assert "accept_connection: Read 2 messages in " in err, err
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("smtplib exchange ok")


def closed_descriptors():
    # The rate line goes to standard error while the connection is still
    # open: were descriptor 2 free, that connection's socket would take it.
    binary = os.path.join(os.environ["ZUV_BIN_DIR"], "zuvsink")
    proc, port = start_on_own_port(["/bin/sh", "-c", 'exec "$0" "$@" <&- 2>&-', binary, "--protocol", "smtp",
                                    "--quiet", "--port", "0"])
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD) as conn:
            conn.sendall(b"HELO tester\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n"
                         b"line one\r\n.\r\nQUIT\r\n")
            got = b""
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                got += data
        lines = got.split(b"\r\n")
        assert lines[-1] == b"" and all(re.fullmatch(rb"[0-9]{3} .*", line) for line in lines[:-1]), got
    finally:
        proc.kill()
        proc.wait()
    print("closed descriptors ok")


if __name__ == "__main__":
    try:
        main()
        closed_descriptors()
    except AssertionError as e:
        print("FAILED:", e)
        sys.exit(1)

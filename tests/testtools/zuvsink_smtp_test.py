"""zuvsink's SMTP dialog driven by Python's smtplib: two messages on one
connection, then the rate line for them when the client has quit."""
import os
import smtplib
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    binary = os.path.join(os.environ["ZUV_BIN_DIR"], "zuvsink")
    port = free_port()
    proc = subprocess.Popen([binary, "--protocol", "smtp", "--quiet", "--port", str(port)],
                            stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.025)
        with smtplib.SMTP("127.0.0.1", port, timeout=10) as smtp:
            code, banner = smtp.ehlo("tester")
            assert code == 250, (code, banner)
            for i in range(2):
                refused = smtp.sendmail("a@example.org", ["b@example.org"],
                                        f"Subject: {i}\r\n\r\nline one\r\n.dot line\r\n")
                assert refused == {}, refused
            code, _ = smtp.docmd("QUIT")
            assert code == 250, code
        proc.send_signal(15)
        _, err = proc.communicate(timeout=10)
        assert "accept_connection: Read 2 messages in " in err, err
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("smtplib exchange ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED:", e)
        sys.exit(1)

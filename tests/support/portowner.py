"""Which process listens on a loopback TCP port, for test kits that start a
program on a free port: the port may be taken by another test before the
program binds it, and something answering on it proves nothing.

    from portowner import free_port, listener_of
    listener_of(pid, port)  # "mine" (pid listens), "other", "none" or "gone"

Command-line use: python3 portowner.py PID PORT exits 0 when process PID
listens on PORT, 2 when another process does, 3 when PID has ended, 1 when
none listens; python3 portowner.py --free prints a port that nothing used
a moment ago. tests/support/listen.sh starts a server with it."""
import glob
import os
import socket
import sys


def free_port():
    """A loopback TCP port that nothing listens on at this moment."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def _listeners(port):
    """The socket inodes that listen on the TCP port, as a process's
    descriptors name them."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add("socket:[%s]" % fields[9])
    return inodes


def _ended(pid):
    """Whether process pid is gone or a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def listener_of(pid, port):
    """Who listens on the TCP port: "mine" (process pid), "other", "none",
    or "gone" when pid has ended. The socket tables are read before the
    descriptors: a listening socket's descriptor exists before it shows in
    the tables."""
    inodes = _listeners(port)
    if not inodes:
        return "gone" if _ended(pid) else "none"
    for fd in glob.glob("/proc/%d/fd/*" % pid):
        try:
            if os.readlink(fd) in inodes:
                return "mine"
        except OSError:
            pass
    return "gone" if _ended(pid) else "other"


def main(argv):
    if argv[1:] == ["--free"]:
        print(free_port())
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    return {"mine": 0, "none": 1, "other": 2, "gone": 3}[listener_of(int(argv[1]), int(argv[2]))]


if __name__ == "__main__":
    sys.exit(main(sys.argv))

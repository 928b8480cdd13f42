"""Which process listens on a loopback TCP port, from the kernel's socket
tables and the processes' descriptors: something answering on a port proves
nothing about who answers.

    from portowner import listener_of, listening_port, start_on_own_port
    listener_of(pid, port)  # "mine" (pid listens), "other", "none" or "gone"
    listening_port(pid)     # the port pid itself listens on, or None
    start_on_own_port(argv) # a server told to take port 0: (process, port)

Command-line use: python3 portowner.py PID PORT exits 0 when process PID
listens on PORT, 2 when another process does, 3 when PID has ended, 1 when
none listens; python3 portowner.py PID prints the port PID listens on, or
exits 1 when it listens on none (3 when it has ended). tests/support/listen.sh
starts a server on a port of its own choosing with it."""
import glob
import os
import subprocess
import sys
import time


def _listening_sockets():
    """{inode name as a descriptor shows it: port} of every listening TCP
    socket."""
    found = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A":
                found["socket:[%s]" % fields[9]] = int(fields[1].rsplit(":", 1)[1], 16)
    return found


def _descriptors(pid):
    """What process pid's descriptors name."""
    names = set()
    for fd in glob.glob("/proc/%d/fd/*" % pid):
        try:
            names.add(os.readlink(fd))
        except OSError:
            pass
    return names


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
    inodes = {inode for inode, p in _listening_sockets().items() if p == port}
    if not inodes:
        return "gone" if _ended(pid) else "none"
    if inodes & _descriptors(pid):
        return "mine"
    return "gone" if _ended(pid) else "other"


def listening_port(pid):
    """The TCP port on which process pid itself listens, or None. The socket
    tables are read first, as in listener_of."""
    sockets = _listening_sockets()
    for name in _descriptors(pid):
        if name in sockets:
            return sockets[name]
    return None


def start_on_own_port(argv, **popen):
    """Starts argv, a server told to listen on a port of its own choosing
    (port 0), and waits until it listens: (process, port). No port is picked
    for it, so none can be taken by another test meanwhile. popen: more
    subprocess.Popen arguments."""
    proc = subprocess.Popen(argv, **popen)
    # A loaded machine may take a while to start it.
    end = time.monotonic() + 300
    while proc.poll() is None and time.monotonic() < end:
        port = listening_port(proc.pid)
        if port is not None:
            return proc, port
        time.sleep(0.025)
    proc.kill()
    proc.communicate()
    raise RuntimeError("%s did not listen" % argv[0])


def main(argv):
    if len(argv) == 2:
        port = listening_port(int(argv[1]))
        if port is not None:
            print(port)
            return 0
        return 3 if _ended(int(argv[1])) else 1
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    return {"mine": 0, "none": 1, "other": 2, "gone": 3}[listener_of(int(argv[1]), int(argv[2]))]


if __name__ == "__main__":
    sys.exit(main(sys.argv))

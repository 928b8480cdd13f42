#!/usr/bin/env python3
# with_listener.py CONFIG COMMAND...: runs COMMAND with a socket listening on
# 127.0.0.1 as descriptor 9, at a port the system chose, after writing CONFIG
# from CONFIG.in with every @PORT@ replaced by that port.
#
# The port is bound before anything learns its number, so no other process
# can take it in between; it stays bound while COMMAND, or any process it
# starts that inherits descriptor 9 (a server that "listenfd 9" tells to
# accept there), holds it.
import os
import signal
import socket
import sys

LISTEN_FD = 9

config, command = sys.argv[1], sys.argv[2:]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(128)
port = listener.getsockname()[1]
os.dup2(listener.fileno(), LISTEN_FD)  # inheritable
listener.close()
with open(config + ".in") as template:
    text = template.read().replace("@PORT@", str(port))
with open(config + ".tmp", "w") as out:
    out.write(text)
os.replace(config + ".tmp", config)
# Python ignores these; the command gets the usual handling.
for sig in (signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(sig, signal.SIG_DFL)
os.execvp(command[0], command)

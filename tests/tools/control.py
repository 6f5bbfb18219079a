"""Sends commands to a source's control socket and prints each reply.

    control.py SOCKET COMMAND...

Each reply is the command's output lines and one status line ("ok" or
"error: ..."); they are printed as received.  Exits 1 when a command was
refused.
"""
import socket
import sys

sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.settimeout(20)
sock.connect(sys.argv[1])
reader = sock.makefile("r")
refused = False
for command in sys.argv[2:]:
    sock.sendall((command + "\n").encode())
    while True:
        line = reader.readline()
        if not line:
            print("control.py: the source closed the connection")
            sys.exit(2)
        sys.stdout.write(line)
        if line == "ok\n":
            break
        if line.startswith("error: "):
            refused = True
            break
sys.exit(1 if refused else 0)

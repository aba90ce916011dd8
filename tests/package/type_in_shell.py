#!/usr/bin/env python3
"""Types lines into an interactive shell on a pseudo-terminal, as a user at
a terminal would (TAB included), and prints what the shell's commands wrote
between the markers the caller's commands print.

  type_in_shell.py TIMEOUT -- SHELL ARGS... < lines

Each line of standard input is typed as it stands (\\t stands for TAB)
and ended with Return, or with Ctrl-C when it ends in \\c; after the last
one the shell is told to exit. Standard output gets the
text between each "<<<" and ">>>" the shell wrote, one block a line, so
that the prompt, the echo and readline's redrawing stay out of it."""
import os
import pty
import re
import select
import signal
import sys
import time


def main():
    timeout = float(sys.argv[1])
    argv = sys.argv[3:]
    lines = [l.rstrip("\n").replace("\\t", "\t") for l in sys.stdin]
    # A line left unfinished (an open quote) is ended with Ctrl-C.
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    out = b""
    deadline = time.monotonic() + timeout

    def read_for(seconds):
        nonlocal out
        end = min(time.monotonic() + seconds, deadline)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                return
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            out += chunk

    read_for(1.0)
    for line in lines:
        # TAB is typed on its own, with time for the completion to answer.
        typed = line[:-2] if line.endswith("\\c") else line
        for i, part in enumerate(typed.split("\t")):
            if i:
                os.write(fd, b"\t")
                read_for(0.2)
            os.write(fd, part.encode())
        if line.endswith("\\c"):
            os.write(fd, b"\x03")
        else:
            os.write(fd, b"\r")
        read_for(0.2)
    os.write(fd, b"exit\r")
    read_for(timeout)
    # A shell left waiting (an unfinished line) is ended at the deadline.
    if os.waitpid(pid, os.WNOHANG) == (0, 0):
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\x1b[=>]|\r", b"", out).decode("utf-8", "replace")
    for m in re.finditer(r"<<<(.*?)>>>", text, re.S):
        print(m.group(1).replace("\n", "\\n"))
    if time.monotonic() >= deadline:
        print("type_in_shell: timed out", file=sys.stderr)
        sys.exit(3)


main()

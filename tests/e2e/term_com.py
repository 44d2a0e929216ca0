#!/usr/bin/env python3
"""TERM over a host serial port (TERM.METHOD COM), with a pseudo-terminal
standing in for the port:
- TERM.Out's bytes come out of the port;
- bytes the port receives appear in the terminal window;
- a port that cannot be opened gives the "!!terminal failed" warning and
  the window stays open.

    term_com.py KESTREL_HEADLESS"""
import os
import select
import subprocess
import sys
import threading
import time
import tty

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
FAILS = []


def check(ok, what):
    if not ok:
        FAILS.append(what)
        sys.stdout.write("FAIL " + what + "\n")


def read_port(fd, want, timeout=20):
    got = b""
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            got += os.read(fd, 256)
    return got


def main():
    binary = sys.argv[1]
    master, slave = os.openpty()
    tty.setraw(slave)
    port = os.ttyname(slave)
    env = dict(os.environ, KSXSYS=SHARE, LC_ALL="C")
    env.pop("KSXCONFIG", None)
    p = subprocess.Popen([binary, "--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(("TERM.METHOD COM %s 115200.\nTERM\nTERM.Out \"hi\"\n" % port).encode())
    p.stdin.flush()
    got = read_port(master, b"hi")
    check(got == b"hi", "TERM.Out's bytes come out of the port: %r" % got)
    os.write(master, b"from port\r\n")
    # The window is dumped until it shows the bytes (the program reads the
    # port when its timers run, late on a loaded machine), 30 s at most.
    out_parts = []

    def read_all():
        for chunk in iter(lambda: p.stdout.read1(4096), b""):
            out_parts.append(chunk)

    reader = threading.Thread(target=read_all)
    reader.start()
    end = time.monotonic() + 30
    while b"\n  |from port\n" not in b"".join(out_parts) and time.monotonic() < end:
        p.stdin.write(b"@wait 100ms\n@dump\n")
        p.stdin.flush()
        time.sleep(0.2)
    p.stdin.close()
    p.wait(timeout=60)
    reader.join()
    out = b"".join(out_parts).decode(errors="replace")
    check("\n  |from port\n" in out, "the port's bytes in the window: %r" % out[-600:])
    check(p.returncode == 0, "ends with 0: %r" % p.returncode)
    # A port that cannot be opened.
    p = subprocess.run([binary, "--keys"], input=b"TERM.METHOD COM /nonexistent/tty 9600.\nTERM\n@dump\n",
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, timeout=60)
    out = p.stdout.decode(errors="replace")
    check("Warning: terminal failed" in out, "a port that cannot be opened: %r" % out[-600:])
    check("\nwindow 0 \"\" 80x24\n" in out, "its window stays open: %r" % out[-600:])
    check(p.returncode == 0, "ends with 0: %r" % p.returncode)
    os.close(master)
    os.close(slave)
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("term_com: all checks passed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

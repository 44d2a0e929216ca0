#!/usr/bin/env python3
"""The extension debugger over InterCom: this test is the peer that debugs
the extension program of the OS awareness cases (tests/e2e/programs/osext.s)
while kestrel-headless interprets it.
- attach, and the notice "Hyperprocessor Debugger Attached.";
- memory reads from the text answer the program's own bytes, an address
  between the text and the data is answered "not accessible" (0x10);
- a break request stops the next hook run at its first instruction: the
  status says the interpreter waits, the registers show the hook's address
  as PC; a go request lets the hook end and the command go on;
- an unknown request is answered with status 0xff.

    osaware_debugger.py KESTREL_HEADLESS"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from intercom import FAILS, WAIT, Instance, check, free_port  # noqa: E402


class Debugger:
    """The peer's side: requests of the debugger unit (message 16, class
    3), each answered with class 4."""

    def __init__(self, port):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.s.settimeout(WAIT)
        self.own = self.s.getsockname()[1]
        self.port = port

    def ask(self, command, argument=0, address=0, count=0):
        q = bytearray(32)
        q[0], q[1], q[8], q[9] = 16, 3, command, argument
        q[16:20] = struct.pack("<I", address)
        q[24:26] = struct.pack("<H", count)
        self.s.sendto(b"D\x00" + struct.pack("<H", self.own) + bytes(q), ("127.0.0.1", self.port))
        try:
            data, _ = self.s.recvfrom(4096)
        except socket.timeout:
            return None
        a = data[4:]
        if len(a) < 16 or a[0] != 16 or a[1] != 4:
            return None
        return a


def symbol(elf, name):
    out = subprocess.run(["powerpc-linux-gnu-nm", elf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    return None


def text_of(ksx):
    b = open(ksx, "rb").read()
    start = b.index(b"TEXT") + 4
    return b[start:b.index(b"DATA", start)]


def run(a, dbg, cwd):
    a.type("TASK.CONFIG osext.ksx")
    a.type('PRINT "LOADED"')
    check(a.wait_for("LOADED"), "the extension loads")
    text = text_of(os.path.join(cwd, "osext.ksx"))

    r = dbg.ask(1, 4)
    check(r is not None and len(r) == 16 and r[12] == 1, "attach is answered: %r" % r)
    a.type('PRINT "AFTER ATTACH"')
    check(a.wait_for("Hyperprocessor Debugger Attached."), "the attach notice is shown")

    r = dbg.ask(10, address=0, count=16)
    check(r is not None and r[12] == 1 and r[16:32] == text[:16], "memory from the text: %r" % r)
    r = dbg.ask(10, address=0x8000, count=4)
    check(r is not None and r[12] == 0x10 and len(r) == 16, "between text and data: not accessible %r" % r)

    r = dbg.ask(99)
    check(r is not None and r[12] == 0xFF, "an unknown request: status 0xff %r" % r)

    # Stop the next run at its first instruction: MMU.ScanID runs the
    # translation-list hook.
    r = dbg.ask(45)
    check(r is not None and r[12] == 1, "break is answered")
    a.type("MMU.ScanID")
    waiting = False
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        r = dbg.ask(2)
        if r is not None and len(r) >= 18 and r[16] == 0:
            waiting = True
            break
        time.sleep(0.1)
    check(waiting, "the interpreter waits for the debugger")
    r = dbg.ask(30)
    hook = symbol(os.path.join(cwd, "osext.elf"), "translation")
    check(r is not None and len(r) == 176 and hook is not None and struct.unpack(">I", r[148:152])[0] == hook,
          "the PC is the translation-list hook's first instruction: %r %r" % (hook, r and r[148:152]))
    r = dbg.ask(44)
    check(r is not None and r[12] == 1, "go is answered")
    a.type('PRINT "DONE"')
    check(a.wait_for("DONE"), "the command goes on after go")
    r = dbg.ask(2)
    check(r is not None and len(r) >= 18 and r[16] == 1, "no longer waiting: %r" % r)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as cwd:
        built = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), cwd, "osext"],
                               capture_output=True, text=True)
        if built.returncode == 77:
            sys.stdout.write(built.stdout)
            return 77
        if built.returncode != 0:
            sys.stdout.write(built.stdout)
            return 1
        port = free_port()
        a = Instance(binary, cwd, "extdbg", port)
        dbg = Debugger(port)
        try:
            run(a, dbg, cwd)
        finally:
            a.type("QUIT")
            rc = a.close()
        check(rc == 0, "the instance ends with 0: %r" % rc)
        if FAILS:
            sys.stdout.write("\n".join(a.seen[-40:]) + "\n")
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("osaware_debugger: all checks passed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Run-state notices for a remote-control client (played by this test) of a
kestrel-headless with an RCL= section and the simulator:
- the client asks for notices (debugger request 0x12 with bit 0 set) and
  hears a notice packet (type 5, tagged) when the target starts and again
  when it stops;
- after it turns them off (0x12 with bit 0 clear) a go sends none.

    remote_notices.py KESTREL_HEADLESS"""
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rcl import SHARE, TAG, WAIT, Client, answer, check, control, free_port, FAILS  # noqa: E402

LOOP = ["SYStem.Up", "Data.Set 0x1000 %Long 0x48000000", "Register.Set PC 0x1000"]


def debug_item(ident, code, *words):
    payload = bytes([code, ident]) + b"".join(struct.pack("<H", w) for w in words)
    return struct.pack("<H", 0x7400 | len(payload)) + payload


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as cwd:
        port = free_port()
        with open(os.path.join(cwd, "rcl.ksx"), "w") as f:
            f.write("SCREEN=HEADLESS\n\nOS=\nID=rcl\n\nQXI=\nSIM\n\nRCL=NETASSIST\nPORT=%d\n" % port)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=cwd, LC_ALL="C")
        env.pop("KSXCONFIG", None)
        p = subprocess.Popen([binary, "--keys", "-c", "rcl.ksx"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines = queue.Queue()

        def read():
            for raw in p.stdout:
                lines.put(raw.decode(errors="replace").rstrip("\n"))
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()

        def type_line(text):
            p.stdin.write((text + "\n").encode())
            p.stdin.flush()

        def wait_line(text, timeout=WAIT):
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                try:
                    line = lines.get(timeout=max(0.01, end - time.monotonic()))
                except queue.Empty:
                    return False
                if line is None:
                    return False
                if text in line:
                    return True
            return False

        for line in LOOP:
            type_line(line)
        type_line('PRINT "ready"')
        check(wait_line("ready"), "instance starts")

        c = Client()
        c.send(port, control(3, 0, c.port, c.port))
        c.send(port, control(2, 1))
        c.send(port, control(0x22))
        type_line('PRINT "tick"')
        check(c.receive(kind=0x13) is not None, "connect answered")
        check(c.receive(kind=0x12) is not None, "sync answered")
        sequence = [1]

        def request(ident, item):
            # Data waiting: the peer polls, the answer carries the request.
            c.send(port, control(6))
            type_line('PRINT "tick"')
            poll = c.receive(kind=0x01)
            if not check(poll is not None, "poll forwarded for request %d" % ident):
                return None
            c.send(port, answer(sequence[0], item))
            sequence[0] += 1
            while True:
                reply = c.receive(kind=0x01)
                if reply is None or (len(reply) >= 10 and reply[7] == 34):
                    return reply

        def notice(timeout=WAIT):
            got = c.receive(timeout, kind=0x05)
            return got is not None and got[8:16] == TAG

        reply = request(7, debug_item(7, 0x12, 1))
        check(reply is not None and struct.unpack("<H", reply[8:10])[0] == 0x0700, "notices on: id 7 status 0")
        type_line("Go")
        check(notice(), "a notice when the target starts")
        type_line("Break")
        check(notice(), "a notice when it stops")

        reply = request(8, debug_item(8, 0x12, 0))
        check(reply is not None and struct.unpack("<H", reply[8:10])[0] == 0x0800, "notices off: id 8 status 0")
        type_line("Go")
        type_line("Break")
        type_line('PRINT "after"')
        check(wait_line("after"), "go and break done")
        check(not notice(1.0), "no notice once turned off")

        p.stdin.close()
        try:
            p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
    if FAILS:
        sys.exit(1)
    print("remote_notices: all checks passed")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A remote-control client of a kestrel-headless with an RCL= section on a
free UDP port of 127.0.0.1, played by this test:
- connect, sync and its confirmation; the connect is answered as 0x13 and
  the sync as 0x12 with the peer's send sequence 1;
- data waiting makes the peer forward a poll; a command item in the answer
  runs (PRINT shows its text) and its reply comes back as a forwarded
  remote reply carrying the request's identifier and status 0;
- a stranger's answer and an untagged connect change nothing: its command
  does not run and the client stays connected.

    rcl.py KESTREL_HEADLESS"""
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
FAILS = []
WAIT = 30
TAG = b"KESTREL\0"


def check(ok, what):
    if not ok:
        FAILS.append(what)
        sys.stdout.write("FAIL " + what + "\n")
    return ok


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def control(kind, seq=0, rx=0, tx=0):
    return struct.pack("<BBHHH", kind, 0, seq, rx, tx) + TAG


def command_item(ident, text):
    payload = bytes([2, ident]) + text.encode() + b"\0"
    if len(payload) % 2:
        payload += b"\0"
    return struct.pack("<H", 0x7200 | len(payload)) + payload


def answer(seq, items):
    body = bytes([0, 0, 0, 0]) + items
    return struct.pack("<BBH", 0x11, 0, seq) + struct.pack("<H", len(body)) + body


class Client:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.port = self.s.getsockname()[1]

    def send(self, to, data):
        self.s.sendto(data, ("127.0.0.1", to))

    def receive(self, timeout=WAIT, kind=None):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.s.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, _ = self.s.recvfrom(20000)
            except socket.timeout:
                return None
            if kind is None or data[0] == kind:
                return data
        return None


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

        # The instance is up once it answers a typed command.
        p.stdin.write(b'PRINT "ready"\n')
        p.stdin.flush()
        check(wait_line("ready"), "instance starts")

        c = Client()
        stranger = Client()
        # An untagged connect is not taken.
        stranger.send(port, control(3, 0, stranger.port, stranger.port)[:8] + b"XXXXXXX\0")
        check(stranger.receive(1.5) is None, "untagged connect unanswered")

        c.send(port, control(3, 0, c.port, c.port))
        c.send(port, control(2, 1))
        c.send(port, control(0x22))
        # The idle item that keeps the core turning comes from typing.
        p.stdin.write(b'PRINT "tick"\n')
        p.stdin.flush()
        got = c.receive(kind=0x13)
        check(got is not None and got[4:8] == struct.pack("<HH", c.port, c.port), "connect answered with 0x13")
        got = c.receive(kind=0x12)
        check(got is not None and struct.unpack("<H", got[2:4])[0] == 1, "sync answered with sequence 1")

        # Data waiting: the peer forwards a poll; our answer carries a command.
        c.send(port, control(6))
        p.stdin.write(b'PRINT "tick"\n')
        p.stdin.flush()
        poll = c.receive(kind=0x01)
        if check(poll is not None and len(poll) >= 8, "poll forwarded"):
            check(poll[6] & 0x07 == 0 and poll[7] == 33, "forwarded poll is the host's status poll")
            c.send(port, answer(1, command_item(5, 'PRINT "rcl-" "ok"')))
        check(wait_line("rcl-ok"), "client's command runs")
        reply = c.receive(kind=0x01)
        if check(reply is not None and len(reply) >= 10, "remote reply forwarded"):
            check(reply[7] == 34, "forwarded request is a remote reply")
            check(struct.unpack("<H", reply[8:10])[0] == 0x0500, "reply carries identifier 5 and status 0")

        # A stranger's command item is skipped.
        stranger.send(port, answer(2, command_item(6, 'PRINT "stranger-" "ran"')))
        p.stdin.write(b'PRINT "after"\n')
        p.stdin.flush()
        check(wait_line("after"), "instance goes on")
        time.sleep(0.5)
        p.stdin.write(b'PRINT "end"\n')
        p.stdin.flush()
        seen = []
        end = time.monotonic() + 5
        while time.monotonic() < end:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                break
            seen.append(line)
            if "end" in line:
                break
        check(not any("stranger-ran" in l for l in seen), "stranger's command does not run")

        p.stdin.close()
        try:
            p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
    if FAILS:
        sys.exit(1)
    print("rcl: all checks passed")


if __name__ == "__main__":
    main()

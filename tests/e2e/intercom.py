#!/usr/bin/env python3
"""InterCom between two kestrel-headless instances, each with an IC=
section on a free UDP port of 127.0.0.1 (and this test as a third party):
- EXECUTE prints in the peer; Evaluate 6*7 gives EVAL() 0x2A; a failing
  peer command gives "#win_icrerror"; PING reports its round trip; a
  script's INTERCOM.WAIT goes on once the peer is idle;
- a port nobody serves: PING "InterCom PING no response" after about 1 s,
  EXECUTE "#win_ictimeout" after about 2 s; an unknown host "#win_icnnf";
- /proc/net/udp shows both sockets on 127.0.0.1; INTERCOM.PORT() is PORT=;
- datagrams without 'D', too short, or naming another port than their
  sender's are refused with their message and the peer goes on answering;
  a PING of ours gets the reply datagram from the peer's port.

    intercom.py KESTREL_HEADLESS"""
import os
import queue
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
FAILS = []
WAIT = 30  # seconds an expected line may take on a loaded machine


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


class Instance:
    """A kestrel-headless whose input lines we type and whose output lines
    we read as they come, each with the time it came."""

    def __init__(self, binary, cwd, name, port, interface="SIM", qxi=None):
        # The QXI= section's lines: the interface alone, or the lines given.
        lines = qxi if qxi is not None else (interface,)
        with open(os.path.join(cwd, "ic.ksx"), "w") as f:
            f.write("SCREEN=HEADLESS\n\nOS=\nID=%s\n\nQXI=\n%s\n\nIC=NETASSIST\nPORT=%d\n"
                    % (name, "\n".join(lines), port))
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=cwd, LC_ALL="C")
        env.pop("KSXCONFIG", None)
        self.port = port
        self.cwd = cwd
        self.lines = queue.Queue()
        self.seen = []
        self.p = subprocess.Popen([binary, "--keys", "-c", "ic.ksx"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.p.stdout:
            self.lines.put((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def type(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()
        return time.monotonic()

    def wait_for(self, pattern, timeout=WAIT):
        """The time the first line matching pattern came (None: it did not)."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                when, line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            self.seen.append(line)
            if re.search(pattern, line):
                return when

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            return self.p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.p.kill()
            return None


def proc_udp_ports():
    """Local address:port entries of /proc/net/udp, as (address hex, port)."""
    out = set()
    try:
        for line in open("/proc/net/udp").read().splitlines()[1:]:
            local = line.split()[1]
            address, port = local.split(":")
            out.add((address, int(port, 16)))
    except OSError:
        pass
    return out


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as da, tempfile.TemporaryDirectory() as db:
        pa, pb, nobody = free_port(), free_port(), free_port()
        b = Instance(binary, db, "icb", pb)
        a = Instance(binary, da, "ica", pa)
        try:
            run(a, b, pa, pb, nobody)
        finally:
            rc_a, rc_b = a.close(), b.close()
        check(rc_a == 0 and rc_b == 0, "both instances end with 0: %r %r" % (rc_a, rc_b))
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("intercom: all checks passed\n")
    return 0


def run(a, b, pa, pb, nobody):
    peer = "127.0.0.1:%d" % pb
    # Both are up when they answer.
    a.type("PRINT INTERCOM.PORT()")
    check(a.wait_for(r"^%d$" % pa) is not None, "INTERCOM.PORT() is PORT= %d: %r" % (pa, a.seen))
    b.type("PRINT \"b up\"")
    check(b.wait_for(r"^b up$") is not None, "the peer starts: %r" % b.seen)
    udp = proc_udp_ports()
    check(("0100007F", pa) in udp and ("0100007F", pb) in udp, "/proc/net/udp shows 127.0.0.1:%d and :%d" % (pa, pb))

    a.type("INTERCOM.EXECUTE %s PRINT \"hello from a\"" % peer)
    check(b.wait_for(r"^hello from a$") is not None, "EXECUTE prints in the peer: %r" % b.seen)
    a.type("INTERCOM.Evaluate %s 6*7" % peer)
    a.type("PRINT EVAL()")
    check(a.wait_for(r"^0x2A$") is not None, "Evaluate 6*7 gives EVAL() 0x2A: %r" % a.seen)
    a.type("INTERCOM.EXECUTE %s NOSUCHCOMMAND" % peer)
    check(a.wait_for(r"^#win_icrerror$") is not None, "a failing peer command: #win_icrerror: %r" % a.seen)
    check(b.wait_for(r"^##cbf_invcomm") is not None, "the peer shows its own error: %r" % b.seen)
    a.type("INTERCOM.PING localhost:%d" % pb)
    line_ok = a.wait_for(r"^InterCom PING response received, round trip delay \d+ms$")
    check(line_ok is not None, "PING reports a round trip: %r" % a.seen)
    check(b.wait_for(r"^InterCom PING received$") is not None, "the peer saw the PING: %r" % b.seen)
    a.type("PRINT INTERCOM.PING(\"%s\")" % peer)
    check(a.wait_for(r"^TRUE$") is not None, "INTERCOM.PING() of a live peer: %r" % a.seen)
    # A script waits until the peer is idle (it answers at once here).
    with open(os.path.join(a.cwd, "w.cmm"), "w") as f:
        f.write("INTERCOM.WAIT %s\nPRINT \"peer idle\"\nENDDO\n" % peer)
    a.type("DO w.cmm")
    check(a.wait_for(r"^peer idle$") is not None, "INTERCOM.WAIT in a script: %r" % a.seen)

    # Nobody on the port: about a second for PING, two for EXECUTE.
    sent = a.type("INTERCOM.PING 127.0.0.1:%d" % nobody)
    came = a.wait_for(r"^InterCom PING no response$")
    check(came is not None and 0.9 <= came - sent <= 10, "PING nobody after about 1 s: %r" % (came and came - sent))
    sent = a.type("INTERCOM.EXECUTE 127.0.0.1:%d PRINT 1" % nobody)
    came = a.wait_for(r"^#win_ictimeout$")
    check(came is not None and 1.9 <= came - sent <= 12, "EXECUTE nobody: #win_ictimeout after about 2 s: %r"
          % (came and came - sent))
    a.type("INTERCOM.PING nosuchhost.invalid:%d" % pb)
    check(a.wait_for(r"^#win_icnnf") is not None, "an unknown host: #win_icnnf: %r" % a.seen)

    # A third party on loopback: refused datagrams, then a good PING.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(WAIT)
    own = s.getsockname()[1]
    s.sendto(b"X\x00" + struct.pack("<H", own) + b"\x00", ("127.0.0.1", pb))
    check(b.wait_for(r"^#win_icnotag$") is not None, "a datagram without 'D' is refused: %r" % b.seen)
    s.sendto(b"D\x00" + struct.pack("<H", own), ("127.0.0.1", pb))
    check(b.wait_for(r"^#win_icshort$") is not None, "a datagram without message is refused: %r" % b.seen)
    s.sendto(b"D\x00" + struct.pack("<H", own ^ 1) + b"\x08QUIT\x00", ("127.0.0.1", pb))
    check(b.wait_for(r"^#win_icsender$") is not None, "another port than the sender's is refused: %r" % b.seen)
    s.sendto(b"D\x00" + struct.pack("<H", own) + b"\x00", ("127.0.0.1", pb))
    try:
        data, sender = s.recvfrom(2048)
    except socket.timeout:
        data, sender = b"", None
    check(sender == ("127.0.0.1", pb) and data == b"D\x00" + struct.pack("<H", pb) + b"\x01",
          "the peer answers our PING from its port: %r %r" % (sender, data))
    s.close()
    # Still serving after all that.
    a.type("INTERCOM.EXECUTE %s PRINT \"still here\"" % peer)
    check(b.wait_for(r"^still here$") is not None, "the peer still serves: %r" % b.seen)
    a.type("PRINT \"a done\"")
    check(a.wait_for(r"^a done$") is not None, "no error after the last EXECUTE: %r" % a.seen[-3:])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Peers that misbehave, one row each: a GDB stub (tools/gdb-mock) whose
memory replies are short, empty, odd, console packets, escaped, end in a
bare run-length marker, are too long or come after a stale packet; that
trickles its bytes, sends noise instead of "+", goes silent or away after
its first answer, never answers a read or ends the program on a step; a stub port that never accepts; an
InterCom peer that answers late or from another port, or sends a failing
command; an OSE target given by its address; a serial monitor that trickles
its reply just under the per-byte gap; a remote-control client that never
answers the poll.

Every row must end within its limit with a clear message or the right
value, no signal and no sanitizer report; a value is shown only when the
stub sent it (the stub's memory is (a & 0xFF) ^ 0x5A, never 0). SIGTERM ends
a run that waits on a trickling peer within a few seconds.

    hostile_peers.py KESTREL_HEADLESS"""
import concurrent.futures
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
MOCK = os.path.join(TREE, "tools", "gdb-mock")
# The value of Data.Long(D:0x1000) in the stub's memory.
LONG_1000 = "0x5A5B5859"
LIMIT = 30


def environment(cwd):
    tmp = os.path.join(cwd, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp, KSXSCREEN="HEADLESS")
    env.pop("KSXCONFIG", None)
    return env


def config(cwd, qxi, extra=""):
    path = os.path.join(cwd, "c.ksx")
    with open(path, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=t\n\nQXI=\n%s\n%s" % (qxi, extra))
    return path


class Program:
    """kestrel-headless with its output lines read as they come."""

    def __init__(self, binary, cwd, args, keys=True):
        self.proc = subprocess.Popen([binary] + (["--keys"] if keys else []) + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                                     env=environment(cwd))
        self.lines = []
        self.err = b""
        self.started = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def _read_err(self):
        self.err = self.proc.stderr.read()

    def type(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def wait_line(self, pattern, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for line in self.lines:
                if re.search(pattern, line):
                    return True
            time.sleep(0.05)
        return False

    def finish(self, seconds=LIMIT):
        """Ends the input; the exit status, or None when it did not end."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            rc = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        time.sleep(0.1)
        return rc

    def sound(self, rc):
        err = self.err.decode(errors="replace")
        return rc is not None and rc >= 0 and "runtime error" not in err and "Sanitizer" not in err


class Mock:
    """tools/gdb-mock on a TCP port of 127.0.0.1."""

    def __init__(self, options):
        self.proc = subprocess.Popen([sys.executable, MOCK, "--port", "0", "--lifetime", "60"] + options,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


ATTACH_READ = 'SYStem.Mode Attach\nPRINT "A:" Data.Long(D:0x1000)\nPRINT "after"\n'

# GDB rows: name, stub options, script, a line that must come, a pattern no
# line may show, seconds the run may take.
GDB_ROWS = [
    ("m reply cut short: the rest is asked for", ["--pattern", "--m-reply", "short"], ATTACH_READ,
     "^A:" + LONG_1000 + "$", None),
    ("m reply with an escaped digit", ["--pattern", "--m-reply", "escape"], ATTACH_READ, "^A:" + LONG_1000 + "$",
     None),
    ("console output before the m reply", ["--pattern", "--m-reply", "console-first"], ATTACH_READ,
     "^A:" + LONG_1000 + "$", None),
    ("empty m reply", ["--pattern", "--m-reply", "empty"], ATTACH_READ, "^after$", "^A:"),
    ("m reply of odd length", ["--pattern", "--m-reply", "odd"], ATTACH_READ, "^after$", "^A:"),
    ("console packet instead of the m reply", ["--pattern", "--m-reply", "console"], ATTACH_READ, "^after$",
     "^A:"),
    ("m reply ending in a bare run-length marker", ["--pattern", "--m-reply", "rle-bare"], ATTACH_READ,
     "^after$", "^A:"),
    ("m reply longer than asked", ["--pattern", "--m-reply", "long"], ATTACH_READ, "^after$", "^A:"),
    ("a stale packet before the m reply: asked again", ["--pattern", "--m-reply", "stale-first"], ATTACH_READ,
     "^A:" + LONG_1000 + "$", None),
    ("m never answered after its +", ["--pattern", "--silent-after", "3"], ATTACH_READ, "^after$",
     "^A:|3132372E"),
    ("stub trickles its replies", ["--pattern", "--trickle", "0.5"], ATTACH_READ, "^after$", "^A:"),
    ("noise instead of +", ["--pattern", "--junk-ack"], ATTACH_READ, "^after$", "^A:"),
    ("silent after its first answer", ["--pattern", "--silent-after", "1"],
     'SYStem.Mode Attach\nPRINT "M:" SYStem.Mode()\nPRINT "after"\n', "^after$", "^M:.*[Uu]p"),
    ("gone in the middle of the attach", ["--pattern", "--close-after", "1"],
     'SYStem.Mode Attach\nPRINT "M:" SYStem.Mode()\nPRINT "after"\n', "^after$", "^M:.*[Uu]p"),
    ("W exit reply to a step", ["--pattern", "--exit-on-step"],
     'SYStem.Mode Attach\nStep\nPRINT "A:" Data.Long(D:0x1000)\nPRINT "after"\n', "^after$",
     r"127\.|3132372E"),
]


def gdb_row(binary, row, failures):
    name, options, script, want, never = row
    mock = Mock(options)
    try:
        with tempfile.TemporaryDirectory() as cwd:
            config(cwd, "GDB 127.0.0.1:%d" % mock.port)
            p = Program(binary, cwd, ["-c", "c.ksx"])
            p.type('PRINT "begin"\n' + script)
            p.wait_line("^begin$", LIMIT)
            began = time.monotonic()
            rc = p.finish(2 * LIMIT)
            took = time.monotonic() - began
            problems = []
            if not p.sound(rc):
                problems.append("rc %r %s" % (rc, p.err.decode(errors="replace")[-300:]))
            if want and not any(re.search(want, l) for l in p.lines):
                problems.append("no line %r" % want)
            if never and any(re.search(never, l) for l in p.lines):
                problems.append("a line %r" % never)
            if took > LIMIT:
                problems.append("took %.1f s" % took)
            if problems:
                failures.append("GDB %s: %s; output %r" % (name, "; ".join(problems), p.lines[-12:]))
    finally:
        mock.close()


def gdb_sigterm_while_trickling(binary, failures):
    mock = Mock(["--trickle", "0.5"])
    try:
        with tempfile.TemporaryDirectory() as cwd:
            config(cwd, "GDB 127.0.0.1:%d" % mock.port)
            p = Program(binary, cwd, ["-c", "c.ksx"])
            # The longest request limit: only the signal can end the wait soon.
            p.type('SETUP.TIMEOUT 15.\nPRINT "typed"\nSYStem.Mode Attach\n')
            p.wait_line("^typed$", LIMIT)
            time.sleep(1.5)
            sent = time.monotonic()
            p.proc.send_signal(signal.SIGTERM)
            try:
                rc = p.proc.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                p.proc.kill()
                rc = None
            took = time.monotonic() - sent
            if rc != 128 + signal.SIGTERM or took > 8:
                failures.append("GDB trickle: SIGTERM ended the run with %r after %.1f s" % (rc, took))
    finally:
        mock.close()


def gdb_never_accepts(binary, failures):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(0)
    port = srv.getsockname()[1]
    fill = []
    for _ in range(3):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fill.append(c)
    with tempfile.TemporaryDirectory() as cwd:
        config(cwd, "GDB 127.0.0.1:%d" % port)
        p = Program(binary, cwd, ["-c", "c.ksx"])
        p.type('PRINT "attaching"\nSYStem.Mode Attach\nPRINT "after"\n')
        p.wait_line("^attaching$", LIMIT)
        began = time.monotonic()
        rc = p.finish(2 * LIMIT)
        # The kernel alone would retry for about two minutes.
        took = time.monotonic() - began
        if not p.sound(rc) or "after" not in p.lines or took > 2 * LIMIT:
            failures.append("GDB port that never accepts: rc %r after %.1f s: %r" % (rc, took, p.lines))
    srv.close()
    for c in fill:
        c.close()


# --- InterCom ------------------------------------------------------------------------------------

def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def intercom_config(cwd, name, port):
    with open(os.path.join(cwd, "ic.ksx"), "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=%s\n\nQXI=\nSIM\n\nIC=NETASSIST\nPORT=%d\n" % (name, port))


def intercom_late_and_stranger(binary, failures):
    """A peer that answers EXECUTE after the wait has given up, and a third
    socket that answers in its name: neither completes the next request."""
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    peer_port = peer.getsockname()[1]
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.1", 0))
    stranger_port = stranger.getsockname()[1]

    def answer(sock, own_port, delay, data, to):
        time.sleep(delay)
        sock.sendto(b"D\x00" + struct.pack("<H", own_port) + data, to)

    def serve():
        while True:
            try:
                d, frm = peer.recvfrom(2048)
            except OSError:
                return
            if len(d) < 5:
                continue
            if d[4] == 8:  # EXECUTE: "done, ok", 2.6 s late
                threading.Thread(target=answer, args=(peer, peer_port, 2.6, b"\x09\x00", frm), daemon=True).start()
            if d[4] == 4:  # Evaluate: a stranger answers first, then the peer
                threading.Thread(target=answer, args=(stranger, stranger_port, 0.2,
                                                      b"\x05\x00" + struct.pack("<I", 0x6666), frm),
                                 daemon=True).start()
                threading.Thread(target=answer, args=(peer, peer_port, 0.8,
                                                      b"\x05\x00" + struct.pack("<I", 0x1234), frm),
                                 daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    with tempfile.TemporaryDirectory() as cwd:
        intercom_config(cwd, "ica", free_udp_port())
        p = Program(binary, cwd, ["-c", "ic.ksx"])
        p.type("INTERCOM.EXECUTE 127.0.0.1:%d PRINT 1\n" % peer_port)
        p.wait_line("#win_ictimeout", LIMIT)
        time.sleep(0.3)
        p.type("INTERCOM.Evaluate 127.0.0.1:%d 0x1234\nPRINT \"EVAL=\" EVAL()\n" % peer_port)
        p.wait_line("^EVAL=", LIMIT)
        rc = p.finish()
        if not p.sound(rc) or "EVAL=0x1234" not in p.lines:
            failures.append("InterCom late or stranger's answer: rc %r %r" % (rc, p.lines))
    peer.close()
    stranger.close()


def intercom_failing_execute(binary, failures):
    """A peer's failing command is answered as failed and leaves the script
    the receiving instance runs alone."""
    pa, pb = free_udp_port(), free_udp_port()
    with tempfile.TemporaryDirectory() as da, tempfile.TemporaryDirectory() as db:
        intercom_config(da, "ica", pa)
        intercom_config(db, "icb", pb)
        with open(os.path.join(db, "w.cmm"), "w") as f:
            f.write('PRINT "b waiting"\nWAIT 3.0s\nPRINT "b done"\nENDDO\n')
        b = Program(binary, db, ["-c", "ic.ksx"])
        a = Program(binary, da, ["-c", "ic.ksx"])
        b.type("DO w.cmm\n")
        b.wait_line("^b waiting$", LIMIT)
        a.type("INTERCOM.EXECUTE 127.0.0.1:%d NOSUCHCOMMAND\n" % pb)
        a.wait_line("#win_icrerror", LIMIT)
        b.wait_line("^b done$", LIMIT)
        rb, ra = b.finish(), a.finish()
        if not (a.sound(ra) and b.sound(rb)) or "b done" not in b.lines or \
                not any("#win_icrerror" in l for l in a.lines):
            failures.append("InterCom failing EXECUTE: A %r B %r" % (a.lines, b.lines))


# --- OSE ---------------------------------------------------------------------------------------------

def udp_ports_of(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    ports = []
    for line in open("/proc/net/udp").read().splitlines()[1:]:
        f = line.split()
        if f[9] in inodes:
            ip, port = f[1].split(":")
            ports.append((ip, int(port, 16)))
    return ports


def ose_given_address(binary, failures):
    """An OSE target given as 127.0.0.1:PORT is connected to directly: no
    broadcast socket on 0.0.0.0:50000."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    port = srv.getsockname()[1]
    with tempfile.TemporaryDirectory() as cwd:
        config(cwd, "OSE 127.0.0.1:%d" % port)
        p = Program(binary, cwd, ["-c", "c.ksx"])
        p.type("SYStem.Up\n")
        seen = []
        end = time.monotonic() + 3
        while time.monotonic() < end:
            seen += udp_ports_of(p.proc.pid)
            time.sleep(0.1)
        rc = p.finish()
        if any(port == 50000 or ip == "00000000" for ip, port in seen):
            failures.append("OSE with a given address opened %r" % sorted(set(seen)))
        if not p.sound(rc):
            failures.append("OSE with a given address: rc %r" % rc)
    srv.close()


# --- serial monitor ------------------------------------------------------------------------------

def monitor_trickle(binary, failures):
    """A monitor over UDP that answers each ask with a reply trickled one
    byte every 7 ms (just under the per-byte gap), then noise: the read
    fails within its limit and the input goes on."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.2", 0))
    port = s.getsockname()[1]
    gen = [0]

    def trickle(g, to):
        for b in bytes([255, 0]) + bytes(255) + b"\0\0" + b"\x55" * 300:
            if gen[0] != g:
                return
            s.sendto(bytes([b]), to)
            time.sleep(0.007)

    def monitor():
        state, frame = "idle", b""
        while True:
            try:
                data, to = s.recvfrom(65536)
            except OSError:
                return
            for b in data:
                if state == "frame":
                    frame += bytes([b])
                    if len(frame) == frame[0] + 4:
                        state = "reply"
                        s.sendto(b"\x20", to)
                elif b == 0x20:
                    s.sendto(b"?", to)
                    state, frame = "frame", b""
                elif b == ord("?"):
                    gen[0] += 1
                    threading.Thread(target=trickle, args=(gen[0], to), daemon=True).start()

    threading.Thread(target=monitor, daemon=True).start()
    with tempfile.TemporaryDirectory() as cwd:
        config(cwd, "NET 127.0.0.2:%d" % port)
        p = Program(binary, cwd, ["-c", "c.ksx"])
        p.type('SYStem.Up\nPRINT "A:" Data.Long(D:0x1000)\nPRINT "after"\n')
        rc = p.finish(60)
        took = time.monotonic() - p.started
        if not p.sound(rc) or "after" not in p.lines or any(l.startswith("A:0x0") for l in p.lines) or took > 45:
            failures.append("monitor trickling: rc %r after %.1f s: %r" % (rc, took, p.lines[-8:]))
    gen[0] += 1
    s.close()


# --- remote control ----------------------------------------------------------------------------------

def rcl_never_answers(binary, failures):
    """A remote-control client that says it has data and never answers the
    poll: typed lines still run within a few seconds, and SIGTERM ends the
    program at once."""
    def control(kind, seq=0, rx=0, tx=0):
        return struct.pack("<BBHHH", kind, 0, seq, rx, tx) + b"KESTREL\0"

    port = free_udp_port()
    with tempfile.TemporaryDirectory() as cwd:
        with open(os.path.join(cwd, "rcl.ksx"), "w") as f:
            f.write("SCREEN=HEADLESS\n\nOS=\nID=rcl\n\nQXI=\nSIM\n\nRCL=NETASSIST\nPORT=%d\n" % port)
        p = Program(binary, cwd, ["-c", "rcl.ksx"], keys=False)
        p.type('PRINT "ready"\n')
        p.wait_line("^ready$", LIMIT)
        c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        c.bind(("127.0.0.1", 0))
        cp = c.getsockname()[1]
        for pkt in (control(3, 0, cp, cp), control(2, 1), control(0x22)):
            c.sendto(pkt, ("127.0.0.1", port))
        p.type('PRINT "connected"\n')
        p.wait_line("^connected$", LIMIT)
        c.sendto(control(6), ("127.0.0.1", port))
        typed = time.monotonic()
        p.type('PRINT "alive"\n')
        alive = p.wait_line("^alive$", LIMIT)
        took = time.monotonic() - typed
        c.sendto(control(6), ("127.0.0.1", port))
        time.sleep(0.2)
        sent = time.monotonic()
        p.proc.send_signal(signal.SIGTERM)
        try:
            rc = p.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            p.proc.kill()
            rc = None
        ended = time.monotonic() - sent
        if not alive or took > 10 or rc != 128 + signal.SIGTERM or ended > 8:
            failures.append("RCL client that never answers: alive %s after %.1f s, rc %r after %.1f s"
                            % (alive, took, rc, ended))
        c.close()


def main(binary):
    failures = []
    # The rows wait on their peers, not on the processor: they run side by
    # side.
    tasks = [lambda row=row: gdb_row(binary, row, failures) for row in GDB_ROWS]
    tasks += [lambda check=check: check(binary, failures)
              for check in (gdb_sigterm_while_trickling, gdb_never_accepts, intercom_late_and_stranger,
                            intercom_failing_execute, ose_given_address, monitor_trickle, rcl_never_answers)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for f in [pool.submit(t) for t in tasks]:
            f.result()
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))

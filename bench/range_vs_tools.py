#!/usr/bin/env python3
"""The memory range commands beside the outside tools on the same bytes:
two areas of simulated RAM (64 MB each by default) filled by Data.PATTERN
/PRANDOM and Data.COPY, a few bytes changed near the end of the second and
a pattern planted there; then, in one kestrel-headless run, each command is
timed from its input line to its report line: Data.ComPare beside `cmp`,
Data.Find beside `grep -obUaP -m1`, Data.SUM /Byte beside `sum -s`,
/CRC16 and /Long beside `cksum`. The same bytes are made in Python (the
pattern's generator) and written to files for the tools. Prints the times
and the ratios (goal: each command within 2x of its tool). The same rows
run again on the host-side VM (class VM:), which the debugger answers
without the target, to show what the target requests cost.

    range_vs_tools.py --headless KESTREL_HEADLESS [--mb 64]"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "share"))
A = 0x1000000


def prandom_bytes(size):
    s = 0
    out = bytearray(size)
    mask = (1 << 64) - 1
    for i in range(0, size, 4):
        s = (s * 0x5DEECE66D + 0xB0000) & mask
        out[i:i + 4] = (s >> 32).to_bytes(4, "big")
    return out


class Harness:
    def __init__(self, binary, cwd):
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"))
        env.pop("KSXCONFIG", None)
        self.p = subprocess.Popen([binary, "--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd,
                                  env=env, bufsize=0)

    def send(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def until(self, prefix):
        while True:
            line = self.p.stdout.readline().decode(errors="replace")
            if not line:
                sys.exit("kestrel-headless ended before " + prefix)
            if line.startswith(prefix):
                return line.strip()

    def timed(self, line, prefix):
        t = time.perf_counter()
        self.send(line)
        out = self.until(prefix)
        return time.perf_counter() - t, out


def tool_time(cmd):
    t = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, env=dict(os.environ, LC_ALL="C")).stdout
    return time.perf_counter() - t, out.decode(errors="replace").strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--mb", type=int, default=64)
    a = ap.parse_args()
    size = a.mb << 20
    b = A + size
    changes = [size - 4096 + 17, size - 100]
    planted = size - 2048
    with tempfile.TemporaryDirectory() as cwd:
        os.mkdir(os.path.join(cwd, "tmp"), 0o700)
        first = prandom_bytes(size)
        second = bytearray(first)
        for c in changes:
            second[c] ^= 0x5A
        second[planted:planted + 4] = b"\xDE\xAD\xBE\xEF"
        pa, pb = os.path.join(cwd, "a.bin"), os.path.join(cwd, "b.bin")
        open(pa, "wb").write(first)
        open(pb, "wb").write(second)
        h = Harness(a.headless, cwd)
        h.send("SYStem.CPU 7400")
        h.send("SYStem.Up")
        # First the simulator's RAM, then the host-side VM, which the
        # debugger answers itself: the difference is the cost of the
        # target requests.
        for cls, label in (("D", "simulator"), ("VM", "host VM")):
            for line in ("Data.PATTERN %s:0x%X--0x%X /PRANDOM" % (cls, A, b - 1),
                         "Data.COPY %s:0x%X--0x%X %s:0x%X" % (cls, A, b - 1, cls, b)):
                h.send(line)
            for c in changes:
                h.send("Data.Set %s:0x%X %%Byte 0x%X" % (cls, b + c, second[c]))
            h.send("Data.Set %s:0x%X %%Long 0xDEADBEEF" % (cls, b + planted))
            h.send('PRINT "ready"')
            h.until("ready")
            print("-- %s" % label)
            rows = [
                ("Data.ComPare", "Data.ComPare %s:0x%X--0x%X %s:0x%X" % (cls, A, b - 1, cls, b), "difference",
                 ["cmp", pa, pb]),
                ("Data.Find", "Data.Find %s:0x%X--0x%X %%Long 0xDEADBEEF" % (cls, b, b + size - 1), "data",
                 ["grep", "-obUaP", "-m1", r"\xDE\xAD\xBE\xEF", pb]),
                ("Data.SUM /Byte", "Data.SUM %s:0x%X--0x%X /Byte" % (cls, A, b - 1), "BYTE:", ["sum", "-s", pa]),
                ("Data.SUM /CRC16", "Data.SUM %s:0x%X--0x%X /CRC16" % (cls, A, b - 1), "CRC16:", ["cksum", pa]),
                ("Data.SUM /Long", "Data.SUM %s:0x%X--0x%X /Long" % (cls, A, b - 1), "LONG:", ["cksum", pa]),
            ]
            for name, line, prefix, tool in rows:
                ours, text = h.timed(line, prefix)
                theirs, ttext = tool_time(tool)
                print("%-16s %7.3f s   %-10s %7.3f s   ratio %5.1f   (%s | %s)" %
                      (name, ours, tool[0], theirs, ours / theirs if theirs else 0, text[:60], ttext[:40]))
        h.send("QUIT")
        h.p.wait(timeout=60)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""TDIAG times a command: in a script, 'TDIAG WAIT <time>' shows at least
that time as "<ms>.<three digits> msec." and DIAG.TDIAG() answers the same
time in microseconds. The shown time and the function's value are compared
with each other and with the lower bound only (never an upper bound: a
loaded machine may take longer). UDIAG times one redraw the same way.

    diag_timing.py KESTREL_HEADLESS"""
import os
import re
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

SCRIPT = """TDIAG WAIT %s
PRINT "tdiag " FORMAT.Decimal(1.,DIAG.TDIAG())
WINPOS 0. 0. 40. 10.
CHSET
UDIAG
PRINT "udiag " FORMAT.Decimal(1.,DIAG.TDIAG())
"""
TIME = re.compile(r"^(\d+)\.(\d{3}) msec\.$")


def run(binary, wait):
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        with open(os.path.join(cwd, "t.cmm"), "w") as f:
            f.write(SCRIPT % wait)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        proc = subprocess.run([binary, "t.cmm"], input=b"", cwd=cwd, env=env, capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode().splitlines()


def main(binary):
    cases = [("50ms", 50000), ("50.ms", 50000), ("0.12s", 120000)]
    for wait, at_least in cases:
        status, lines = run(binary, wait)
        shown = [int(m.group(1)) * 1000 + int(m.group(2)) for m in map(TIME.match, lines) if m]
        values = {l.split()[0]: int(l.split()[1]) for l in lines if l.startswith(("tdiag ", "udiag "))}
        print("TDIAG WAIT %s: status %d, lines %r" % (wait, status, lines))
        if status != 0 or len(shown) != 2 or set(values) != {"tdiag", "udiag"}:
            print("unexpected output")
            return 1
        if shown[0] < at_least or values["tdiag"] != shown[0]:
            print("TDIAG shows %d us, DIAG.TDIAG() %d us: expected the same, at least %d" % (
                shown[0], values["tdiag"], at_least))
            return 1
        if values["udiag"] != shown[1]:
            print("UDIAG shows %d us, DIAG.TDIAG() %d us" % (shown[1], values["udiag"]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

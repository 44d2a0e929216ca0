#!/usr/bin/env python3
"""Cross-tracking (XTRACK) between two kestrel-headless instances over
InterCom (IC= sections on free UDP ports of 127.0.0.1):
- with ANALYZER.XTRACK pointing at the peer, a record chosen in the trace
  (Trace.GOTO) moves the peer's track time (TRACK.TIME()) and a ZERO moves
  the peer's zero point;
- an unknown peer gives "#win_icnnf" and leaves cross-tracking on;
- XTRACK without a name switches it off: the peer no longer follows.

    xtrack.py KESTREL_HEADLESS"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from intercom import FAILS, Instance, check, free_port  # noqa: E402

PROGRAM = ["SYStem.Up",
           "Data.Set 0x1000 %Long 0x38600001 0x38630001 0x90600100 0x80800100 0x48000000",
           "Register.Set PC 0x1000", "Step", "Step", "Step", "Step"]


def track_time(inst, expected, timeout=20):
    """Asks for TRACK.TIME() until it shows expected (True) or time is up."""
    end = time.monotonic() + timeout
    n = 0
    while time.monotonic() < end:
        n += 1
        inst.type("PRINT \"tt%d \" TRACK.TIME()" % n)
        if inst.wait_for(r"^tt%d " % n) is not None and inst.seen[-1] == "tt%d %s" % (n, expected):
            return True
        time.sleep(0.1)
    return False


def run(a, b, pb):
    a.type("PRINT \"a up\"")
    check(a.wait_for(r"^a up$") is not None, "a starts: %r" % a.seen)
    b.type("PRINT \"b up\"")
    check(b.wait_for(r"^b up$") is not None, "b starts: %r" % b.seen)
    for line in PROGRAM:
        a.type(line)
    a.type("ANALYZER.XTRACK 127.0.0.1:%d" % pb)
    a.type("ANALYZER.XTRACK nosuchhost.invalid:%d" % pb)
    check(a.wait_for(r"^#win_icnnf") is not None, "an unknown peer: #win_icnnf: %r" % a.seen[-3:])
    # Still on with the first peer.
    a.type("Trace.GOTO -2")
    check(track_time(b, "0.000000500s"), "the peer follows the record's time: %r" % b.seen[-3:])
    a.type("ZERO 2.")
    check(track_time(b, "-1.999999500s"), "the peer's zero point moves with ours: %r" % b.seen[-3:])
    a.type("ANALYZER.XTRACK")
    a.type("Trace.GOTO -1")
    a.type("PRINT \"tt \" TRACK.TIME()")
    check(a.wait_for(r"^tt ") is not None and a.seen[-1] == "tt -1.999999400s", "our own track time: %r" % a.seen[-3:])
    time.sleep(0.5)
    check(track_time(b, "-1.999999500s", timeout=1), "off: the peer stays where it was: %r" % b.seen[-3:])
    a.type("PRINT \"a done\"")
    check(a.wait_for(r"^a done$") is not None, "no error left behind: %r" % a.seen[-3:])


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as da, tempfile.TemporaryDirectory() as db:
        pa, pb = free_port(), free_port()
        b = Instance(binary, db, "xtb", pb)
        a = Instance(binary, da, "xta", pa)
        try:
            run(a, b, pb)
        finally:
            rc_a, rc_b = a.close(), b.close()
        check(rc_a == 0 and rc_b == 0, "both instances end with 0: %r %r" % (rc_a, rc_b))
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("xtrack: all checks passed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

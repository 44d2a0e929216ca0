#!/usr/bin/env python3
"""PERF measures one program by three sample sources and they agree.

The cross-compiled program perf_calls runs work() for ever, which calls
cold() and then hot(), whose loop runs twenty times as long. PERF in
FUNCTION mode measures it by stop-and-go samples, by snoop samples (the
simulator answers while it runs), by trace samples (the newest program
address of the running trace) and by bus snoop on the simulator's stand-in
for the emulator's range counter unit (KSX_SIM_COUNTERS=1: every fetch is
counted in its function's range). Each method must put hot() first with a
ratio that agrees with the others within the sampling error of its own hit
counts (four standard deviations of a binomial share, plus two points for
the functions' edges), and near the share the loop counts give. TREE mode
then shows the call tree of the program: its module row and the functions
below it, hot() with the largest share among them.

The measurement needs wall time: each method samples for a few seconds.
The check asks only for the shares, which do not depend on how fast the
machine runs, and derives its tolerance from the hits it got.

    perf_agree.py KESTREL_HEADLESS"""
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
METHODS = ["StopAndGo", "Snoop", "Trace", "BusSnoop"]
# hot: 2000 turns of the loop, cold: 100, for each call of work().
EXPECTED_HOT = 2000.0 / 2100.0
ROW = re.compile(r"^\s*\|\s*([0-9A-F]{8})--([0-9A-F]{8})\s+(\S+)\s+([0-9.]+)%\s+([0-9.]+)\.?\s*$")


def fail(text, out=""):
    print("FAIL " + text)
    if out:
        print(out)
    sys.exit(1)


def window_rows(dump):
    """Rows of the first PERF.List window of a dump: name -> (ratio, hits)."""
    rows = {}
    inside = False
    for line in dump.splitlines():
        if line.startswith("window "):
            if inside:
                break
            inside = "PERF.List" in line
            continue
        if not inside:
            continue
        m = ROW.match(line)
        if m:
            rows[m.group(3).lstrip("+-'")] = (float(m.group(4)) / 100.0, int(float(m.group(5))))
    return rows


def main(binary):
    with tempfile.TemporaryDirectory() as work:
        b = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "perf_calls"],
                           capture_output=True, text=True)
        if b.returncode == 77:
            print(b.stdout + b.stderr)
            sys.exit(77)
        if b.returncode != 0:
            fail("building perf_calls", b.stdout + b.stderr)
        lines = [
            "SYStem.Up",
            "Data.LOAD.Elf perf_calls.elf",
            "Register.Set R1 0x30000",
            "PERF.Mode Function",
            "PERF.Sort Ratio",
            "PERF.Gate 0.2s",
            "WinPOS 0. 0. 110. 8.",
            "PERF.List Name Ratio Hits",
            "Go",
        ]
        for m in METHODS:
            lines += ["PERF.METHOD " + m, "PERF.Init", "@wait 3s", 'PRINT "@@method %s"' % m, "@dump"]
        lines += ["PERF.Mode TREE", "PERF.Init", "@wait 2s", 'PRINT "@@method TREE"', "@dump", "Break", "QUIT"]
        env = dict(os.environ, KSX_SIM_COUNTERS="1")
        r = subprocess.run([binary], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=work,
                           env=env, timeout=240)
        if r.returncode != 0:
            fail("kestrel-headless ended with %d" % r.returncode, r.stdout + r.stderr)
        parts = re.split(r"(?m)^@@method ", r.stdout)[1:]
        if len(parts) != len(METHODS) + 1:
            fail("expected a dump per method", r.stdout)
        measured = {}
        for part in parts[:len(METHODS)]:
            name = part.split("\n", 1)[0].strip()
            rows = window_rows(part)
            if "hot" not in rows or "cold" not in rows:
                fail("%s: no rows for hot and cold" % name, part)
            ratio, hits = rows["hot"]
            total = sum(h for _, h in rows.values())
            if total < 30:
                fail("%s: only %d samples in three seconds" % (name, total), part)
            best = max(rows.items(), key=lambda kv: kv[1][0])[0]
            if best != "hot":
                fail("%s: the hottest function is %s" % (name, best), part)
            measured[name] = (ratio, total)
            print("%-10s hot %.3f of %d samples" % (name, ratio, total))
        for name, (ratio, total) in measured.items():
            sigma = math.sqrt(EXPECTED_HOT * (1 - EXPECTED_HOT) / total)
            if abs(ratio - EXPECTED_HOT) > 4 * sigma + 0.02:
                fail("%s: hot measured %.3f, the loops give %.3f (tolerance %.3f)" %
                     (name, ratio, EXPECTED_HOT, 4 * sigma + 0.02))
        names = list(measured)
        for i in range(len(names)):
            for j in range(i + 1, len(names)):
                (a, na), (b2, nb) = measured[names[i]], measured[names[j]]
                sigma = math.sqrt(EXPECTED_HOT * (1 - EXPECTED_HOT) * (1.0 / na + 1.0 / nb))
                if abs(a - b2) > 4 * sigma + 0.02:
                    fail("%s and %s disagree: %.3f and %.3f" % (names[i], names[j], a, b2))
        tree = parts[-1]
        window = tree[tree.find("window 0"):]
        window = window[:window.find("buttons:")]
        for expected in ("-,perf_calls", "+'cold", "+'hot", "+'work", "+'_start"):
            if expected not in window:
                fail("TREE mode shows no row %s" % expected, tree)
        rows = window_rows(tree)
        functions = {k: v for k, v in rows.items() if k in ("cold", "hot", "work", "_start")}
        if not functions or max(functions.items(), key=lambda kv: kv[1][0])[0] != "hot":
            fail("TREE mode: hot() is not the largest share", tree)
        print("PASS")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    main(sys.argv[1])

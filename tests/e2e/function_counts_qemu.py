#!/usr/bin/env python3
"""Call counts of the function analysis against qemu-ppc.

The program funcjump.c (recursion, a function called from two places, a
function left by a plain branch into another, as an exception vector
branches to its handler) runs once under qemu-ppc with every translation block logged and unchained
(-d exec,nochain): a call enters its function at the function's first
address, which always begins a block, so the blocks logged there count the
calls. The same program runs on the simulator with the on-chip trace
armed up to the label "done"; then the function statistic's counts, the
call tree's entries per function and the entry lines of the trace list's
FUNC column (a line at the function's first address naming it) must all
equal qemu's counts. A branch into a function's first address begins a
block as a call does, so the jumped-to handler is counted alike. The
function chart (Chart.Func, its screen model) draws one bar per call, but
a recursive function's bar spans its outermost call: its bars are counted
on the dump's graphic cells and must equal qemu's counts, with fact()
drawn once.

    function_counts_qemu.py KESTREL_HEADLESS

Exit status 77 (skipped) without the cross compiler, its nm or qemu-ppc."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
# Each program and the calls of its functions in one run (what qemu-ppc
# must count too).
PROGRAMS = [
    ("funcflow", {"main": 1, "leaf": 2, "middle": 1, "fact": 4}),
    ("funcjump", {"main": 1, "leaf": 2, "middle": 1, "fact": 4, "vector": 2, "handler": 2}),
]
# Functions that call themselves: the bars of the function chart, one per
# outermost call.
OUTERMOST_CALLS = {"fact": 1}
# Records the list prints per printout, and how far back the printouts reach.
PAGE = 20
REACH = 2000


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def function_starts(elf, functions):
    out = subprocess.run(["powerpc-linux-gnu-nm", elf], capture_output=True, text=True, check=True).stdout
    starts = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and parts[2] in functions:
            starts[parts[2]] = int(parts[0], 16)
    return starts


def qemu_counts(work, elf, starts):
    log = os.path.join(work, "qemu.log")
    subprocess.run(["qemu-ppc", "-d", "exec,nochain", "-D", log, elf], cwd=work, timeout=60)
    counts = {name: 0 for name in starts}
    by_address = {a: n for n, a in starts.items()}
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.match(r"Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/", line)
        if m and int(m.group(1), 16) in by_address:
            counts[by_address[int(m.group(1), 16)]] += 1
    return counts


def run_kestrel(binary, work, program):
    lines = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf %s.elf" % program, "Register.Set R1 0x30000",
             "Onchip.Arm", "Go done", "WAIT !STATE.RUN() 60s",
             "PRinTer.FILE statistic.txt", "WinPrint.Onchip.STATistic.Func TIme Count",
             "PRinTer.FILE tree.txt", "WinPrint.Onchip.STATistic.TREE Tree Count"]
    pages = []
    for first in range(-REACH, 0, PAGE):
        name = "list%d.txt" % (first + REACH)
        pages.append(name)
        lines += ["PRinTer.FILE " + name, "WinPrint.Onchip.List (%d.)--(-1.) FUNC Address" % first]
    lines += ["WinPOS 0. 0. 200. 12.", "Onchip.Chart.Func", "@dump", 'PRINT "finished"']
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=work)
    r = subprocess.run([binary, "--keys"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       cwd=work, env=env, timeout=300)
    # An error is marked "##"; the chart's text rows are drawn with "#".
    errors = [t for t in r.stdout.splitlines() if "##" in t and not t.startswith("  |")]
    if "finished" not in r.stdout or errors:
        fail("the run did not finish cleanly:\n" + r.stdout + r.stderr)
    return pages, r.stdout


def statistic_counts(path, functions):
    counts = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*(\w+)\|.*\|\s*(\d+)\.", line)
        if m and m.group(1) in functions:
            counts[m.group(1)] = int(m.group(2))
    return counts


def tree_counts(path, functions):
    # One line per call path: a function's calls are the sum over its paths.
    counts = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*(\w+)\|", line)
        n = re.findall(r"\|\s*(\d+)\.", line)
        if m and n and m.group(1) in functions:
            counts[m.group(1)] = counts.get(m.group(1), 0) + int(n[-1])
    return counts


def chart_bars(dump, functions):
    """The bars of each function's row in the dump of the function chart:
    runs of pixels drawn in plane 0 or 1 (a cell's first two bytes, the
    leftmost pixel in the top bit), across the row's graphic cells."""
    rows, cells, inside, line = {}, {}, False, -1
    for text in dump.splitlines():
        if text.startswith("window "):
            inside, line = "Chart.Func" in text, -1
            continue
        if not inside:
            continue
        if text.startswith("  |"):
            line += 1
            m = re.match(r"  \|\s*(\S+) \|", text)
            if m:
                rows[line] = m.group(1)
            continue
        m = re.match(r"  graphic (\d+),(\d+) ([0-9a-f]+)$", text)
        if m:
            b = bytes.fromhex(m.group(3)) + bytes(2)
            cells[(int(m.group(2)), int(m.group(1)))] = b[0] | b[1]
    bars = {}
    for row, name in rows.items():
        if name not in functions:
            continue
        columns = sorted(c for (r, c) in cells if r == row)
        count, on = 0, False
        for c in range(columns[0], columns[-1] + 1) if columns else ():
            v = cells.get((row, c), 0)
            for k in range(7, -1, -1):
                bit = (v >> k) & 1
                count += bit and not on
                on = bool(bit)
        bars[name] = count
    return bars


def list_entry_counts(work, pages, starts):
    records = {}
    for name in pages:
        for line in open(os.path.join(work, name), encoding="utf-8"):
            m = re.match(r"([-+]?\d+) (.*\S)\s+(?:[A-Z]+:)?([0-9A-F]{8})$", line.rstrip("\n"))
            if m:
                records[int(m.group(1))] = (m.group(2), int(m.group(3), 16))
    counts = {name: 0 for name in starts}
    for func, address in records.values():
        for name, start in starts.items():
            if address == start and func.endswith("\\" + name):
                counts[name] += 1
    return counts, len(records)


def main():
    binary = os.path.abspath(sys.argv[1])
    if not all(shutil.which(t) for t in ("powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm", "qemu-ppc")):
        print("skipped: cross compiler, nm or qemu-ppc missing")
        sys.exit(77)
    for program, calls in PROGRAMS:
        with tempfile.TemporaryDirectory() as work:
            check_program(binary, work, program, calls)


def check_program(binary, work, program, calls):
    b = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, program])
    if b.returncode == 77:
        sys.exit(77)
    if b.returncode:
        fail("%s was not built" % program)
    elf = os.path.join(work, program + ".elf")
    starts = function_starts(elf, calls)
    if sorted(starts) != sorted(calls):
        fail("functions missing from %s: %s" % (program, starts))
    want = qemu_counts(work, elf, starts)
    if want != calls:
        fail("qemu-ppc counted %s in %s" % (want, program))
    pages, dump = run_kestrel(binary, work, program)
    got_statistic = statistic_counts(os.path.join(work, "statistic.txt"), calls)
    got_tree = tree_counts(os.path.join(work, "tree.txt"), calls)
    got_list, shown = list_entry_counts(work, pages, starts)
    if shown < 100:
        fail("the list printed %d records of %s" % (shown, program))
    for what, got in (("STATistic.Func", got_statistic), ("STATistic.TREE", got_tree), ("List FUNC", got_list)):
        if got != want:
            fail("%s of %s counts %s, qemu-ppc %s" % (what, program, got, want))
    bars = chart_bars(dump, calls)
    want_bars = {name: OUTERMOST_CALLS.get(name, n) for name, n in want.items()}
    if bars != want_bars:
        fail("Chart.Func of %s draws %s bars, qemu-ppc's calls give %s" % (program, bars, want_bars))
    print("ok: %s: qemu-ppc, STATistic.Func, STATistic.TREE and the FUNC column count %s, Chart.Func draws %s" %
          (program, want, bars))

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Call counts of the function analysis against qemu-ppc.

The program funcflow.c (recursion, a function called from two places) runs
once under qemu-ppc with every translation block logged and unchained
(-d exec,nochain): a call enters its function at the function's first
address, which always begins a block, so the blocks logged there count the
calls. The same program runs on the simulator with the on-chip trace
armed up to the label "done"; then the function statistic's counts, the
call tree's entries per function and the entry lines of the trace list's
FUNC column (a line at the function's first address naming it) must all
equal qemu's counts.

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
FUNCTIONS = ["main", "leaf", "middle", "fact"]
# Records the list prints per printout, and how far back the printouts reach.
PAGE = 20
REACH = 2000


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def function_starts(elf):
    out = subprocess.run(["powerpc-linux-gnu-nm", elf], capture_output=True, text=True, check=True).stdout
    starts = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT" and parts[2] in FUNCTIONS:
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


def run_kestrel(binary, work):
    lines = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf funcflow.elf", "Register.Set R1 0x30000",
             "Onchip.Arm", "Go done", "WAIT !STATE.RUN() 60s",
             "PRinTer.FILE statistic.txt", "WinPrint.Onchip.STATistic.Func TIme Count",
             "PRinTer.FILE tree.txt", "WinPrint.Onchip.STATistic.TREE Tree Count"]
    pages = []
    for first in range(-REACH, 0, PAGE):
        name = "list%d.txt" % (first + REACH)
        pages.append(name)
        lines += ["PRinTer.FILE " + name, "WinPrint.Onchip.List (%d.)--(-1.) FUNC Address" % first]
    lines.append('PRINT "finished"')
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=work)
    r = subprocess.run([binary, "--keys"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       cwd=work, env=env, timeout=300)
    if "finished" not in r.stdout or "##" in r.stdout:
        fail("the run did not finish cleanly:\n" + r.stdout + r.stderr)
    return pages


def statistic_counts(path):
    counts = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*(\w+)\|.*\|\s*(\d+)\.", line)
        if m and m.group(1) in FUNCTIONS:
            counts[m.group(1)] = int(m.group(2))
    return counts


def tree_counts(path):
    # One line per call path: a function's calls are the sum over its paths.
    counts = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*(\w+)\|", line)
        n = re.findall(r"\|\s*(\d+)\.", line)
        if m and n and m.group(1) in FUNCTIONS:
            counts[m.group(1)] = counts.get(m.group(1), 0) + int(n[-1])
    return counts


def list_entry_counts(work, pages, starts):
    records = {}
    for name in pages:
        for line in open(os.path.join(work, name), encoding="utf-8"):
            m = re.match(r"([-+]?\d+) (.*\S)\s+([0-9A-F]{8})$", line.rstrip("\n"))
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
    with tempfile.TemporaryDirectory() as work:
        b = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "funcflow"])
        if b.returncode == 77:
            sys.exit(77)
        if b.returncode:
            fail("the program was not built")
        elf = os.path.join(work, "funcflow.elf")
        starts = function_starts(elf)
        if sorted(starts) != sorted(FUNCTIONS):
            fail("functions missing from the program: %s" % starts)
        want = qemu_counts(work, elf, starts)
        if want != {"main": 1, "leaf": 2, "middle": 1, "fact": 4}:
            fail("qemu-ppc counted %s" % want)
        pages = run_kestrel(binary, work)
        got_statistic = statistic_counts(os.path.join(work, "statistic.txt"))
        got_tree = tree_counts(os.path.join(work, "tree.txt"))
        got_list, shown = list_entry_counts(work, pages, starts)
        if shown < 100:
            fail("the list printed %d records" % shown)
        for what, got in (("STATistic.Func", got_statistic), ("STATistic.TREE", got_tree), ("List FUNC", got_list)):
            if got != want:
                fail("%s counts %s, qemu-ppc %s" % (what, got, want))
    print("ok: qemu-ppc, STATistic.Func, STATistic.TREE and the FUNC column count %s" % want)


if __name__ == "__main__":
    main()

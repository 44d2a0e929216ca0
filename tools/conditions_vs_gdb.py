#!/usr/bin/env python3
"""Run conditions of the Var group against gdb-multiarch under qemu-ppc.

Builds tests/hll/programs/conditions.c (-O0 -g) and compares the stops:

  A  a breakpoint on the loop's LOOP line, the first stop (i == 0), then
     Var.Go.Till i==5 against gdb's `condition 1 i==5` + continue: same PC,
     i == 5;
  B  Go once more: the till condition was disarmed when it was met, so the
     next turn stops (gdb's breakpoint without its condition): i == 6;
  D, E  Var.Break.Pass i%3!=1 and Go twice against gdb's
     `condition 1 !(i%3!=1)`: the pass condition stops at i == 7 and, still
     armed, at i == 10 (not at 8: it went on at 8 and 9);
  W  Var.Go total /Write (a temporary write breakpoint on total's address)
     against gdb's software `watch total` + continue: same PC (the
     instruction after the store) and total;
  C  the pass condition dropped (Var.Break.Pass alone), the breakpoint
     deleted, Var.Step.Change x against gdb's software `watch x` +
     continue: same PC (the instruction after the store) and x;
  F  Break.Set halt and Var.Go.Till i==100: in halt() i cannot be
     evaluated, and the error stops the target where gdb's breakpoint at
     halt's entry stops;
  H  Step.Change Data.Long(D:&total) (the command language's change
     condition) against gdb's software `watch total` from there.

kestrel-headless runs on the simulator with R1 and R31 as qemu starts the
program, in asm mode (a step is one instruction, as gdb's watch steps).
Between S and A, an unknown name and a 200-byte change reference
("#hll_restool") are refused and Var.Go.Till alone starts nothing: the
target stays at S.

Usage: conditions_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402
import frames_vs_gdb  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "conditions.c")


def loop_line():
    with open(SRC) as f:
        for n, line in enumerate(f, 1):
            if "/* LOOP */" in line:
                return n
    raise ppcref.Failure("no LOOP line in " + SRC)


def gdb_stops(elf):
    """{label: (pc, value)} of gdb's stops, and the loop breakpoint's address."""
    cmds = ["break conditions.c:%d" % loop_line(), "continue", 'printf "S %x %d\\n", $pc, i',
            "condition 1 i==5", "continue", 'printf "A %x %d\\n", $pc, i',
            "condition 1", "continue", 'printf "B %x %d\\n", $pc, i',
            "condition 1 !(i%3!=1)", "continue", 'printf "D %x %d\\n", $pc, i',
            "continue", 'printf "E %x %d\\n", $pc, i',
            "set can-use-hw-watchpoints 0", "watch total", "continue", 'printf "W %x %d\\n", $pc, total',
            "delete 2", "delete 1", "set can-use-hw-watchpoints 0", "watch x", "continue", 'printf "C %x %d\\n", $pc, x',
            "delete", "break *halt", "continue", 'printf "F %x 0\\n", $pc',
            "watch total", "continue", 'printf "H %x %d\\n", $pc, total']
    out = frames_vs_gdb.gdb_run(elf, cmds)
    m = re.search(r"^Breakpoint 1 at 0x([0-9a-f]+)", out, re.M)
    if not m:
        raise ppcref.Failure("gdb set no breakpoint on the loop line:\n" + out)
    stops = {}
    for label, pc, value in re.findall(r"^([A-Z]) ([0-9a-f]+) (-?\d+)$", out, re.M):
        stops[label] = (int(pc, 16), int(value))
    return int(m.group(1), 16), stops, out


def our_stops(headless, elf, start, loop, total, workdir):
    log = os.path.join(workdir, "conditions.log")
    if os.path.exists(log):
        os.remove(log)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1], "Mode.Asm",
              "AREA.Create CONDS 1000. 4.", "AREA.OPEN CONDS %s" % log]

    def show(label, value):
        return ['PRINT "%s " %%Decimal V.VALUE(%s)' % (label, value), 'PRINT "R%s"' % label,
                "Register.LOG UISA /AREA CONDS", "Register.LOG"]

    script += ["Break.Set 0x%X" % loop, "Go", "@wait 2s"] + show("S", "i")
    # Refused conditions arm nothing and leave the target where it is.
    script += ["Var.Go.Till nosuch==1", "Var.Step.Change big_one", "Var.Go.Till", "@wait 1s"] + show("G", "i")
    script += ["Var.Go.Till i==5", "@wait 2s"] + show("A", "i")
    script += ["Go", "@wait 2s"] + show("B", "i")
    script += ["Var.Break.Pass i%3!=1", "Go", "@wait 2s"] + show("D", "i")
    script += ["Go", "@wait 2s"] + show("E", "i")
    # A temporary write breakpoint on the object of an HLL expression.
    script += ["Var.Go total /Write", "@wait 2s"] + show("W", "total")
    script += ["Var.Break.Pass", "Break.Delete 0x%X" % loop, "Var.Step.Change x", "@wait 1s"] + show("C", "x")
    script += ["Break.Set halt", "Var.Go.Till i==100", "@wait 2s"]
    script += show("F", "0")
    # The command language's change condition on total's word.
    script += ["Step.Change Data.Long(D:0x%X)" % total, "@wait 1s"] + show("H", "total")
    script += ["AREA.CLOSE CONDS"]
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    text = open(log).read() if os.path.exists(log) else ""
    out = p.stdout + p.stderr + text
    lines = out.splitlines()
    stops = {}
    for label in "SGABDEWCFH":
        value = None
        for line in lines:
            m = re.match(r"^%s (-?\d+)\.?$" % label, line.strip())
            if m:
                value = int(m.group(1))
        pc = None
        at = [i for i, line in enumerate(lines) if line.strip() == "R" + label]
        if at and at[-1] + 1 < len(lines):
            m = re.search(r"\b(?:PC|IP)=([0-9A-F]{8})", lines[at[-1] + 1])
            if m:
                pc = int(m.group(1), 16)
        stops[label] = (pc, value)
    return stops, out


def differences(args, workdir):
    failures = 0
    elf = os.path.join(workdir, "conditions.elf")
    ppcref.build(SRC, elf, workdir=workdir, cflags=("-O0", "-g", "-fno-asynchronous-unwind-tables"))
    loop, theirs, gdb_out = gdb_stops(elf)
    # The stops the rows stand for, known without either side.
    expected = {"S": 0, "A": 5, "B": 6, "D": 7, "E": 10, "W": sum(range(11)), "C": 2 + 5 + 8 + 11,
                "H": sum(range(12)) + 1}
    for label, value in expected.items():
        if theirs.get(label, (None, None))[1] != value:
            failures += 1
            print("FAIL gdb's stop %s: %s, want %d\n%s" % (label, theirs.get(label), value, gdb_out[-2000:]))
    start = frames_vs_gdb.gdb_start_registers(elf)
    total = ppcref.symbols(elf)["total"]
    ours, out = our_stops(args.headless, elf, start, loop, total, workdir)
    for label in "SABDEWCFH":
        want = theirs.get(label)
        have = ours.get(label)
        if label == "F":
            want = want and (want[0], 0)
        if want is None:
            failures += 1
            print("FAIL gdb gave no stop %s\n%s" % (label, gdb_out[-2000:]))
        elif have != want:
            failures += 1
            print("DIFF stop %s: gdb pc %x value %d, ours %s" % (label, want[0], want[1], have))
    for key in ("sym_notfnd", "hll_restool"):
        if key not in out:
            failures += 1
            print("FAIL no %s for a refused condition" % key)
    if ours.get("G") != ours.get("S"):
        failures += 1
        print("DIFF refused conditions moved the target: %s, before %s" % (ours.get("G"), ours.get("S")))
    if failures:
        print(out[-4000:])
    return failures


def main():
    tools = (ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("conditions_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

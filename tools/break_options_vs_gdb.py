#!/usr/bin/env python3
"""Breakpoint options in HLL syntax (Var.Break.Set and Var.Go) against
gdb-multiarch under qemu-ppc.

Builds tests/hll/programs/conditions.c (-O0 -g); both sides start at the
program's entry, far from the loop, and run to these stops:

  X  Var.Break.Set x /Write /DATA.Long sizeof(int)*4-1 (the data value an
     HLL expression, evaluated when the breakpoint is set) against gdb's
     software `watch x if x==15`: same PC (the instruction after the store),
     x == 15 and the loop counter i;
  T  Var.Break.Delete x /Write, then Var.Go total /Write /CONDition
     total>sizeof(struct big)/4 (an HLL condition checked when set, kept in
     HLL syntax and evaluated at each hit) against `watch total if
     total>50`: same PC, total and i (the first write after X is
     at turn 9 and leaves 45, below the bound).

Before X, while stopped at the entry, options that cannot be evaluated are
refused with the evaluator's key and set nothing: an unknown name in the
data value ("##sym_notfnd"), and a condition naming the loop's local i on
a breakpoint at halt(), where i is not in scope ("##sym_notcfnd"); the same
condition on a breakpoint at run_loop is accepted, as it resolves in the
scope of the breakpoint's address, is stored as an HLL condition, and
Var.Break.Delete removes it (the stored breakpoints after each step).

Usage: break_options_vs_gdb.py HEADLESS [--keep DIR]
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
LABELS = "XT"


def gdb_stops(elf):
    """{label: (pc, value, i)} of gdb's stops."""
    cmds = ["set can-use-hw-watchpoints 0",
            "watch x if x==15", "continue", 'printf "X %x %d %d\\n", $pc, x, i', "delete",
            "watch total if total>50", "continue", 'printf "T %x %d %d\\n", $pc, total, i']
    out = frames_vs_gdb.gdb_run(elf, cmds)
    stops = {}
    for label, pc, value, i in re.findall(r"^([A-Z]) ([0-9a-f]+) (-?\d+) (-?\d+)$", out, re.M):
        stops[label] = (int(pc, 16), int(value), int(i))
    return stops, out


def our_stops(headless, elf, start, workdir):
    log = os.path.join(workdir, "options.log")
    if os.path.exists(log):
        os.remove(log)
    # An e500: its debug unit compares data values (the 7400's DABR cannot,
    # and refuses /DATA).
    script = ["SYStem.CPU MPC8540", "SYStem.Up", "Data.LOAD.Elf %s" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "AREA.Create OPTS 1000. 4.", "AREA.OPEN OPTS %s" % log]

    def show(label, value):
        return ['PRINT "%s " %%Decimal V.VALUE(%s) " " %%Decimal V.VALUE(i)' % (label, value),
                'PRINT "R%s"' % label, "Register.LOG UISA /AREA OPTS", "Register.LOG"]

    # Refused and scoped options; the stored breakpoints after each.
    script += ["Var.Break.Set x /Write /DATA.Long nosuch+1", "Var.Break.Set *(char*)halt /Program /CONDition i==3",
               "STOre refused.cmm NODATE HEX Break",
               "Var.Break.Set *(char*)run_loop /Program /CONDition i==3", "STOre scoped.cmm NODATE HEX Break",
               "Var.Break.Delete *(char*)run_loop", "STOre deleted.cmm NODATE HEX Break"]
    script += ["Var.Break.Set x /Write /DATA.Long sizeof(int)*4-1", "Go", "@wait 2s"] + show("X", "x")
    script += ["Var.Break.Delete x /Write", "Var.Go total /Write /CONDition total>sizeof(struct big)/4",
               "@wait 2s"] + show("T", "total")
    script += ["AREA.CLOSE OPTS"]
    p = subprocess.run([os.path.abspath(headless), "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300, cwd=workdir)
    text = open(log).read() if os.path.exists(log) else ""
    out = p.stdout + p.stderr + text
    lines = out.splitlines()
    stops = {}
    for label in LABELS:
        found = None
        for line in lines:
            m = re.match(r"^%s (-?\d+)\.? (-?\d+)\.?$" % label, line.strip())
            if m:
                found = (int(m.group(1)), int(m.group(2)))
        pc = None
        at = [k for k, line in enumerate(lines) if line.strip() == "R" + label]
        if at and at[-1] + 1 < len(lines):
            m = re.search(r"\b(?:PC|IP)=([0-9A-F]{8})", lines[at[-1] + 1])
            if m:
                pc = int(m.group(1), 16)
        stops[label] = (pc,) + found if found else (pc, None, None)
    return stops, out


def stored(workdir, name):
    """The breakpoint lines of a settings file STOre wrote."""
    path = os.path.join(workdir, name)
    if not os.path.exists(path):
        return []
    return [line.split("B.S", 1)[1].strip() for line in open(path) if "B.S" in line]


def differences(args, workdir):
    failures = 0
    elf = os.path.join(workdir, "conditions.elf")
    ppcref.build(SRC, elf, workdir=workdir, cflags=("-O0", "-g", "-fno-asynchronous-unwind-tables"))
    theirs, gdb_out = gdb_stops(elf)
    # The stops the rows stand for, known without either side: x is 2, 7,
    # 15, 26 after the turns 2, 5, 8, 11; total passes 50 at the turn 10.
    expected = {"X": (15, 8), "T": (55, 10)}
    for label, want in expected.items():
        have = theirs.get(label, (None, None, None))[1:]
        if have != want:
            failures += 1
            print("FAIL gdb's stop %s: %s, want %s\n%s" % (label, have, want, gdb_out[-2000:]))
    start = frames_vs_gdb.gdb_start_registers(elf)
    ours, out = our_stops(args.headless, elf, start, workdir)
    for label in LABELS:
        if ours.get(label) != theirs.get(label):
            failures += 1
            print("DIFF stop %s: gdb %s, ours %s" % (label, theirs.get(label), ours.get(label)))
    # The two refused options, each with its key, and no other error.
    errors = sorted(re.findall(r"^(#+[a-z_]+) @\d+$", out, re.M))
    if errors != ["##sym_notcfnd", "##sym_notfnd"]:
        failures += 1
        print("FAIL the refused options gave %s, want ##sym_notfnd (data) and ##sym_notcfnd (scope)" % errors)
    entry = ":0x%08X /P" % ppcref.symbols(elf)["run_loop"]
    refused, scoped, deleted = (stored(workdir, n) for n in ("refused.cmm", "scoped.cmm", "deleted.cmm"))
    if refused:
        failures += 1
        print("FAIL refused options set breakpoints: %s" % refused)
    if not any(entry in b and "(i==3)" in b for b in scoped) or len(scoped) != 1:
        failures += 1
        print("FAIL want one program breakpoint at run_loop with the condition i==3: %s" % scoped)
    if deleted:
        failures += 1
        print("FAIL Var.Break.Delete left %s" % deleted)
    if failures:
        print(out[-4000:])
    return failures


def main():
    tools = (ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("break_options_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

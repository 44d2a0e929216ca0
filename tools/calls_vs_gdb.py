#!/usr/bin/env python3
"""Target function calls in expressions against gdb-multiarch under qemu-ppc.

Builds tests/hll/programs/calls.c and stops it at halt():

  - gdb-multiarch on qemu-ppc's GDB stub (127.0.0.1) calls sum9 with nine
    arguments (two on the stack), keep with 64-bit arguments (the callee
    stores them in globals, read back afterwards), scale with a double
    argument and result, and make, which returns a structure;
  - kestrel-headless on the simulator (Data.LOAD.Elf /FPU, R1 and R31 as
    qemu starts the program, Break.Set halt, Go) evaluates the same calls
    with V.VALUE and V.FVALUE, passes a string literal to length (gdb needs
    a malloc in the program for that, so the answer is the string's
    length), and logs the registers (Register.LOG) before and after the
    calls: they must be equal. A breakpoint in trapped() makes the call
    of trapped end in "#hll_callfail" with the registers restored.

Var.CALL sum9(11,...,19) only sets the call up: it shows nothing and the
target stays at sum9's entry (gdb's `info address sum9`) with the
arguments where gdb's own call of sum9 stopped by `break *sum9` has them
(r3, r4 and the nine parameters read at the entry); Go.Return then runs
it to the return trap (Go.Up) with the value gdb's `finish` returns in r3.

The same program relabelled as Pascal (its units' DW_AT_language) makes
the same calls in the Pascal family's grammar with gdb's C results.

Usage: calls_vs_gdb.py HEADLESS [--keep DIR]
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

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "calls.c")
STRING = "hello, target"
VAR_CALL_ARGS = "11,12,13,14,15,16,17,18,19"

# (label, gdb expression and printf format, our expression and function)
CALLS = [
    ("A", "%d", "sum9(1,2,3,4,5,6,7,8,9)", "V.VALUE"),
    ("B", "%d", "sum9(-1,20,-300,4000,-5,60,-700,8000,90000)", "V.VALUE"),
    ("K", "%lld", "keep(7,0x100000002,0x300000005,9)", "V.VALUE"),
    ("X", "%lld", "g_x", "V.VALUE"),
    ("Y", "%lld", "g_y", "V.VALUE"),
    ("G", "%d", "g_a", "V.VALUE"),
    ("D", "%.6f", "scale(1.5,3)", "V.FVALUE"),
    ("E", "%.6f", "scale(-0.125,-7)", "V.FVALUE"),
    ("M", "%d", "make(3,4).b", "V.VALUE"),
    ("N", "%.6f", "make(3,4).c", "V.FVALUE"),
    # Operands the evaluation skips make no call: keep() would change g_a.
    ("Q", "%d", "0 && keep(2,3,4,5)", "V.VALUE"),
    ("U", "%d", "1 || keep(2,3,4,5)", "V.VALUE"),
    ("W", "%d", "1 ? 7 : keep(2,3,4,5)", "V.VALUE"),
    ("R", "%d", "g_a", "V.VALUE"),
]


def gdb_values(elf):
    cmds = ["break halt", "continue"]
    for label, fmt, expr, _ in CALLS:
        cmds.append('printf "%s %s\\n", %s' % (label, fmt, expr))
    cmds += ["info address sum9", "break *sum9", "print sum9(%s)" % VAR_CALL_ARGS,
             'printf "V %x %x %x %d %d %d %d %d %d %d %d %d\\n", $pc, $r3, $r4, a, b, c, d, e, f, g, h, i',
             "finish"]
    out = frames_vs_gdb.gdb_run(elf, cmds)
    got = {}
    for line in out.splitlines():
        m = re.match(r"^([A-Z]) (\S+)$", line.strip())
        if m:
            got[m.group(1)] = m.group(2)
    return got, out


def number(text):
    text = text.strip().rstrip(".")
    try:
        if re.match(r"^-?0x", text, re.I):
            return int(text, 16)
        return float(text) if any(c in text for c in ".eE") else int(text)
    except ValueError:
        return None


def ours(headless, elf, start, workdir):
    log = os.path.join(workdir, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FPU" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Break.Set halt", "Go", "@wait 2s",
              "AREA.Create CALLS 1000. 4.", "AREA.OPEN CALLS %s" % log,
              'PRINT "P0"', "Register.LOG UISA /AREA CALLS"]
    for label, _, expr, fn in CALLS:
        script.append('PRINT "%s " %%Decimal %s(%s)' % (label, fn, expr))
    script.append('PRINT "S " %%Decimal V.VALUE(length("%s"))' % STRING)
    script += ['PRINT "P1"', "Register.LOG UISA /AREA CALLS"]
    # A breakpoint's value may not run the target: refused, nothing changed.
    script += ["Break.Set trapped", 'PRINT "T " %Decimal V.VALUE(trapped(2))',
               "Var.Break.Set sum9(%s)" % VAR_CALL_ARGS, 'PRINT "P2"', "Register.LOG UISA /AREA CALLS"]
    # Var.CALL sets the call up and leaves the target at the entry.
    script += ['PRINT "P3"', "Var.CALL sum9(%s)" % VAR_CALL_ARGS, 'PRINT "P4"', "Register.LOG UISA /AREA CALLS",
               'PRINT "V " %Decimal ' + ' " " '.join("V.VALUE(%s)" % n for n in "abcdefghi")]
    script += ["Go.Up", "@wait 2s", 'PRINT "P5"', "Register.LOG UISA /AREA CALLS"]
    script += ["AREA.CLOSE CALLS"]
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=180)
    text = open(log).read() if os.path.exists(log) else ""
    return p.stdout + p.stderr + text


def register_line_after(lines, marker):
    at = [i for i, line in enumerate(lines) if line.strip() == marker]
    if not at or at[-1] + 1 >= len(lines):
        return {}
    return {k: int(v, 16) for k, v in re.findall(r"(\w+)=([0-9A-F]{8})", lines[at[-1] + 1])}


def compare_var_call(out, gdb_out):
    """Var.CALL against gdb's call of sum9 stopped at its entry."""
    failures = 0
    m = re.search(r'^Symbol "sum9" is a function at address 0x([0-9a-f]+)\.$', gdb_out, re.M)
    v = re.search(r"^V ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+) ((?:-?\d+ ?){9})$", gdb_out, re.M)
    w = re.search(r"^Value returned is \$\d+ = (-?\d+)$", gdb_out, re.M)
    if not (m and v and w):
        print("FAIL gdb gave no entry stop of sum9\n%s" % gdb_out[-2000:])
        return 1
    lines = out.splitlines()
    at_entry = register_line_after(lines, "P4")
    want = {"IP": int(m.group(1), 16), "R3": int(v.group(2), 16), "R4": int(v.group(3), 16)}
    if int(v.group(1), 16) != want["IP"]:
        failures += 1
        print("FAIL gdb stopped its call at %s, not at sum9" % v.group(1))
    for reg, value in want.items():
        if at_entry.get(reg) != value:
            failures += 1
            print("DIFF Var.CALL: %s gdb %08X, ours %s" % (reg, value, at_entry.get(reg)))
    theirs = [int(x) for x in v.group(4).split()]
    mine = None
    for line in lines:
        if line.strip().startswith("V "):
            mine = [int(x) for x in re.findall(r"-?\d+", line.strip()[2:])]
    if mine != theirs:
        failures += 1
        print("DIFF parameters at sum9's entry after Var.CALL: gdb %s, ours %s" % (theirs, mine))
    # Nothing is shown: a shown line would be "sum9(...) = value".
    shown = re.search(r"^.*sum9\(%s\).*$" % VAR_CALL_ARGS, out, re.M)
    if shown:
        failures += 1
        print("FAIL Var.CALL showed a line: %s" % shown.group(0))
    returned = register_line_after(lines, "P5")
    if returned.get("R3") != int(w.group(1)) or returned.get("IP") != at_entry.get("LR"):
        failures += 1
        print("DIFF after Go.Up: gdb's finish r3 %s, ours R3 %s at PC %s (return trap %s)" % (
            w.group(1), returned.get("R3"), returned.get("IP"), at_entry.get("LR")))
    return failures


# The calls written the same way in the Pascal family's grammar.
PASCAL_CALLS = ("A", "B", "D", "E")


def compare_pascal(headless, start, theirs, workdir):
    """The program's units relabelled Pascal (tools/hllref.py relang): the
    expression grammar is the Pascal family's, where f(a, b) of a function
    is a call as well; the results are gdb's C calls'."""
    import hllref
    # DWARF 3 keeps the language in a byte of its own (DWARF 5's abbreviation
    # may hold it as an implicit constant).
    c3 = os.path.join(workdir, "calls_dwarf3.elf")
    ppcref.build(SRC, c3, workdir=workdir,
                 cflags=("-O1", "-gdwarf-3", "-gstrict-dwarf", "-fno-asynchronous-unwind-tables"))
    pas = os.path.join(workdir, "calls_pascal.elf")
    hllref.relang(c3, pas, 0x09)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FPU" % pas, "sYmbol.LANGUAGE ELF",
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1], "Break.Set halt", "Go",
              "@wait 2s"]
    rows = [r for r in CALLS if r[0] in PASCAL_CALLS]
    for label, _, expr, fn in rows:
        script.append('PRINT "%s " %%Decimal %s(%s)' % (label, fn, expr))
    # Only the Pascal grammar has "<>".
    script.append('PRINT "Z " %%Decimal V.VALUE(%s <> 0)' % rows[0][2])
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=180)
    got = dict(re.findall(r"^([A-Z]) (.+)$", p.stdout, re.M))
    failures = 0
    for label, _, expr, _ in rows:
        want, have = number(theirs.get(label, "")), number(got.get(label, ""))
        if want is None or have is None or (abs(have - want) > 1e-6 if isinstance(want, float) else have != want):
            failures += 1
            print("DIFF Pascal %s: gdb (C) %s, ours %s" % (expr, theirs.get(label), got.get(label)))
    if number(got.get("Z", "")) != 1:
        failures += 1
        print("FAIL the Pascal grammar was not in use (%s <> 0 gave %s)\n%s" % (rows[0][2], got.get("Z"),
                                                                                p.stdout[-1500:]))
    return failures


def differences(args, workdir):
    failures = 0
    elf = os.path.join(workdir, "calls.elf")
    ppcref.build(SRC, elf, workdir=workdir, cflags=("-O1", "-g", "-fno-asynchronous-unwind-tables"))
    theirs, gdb_out = gdb_values(elf)
    start = frames_vs_gdb.gdb_start_registers(elf)
    out = ours(args.headless, elf, start, workdir)
    got = {}
    for line in out.splitlines():
        m = re.match(r"^([A-Z]) (.+)$", line.strip())
        if m:
            got[m.group(1)] = m.group(2)
    for label, _, expr, _ in CALLS:
        want = number(theirs.get(label, ""))
        have = number(got.get(label, ""))
        if want is None:
            failures += 1
            print("FAIL gdb gave no %s (%s)\n%s" % (label, expr, gdb_out[-1500:]))
        elif have is None or (abs(have - want) > 1e-6 if isinstance(want, float) else have != want):
            failures += 1
            print("DIFF %s: gdb %s, ours %s" % (expr, theirs.get(label), got.get(label)))
    if number(got.get("S", "")) != len(STRING):
        failures += 1
        print("DIFF length(\"%s\"): ours %s, want %d" % (STRING, got.get("S"), len(STRING)))
    # The register line logged right after each marker (the log also
    # has a line for every stop, the calls' own included).
    rows = []
    lines = out.splitlines()
    for marker in ("P0", "P1", "P2"):
        at = [i for i, line in enumerate(lines) if line.strip() == marker]
        if at and at[-1] + 1 < len(lines):
            rows += [{k: int(v, 16) for k, v in re.findall(r"(\w+)=([0-9A-F]{8})", lines[at[-1] + 1])}]
    if len(rows) != 3 or not all(rows):
        failures += 1
        print("FAIL %d register lines logged\n%s" % (len(rows), out[-3000:]))
    else:
        for n, when in ((1, "after the calls"), (2, "after the failed call")):
            changed = sorted(k for k in rows[0] if rows[n].get(k) != rows[0][k])
            if changed:
                failures += 1
                print("DIFF registers %s: %s" % (when, ", ".join(
                    "%s %08X->%08X" % (k, rows[0][k], rows[n].get(k, 0)) for k in changed)))
    if "hll_callfail" not in out and "stopped elsewhere" not in out.lower():
        failures += 1
        print("FAIL a breakpoint in trapped() gave no #hll_callfail\n%s" % out[-2000:])
    if "#hll_fcnoni" not in out:
        failures += 1
        print("FAIL a call in a breakpoint's value was not refused with #hll_fcnoni\n%s" % out[-2000:])
    failures += compare_var_call(out, gdb_out)
    failures += compare_pascal(args.headless, start, theirs, workdir)
    if "T " in got:
        failures += 1
        print("FAIL the call of trapped() gave a value: %s" % got["T"])
    return failures


def main():
    tools = (ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("calls_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Register window against gdb-multiarch's `info registers` under qemu-ppc.

Builds tests/hll/programs/recurse.c (at -O1, as frames_vs_gdb.py does) and
stops it at the first instruction of its leaf `bottom`:

  - gdb-multiarch on qemu-ppc's GDB stub (127.0.0.1): the registers at the
    program's entry, then at the stop `info registers` and `x/16xw $sp`;
  - kestrel-headless on the simulator: the ELF loaded, the entry registers
    gdb reported set, Break.Set on the leaf, Go, then Register.view at 77
    columns and its @dump read as text.

R0-R31, PC (the window's IP), LR, CTR, CR and XER must equal gdb's values
(the MSR is not compared: qemu's user mode makes one up), and the stack
column's 16 entries gdb's 16 words from SP.

Then tests/cpuviews/programs/fpu.c, stopped at its leaf after a few double
computations under `qemu-ppc -cpu 750`: F1-F4 of FPU.view and FPU(F1) ..
FPU(F4) must equal gdb's `p $f1` .. `p $f4`, FPUCR(FPSCR) gdb's `p $fpscr`.

Usage: register_window_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import frames_vs_gdb  # noqa: E402
import ppcref  # noqa: E402

GPRS = ["r%d" % n for n in range(32)]
SPECIALS = ["pc", "lr", "ctr", "cr", "xer"]
# Where the wide layout shows a register: (block column, line).
WINDOW_CELLS = dict({"r%d" % n: ((n // 8) * 16, n % 8) for n in range(32)},
                    xer=(16, 9), cr=(32, 9), lr=(48, 9), ctr=(32, 10), pc=(48, 10))
STACK_COLUMN = 64


def gdb_registers(text):
    regs = {}
    for line in text.splitlines():
        m = re.match(r"^(\w+)\s+0x([0-9a-f]+)\s", line)
        if m and m.group(1) in GPRS + SPECIALS + ["msr"]:
            regs.setdefault(m.group(1), int(m.group(2), 16))
    return regs


def gdb_stack(text):
    words = []
    for line in text.splitlines():
        m = re.match(r"^0x[0-9a-f]+(?: <[^>]*>)?:\s+(.*)$", line)
        if m:
            words += [int(w, 16) for w in m.group(1).split()]
    return words[:16]


def theirs(elf, address):
    start = frames_vs_gdb.gdb_run(elf, ["info registers"])
    stop = frames_vs_gdb.gdb_run(elf, ["break *0x%x" % address, "continue", "info registers", "x/16xw $sp"])
    return gdb_registers(start), gdb_registers(stop), gdb_stack(stop), stop


def window_rows(dump):
    """The rows of window 0 in an @dump."""
    rows, inside = [], False
    for line in dump.splitlines():
        if line.startswith("window 0 "):
            inside = True
            continue
        if inside:
            if not line.startswith("  |"):
                break
            rows.append(line[3:])
    return rows


def cell(rows, column, line, width):
    if line >= len(rows):
        return ""
    return rows[line][column:column + width]


def ours(headless, elf, address, start):
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf]
    for name in GPRS + ["lr", "ctr", "cr", "xer"]:
        if name in start:
            script.append("Register.Set %s 0x%X" % (name.upper(), start[name]))
    script += ["Break.Set 0x%X" % address, "Go", "@wait 2s", "Register.view", "@wsize 0 78 25", "@dump"]
    p = subprocess.run([headless], input="\n".join(script) + "\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=180)
    rows = window_rows(p.stdout)
    regs = {}
    for name, (column, line) in WINDOW_CELLS.items():
        text = cell(rows, column + 5, line, 9).strip()
        regs[name] = int(text, 16) if re.fullmatch(r"[0-9A-F]+", text) else None
    stack = []
    for line in range(16):
        text = cell(rows, STACK_COLUMN + 4, line, 8).strip()
        stack.append(int(text, 16) if re.fullmatch(r"[0-9A-F]{8}", text) else None)
    return regs, stack, p.stdout + p.stderr


FPU_SRC = os.path.join(HERE, "..", "tests", "cpuviews", "programs", "fpu.c")


def fpu_theirs(elf, address):
    out = frames_vs_gdb.gdb_run(elf, ["break *0x%x" % address, "continue"] +
                                ['printf "G f%d %%.17g\\n", $f%d' % (n, n) for n in range(1, 5)] +
                                ['printf "G fpscr %x\\n", $fpscr'])
    values = {}
    for m in re.finditer(r"^G (\w+) (\S+)$", out, re.M):
        values[m.group(1)] = float(m.group(2)) if m.group(1) != "fpscr" else int(m.group(2), 16)
    return values, out


def fpu_ours(headless, elf, address, start):
    script = ["SYStem.CPU 750A2", "SYStem.Up", "Data.LOAD.Elf %s" % elf]
    for name in GPRS:
        if name in start:
            script.append("Register.Set %s 0x%X" % (name.upper(), start[name]))
    script += ["Break.Set 0x%X" % address, "Go", "@wait 2s", "FPU.view", "@wsize 0 60 36", "@dump"]
    script += ['PRINT "P f%d " FPU(F%d)' % (n, n) for n in range(1, 5)]
    script += ['PRINT "P fpscr " FPUCR(FPSCR)']
    p = subprocess.run([headless], input="\n".join(script) + "\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=180)
    rows = window_rows(p.stdout)
    shown = {}
    for n in range(1, 5):
        text = cell(rows, 4, n, 26).strip()
        try:
            shown["f%d" % n] = float(text)
        except ValueError:
            shown["f%d" % n] = None
    printed = {}
    for m in re.finditer(r"^P (\w+) (\S+)\s*$", p.stdout, re.M):
        try:
            printed[m.group(1)] = int(m.group(2), 16) if m.group(1) == "fpscr" else float(m.group(2))
        except ValueError:
            printed[m.group(1)] = None
    return shown, printed, p.stdout + p.stderr


def close(a, b):
    return a is not None and b is not None and (a == b or abs(a - b) <= abs(b) * 1e-12)


def compare_fpu(headless, workdir):
    sub = os.path.join(workdir, "fpu")
    os.makedirs(sub, exist_ok=True)
    elf = ppcref.build(FPU_SRC, os.path.join(workdir, "fpu.elf"), workdir=sub, cflags=("-O1", "-mhard-float"))
    address = ppcref.symbols(elf)["leaf"]
    start = gdb_registers(frames_vs_gdb.gdb_run(elf, ["info registers"]))
    want, gdb_out = fpu_theirs(elf, address)
    if len(want) < 5:
        print("FAIL gdb gave no floating-point registers:\n" + gdb_out[-3000:])
        return 1
    shown, printed, out = fpu_ours(headless, elf, address, start)
    failures = 0
    for n in range(1, 5):
        name = "f%d" % n
        if not close(shown.get(name), want[name]):
            failures += 1
            print("DIFF FPU.view %s: gdb %r, window %r" % (name, want[name], shown.get(name)))
        if not close(printed.get(name), want[name]):
            failures += 1
            print("DIFF FPU(%s): gdb %r, ours %r" % (name.upper(), want[name], printed.get(name)))
    if printed.get("fpscr") != want["fpscr"]:
        failures += 1
        print("DIFF FPUCR(FPSCR): gdb 0x%x, ours %r" % (want["fpscr"], printed.get("fpscr")))
    if failures:
        print(out[-4000:])
    return failures


def differences(args, workdir):
    failures = 0
    elf = frames_vs_gdb.build(workdir, "O1", True)
    address = ppcref.symbols(elf)["bottom"]
    start, stop, stack, gdb_out = theirs(elf, address)
    if len(stop) < 36 or len(stack) < 16:
        print("FAIL gdb gave no registers or stack at 0x%x:\n%s" % (address, gdb_out[-3000:]))
        return 1
    regs, column, out = ours(args.headless, elf, address, start)
    for name in GPRS + SPECIALS:
        if regs.get(name) != stop.get(name):
            failures += 1
            got = regs.get(name)
            print("DIFF %s: gdb 0x%x, window %s" % (name, stop[name], "-" if got is None else "0x%x" % got))
    for i, (want, got) in enumerate(zip(stack, column)):
        if want != got:
            failures += 1
            print("DIFF stack entry %d: gdb 0x%x, window %s" % (i, want, "-" if got is None else "0x%x" % got))
    if failures:
        print(out[-4000:])
    failures += compare_fpu(args.headless, workdir)
    return failures


def main():
    tools = (ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("register_window_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

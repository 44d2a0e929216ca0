#!/usr/bin/env python3
"""The VPU and SPE windows against gdb-multiarch on qemu-ppc's GDB stub.

tests/cpuviews/programs/vpu.S runs on `qemu-ppc -cpu 7400` and, in
kestrel-headless, on the simulator as an MPC7400, both stopped at `leaf`:
VR2, VR3 and VR6 of VPU.view must equal gdb's `p/x $vrN.v4_int32`, its VSCR
`p/x $vscr` (the simulator starts with the VSCR qemu's user mode starts
with, set by VPU.Set).

tests/cpuviews/programs/spe.S runs on `qemu-ppc -cpu e500v2` and on the
simulator as an 8540: R3, R5, R7 and R10 of SPE.view must equal gdb's
`p/x $evN.uint64`, ACC `p/x $acc`, SPEFSCR `p/x $spefscr`, and SPE.Set
R3 / FPU(F3) must agree with the window.

Usage: vector_views_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import frames_vs_gdb  # noqa: E402
import ppcref  # noqa: E402

PROGRAMS = os.path.join(HERE, "..", "tests", "cpuviews", "programs")
VPU_REGS = [2, 3, 6]
SPE_REGS = [3, 5, 7, 10]


def window_rows(dump, index):
    rows, inside = [], False
    for line in dump.splitlines():
        if line.startswith("window %d " % index):
            inside = True
            continue
        if inside:
            if not line.startswith("  |"):
                break
            rows.append(line[3:])
    return rows


def hexes(text):
    return [int(w, 16) for w in re.findall(r"0x([0-9a-f]+)", text)]


def gdb_values(elf, cpu, exprs, at_start=()):
    cmds = []
    for name, expr in at_start:
        cmds += ['echo G %s \n' % name, "p/x %s" % expr]
    cmds += ["break leaf", "continue"]
    for name, expr in exprs:
        cmds += ['echo G %s \n' % name, "p/x %s" % expr]
    out = frames_vs_gdb.gdb_run(elf, cmds, cpu=cpu)
    values = {}
    for m in re.finditer(r"^G (\w+) \n?\$\d+ = (.*)$", out, re.M):
        values[m.group(1)] = hexes(m.group(2))
    return values, out


def ours(headless, elf, cpu, view, extra=(), setup=()):
    address = ppcref.symbols(elf)["leaf"]
    script = ["SYStem.CPU %s" % cpu, "SYStem.Up", "Data.LOAD.Elf %s" % elf] + list(setup) + [
              "Break.Set 0x%X" % address, "Go",
              "@wait 2s", "WINPOS 0. 0. 60. 38.", view, "@wait 100ms", "@dump"] + list(extra)
    p = subprocess.run([headless], input="\n".join(script) + "\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=180)
    return window_rows(p.stdout, 0), p.stdout + p.stderr


def word_list(text):
    return [int(w, 16) for w in text.split()] if re.fullmatch(r"[0-9A-F ]+", text.strip() or "x") else None


def compare(name, want, got):
    if want != got:
        print("DIFF %s: gdb %s, window %s" % (name, want, got))
        return 1
    return 0


def compare_vpu(headless, workdir):
    elf = ppcref.build(os.path.join(PROGRAMS, "vpu.S"), os.path.join(workdir, "vpu.elf"), ldflags=("-Wa,-maltivec",))
    exprs = [("vr%d" % n, "$vr%d.v4_int32" % n) for n in VPU_REGS] + [("vscr", "$vscr")]
    # qemu's user mode starts the program with VSCR[NJ] set, as the
    # program's system would: the simulator starts from the same VSCR.
    want, gdb_out = gdb_values(elf, "7400", exprs, [("vscr0", "$vscr")])
    if len(want) < len(exprs) + 1:
        print("FAIL gdb gave no vector registers:\n" + gdb_out[-3000:])
        return 1
    rows, out = ours(headless, elf, "MPC7400", "VPU.view", setup=["VPU.Set VSCR 0x%X" % want["vscr0"][0]])
    failures = 0
    for n in VPU_REGS:
        got = word_list(rows[n][5:]) if n < len(rows) else None
        failures += compare("VR%d" % n, want["vr%d" % n], got)
    last = rows[33] if len(rows) > 33 else ""
    failures += compare("VSCR", want["vscr"], word_list(last[26:]))
    if failures:
        print(out[-4000:])
    return failures


def compare_spe(headless, workdir):
    elf = ppcref.build(os.path.join(PROGRAMS, "spe.S"), os.path.join(workdir, "spe.elf"), ldflags=("-Wa,-me500",))
    exprs = [("ev%d" % n, "$ev%d.uint64" % n) for n in SPE_REGS] + [("acc", "$acc"), ("spefscr", "$spefscr")]
    want, gdb_out = gdb_values(elf, ppcref.SPE_CPU, exprs)
    if len(want) < len(exprs):
        print("FAIL gdb gave no SPE registers:\n" + gdb_out[-3000:])
        return 1
    extra = ['PRINT "P f3 " FPU(F3)', "SPE.Set R3 1.0", "@wait 100ms", "@dump"]
    rows, out = ours(headless, elf, "8540", "SPE.view", extra)
    failures = 0
    for n in SPE_REGS:
        got = word_list(rows[n][5:]) if n < len(rows) else None
        failures += compare("R%d" % n, want["ev%d" % n], got)
    failures += compare("ACC", want["acc"], word_list(rows[33][5:]) if len(rows) > 33 else None)
    failures += compare("SPEFSCR", want["spefscr"], word_list(rows[34][13:]) if len(rows) > 34 else None)
    # FPU(F3) on this core is the double of R3's two halves.
    m = re.search(r"^P f3 (\S+)\s*$", out, re.M)
    bits = want["ev3"][0] if want["ev3"] else 0
    double = struct.unpack(">d", bits.to_bytes(8, "big"))[0]
    if not m or abs(float(m.group(1)) - double) > abs(double) * 1e-15:
        failures += 1
        print("DIFF FPU(F3): the double of gdb's ev3 %r, ours %s" % (double, m.group(1) if m else "-"))
    # SPE.Set R3 1.0: the upper half 0x3FF00000, the lower 0.
    after = window_rows(out.split("P f3", 1)[-1], 0)
    failures += compare("R3 after SPE.Set R3 1.0", [0x3FF0000000000000],
                        word_list(after[3][5:]) if len(after) > 3 else None)
    if failures:
        print(out[-4000:])
    return failures


def differences(args, workdir):
    failures = 0
    failures += compare_vpu(args.headless, workdir)
    failures += compare_spe(args.headless, workdir)
    return failures


def main():
    tools = (ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("vector_views_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The loader's call-frame rows against gdb-multiarch's `info frame`.

Builds tests/hll/programs/recurse.c three calls deep (main -> descend(2)
-> descend(1) -> descend(0) -> bottom) at -O0 and -O1, with its call-frame
information in .debug_frame (-fno-asynchronous-unwind-tables) and in
.eh_frame (the compiler's default). Each program is stopped under qemu-ppc's
GDB stub (127.0.0.1) in descend and in bottom: at the function's first
instruction, after its prologue (gdb's breakpoint on the function), at its
call or store in the body, one instruction before its return and at the
return. gdb gives, for frame 0, `info frame` (the frame address, the
registers it saves and where) and the registers.

ksx-symdump --frame-at (Data.LOAD.Elf /FRAME, then the rule set the frame
records give at the address, through frame_rules_at_address and
frame_interpret) must give, on those registers:

  - the call-frame address: CFA register + offset equals gdb's
    "frame at";
  - every register gdb shows saved ("rN at A") saved at CFA + (A - CFA),
    and no other register saved in memory;
  - the return address: saved at gdb's "pc at" address when gdb has one,
    else held in LR, whose value is gdb's "saved pc".

Usage: frame_info_vs_gdb.py KSX_SYMDUMP [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402
import frames_vs_gdb  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "recurse.c")
BUILDS = [("O0", "-fno-asynchronous-unwind-tables"), ("O0", ""), ("O1", "-fno-asynchronous-unwind-tables"),
          ("O1", "")]


def stops(elf):
    """(label, address) of the stops in descend and bottom."""
    syms = ppcref.symbols(elf)
    text = ppcref.disassembly(elf)
    out = frames_vs_gdb.gdb_run(elf, ["break descend", "break bottom"])
    after = {}
    for m in re.finditer(r"Breakpoint (\d+) at 0x([0-9a-f]+)", out):
        after["descend" if m.group(1) == "1" else "bottom"] = int(m.group(2), 16)
    found = []
    for name in ("descend", "bottom"):
        lo = syms[name]
        hi = min(a for a in syms.values() if a > lo) if any(a > lo for a in syms.values()) else max(text) + 4
        body = sorted(a for a in text if lo <= a < hi)
        ret = max(a for a in body if text[a].startswith("blr"))
        mid = [a for a in body if text[a].startswith(("bl ", "stw ")) and after.get(name, lo) <= a < ret]
        found += [(name + " entry", lo), (name + " after prologue", after.get(name, lo + 4)),
                  (name + " before return", ret - 4), (name + " return", ret)]
        if mid:
            found.append((name + " body", mid[0]))
    return found


def gdb_frame(elf, address):
    """{'cfa', 'saved': {reg: address}, 'pc_at', 'saved_pc', 'regs': {n: value}} at the stop."""
    out = frames_vs_gdb.gdb_run(elf, ["break *0x%x" % address, "continue", "info frame", "info registers"])
    m = re.search(r"Stack level 0, frame at 0x([0-9a-f]+)", out)
    pc = re.search(r"saved pc = 0x([0-9a-f]+)", out)
    if not m or not pc:
        raise ppcref.Failure("no info frame at 0x%x:\n%s" % (address, out))
    saved = {}
    pc_at = None
    block = out.split("Saved registers:", 1)
    if len(block) == 2:
        for name, at in re.findall(r"(\w+) at 0x([0-9a-f]+)", block[1].split("\n\n")[0]):
            if name in ("pc", "lr"):
                pc_at = int(at, 16)
            elif re.fullmatch(r"[rf]\d+", name):
                n = int(name[1:]) + (32 if name[0] == "f" else 0)
                saved[n] = int(at, 16)
    regs = {}
    for name, value in re.findall(r"^(r\d+|lr)\s+0x([0-9a-f]+)", out, re.M):
        regs[name] = int(value, 16)
    return {"cfa": int(m.group(1), 16), "saved": saved, "pc_at": pc_at, "saved_pc": int(pc.group(1), 16),
            "regs": regs}


def our_rules(symdump, elf, addresses):
    """{address: (cfa register, offset, {reg: rule})} from ksx-symdump --frame-at."""
    out = subprocess.run([symdump, "--frame-at", ",".join("0x%x" % a for a in addresses), "--elf", elf, "/FRAME"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rules = {}
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) < 3 or f[0] != "frame-at":
            continue
        m = re.fullmatch(r"cfa=r(\d+)([+-]\d+)", f[2])
        if not m:
            continue
        regs = {}
        for item in f[3:]:
            name, rule = item.split("=", 1)
            regs[name] = rule
        rules[int(f[1], 16)] = (int(m.group(1)), int(m.group(2)), regs)
    return rules, out.stdout + out.stderr


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    symdump = args[0]
    ppcref.need(ppcref.QEMU, ppcref.GDB, "powerpc-linux-gnu-gcc")
    failures = 0
    compared = 0
    workdir = keep or tempfile.mkdtemp(prefix="frame-info-")
    for opt, unwind in BUILDS:
        name = "recurse3_%s%s" % (opt, "_df" if unwind else "_eh")
        elf = os.path.join(workdir, name + ".elf")
        sub = os.path.join(workdir, name)
        os.makedirs(sub, exist_ok=True)
        ppcref.build(SRC, elf, workdir=sub, cflags=("-" + opt, "-g", "-DDEPTH=2") + tuple(unwind.split()))
        where = stops(elf)
        rules, text = our_rules(symdump, elf, [a for _, a in where])
        for label, address in where:
            gdb = gdb_frame(elf, address)
            ours = rules.get(address)
            what = "%s %s (0x%x)" % (name, label, address)
            if not ours:
                print("%s: no rule set from ksx-symdump:\n%s" % (what, text[-1500:]))
                failures += 1
                continue
            compared += 1
            cfa_reg, cfa_off, regs = ours
            base = gdb["regs"].get("r%d" % cfa_reg)
            problems = []
            if base is None or base + cfa_off != gdb["cfa"]:
                problems.append("CFA r%d%+d = %s, gdb's frame at 0x%x (r1 0x%x)" %
                                (cfa_reg, cfa_off, "?" if base is None else "0x%x" % (base + cfa_off), gdb["cfa"],
                                 gdb["regs"].get("r1", 0)))
            saved_ours = {}
            for reg, rule in regs.items():
                m = re.fullmatch(r"r(\d+)", reg)
                c = re.fullmatch(r"c([+-]\d+)", rule)
                if m and c:
                    saved_ours[int(m.group(1))] = int(c.group(1))
            saved_gdb = {n: at - gdb["cfa"] for n, at in gdb["saved"].items()}
            if saved_ours != saved_gdb:
                problems.append("saved registers (CFA offsets) ours %s, gdb %s" % (sorted(saved_ours.items()),
                                                                                   sorted(saved_gdb.items())))
            ra = regs.get("ra")
            c = re.fullmatch(r"c([+-]\d+)", ra or "")
            if gdb["pc_at"] is not None:
                if not c or gdb["cfa"] + int(c.group(1)) != gdb["pc_at"]:
                    problems.append("return address ours %s, gdb's pc at 0x%x" % (ra, gdb["pc_at"]))
            else:
                if c:
                    problems.append("return address ours saved at %s, gdb's in LR" % ra)
                elif gdb["regs"].get("lr") != gdb["saved_pc"]:
                    problems.append("gdb's saved pc 0x%x is not LR" % gdb["saved_pc"])
            if problems:
                failures += 1
                print("%s:\n  %s\n  ours: cfa=r%d%+d %s" % (what, "\n  ".join(problems), cfa_reg, cfa_off,
                                                             " ".join("%s=%s" % kv for kv in sorted(regs.items()))))
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    print("frame_info_vs_gdb: %d stops compared, %d differences" % (compared, failures))
    return 1 if failures or not compared else 0


if __name__ == "__main__":
    sys.exit(main())

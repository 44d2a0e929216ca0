#!/usr/bin/env python3
"""A single step in code that FLASH.AUTO collects writes for, end to end on
the simulated MPC7400.

Builds tests/debug/programs/flash_step.S with the cross assembler at
0x100000, loads it, declares 0x100000--0x10FFFF a flash block (NOP chip)
and FLASH.TARGET's code area at 0x200000, fills the work area with a
pattern and switches FLASH.AUTO on. Then, for each row of STEPS, the
instruction at the PC is rewritten with Data.Set (the write is collected,
the flash keeps the old instruction) or left alone, and Step runs it: a
rewritten instruction runs as the debugger shows it (its copy in the work
area), the PC stands after it in the flash and the work area holds its
pattern again; a relative branch rewritten there (a bl, a branch back) runs
as its copy too and reaches its target from its own place, with the link
register after it. FLASH.List still shows the block pending.

    flash_step.py KESTREL_HEADLESS [--keep DIR]

Exit status 77 (skipped) when the cross tools are missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from debugger_gdb import fail, run

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
PROGRAM = os.path.join(TREE, "tests", "debug", "programs", "flash_step.S")
TOOLS = ["powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm"]
WORK_AREA = 0x200000
PATTERN = 0xA5A5A5A5

# Offset of the stepped instruction from _start, the word written there
# first (None: left alone), the register it loads and the value expected,
# the offset the PC reaches.
# A value of ("start", n) is _start + n.
STEPS = [
    (0, 0x38600055, "R3", 0x55, 4),    # li r3,1 rewritten to li r3,0x55
    (4, 0x38800066, "R4", 0x66, 8),    # li r4,2 rewritten to li r4,0x66
    (8, 0x48000009, "LR", ("start", 12), 16),  # b over rewritten to bl over: the link after it
    (16, 0x38C00077, "R6", 0x77, 20),  # li r6,9 rewritten to li r6,0x77
    (20, 0x4BFFFFF4, None, None, 8),   # b final rewritten to a branch 12 bytes back
]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + " ".join(missing))
        sys.exit(SKIP)
    work = keep or tempfile.mkdtemp(prefix="ksx-flashstep-")
    os.makedirs(work, exist_ok=True)
    try:
        elf = os.path.join(work, "flash_step.elf")
        run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-Wa,-mregnames", "-Wl,-Ttext=0x100000",
             "-Wl,--build-id=none", "-o", elf, PROGRAM])
        sym = {}
        for line in run(["powerpc-linux-gnu-nm", elf]).splitlines():
            parts = line.split()
            if len(parts) == 3:
                sym[parts[2]] = int(parts[0], 16)
        start = sym["_start"]
        lines = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf,
                 "Data.Set 0x%X--0x%X %%Long 0x%X" % (WORK_AREA, WORK_AREA + 0xFFF, PATTERN),
                 "FLASH.RESet", "FLASH.Create 1. 0x100000--0x10FFFF NOP Long",
                 "FLASH.TARGET 0x%X--0x%X 0x%X--0x%X" % (WORK_AREA, WORK_AREA + 0xFFF, WORK_AREA + 0x1000,
                                                          WORK_AREA + 0x1FFF),
                 "FLASH.AUTO ALL", "Register.Set PC 0x%X" % start]
        for i, (offset, word, reg, _, _) in enumerate(STEPS):
            if word is not None:
                lines.append("Data.Set 0x%X %%Long 0x%X" % (start + offset, word))
            lines += ["Step", 'PRINT "mark step %d"' % i, "PRINT %Hex ADDRESS.OFFSET(R(PC))"]
            if reg:
                lines.append("PRINT %%Hex ADDRESS.OFFSET(R(%s))" % reg)
            lines += ["PRINT %%Hex Data.Long(D:0x%X)" % (WORK_AREA + 4 * k) for k in range(4)]
        lines += ['PRINT "mark list"', "FLASH.List", "@dump", 'PRINT "mark end"']
        with open(os.path.join(work, "config.ksx"), "w") as f:
            f.write("QXI=\nSIM\n")
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
        env.pop("KSXCONFIG", None)
        os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
        p = subprocess.run([binary, "--keys", "-c", "config.ksx"], input="\n".join(lines) + "\n", cwd=work, env=env,
                           capture_output=True, text=True, timeout=120)
        out = p.stdout
        if keep:
            with open(os.path.join(work, "out.txt"), "w") as f:
                f.write(out)
        if p.returncode != 0:
            fail("kestrel-headless: status %d\n%s\n%s" % (p.returncode, out[-3000:], p.stderr[-2000:]))
        parts, name = {}, None
        for line in out.split("\n"):
            m = re.match(r"^mark (.+)$", line)
            if m:
                name = m.group(1)
                parts[name] = []
            elif name:
                parts[name].append(line)
        errors = []
        for i, (offset, word, reg, value, reached) in enumerate(STEPS):
            got = [int(l, 16) for l in parts.get("step %d" % i, []) if re.fullmatch(r"0x[0-9A-F]+", l.strip())]
            if isinstance(value, tuple):
                value = start + value[1]
            want = [start + reached] + ([value] if reg else []) + [PATTERN] * 4
            if got != want:
                errors.append("step %d at +%d: PC, register, work area: want %s, got %s" %
                              (i, offset, [hex(v) for v in want], [hex(v) for v in got]))
        listing = "\n".join(parts.get("list", []))
        if not re.search(r"00100000--0010FFFF NOP .* pending", listing):
            errors.append("the flash block is not pending any more:\n" + listing)
        if "end" not in parts:
            errors.append("the run did not reach its end")
        if errors:
            print("\n".join("FAIL " + e for e in errors))
            print("--- output\n" + out[-6000:])
            sys.exit(1)
        print("flash_step: all checks passed (%d steps)" % len(STEPS))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The in-circuit emulator line end to end, against ksx-probe-emu --emulator:

  probe_emulator.py KESTREL_HEADLESS PROBE_EMU

1. Hardware breakpoints go into the emulator's breakpoint memory: each
   commit sends the runs that changed (the emulator's log counts the
   entries), an unchanged commit sends none, and the simulated target stops
   before the instruction whose Program bit is set, also after the
   breakpoint moved; Break.List /HARD 0 shows the map. A fifth access or
   marker kind is refused, and so is any breakpoint while the FLAG commands
   use the flag memory, until FLAG.Init.
2. VERSION.HARDWARE2 walks the emulator's module list: a heading for each
   module and piggyback, the records of each module's area under the
   module's own names; VERSION.HARDWARE shows the headings alone."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

# addi r3,r3,1 eight times from 0x10000, then a branch to itself.
PROGRAM = [
    "Data.Set 0x10000 %Long" + " 0x38630001" * 8 + " 0x48000000",
    "Register.Set R3 0",
    # The 8xx parts go only with the recoverable-interrupt bit set.
    "Register.Set MSR 0x2",
    "Register.Set PC 0x10000",
]

# The MPC860 pod's part (the simulated target is that part too).
SESSION = ["SYStem.CPU 860", "SYStem.Up"] + PROGRAM + [
    "Break.Set 0x10010 /Hard",
    "PRINT \"commit\"",
    "Break.Set 0x10010 /Hard",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"first stop\"",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "WinCLEAR",
    "Break.Delete 0x10010",
    "Break.Set 0x10018 /Hard",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"second stop\"",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "WinCLEAR",
    "Break.List /HARD 0",
    "@dump",
    "WinCLEAR",
    "PRINT \"listed\"",
    "Break.Delete",
    "Break.Set 0x20000 /Read /Hard",
    "Break.Set 0x20010 /Write /Hard",
    "Break.Set 0x20020 /Alpha",
    "Break.Set 0x20030 /Beta",
    "Break.Set 0x20040 /Charly",
    "PRINT \"kinds\"",
    "Break.Delete",
    "FLAG.Set 0x30000--0x3000F /FLAG Write",
    "Break.Set 0x10010 /Hard",
    "PRINT \"flagged\"",
    "FLAG.Init",
    "Break.Set 0x10010 /Hard",
    "PRINT \"freed\"",
    "Break.Delete",
    "VERSION.HARDWARE2",
    "WinPOS 0. 0. 80. 30.",
    "@dump",
    "WinCLEAR",
    "VERSION.HARDWARE",
    "@dump",
    "QUIT",
]

REPORT = [
    "  -------- CONTROLLER---------------- ",
    "  Processor         : MPC860",
    "  DRAM Size         : 16 MB",
    "  Boot Counter      : 42",
    "  SerialNo          : E1234567",
    "  Operating Time    : 3 days, 4:05:06",
    "  -------- TRACE--------------------- ",
    "  Frequency         : 100 MHz",
    "  Trace Depth       : 256K",
    "  Trigger RAM       : 64K",
    "  -------- MEMORY-------------------- ",
    "  Memory Size       : 4 MB",
    "  Mapper Size       : 1 MB",
    "  -------- MPC860 POD---------------- ",
    "  Bondout Type      : MPC860ZP",
    "  Bondout Date Code : 0412",
    "  Revision          : B",
    "  -------- PIGGYBACK 0--------------- ",
    "  -----------------------------------",
]


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        emulator = pl.Emulator(emu_program, work, "--emulator", "860", cpu=None)
        try:
            config = pl.probe_config(work, emulator)
            p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(SESSION) + "\n", cwd=work,
                               env=pl.environment(work), capture_output=True, text=True, timeout=300)
        finally:
            emulator.stop()
        out = p.stdout
        if p.returncode != 0:
            pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, out, p.stderr[-2000:]))
        with open(emulator.log) as f:
            log = f.read()
        # The windows' rows as the dump shows them ("  |" before each).
        lines = [l[3:] if l.startswith("  |") else l for l in out.splitlines()]

        def stop(name, pc, r3):
            # The register window after the stop: IP and R3 (hexadecimal).
            part = out[out.index(name + " stop"):]
            ip = re.search(r"\bIP\s+([0-9A-F]+)", part)
            r = re.search(r"\bR3\s+([0-9A-F]+)", part)
            if not ip or not r or int(ip.group(1), 16) != pc or int(r.group(1), 16) != r3:
                pl.fail("the %s stop is not before 0x%X with r3 %d:\n%s" % (name, pc, r3, part[:3000]))

        stop("first", 0x10010, 4)
        stop("second", 0x10018, 6)
        # One entry set the run, the unchanged commit sent nothing, the move
        # cleared one run and set another.
        counts = [int(n) for n in re.findall(r"^breakpoint memory (\d+) entries, result 1$", log, re.M)]
        if counts[:3] != [1, 1, 1]:
            pl.fail("the breakpoint memory's transfers are not as committed: %r\n%s" % (counts, log[-3000:]))
        # Break.List /HARD 0 shows the map the emulator holds: the moved
        # breakpoint alone.
        listed = out[out.index("second stop"):out.index("listed")]
        if not re.search(r"^\s*\|\S*0x10018\s+Program\s+HARD", listed, re.M) or "0x10010" in listed:
            pl.fail("Break.List /HARD 0 does not show the breakpoint memory's map:\n" + listed)
        before = out[:out.index("commit")]
        if "#emu_" in before:
            pl.fail("the first hardware breakpoint was refused:\n" + before)
        kinds = out[out.index("second stop"):out.index("kinds")]
        if "#emu_toomanybpt" not in kinds:
            pl.fail("a fifth breakpoint kind was not refused:\n" + kinds)
        # Flags of the FLAG commands keep breakpoints out of the memory until
        # FLAG.Init.
        flagged = out[out.index("kinds"):out.index("flagged")]
        freed = out[out.index("flagged"):out.index("freed")]
        if "#emu_bpflagmap" not in flagged or "#emu_" in freed:
            pl.fail("the flag memory's use does not keep breakpoints out:\n" + out[out.index("kinds"):][:3000])
        at = [i for i, l in enumerate(lines) if l.startswith("  -------- CONTROLLER")]
        if len(at) != 2:
            pl.fail("the hardware reports are not shown:\n" + out[-4000:])
        detail = [l.rstrip() for l in lines[at[0]:at[0] + len(REPORT)]]
        if detail != [l.rstrip() for l in REPORT]:
            pl.fail("VERSION.HARDWARE2 differs:\n--- want\n%s\n--- got\n%s" % ("\n".join(REPORT), "\n".join(detail)))
        headings = [l.rstrip() for l in lines[at[1]:at[1] + 6]]
        want = [l.rstrip() for l in REPORT if l.startswith("  -------- ")]
        if headings[:5] != want:
            pl.fail("VERSION.HARDWARE differs:\n--- want\n%s\n--- got\n%s" % ("\n".join(want), "\n".join(headings)))
    print("ok")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The emulator's exception unit drives the lines of the MPC860 pod's
simulated core (ksx-probe-emu --emulator 860), with a program built by the
cross compiler (tests/debug/programs/xunit_lines.c: a reset vector that
starts it again and records SRR0, an external interrupt handler that
counts and records where it came from, a counting main loop):

  probe_emulator_xunit.py KESTREL_HEADLESS PROBE_EMU

1. An IRQ0 pulse (eXception.PULSE IRQ0, SINGLE) while the loop runs
   reaches the handler: the run stops at its breakpoint with SRR0 in the
   loop; the pod raised level IRQ0 and let it go after the pulse.
2. IRQ7 held by eXception.ACTIVATE reaches it as well (level IRQ7), and
   IRQ0 pulsing once a period (PULSE IRQ0 1us 100us) reaches it at each
   of the next two pulses.
3. An SRESET pulse takes the system reset interrupt: the program starts
   again with SRR0 in the loop.
4. An HRESET pulse resets the core: the program starts again with every
   register cleared (SRR0 0).
5. With ENABLE HRESET OFF a HRESET pulse does not reach the core; HRESET
   held by ACTIVATE keeps the core in reset (STATE.RESET() and the state
   line's "reset"), and letting it go starts the program again.
6. A go while HRESET is held runs nothing (a break finds the core where it
   stood); it is answered as a run in reset, and letting HRESET go starts
   the program from its reset.

Exit status 77 (skipped) when the cross compiler is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

SKIP = 77
PROGRAM = os.path.normpath(os.path.join(HERE, "..", "debug", "programs", "xunit_lines.c"))
TOOLS = ["powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm"]


def build(work):
    elf = os.path.join(work, "xunit_lines.elf")
    subprocess.run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-fno-pic", "-Wa,-mregnames",
                    "-Wl,-Ttext=0x10000", "-Wl,--section-start=.reset_vector=0x100",
                    "-Wl,--section-start=.irq_vector=0x500", "-Wl,--build-id=none", "-g", "-O1", "-ffreestanding",
                    "-fno-builtin", "-mcpu=860", "-msoft-float", "-o", elf, PROGRAM], check=True)
    nm = subprocess.run(["powerpc-linux-gnu-nm", elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    return elf, symbols


def state(label, sym):
    return 'PRINT "== %s " %%Hex ADDRESS.OFFSET(R(PC)) " " ADDRESS.OFFSET(R(R3)) " " Data.Long(D:0x%X) " " ' \
           'Data.Long(D:0x%X) " " STATE.RESET()' % (label, sym["boots"], sym["irqs"])


def session(elf, sym):
    stop = ["WAIT !STATE.RUN() 20s"]
    return [
        "SYStem.Up",
        "Data.LOAD.Elf " + elf,
        "Register.Set PC 0x%X" % sym["_start"],
        "Register.Set MSR 0x2",
        # 1. An IRQ0 pulse.
        "Break.Set 0x%X /Onchip" % sym["irq_handler"],
        "eXception.PULSE IRQ0",
        "Go",
        "eXception.SINGLE",
    ] + stop + [state("irq0", sym),
        # 2. IRQ7 held.
        "eXception.PULSE OFF",
        "Go",
        "eXception.ACTIVATE IRQ7 ON",
    ] + stop + [state("irq7", sym),
        "eXception.ACTIVATE OFF",
        # IRQ0 pulses once every 100 us.
        "eXception.PULSE IRQ0 1us 100us",
        "Go",
    ] + stop + [state("periodic1", sym), "Go"] + stop + [state("periodic2", sym),
        "eXception.PERIOD OFF",
        "Break.Delete /ALL",
        # 3. An SRESET pulse.
        "Break.Set 0x%X /Onchip" % sym["boot"],
        "eXception.PULSE SRESET",
        "Go",
        "eXception.SINGLE",
    ] + stop + [state("sreset", sym),
        # 4. An HRESET pulse (the on-chip comparators do not live through a
        # reset: the breakpoint memory's does).
        "Break.Delete /ALL",
        "Break.Set 0x%X /Program" % sym["boot"],
        "eXception.PULSE HRESET",
        "Go",
        "eXception.SINGLE",
    ] + stop + [state("hreset", sym),
        # 5. A disabled HRESET, then HRESET held.
        "eXception.ENABLE HRESET OFF",
        "Go",
        "eXception.SINGLE",
        "eXception.ENABLE ON",
        "eXception.PULSE OFF",
        "eXception.ACTIVATE HRESET ON",
        "WAIT STATE.RESET() 20s",
        'PRINT "== held " STATE.RESET() " " STATE.RUN()',
        "WinPOS 0. 0. 80. 3.",
        "@dump",
        "eXception.ACTIVATE HRESET OFF",
    ] + stop + [state("released", sym),
        # 6. A go while HRESET is held: the core runs nothing; the go is
        # taken (running and in reset) and starts the core when HRESET is
        # let go.
        "eXception.ACTIVATE HRESET ON",
        "WAIT STATE.RESET() 20s",
        "Go",
        'PRINT "== held go " STATE.RUN() " " STATE.RESET()',
        "Break",
    ] + stop + [state("held break", sym),
        # A mark that only the start from the reset (SRR0 into R3) clears.
        "Register.Set R3 0x1234",
        "Go",
        "eXception.ACTIVATE HRESET OFF",
    ] + stop + [state("held go", sym), "QUIT"]


def fields(out, label):
    m = re.search(r"^== %s ((?:0x[0-9A-F]+ ){4})(\w+)\s*$" % label, out, re.M)
    if not m:
        pl.fail("no state after %s:\n%s" % (label, out[-4000:]))
    return tuple(int(v, 16) for v in m.group(1).split()) + (m.group(2),)


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    if not all(shutil.which(t) for t in TOOLS):
        print("skipped: no cross compiler")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        elf, sym = build(work)
        emulator = pl.Emulator(emu_program, work, "--emulator", "860", cpu=None)
        try:
            config = pl.probe_config(work, emulator)
            p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(session(elf, sym)) + "\n", cwd=work,
                               env=pl.environment(work), capture_output=True, text=True, timeout=300)
        finally:
            emulator.stop()
        log = emulator.log_text()
        out = p.stdout
        if p.returncode != 0 or re.search(r"##|#emu_", out):
            pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, out[-4000:], p.stderr[-2000:]))
        loop = (sym["spin"], sym["_start"] + 0x100)
        in_loop = lambda a: loop[0] <= a < loop[1]  # noqa: E731
        # The handler is entered from the loop, once for each line.
        pc, r3, boots, irqs, _ = fields(out, "irq0")
        if pc != sym["irq_handler"] or not in_loop(r3) or (boots, irqs) != (1, 0):
            pl.fail("IRQ0 did not reach the handler from the loop: pc 0x%X srr0 0x%X boots %d irqs %d" %
                    (pc, r3, boots, irqs))
        pc, r3, boots, irqs, _ = fields(out, "irq7")
        if pc != sym["irq_handler"] or not in_loop(r3) or (boots, irqs) != (1, 1):
            pl.fail("IRQ7 did not reach the handler from the loop: pc 0x%X srr0 0x%X boots %d irqs %d" %
                    (pc, r3, boots, irqs))
        for n, label in enumerate(("periodic1", "periodic2")):
            pc, r3, boots, irqs, _ = fields(out, label)
            if pc != sym["irq_handler"] or not in_loop(r3) or (boots, irqs) != (1, 2 + n):
                pl.fail("the periodic IRQ0 did not reach the handler again: pc 0x%X srr0 0x%X boots %d irqs %d" %
                        (pc, r3, boots, irqs))
        # The levels: IRQ0's pulse, IRQ7 held, then IRQ0's periodic pulses
        # (the first one while the core stood at the breakpoint).
        levels = re.findall(r"^exception unit IRQ levels (0x[0-9a-f]+)$", log, re.M)
        periodic = levels[4:]
        if levels[:4] != ["0x1", "0x0", "0x80", "0x0"] or len(periodic) < 6 or \
                periodic[:6] != ["0x1", "0x0"] * 3 or \
                "exception unit periodic pulses kind 3" not in log:
            pl.fail("the pod's IRQ levels went %r" % levels)
        # The system reset interrupt comes from the loop; a hard reset
        # clears SRR0.
        pc, r3, boots, irqs, _ = fields(out, "sreset")
        if pc != sym["boot"] or not in_loop(r3) or boots != 1:
            pl.fail("SRESET did not take the system reset interrupt: pc 0x%X srr0 0x%X boots %d" % (pc, r3, boots))
        pc, r3, boots, irqs, _ = fields(out, "hreset")
        if pc != sym["boot"] or r3 != 0 or boots != 2:
            pl.fail("HRESET did not reset the core: pc 0x%X srr0 0x%X boots %d" % (pc, r3, boots))
        # Held in reset the core does not run; the debugger sees the reset.
        held = re.search(r"^== held (\w+)\s+(\w+)\s*$", out, re.M)
        screen = out[out.index("== held"):out.index("== released")] if held else ""
        if not held or held.groups() != ("TRUE", "TRUE") or \
                not re.search(r"^status: running \|.*\| reset \|", screen, re.M):
            pl.fail("HRESET held is not seen as a reset:\n" + out[-3000:])
        pc, r3, boots, irqs, _ = fields(out, "released")
        if pc != sym["boot"] or r3 != 0 or boots != 3:
            pl.fail("the released HRESET did not start the core again: pc 0x%X srr0 0x%X boots %d" % (pc, r3, boots))
        # A go while held: the core stays where it stopped, nothing of the
        # program ran, and only the release starts it again, from its reset.
        if not re.search(r"^== held go TRUE\s+TRUE\s*$", out, re.M):
            pl.fail("a go while HRESET is held is not answered as running in reset:\n" + out[-3000:])
        pc, r3, boots, irqs, _ = fields(out, "held break")
        if pc != sym["boot"] or boots != 3:
            pl.fail("the core held in reset ran: pc 0x%X boots %d" % (pc, boots))
        # The boot entry that the break found was cut short by the reset:
        # the count stays, and the start from the reset cleared the mark.
        pc, r3, boots, irqs, _ = fields(out, "held go")
        if pc != sym["boot"] or r3 != 0 or boots != 3 or \
                len(re.findall(r"^exception unit HRESET let go: the held go starts the core$", log, re.M)) != 1:
            pl.fail("the held go did not start the core from its reset: pc 0x%X srr0 0x%X boots %d\n%s" %
                    (pc, r3, boots, log[-3000:]))
        # Three resets reached the core: the pulse and the two releases; the
        # pulse with HRESET disabled did not.
        if len(re.findall(r"^exception unit HRESET resets the core$", log, re.M)) != 3:
            pl.fail("the pod's resets:\n" + log[-3000:])
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

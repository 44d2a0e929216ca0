#!/usr/bin/env python3
"""On-chip breakpoints that stop the simulated core, end to end, for each
core family the simulator runs with its debug unit: MPC7400 and MPC750
(IABR/DABR), MPC8349 and MPC5200 (e300: IABR/DABR of the first pair),
MGT5100 (IABR/DABR), MPC8540 (e500), MPC5554 (e200), PPC405GP and
PPC440GP (IAC/DAC/DVC), PPC403GA (IAC/DAC, no value compare), MPC860 and
MPC555 (CMPA-CMPH); and the MPC603e and the MPC8260's G2 (IABR alone:
their program breakpoint stops them, a data breakpoint is refused with
its message and the program breakpoint stays listed).

Builds tests/debug/programs/onchip_loop.c (step() stores 3 * i into the
global `counter` for i = 1 .. 20) behind a start-up that sets a stack,
calls main and ends in `b .`, with the cross compiler. For each CPU
kestrel-headless loads it, marks the code in the memory map as code whose
breakpoints must be on-chip (MAP.BOnchip: code in ROM or flash), and then
- a program breakpoint /Onchip on step(): the Go stops at step's first
  instruction, "stopped at breakpoint", and Break.List /Onchip names the
  comparator (IABR, IAC1, CMPA);
- a data breakpoint /Write on counter, with the value 12 where the family
  compares values (e500, e200, PPC405, PPC440, MPC8xx/5xx): the Go stops
  right after the store (the instruction before the PC is that stw) with
  counter 12, or 3 on the 6xx class, the e300 and the PPC403; Break.List /Onchip
  names the comparator (DABR, DAC1, CMPE);
- refused input: a second program breakpoint on the MPC7400 (one IABR), a
  value on the MPC7400 (no value compare), a third program breakpoint on
  the e500 (two IACs), a range the MPC860 cannot hold beside a second data
  breakpoint: each gives its message, and the breakpoint set before it is
  still listed;
- a watchpoint qualified by an instruction (MPC860: LW0's IBUS marker):
  a /Write range over counter and total, LW0 qualified by an Alpha
  breakpoint on the store into counter; the store into total passes, the
  Go stops after the store into counter;
- a HARD data breakpoint on the MPC7400: the probe's bus comparator
  (carried by the simulated analyser) beside the DABR gives a second data
  breakpoint; each stops after its store, and a second HARD one is
  refused with its message; as a marker (Delta) it triggers the
  analyser, whose recording ends at the first store into counter;
- a memory breakpoint on the MPC860 (the store into counter by its
  instruction): accepted on CMPA qualifying CMPE, it only signals, so the
  Go runs to the end;
- a memory breakpoint on the MPC860 on LW0, with TrOnchip.TE LW0 ON: the
  watchpoint signals reach the simulated trace module, which records only
  the 20 stores into counter, and the Go runs to the end;
- a watchpoint role with a count (MPC860: IW0 driven by an Alpha marker
  on step(), WATCH OFF, COUNT 3): the Go stops at step()'s third call;
- overlapping ranges are one range for the comparators: on the e500 with
  TrOnchip.CONVert OFF two overlapping /Write ranges around counter share
  the one DAC1+2 pair (both listed with it), and the Go stops after the
  store into them.
- the debug events of TrOnchip.Set: on the e500 and e200 (BRT), the
  PPC405 and the PPC440 (BRANCH) the Go from _start stops at main, the
  target of the start-up's call, and the next Go at step(), the target of
  main's first call, each without a breakpoint there; TrOnchip.Set X
  stops at the system call's vector, "stopped by exception" on the PPC405
  (DBSR's exception bit) and "stopped by interrupt" on the PPC440 (DBSR
  IRPT), and DBCR0 carries the event's bit.

With the probe emulator given, every family runs the same program
breakpoint and data watchpoint through the probe path: kestrel-headless
over the Ethernet link to ksx-probe-emu, whose debug module programs the
simulated core behind it: the 6xx class's IABR/DABR images come with the
go and step requests, the Book E DBCR0-2 with their run options, the
comparator registers as SPR writes (the e200's whole image set by the
on-chip debug request); the debug events too, the e500's BRT in the
Book E images, the e200's in its image set, the PPC405's BRANCH and X in
the run options' debug-control byte (the PPC440's as Book E BRT and
IRPT). The MPC7400 runs once more through a probe controller
(ksx-probe-emu --controller), which takes its images by the
on-chip debug request. Behind the probe the MPC860 and the MPC555 also
stop on the exceptions TrOnchip.Set enables in DER: SYSIE at the system
call's vector with "stopped by sysi" from ICR, the default PRIE at the
program exception's; with both off the handlers run.

    onchip_breakpoints.py KESTREL_HEADLESS [PROBE_EMU] [--keep DIR]

Exit status 77 (skipped) when the cross compiler is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The start-up, the failure and tool helpers and the state line of the
# debugger end to end.
from debugger_gdb import CRT0, fail, run, status

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
PROGRAM = os.path.join(TREE, "tests", "debug", "programs", "onchip_loop.c")
TOOLS = ["powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm", "powerpc-linux-gnu-objdump"]
# A typed WAIT does not wait: the sessions wait for each stop with this
# script (written into the work folder).
STOPPED = "DO stopped.cmm"

# CPU, comparator names of the program and the data breakpoint, whether the
# family compares data values.
FAMILIES = [
    ("7400", "IABR", "DABR", False),
    ("750CX", "IABR", "DABR", False),
    ("8540", "IAC1", "DAC1", True),
    ("5554", "IAC1", "DAC1", True),
    ("860", "CMPA", "CMPE", True),
    ("555", "CMPA", "CMPE", True),
    ("405GP", "IAC1", "DAC1", True),
    ("440GP", "IAC1", "DAC1", True),
    ("403GA", "IAC1", "DAC1", False),
    ("8349", "IABR", "DABR", False),
    ("5200", "IABR", "DABR", False),
    ("5100", "IABR", "DABR", False),
]
# The 6xx-class cores with an IABR only (MPC603e, the G2 of the MPC826x):
# the program breakpoint stops them, a data breakpoint is refused.
PROGRAM_ONLY = ["603E1", "8260"]


def build(work):
    crt0 = os.path.join(work, "crt0.S")
    with open(crt0, "w") as f:
        f.write(CRT0)
    elf = os.path.join(work, "onchip_loop.elf")
    run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-fno-pic", "-Wa,-mregnames", "-Wl,-Ttext=0x100000",
         "-Wl,--build-id=none", "-g", "-O1", "-ffreestanding", "-fno-builtin", "-mcpu=powerpc", "-msoft-float",
         "-o", elf, crt0, PROGRAM])
    symbols = {}
    for line in run(["powerpc-linux-gnu-nm", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    code = {}
    for m in re.finditer(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*(\S+)", run(["powerpc-linux-gnu-objdump", "-d", elf]),
                         re.M):
        code[int(m.group(1), 16)] = m.group(2)
    return elf, symbols, code


# Through the probe: the e500's and e200's CPU entries give no data value
# breakpoints outside the simulator (its comparators compare values).
PROBE_FAMILIES = [(cpu, p, d, values and cpu not in ("8540", "5554")) for cpu, p, d, values in FAMILIES]


def script(elf, sym, code, cpu, values, mark=""):
    step, counter, text_end = sym["step"], sym["counter"], max(code) + 3
    lines = ["SYStem.Down", "SYStem.CPU " + cpu, "SYStem.Up", "Data.LOAD.Elf " + elf,
             "Register.Set PC 0x%X" % sym["_start"]]
    # A probe starts an MPC5xx/8xx only with MSR[RI] set (the start-up
    # code of a board sets it).
    if mark and cpu in ("860", "555"):
        lines.append("Register.Set MSR 0x2")
    lines += ["MAP.BOnchip 0x%X--0x%X" % (sym["_start"], text_end),
              "Break.Set 0x%X /Onchip" % step, "Go", STOPPED,
              'PRINT "mark %s%s program"' % (mark, cpu), "@dump",
              "Break.Delete",
              "Break.Set D:0x%X /Write /Onchip%s" % (counter, " /DATA.Long 12." if values else ""),
              "Go", STOPPED,
              'PRINT "mark %s%s data"' % (mark, cpu), "PRINT %%Hex Data.Long(D:0x%X)" % counter, "@dump",
              "Break.Delete"]
    return lines


# The CPUs of the debug event runs, their branch-taken event and, on the
# 4xx, what TrOnchip.Set X makes of a system call: the stop text, the SPR
# numbers of DBSR and DBCR0, DBSR's bit and DBCR0's (on the PPC440, whose
# DBCR0 is Book E's, the same bits are BRT and IRPT); the lines that point
# the system call's vector at 0xC00.
EVENT_FAMILIES = [
    ("8540", "BRT", None),
    ("5554", "BRT", None),
    ("405GP", "BRANCH", ("stopped by exception", 0x3F0, 0x3F2, 0x20000000, 0x02000000, [])),
    ("440GP", "BRANCH", ("stopped by interrupt", 0x130, 0x134, 0x02000000, 0x02000000,
                         ["Data.Set SPR:0x198 %Long 0xC00"])),
]
# A free word for the system call of the exception event.
SYSCALL_AT = 0x1000


def events(elf, sym, cpu, branch, exception, mark=""):
    lines = ["SYStem.Down", "SYStem.CPU " + cpu, "SYStem.Up", "Data.LOAD.Elf " + elf,
             "Register.Set PC 0x%X" % sym["_start"], "TrOnchip.Set %s ON" % branch]
    for n in (1, 2):
        lines += ["Go", "WAIT !RUN()", 'PRINT "mark %s%s branch%d"' % (mark, cpu, n), "@dump"]
    lines.append("TrOnchip.Set %s OFF" % branch)
    if exception:
        _, dbsr, dbcr0, _, _, setup = exception
        lines += setup + ["Data.Set 0x%X %%Long 0x44000002" % SYSCALL_AT, "Register.Set PC 0x%X" % SYSCALL_AT,
                          "Register.Set MSR 0", "TrOnchip.Set X ON", "Go", "WAIT !RUN()",
                          'PRINT "mark %s%s exception"' % (mark, cpu),
                          "PRINT %%Hex Data.Long(SPR:0x%X)" % dbsr, "PRINT %%Hex Data.Long(SPR:0x%X)" % dbcr0, "@dump",
                          "TrOnchip.Set X OFF"]
    return lines


# The MPC5xx/8xx exceptions DER enables, on code at fixed addresses: li r3,0;
# sc; addi r3,r3,1; mfmsr r5 (a program exception in problem state); addi
# r3,r3,1; b . from 0x1000, an rfi at the system call's vector and, at the
# program exception's, a handler that steps SRR0 over the mfmsr.
EXCEPTIONS_8XX = ["Data.Set 0x1000 %Long 0x38600000 0x44000002 0x38630001 0x7CA000A6 0x38630001 0x48000000",
                  "Data.Set 0xC00 %Long 0x4C000064",
                  "Data.Set 0x700 %Long 0x7C9A02A6 0x38840004 0x7C9A03A6 0x4C000064"]


def exceptions_8xx(mark, cpu):
    """TrOnchip.Set SYSIE ON stops at the system call's vector, the default
    PRIE at the program exception's; with both off the handlers run and the
    Go ends at the breakpoint after them. Each Go starts afresh: a stop at a
    vector leaves MSR[RI] clear, and the probe starts the core only with it
    set."""
    start = ["Register.Set MSR 0x4002"]
    icr = 'PRINT %Hex Data.Long(SPR:148.)'
    return (["SYStem.Down", "SYStem.CPU " + cpu, "SYStem.Up"] + EXCEPTIONS_8XX +
            ["Register.Set PC 0x1000"] + start + ["TrOnchip.Set SYSIE ON", "Go", STOPPED,
             'PRINT "mark %s%s sysi"' % (mark, cpu), icr, "PRINT %Hex Data.Long(SPR:149.)", "@dump",
             "Register.Set PC 0x100C"] + start + ["Go", STOPPED,
             'PRINT "mark %s%s pri"' % (mark, cpu), icr, "@dump",
             "TrOnchip.Set SYSIE OFF", "TrOnchip.Set PRIE OFF", "Break.Set 0x1014",
             "Register.Set PC 0x1000"] + start + ["Go", STOPPED,
             'PRINT "mark %s%s handled"' % (mark, cpu), "PRINT ADDRESS.OFFSET(R(R3))", "@dump", "Break.Delete",
             "TrOnchip.RESet"])


def check_exceptions_8xx(parts, mark, cpu, check):
    who = mark + cpu
    s = parts.get(who + " sysi", [])
    st = status(s)
    words = [l.strip() for l in s[:2]]
    check(who + ": SYSIE ON stops at the system call's vector, stopped by sysi",
          status_pc(st) == 0xC00 and "stopped by sysi" in st, st)
    check(who + ": ICR's system call bit, DER's SYSIE",
          len(words) == 2 and all(re.fullmatch(r"0x[0-9A-F]+", w, re.I) for w in words) and
          int(words[0], 16) == 0x40000 and int(words[1], 16) & 0x40000 != 0, words)
    p = parts.get(who + " pri", [])
    st = status(p)
    check(who + ": the default PRIE stops at the program exception's vector (no text of its own)",
          status_pc(st) == 0x700 and "stopped" in st and not any(f.startswith("stopped by") for f in st) and p and
          re.fullmatch(r"0x0*800000", p[0].strip(), re.I), (st, p[:1]))
    h = parts.get(who + " handled", [])
    st = status(h)
    check(who + ": both off, the handlers run and the Go ends at the breakpoint after them",
          status_pc(st) == 0x1014 and "stopped at breakpoint" in st and h and
          re.fullmatch(r"0x0*2", h[0].strip(), re.I), (st, h[:1]))


def check_events(parts, mark, cpu, branch, exception, sym, check):
    who = mark + cpu
    for n, target in ((1, "main"), (2, "step")):
        st = status(parts.get("%s branch%d" % (who, n), []))
        check("%s: %s ON stops at %s, the taken branch's target" % (who, branch, target),
              status_pc(st) == sym[target] and "stopped at breakpoint" not in st, st)
    if not exception:
        return
    text, _, _, dbsr_bit, dbcr0_bit, _ = exception
    e = parts.get(who + " exception", [])
    st = status(e)
    check(who + ": X ON stops at the system call's vector", status_pc(st) == 0xC00 and text in st, st)
    words = [l.strip() for l in e[:2]]
    check(who + ": DBSR's bit and DBCR0's event",
          len(words) == 2 and all(re.fullmatch(r"0x[0-9A-F]+", w, re.I) for w in words) and
          int(words[0], 16) == dbsr_bit and int(words[1], 16) & dbcr0_bit != 0, words)


def program_only(elf, sym, code, cpu):
    step, counter, text_end = sym["step"], sym["counter"], max(code) + 3
    return ["SYStem.Down", "SYStem.CPU " + cpu, "SYStem.Up", "Data.LOAD.Elf " + elf,
            "Register.Set PC 0x%X" % sym["_start"], "MAP.BOnchip 0x%X--0x%X" % (sym["_start"], text_end),
            "Break.Set 0x%X /Onchip" % step, "Go", STOPPED,
            'PRINT "mark %s program"' % cpu, "@dump",
            'PRINT "mark %s data"' % cpu,
            "Break.Set D:0x%X /Write /Onchip" % counter, "Break.List", "@dump", "Break.Delete"]


def check_program_only(parts, cpu, sym, check):
    prog, data = parts.get(cpu + " program", []), parts.get(cpu + " data", [])
    st = status(prog)
    check(cpu + ": stopped at step()", status_pc(st) == sym["step"] and "stopped at breakpoint" in st, st)
    check(cpu + ": Break.List names IABR", any("IABR" in l for l in onchip_lines(prog)), onchip_lines(prog))
    check(cpu + ": no data comparator", "#emu_nosonchip" in data, data[:4])
    check(cpu + ": step() is still listed",
          any(re.search(r"0x%X\b" % sym["step"], l, re.I) for l in data), data)


def refusals(elf, sym):
    step, main_, counter = sym["step"], sym["main"], sym["counter"]
    return ["SYStem.Down", "SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf,
            'PRINT "mark refuse7400"',
            "Break.Set 0x%X /Onchip" % step, "Break.Set 0x%X /Onchip" % main_,
            "Break.Delete 0x%X" % main_,
            "Break.Set D:0x%X /Write /Onchip /DATA.Long 12." % counter,
            "Break.List", "@dump", "Break.Delete",
            "SYStem.Down", "SYStem.CPU 8540", "SYStem.Up",
            'PRINT "mark refuse8540"',
            "Break.Set 0x%X /Onchip" % step, "Break.Set 0x%X /Onchip" % main_,
            "Break.Set 0x%X /Onchip" % (main_ + 4),
            "Break.List", "@dump", "Break.Delete",
            "SYStem.Down", "SYStem.CPU 860", "SYStem.Up",
            'PRINT "mark refuse860"',
            "TrOnchip.CONVert OFF",
            "Break.Set D:0x%X /Write /Onchip" % counter,
            "Break.Set D:0x%X--0x%X /Read /Onchip" % (counter + 0x100, counter + 0x1FF),
            "Break.List", "@dump", "Break.Delete",
            "SYStem.Down", "SYStem.CPU 8540", "SYStem.Up", "Data.LOAD.Elf " + elf,
            "Register.Set PC 0x%X" % sym["_start"], "TrOnchip.CONVert OFF",
            "Break.Set D:0x%X--0x%X /Write /Onchip" % (counter - 0x10, counter + 3),
            "Break.Set D:0x%X--0x%X /Write /Onchip" % (counter, counter + 0x3F),
            "Go", STOPPED, 'PRINT "mark overlap8540"', "Break.List /Onchip", "@dump", "Break.Delete",
            "TrOnchip.CONVert ON", 'PRINT "mark end"']


def store_to_counter(sym, code):
    """The address of step()'s store into counter: its last stw (the store
    into total comes first)."""
    return max(a for a, m in code.items() if sym["step"] <= a < sym["main"] and m.startswith("stw"))


def qualified(elf, sym, code):
    """MPC860: a write watchpoint over both globals, qualified by the
    instruction that stores into counter (LW0's IBUS marker, an Alpha
    breakpoint on that instruction): the store into total passes, the Go
    stops after the store into counter."""
    lo, hi = min(sym["total"], sym["counter"]), max(sym["total"], sym["counter"]) + 3
    return ["SYStem.Down", "SYStem.CPU 860", "SYStem.Up", "Data.LOAD.Elf " + elf,
            "Register.Set PC 0x%X" % sym["_start"], "TrOnchip.LW0.IBUS Alpha",
            "Break.Set 0x%X /Alpha" % store_to_counter(sym, code),
            "Break.Set D:0x%X--0x%X /Write /Onchip" % (lo, hi), "Go", STOPPED,
            'PRINT "mark qualified860"', "PRINT %%Hex Data.Long(D:0x%X)" % sym["counter"],
            "PRINT %%Hex Data.Long(D:0x%X)" % sym["total"], "@dump", "Break.Delete", "TrOnchip.RESet",
            # A memory breakpoint (the store into counter by its
            # instruction) is programmed but signals only: the Go runs on to
            # the end.
            "Register.Set PC 0x%X" % sym["_start"],
            "Break.Set 0x%X /MemoryWrite D:0x%X /Onchip" % (store_to_counter(sym, code), sym["counter"]),
            "Break.Set 0x%X" % sym["final"], "Go", STOPPED, 'PRINT "mark memory860"',
            "PRINT %%Hex Data.Long(D:0x%X)" % sym["counter"], "WinPOS 0. 0. 100. 4.", "Break.List /Onchip",
            "@dump", "WinCLEAR", "Break.Delete",
            # IW0 driven by an Alpha marker on step(), breaking (WATCH OFF)
            # on its counter: the third call stops.
            "Register.Set PC 0x%X" % sym["_start"], "Data.Set D:0x%X %%Long 0" % sym["counter"],
            "TrOnchip.IW0.IBUS Alpha", "TrOnchip.IW0.WATCH OFF", "TrOnchip.IW0.COUNT 3.",
            "Break.Set 0x%X /Alpha" % sym["step"], "Go", STOPPED,
            'PRINT "mark counted860"', "PRINT %%Hex Data.Long(D:0x%X)" % sym["counter"], "@dump",
            "Break.Delete", "TrOnchip.RESet"]


def traced(elf, sym, code):
    """MPC860: a memory breakpoint (the store into counter by its
    instruction) on LW0, whose TraceEnable the trigger settings switch on:
    the watchpoint signals the simulated trace module, which records only
    the cycles that carry it."""
    return ["SYStem.Down", "SYStem.CPU 860", "SYStem.Up", "Data.LOAD.Elf " + elf,
            "Register.Set PC 0x%X" % sym["_start"], "TrOnchip.TE LW0 ON",
            "Break.Set 0x%X /MemoryWrite D:0x%X /Onchip" % (store_to_counter(sym, code), sym["counter"]),
            "Break.Set 0x%X" % sym["final"], "Analyzer.Mode Fifo", "Analyzer.Arm", "Go", STOPPED,
            "WinPOS 0. 0. 60. 24.", "Analyzer.List Address CYcle Data", 'PRINT "mark traced860"', "@dump",
            "WinCLEAR", "Break.Delete", "TrOnchip.RESet"]


def hard(elf, sym):
    """MPC7400: a second data breakpoint on the probe's bus comparator
    (HARD, the simulated analyser carries it) beside the DABR; a second
    HARD one is refused."""
    return ["SYStem.Down", "SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf,
            "Register.Set PC 0x%X" % sym["_start"],
            "Break.Set D:0x%X /Write /Onchip" % sym["total"],
            "Break.Set D:0x%X /Write /HARD" % sym["counter"],
            'PRINT "mark hard7400"', "Break.Set D:0x%X /Read /HARD" % (sym["counter"] + 0x100),
            "Go", STOPPED, 'PRINT "mark hard7400 dabr"', "@dump",
            "Go", STOPPED, 'PRINT "mark hard7400 bus"', "PRINT %%Hex Data.Long(D:0x%X)" % sym["counter"],
            "WinPOS 0. 0. 100. 4.", "Break.List", "@dump", "WinCLEAR", "Break.Delete",
            # A marker on the bus comparator (Delta: write cycles) triggers
            # the recording, which ends at the first store into counter.
            "Register.Set PC 0x%X" % sym["_start"], "Data.Set D:0x%X %%Long 0" % sym["counter"],
            "Break.Set D:0x%X /Delta /HARD" % sym["counter"], "Break.Set 0x%X" % sym["final"],
            "Analyzer.Mode Fifo", "Analyzer.Arm", "Go", STOPPED,
            "WinPOS 0. 0. 60. 2.", "Analyzer.List Address CYcle Data", 'PRINT "mark hard7400 marker"', "@dump",
            "WinCLEAR", "Break.Delete"]


def sections(out):
    parts, name = {}, None
    for line in out.split("\n"):
        m = re.match(r"^mark (\S+ ?\S*)$", line)
        if m:
            name = m.group(1)
            parts[name] = []
            continue
        if name:
            parts[name].append(line)
    return parts


def status_pc(fields):
    """The PC of the state line's first field (any access class, a symbol
    may follow)."""
    m = re.match(r"^[A-Z]+:0x([0-9A-F]+)\b", fields[0]) if fields else None
    return int(m.group(1), 16) if m else None


def onchip_lines(part):
    """The lines of the Break.List /Onchip window in a screen dump."""
    return [l for l in part if re.search(r"\b(IABR|DABR|IAC\d|DAC\d|CMP[A-H])\b", l)]


def environment(work):
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
    env.pop("KSXCONFIG", None)
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    return env


def session(binary, work, config, lines, keep, name):
    p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(lines) + "\n", cwd=work,
                       env=environment(work), capture_output=True, text=True, timeout=300)
    out = p.stdout
    if keep:
        with open(os.path.join(work, name + ".txt"), "w") as f:
            f.write(out)
    if p.returncode != 0:
        fail("kestrel-headless: status %d\n%s\n%s" % (p.returncode, out[-3000:], p.stderr[-2000:]))
    return out


class Emulator:
    """ksx-probe-emu for one CPU; its port once it listens."""

    def __init__(self, program, work, cpu, *extra):
        self.p = subprocess.Popen([program, "--cpu", cpu] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  cwd=work, env=environment(work), text=True)
        line = self.p.stdout.readline()
        if not line.startswith("port "):
            self.stop()
            fail("ksx-probe-emu did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


def check_family(parts, mark, family, sym, code, check):
    cpu, program_name, data_name, values = family
    prog = parts.get(mark + cpu + " program")
    data = parts.get(mark + cpu + " data")
    if prog is None or data is None:
        check("%s%s: the marks in the output" % (mark, cpu), False, sorted(parts))
        return
    who = mark + cpu
    st = status(prog)
    check(who + ": stopped at step()", status_pc(st) == sym["step"] and "stopped at breakpoint" in st, st)
    check(who + ": Break.List names " + program_name, any(program_name in l for l in onchip_lines(prog)),
          onchip_lines(prog))
    st = status(data)
    pc = status_pc(st)
    value_line = data[0].strip() if data else ""
    check(who + ": counter after the stop", re.fullmatch(r"0x0*%X" % (12 if values else 3), value_line, re.I),
          value_line)
    check(who + ": stopped by the data comparator after the store (pc %s)" % (hex(pc) if pc else pc),
          pc is not None and code.get(pc - 4, "").startswith("stw") and "stopped by r/w break" in st,
          (st, code.get((pc or 4) - 4)))
    check(who + ": Break.List names " + data_name, any(data_name in l for l in onchip_lines(data)),
          onchip_lines(data))


def main():
    args = [a for a in sys.argv[1:]]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if not args:
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    probe_emu = os.path.abspath(args[1]) if len(args) > 1 else None
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + " ".join(missing))
        sys.exit(SKIP)
    work = keep or tempfile.mkdtemp(prefix="ksx-onchip-")
    os.makedirs(work, exist_ok=True)
    try:
        elf, sym, code = build(work)
        with open(os.path.join(work, "config.ksx"), "w") as f:
            f.write("QXI=\nSIM\n")
        with open(os.path.join(work, "stopped.cmm"), "w") as f:
            f.write("WAIT !RUN() 20s\nENDDO\n")
        # The on-chip list's window, open from the start: it follows the list.
        lines = ["Break.List /Onchip"]
        for cpu, _, _, values in FAMILIES:
            lines += script(elf, sym, code, cpu, values)
        for cpu in PROGRAM_ONLY:
            lines += program_only(elf, sym, code, cpu)
        lines += qualified(elf, sym, code)
        lines += hard(elf, sym)
        lines += traced(elf, sym, code)
        lines += refusals(elf, sym)
        for cpu, branch, exception in EVENT_FAMILIES:
            lines += events(elf, sym, cpu, branch, exception)
        out = session(binary, work, "config.ksx", lines, keep, "sim")
        parts = sections(out)
        errors = []

        def check(what, ok, got):
            if not ok:
                errors.append("%s: got %r" % (what, got))

        for family in FAMILIES:
            check_family(parts, "", family, sym, code, check)
        for cpu in PROGRAM_ONLY:
            check_program_only(parts, cpu, sym, check)
        for cpu, branch, exception in EVENT_FAMILIES:
            check_events(parts, "", cpu, branch, exception, sym, check)

        def listed(part, address):
            return any(re.search(r"0x%X\b" % address, l, re.I) for l in part)

        r7400 = parts.get("refuse7400", [])
        check("7400: a second IABR is refused", "#emu_nosonchip" in r7400, r7400[:4])
        check("7400: no value compare", "#emu_nodonchip" in r7400, r7400[:6])
        check("7400: step() is still listed", listed(r7400, sym["step"]), r7400)
        r8540 = parts.get("refuse8540", [])
        check("e500: a third IAC is refused", "#emu_nosonchip" in r8540, r8540[:4])
        check("e500: the first two are still listed", listed(r8540, sym["step"]) and listed(r8540, sym["main"]),
              r8540)
        r860 = parts.get("refuse860", [])
        check("860: the range beside a second data breakpoint", "#emu_nconvaonchip" in r860, r860[:4])
        check("860: the write is still listed", listed(r860, sym["counter"]), r860)
        ov = parts.get("overlap8540", [])
        pair = [l for l in ov if "DAC1+2" in l]
        check("e500: both overlapping ranges on the one DAC pair",
              listed(pair, sym["counter"] - 0x10) and listed(pair, sym["counter"]), ov[:12])
        check("e500: the joined range stops the Go", "stopped by r/w break" in (status(ov) or []), status(ov))
        m = parts.get("memory860", [])
        st = status(m)
        check("860: a memory breakpoint signals only: the Go reaches the end",
              status_pc(st) == sym["final"] and m and re.fullmatch(r"0x0*3C", m[0].strip(), re.I), (st, m[:1]))
        check("860: Break.List /Onchip names the memory breakpoint's CMPA",
              any("MemoryWrite" in l and "CMPA" in l for l in m), onchip_lines(m))
        c = parts.get("counted860", [])
        st = status(c)
        check("860: the counted IW0 role stops at step()'s third call", status_pc(st) == sym["step"] and c and
              re.fullmatch(r"0x0*6", c[0].strip(), re.I), (st, c[:1]))
        q = parts.get("qualified860", [])
        st = status(q)
        pc = status_pc(st)
        check("860: the qualified watchpoint stops after the store into counter",
              pc is not None and pc - 4 == store_to_counter(sym, code) and "stopped by r/w break" in st, st)
        check("860: counter and total after the first step()",
              len(q) >= 2 and re.fullmatch(r"0x0*3", q[0].strip(), re.I) and re.fullmatch(r"0x0*1", q[1].strip(), re.I),
              q[:2])
        check("860: Break.List names CMPE+F", any("CMPE+F" in l for l in q), onchip_lines(q))
        tr = parts.get("traced860", [])
        records = [l for l in tr if l.startswith("  |-")]
        want = [(sym["counter"], 3 * i) for i in range(1, 21)]
        got = []
        for l in records:
            m = re.search(r"[.:]([0-9A-F]{8})\s+wr-long\s+([0-9A-F]{8})\b", l, re.I)
            got.append((int(m.group(1), 16), int(m.group(2), 16)) if m else l)
        check("860: LW0's TraceEnable records only the memory breakpoint's 20 stores into counter", got == want,
              records)
        check("860: the memory breakpoint on the trace module does not stop the core", status_pc(status(tr)) == sym["final"],
              status(tr))
        hm = parts.get("hard7400 marker", [])
        last = [l for l in hm if l.startswith("  |-")][-1:]
        check("7400: the bus comparator's marker ends the recording at the first store into counter",
              last and re.search(r"[.:]%08X\s+wr-long\s+0*3\b" % sym["counter"], last[0]), hm[:12])
        first_store = min(a for a, m in code.items() if sym["step"] <= a < sym["main"] and m.startswith("stw"))
        h = parts.get("hard7400", [])
        check("7400: a second HARD breakpoint is refused", "#emu_noshard" in h, h[:3])
        st = status(parts.get("hard7400 dabr", []))
        pc = status_pc(st)
        check("7400: the DABR stops after the store into total",
              pc is not None and pc - 4 == first_store and "stopped by r/w break" in st, st)
        hb = parts.get("hard7400 bus", [])
        st = status(hb)
        pc = status_pc(st)
        check("7400: the bus comparator stops after the store into counter",
              pc is not None and pc - 4 == store_to_counter(sym, code) and "stopped by r/w break" in st, st)
        check("7400: counter after the bus comparator's stop", hb and re.fullmatch(r"0x0*3", hb[0].strip(), re.I),
              hb[:1])
        check("7400: Break.List shows the HARD breakpoint",
              any(re.search(r"0x%X\b.*Write\s+HARD" % sym["counter"], l, re.I) for l in hb), hb)
        if "end" not in parts:
            errors.append("the run did not reach its end")
        tried = len(FAMILIES)
        # The probe path: one emulator per CPU (it simulates the CPU it was
        # started for).
        # Through a probe controller too: the 6xx-class images then go by
        # the on-chip debug request.
        runs = [(f, "probe", ()) for f in PROBE_FAMILIES] + [(FAMILIES[0], "controller", ("--controller", "37:1"))]
        for family, mark, extra in runs if probe_emu else []:
            cpu = family[0]
            emulator = Emulator(probe_emu, work, cpu, *extra)
            try:
                config = os.path.join(work, "probe.ksx")
                with open(config, "w") as f:
                    f.write("QXI=\nNODE=127.0.0.1\nPORT=%d\nPACKLEN=1024\n" % emulator.port)
                lines = ["Break.List /Onchip"] + script(elf, sym, code, cpu, family[3], mark)
                out = session(binary, work, config, lines, keep, mark + cpu)
            finally:
                emulator.stop()
            check_family(sections(out), mark, family, sym, code, check)
            tried += 1
        # The MPC860's and MPC555's DER events through the probe: the stop
        # cause comes from ICR.
        for cpu in ("860", "555") if probe_emu else []:
            emulator = Emulator(probe_emu, work, cpu)
            try:
                config = os.path.join(work, "probe.ksx")
                with open(config, "w") as f:
                    f.write("QXI=\nNODE=127.0.0.1\nPORT=%d\nPACKLEN=1024\n" % emulator.port)
                out = session(binary, work, config, exceptions_8xx("probe", cpu), keep, "exceptions" + cpu)
            finally:
                emulator.stop()
            check_exceptions_8xx(sections(out), "probe", cpu, check)
            tried += 1
        # The debug events through the probe's debug module.
        for cpu, branch, exception in EVENT_FAMILIES if probe_emu else []:
            emulator = Emulator(probe_emu, work, cpu)
            try:
                config = os.path.join(work, "probe.ksx")
                with open(config, "w") as f:
                    f.write("QXI=\nNODE=127.0.0.1\nPORT=%d\nPACKLEN=1024\n" % emulator.port)
                out = session(binary, work, config, events(elf, sym, cpu, branch, exception, "probe"), keep, "events" + cpu)
            finally:
                emulator.stop()
            check_events(sections(out), "probe", cpu, branch, exception, sym, check)
            tried += 1
        if errors:
            print("\n".join("FAIL " + e for e in errors))
            print("--- output\n" + out[-8000:])
            sys.exit(1)
        print("onchip_breakpoints: all checks passed (%d sessions of a family)" % tried)
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The in-circuit emulator line's SYStem group end to end, against
ksx-probe-emu --emulator 850, 555 and 565 (the simulated target is the
pod's part):

  probe_emulator_system.py KESTREL_HEADLESS PROBE_EMU

1. SYStem.CPU offers the pod's parts alone (and the chip modes on the
   MPC555 pod), MODCK takes two digits on the 8xx pods and three on the
   MPC555 pod, RESETCONF changes only while the system is down.
2. The settings block the emulator gets with each mode request carries the
   settings as the commands left them (the emulator's log shows it).
3. SYStem.Up takes the mode of the last SYStem.Mode (RESet does not change
   it); after SYStem.RESet it takes EmulExt again.
4. The SYStem window is the emulator's, its groups the pod's; STOre SYStem
   writes the emulator's lines.
5. The breakpoint memory takes the part's physical addresses: a hardware
   breakpoint beyond the address lines lands on the address the part
   decodes, and the target stops there.
6. The MAP commands program the emulator's mapper (a RAM range widened to
   its block and programmed again, a range larger than the emulation RAM
   refused with the emulator's message), MAP.CS sends the chip-select
   lines, the MAP window lists the emulator's RAM blocks and MAP.RAMSIZE()
   sums them; COUNT.SELECT sets the emulator's counter source; the flag
   commands wait for the breakpoint memory to be empty and take one kind
   of flags per range.
7. Flag memory is read at the part's physical address: on the MPC555 pod
   a flag read at 0x01030010 asks the emulator for 0x30010 (its log names
   the address).
8. The emulator's replies to the settings and mode requests carry the
   settings back and the host takes them over (the MPC555 pod answers a
   20M BDM clock with 5M); they report the mapper's block alignment (the
   MPC555 pod's mapper takes runs from a block's start: the host sends the
   run from its block's start and keeps the range it was given) and the
   memory mode (with memory mode 3 MAP.RAM, INTERN and the flag commands
   answer #emu_nomembam; the bus width is still programmed).
9. The memory map covers the part's address bits: on the MPC555 pod it
   ends at 0x00FFFFFF and a range above the address lines is the one the
   part decodes; on the MPC850 pod it ends at 0x03FFFFFF. With the MMU on,
   an address it leaves untranslated is masked to the part's address
   bits.
10. The MPC565 pod's emulation module takes the on-chip breakpoints' register
    images in one on-chip debug request (the emulator's log shows the words):
    an on-chip program breakpoint stops the simulated core; Read/Write
    breakpoints that enable the trace or trace data become its two data
    trace windows, widened to whole words, and a third is refused; BusCount
    on one watchpoint switches the emulator's event counter to that
    watchpoint's code (LW0's, counted one to one), the pod counts the
    loop's stores and COUNT.GO and COUNT.VALUE() read them from the pod's
    counter module, whose COUNT window names LW0; a Program breakpoint that
    traces data is refused.
11. The MPC5554 pod's emulation module takes the e200's whole image set in
    one on-chip debug request, which programs the simulated core's debug
    unit: an on-chip program breakpoint stops the core; BusCount on the
    store of a loop switches the emulator's event counter to DAC1's code
    and the counter counts the loop's passes, which COUNT.VALUE() reads
    from the pod; a counted BusCount (/COUNT 3) switches it to DCNT1's code
    and the pod counts the one expiry of the debug counter, which stops the
    core after the third store; a HARD marker breakpoint
    takes one of the module's two hard channels (the unit block the trace
    set-up sends), which sees the same stores, and a HARD program
    breakpoint is refused with the hard message; two data breakpoints that
    enable the trace are its data trace windows, a third is refused; with
    the DMA copy, BusCountDMA on two watchpoints of the DMA's Nexus unit
    switches the counter to DMA1's code, and the pod counts the first
    watchpoint's one hit per copy.
12. On the MPC565 and MPC5554 pods (--bus-ratio 2, EXTA and EXTB wired to
    0x20000 and 0x20004) COUNT.VALUE() reads each source of the emulator's
    table as the pod's simulated core made it: in FREQUENCY mode CPUCLOCK
    and VCO at the 20 MHz VCO.Frequency set and CLOCK at half of it, CYCLE
    at the last run's bus cycles a second; in EVENTHIGH mode the run's core
    clocks, bus clocks and bus cycles through the prescaler of 16, the
    loop's thousand stores on EXTA and its one on EXTB, the trigger bus's
    and the PULSE generator's pulses (single ones, then one a 10 us period
    of the run's simulated time); the generator's signal in FREQUENCY,
    PERIOD and PULSLOW, low pulses (the default polarity "-") and then
    high ones ("+"), whose low time is the rest of the period. On the MPC565 the sources TRIGGER to PULSE share
    the numbers of its watchpoints, which BusCount alone selects."""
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
    "Register.Set MSR 0x2",
    "Register.Set PC 0x10000",
]

SESSION_850 = [
    "SYStem.CPU",
    "PRINT \"== pod part\"",
    "SYStem.CPU 860",
    "PRINT \"== other pod\"",
    "SYStem.CPU 850SAR",
    "SYStem.CPU",
    "SYStem.Option MODCK 001",
    "PRINT \"== three digits\"",
    "SYStem.Option MODCK 01",
    "SYStem.TimeReq 2ms",
    "SYStem.BdmClock 20M",
    "SYStem.MemAccess Denied",
    "SYStem.MemAccess Request",
    "SYStem.Option ONCE ON",
    "SYStem.Option RESETCONF 0x7A0000",
    "PRINT \"== set\"",
    "SYStem.Mode AloneInt",
    "SYStem.Option RESETCONF 0x600000",
    "PRINT \"== locked\"",
    "SYStem.Down",
    "SYStem.Up",
    "SYStem.Mode RESet",
    "SYStem.Up",
    "SYStem.Mode",
    "WinPOS 0. 0. 64. 24.",
    "SYStem",
    "@dump",
    # The window's AloneExt choice and its TimeReq field run their commands.
    "@control 0 6",
    "@control 0 12 =3ms",
    "SYStem.Mode",
    "WinCLEAR",
    "PRINT \"== window\"",
    "STOre sys.cmm SYStem",
    "SYStem.RESet",
    "SYStem.Up",
] + PROGRAM + [
    # Bits 26-31 are beyond the part's address lines.
    "Break.Set 0xFC010010 /Hard",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== stop\"",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "WinCLEAR",
    "Break.List /HARD 0",
    "@dump",
    "WinCLEAR",
] + [
    # The emulator's mapper: RAM in 4 KB blocks, more than the emulation
    # RAM refused, the chip-select lines, the RAM as the emulator lists it.
    "PRINT \"== map\"",
    "MAP.RESET",
    "MAP.RAM 0x20000--0x207FF",
    "MAP.BUS16 0x20000--0x20FFF",
    "MAP.CS CS2",
    "PRINT \"== too much\"",
    "MAP.RAM 0x100000--0x2FFFFF",
    "PRINT \"== ramsize \" MAP.RAMSIZE()",
    "COUNT.SELECT CPUCLOCK",
    # Flag memory: not while the breakpoint memory holds breakpoints, and
    # a range with read flags takes no write flags.
    "PRINT \"== flags\"",
    "MAP.READFLAG 0x20000--0x20FFF",
    "Break.Delete /ALL",
    "PRINT \"== deleted\"",
    "MAP.READFLAG 0x20000--0x20FFF",
    "MAP.WRITEFLAG 0x20000--0x20FFF",
    "PRINT \"== flags done\"",
    "WinPOS 0. 0. 80. 8.",
    "MAP",
    "@dump",
    "WinCLEAR",
    "WinPOS 0. 0. 120. 8.",
    "MAP.List",
    "@dump",
    "QUIT",
]

SESSION_555 = [
    "SYStem.CPU",
    "SYStem.CPU SINGLE",
    "SYStem.Option MODCK 01",
    "PRINT \"== two digits\"",
    "SYStem.Option MODCK 001",
    "SYStem.Option ICFLUSH ON",
    "SYStem.Up",
    "WinPOS 0. 0. 64. 24.",
    "SYStem",
    "@dump",
    "WinCLEAR",
    "PRINT \"== window\"",
    "STOre sys.cmm SYStem",
] + PROGRAM + [
    # Bits 24-31 are beyond the MPC555's address lines.
    "Break.Set 0x01010010 /Hard",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== stop\"",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "WinCLEAR",
    # The settings reply's BDM clock; the mapper's alignment; the map
    # folded to the part's address bits.
    "SYStem.BdmClock 20M",
    "PRINT \"== reply\"",
    "SYStem.BdmClock",
    "MAP.RAM 0x20100--0x201FF",
    "MAP.RAM 0x01040000--0x01040FFF",
    "WinPOS 0. 0. 120. 8.",
    "MAP.List",
    "@dump",
    "WinCLEAR",
    "PRINT \"== aligned\"",
    # Flag memory above the part's address lines is read at the address
    # the part decodes (the breakpoint memory must be empty first).
    "Break.Delete /ALL",
    "MAP.Flag 0x01030000--0x010300FF",
    "PRINT \"== flag \" FLAG.WRITE(D:0x01030010--0x0103001F)",
    "QUIT",
]

STORED_850 = [
    "SYSTEM.RESET",
    "SYSTEM.CPU 850SAR",
    "SYSTEM.MEMACCESS REQUEST",
    "SYSTEM.CPUACCESS DENIED",
    "SYSTEM.TIMEREQ 3.000ms",
    "SYSTEM.BDMCLOCK 20M",
    "SYSTEM.OPTION MMUSPACES OFF",
    "SYSTEM.OPTION ICFLUSH ON",
    "SYSTEM.OPTION ICREAD OFF",
    "SYSTEM.OPTION DCREAD ON",
    "SYSTEM.OPTION NOTRAP OFF",
    "SYSTEM.OPTION BRKNOMSK OFF",
    "SYSTEM.OPTION ONCE ON",
    "SYSTEM.OPTION VSYNC OFF",
    "SYSTEM.OPTION EXTARB OFF",
    "SYSTEM.OPTION FREEZEPIN OFF",
    "SYSTEM.OPTION WATCHDOG OFF",
    "SYSTEM.OPTION CLOCKX2 OFF",
    "SYSTEM.OPTION LITTLEEND OFF",
    "SYSTEM.OPTION PPCLITTLEEND OFF",
    "SYSTEM.OPTION RESETCONF 0x7A0000",
    "SYSTEM.OPTION IBUS SERALL",
    "SYSTEM.OPTION MODCK 01",
    "SYSTEM.MODE ALONEEXT",
]

# li r4,0; lis r5,2; li r6,5; then five passes of stw r4,0(r5); addi
# r4,r4,1; cmpw r4,r6; blt; and a branch to itself at 0x1001C.
LOOP = [
    "Data.Set 0x10000 %Long 0x38800000 0x3CA00002 0x38C00005 0x90850000 0x38840001 0x7C043000 0x4180FFF4 "
    "0x48000000",
    "Register.Set PC 0x10000",
]

SESSION_565 = [
    "SYStem.CPU",
    "SYStem.Up",
] + PROGRAM + [
    "Break.Set 0x10010 /Onchip",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== stop\"",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "WinCLEAR",
    "Break.Delete /ALL",
    "Break.Set D:0x20001--0x20006 /Write /TraceEnable",
    "Break.Set D:0x30000 /Read /TraceData",
    "PRINT \"== windows\"",
    "Break.Set D:0x40000 /ReadWrite /TraceEnable",
    "PRINT \"== third\"",
    "Break.Delete D:0x40000",
    "Break.Set 0x10018 /Onchip",
    "Register.Set R3 0",
    "Register.Set PC 0x10000",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== second stop\"",
    "WinPOS 0. 0. 80. 6.",
    "Break.List",
    "@dump",
    "WinCLEAR",
    "PRINT \"== listed\"",
    "Break.Delete /ALL",
    "COUNT.MODE EVENTHIGH",
    "Break.Set D:0x20000 /Write /BusCount",
    "Break.Set 0x1001C /Onchip",
] + LOOP + [
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== counted\"",
    "COUNT.GO",
    "PRINT \"== count \" COUNT.VALUE()",
    "WinPOS 0. 0. 80. 3.",
    "COUNT",
    "@dump",
    "WinCLEAR",
    "Break.Set 0x10008 /Program /Onchip /TraceData",
    "PRINT \"== trace data\"",
    "QUIT",
]


def run(binary, emu_program, work, pod, session, *pod_options):
    emulator = pl.Emulator(emu_program, work, "--emulator", pod, *pod_options, cpu=None)
    try:
        config = pl.probe_config(work, emulator)
        p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(session) + "\n", cwd=work,
                           env=pl.environment(work), capture_output=True, text=True, timeout=300)
    finally:
        emulator.stop()
    if p.returncode != 0:
        pl.fail("kestrel-headless (%s pod): status %d\n%s%s" % (pod, p.returncode, p.stdout, p.stderr[-2000:]))
    with open(emulator.log) as f:
        log = f.read()
    os.remove(emulator.log)
    return p.stdout, log


def between(out, first, last):
    start = out.index(first) if first else 0
    return out[start:out.index(last, start)]


def blocks(log):
    # (mode, block bytes) of every settings block in the order sent.
    found = []
    for m in re.finditer(r"^emulator settings mode (\d+):((?: [0-9A-F]{2})+)\s*$", log, re.M):
        found.append((int(m.group(1)), bytes(int(b, 16) for b in m.group(2).split())))
    return found


def stored(work):
    with open(os.path.join(work, "sys.cmm")) as f:
        lines = [l.strip() for l in f]
    return lines[lines.index("SYSTEM.RESET"):lines.index("ENDDO")]


def stop_at(out, pc, r3, pod):
    part = out[out.index("== stop"):]
    ip = re.search(r"\bIP\s+([0-9A-F]+)", part)
    r = re.search(r"\bR3\s+([0-9A-F]+)", part)
    if not ip or not r or int(ip.group(1), 16) != pc or int(r.group(1), 16) != r3:
        pl.fail("the %s pod's target did not stop before 0x%X with r3 %d:\n%s" % (pod, pc, r3, part[:3000]))


def controls(out, first, last):
    return re.findall(r'^  control \d+ \d+ "([^"]*)"(.*)$', between(out, first, last), re.M)


def check_850(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "850", SESSION_850)
    if "cpu: MPC850DE" not in between(out, None, "== pod part"):
        pl.fail("the MPC850 pod does not start with its part:\n" + out[:2000])
    if "##cbf_invkeyw" not in between(out, "== pod part", "== other pod"):
        pl.fail("SYStem.CPU 860 is taken on the MPC850 pod:\n" + out[:3000])
    if "cpu: MPC850SAR" not in between(out, "== other pod", "== three digits") or \
            "##cbf_invkeyw" not in between(out, "cpu: MPC850SAR", "== three digits"):
        pl.fail("SYStem.CPU 850SAR or the 2-digit MODCK of the 8xx pods is wrong:\n" + out[:3000])
    if re.search(r"##|#emu_", between(out, "== three digits", "== set")):
        pl.fail("a setting of the MPC850 pod was refused:\n" + between(out, "== three digits", "== set"))
    if "##cbf_lockcomm" not in between(out, "== set", "== locked"):
        pl.fail("RESETCONF changed while the system was up:\n" + between(out, "== set", "== locked"))
    sent = blocks(log)
    # The block of the first mode change after the settings: every value as
    # the commands left it; RESETCONF without bits 0x100000 and 0x80000.
    block = next((b for mode, b in sent if mode == 6), None)
    if block is None or len(block) != 88:
        pl.fail("no settings block came with SYStem.Mode AloneInt:\n" + log[-3000:])
    want = {0: 16, 1: 0, 2: 2, 47: 1, 54: 1, 55: 3, 60: 1, 76: 4, 77: 2, 80: 4, 81: 2}
    got = {k: block[k] for k in want}
    if got != want or int.from_bytes(block[8:16], "little") != 25600000 or \
            int.from_bytes(block[48:52], "little") != 0x620000 or \
            int.from_bytes(block[78:80], "little") != 64 or int.from_bytes(block[82:84], "little") != 32:
        pl.fail("the settings block differs: %s (want %r)" % (block.hex(), want))
    # AloneInt for both Ups around the Mode RESet, AloneExt from the window;
    # EmulExt after SYStem.RESet.
    modes = [mode for mode, _ in sent if mode not in (0xFFFF, 0x100)]
    if not any(modes[i:i + 7] == [6, 0, 6, 0, 6, 7, 9] for i in range(len(modes))):
        pl.fail("the emulation modes sent are %r" % modes)
    window = between(out, "== locked", "== window")
    if "emulation mode: AloneInt" not in window or not window.rstrip().endswith("emulation mode: AloneExt"):
        pl.fail("SYStem.Mode does not show the emulation mode:\n" + window)
    if not re.search(r'^  control 6 2 "AloneExt"', window, re.M) or not re.search(r'^  control 12 6 ""', window, re.M):
        pl.fail("the window's controls are not where the session operates them:\n" + window)
    shown = controls(out, "== locked", "== window")
    want_shown = [
        ("AloneInt", " [state 1]"),
        ("MPC823,MPC823E,MPC850DC,MPC850DE,MPC850DH,MPC850SE,MPC850SAR,MPC850SR", ' [state 2 "MPC850SAR"]'),
        ("", ' [state 0 "2.000ms"]'),
        ("Request", " [state 1]"),
        ("ONCE", " [state 1]"),
        ("MMU", " [state 0]"),
        ("", ' [state 2 "0x7A0000"]'),
        ("00,01,10,11", ' [state 0 "01"]'),
        ("625K,5M,CLK/4,20M", ' [state 0 "20M"]'),
    ]
    missing = [c for c in want_shown if c not in shown]
    if missing or any(label.startswith("000,") for label, _ in shown):
        pl.fail("the emulator's SYStem window lacks %r:\n%s" % (missing, between(out, "== locked", "== window")))
    # The lines end with an empty one.
    if stored(work) != STORED_850 + [""]:
        pl.fail("STOre SYStem differs:\n--- want\n%s\n--- got\n%s" % ("\n".join(STORED_850),
                                                                      "\n".join(stored(work))))
    # The breakpoint at 0xFC010010 is the part's 0x10010.
    if not re.search(r"^  run 0x10010--0x10010 bits 0x80$", log, re.M) or "0xFC010010" in log:
        pl.fail("the breakpoint memory did not get the physical address:\n" + log[-3000:])
    stop_at(out, 0x10010, 4, "MPC850")
    check_map_850(out, log)
    if not re.search(r"^\s*\|C:0x10010\s+Program\s+HARD", out[out.index("== stop"):], re.M):
        pl.fail("Break.List /HARD 0 does not show the physical address:\n" + out[out.index("== stop"):])


def check_map_850(out, log):
    part = out[out.index("== map"):]
    # The RAM range widened to the mapper's 4 KB block, programmed again.
    requests = re.findall(r"^emulator map 0x([0-9A-F]+) 0x([0-9A-F]+)--0x([0-9A-F]+)$", log, re.M)
    requests = [(int(c, 16), int(a, 16), int(b, 16)) for c, a, b in requests]
    if (0, 0, 0xFFFFFFFF) not in requests or (1, 0x20000, 0x20FFF) not in requests:
        pl.fail("MAP.RESET or MAP.RAM did not reach the emulator's mapper: %r" % requests)
    if (0x403, 0x20000, 0x20FFF) not in requests:
        pl.fail("MAP.BUS16 was not programmed: %r" % requests)
    if not re.search(r"^emulator chip selects 0x04$", log, re.M):
        pl.fail("MAP.CS CS2 did not send the chip-select lines:\n" + log[-2000:])
    if "#emu_errooemem" not in between(out, "== too much", "== ramsize") or \
            "emulator map out of emulation memory" not in log:
        pl.fail("mapping more than the emulation RAM was not refused:\n" + between(out, "== too much", "== ramsize"))
    if not re.search(r"== ramsize (0x140000|1310720\.?)\b", part):
        pl.fail("MAP.RAMSIZE() is not the emulator's RAM:\n" + part[:1500])
    if not re.search(r"^emulator counter source 1 prescaler 16$", log, re.M):
        pl.fail("COUNT.SELECT CPUCLOCK did not reach the emulator:\n" + log[-2000:])
    if "#emu_flagbpset" not in between(out, "== flags", "== deleted") or \
            "#emu_flagralrset" not in between(out, "== deleted", "== flags done") or \
            (0x11, 0x20000, 0x20FFF) not in requests:
        pl.fail("the flag commands on the emulator:\n" + between(out, "== flags", "== flags done"))
    # One line per RAM block: sizes, break memory, 64 KB blocks, kind, speed.
    if " 1024K     4K  1024K     4K     16      1          SYNC  15ns" not in part or \
            "  256K     0K   256K     0K      4      0           ZBT  10ns" not in part:
        pl.fail("the MAP window does not list the emulator's RAM:\n" + part[:3000])
    listed = part[part.index("MAP.List"):] if "MAP.List" in part else part
    if not re.search(r"00020000--.*00020FFF\s+ram\s+bus16.*CS2", listed):
        pl.fail("MAP.List does not show the widened RAM range:\n" + listed[:3000])


def check_555(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "555", SESSION_555)
    head = between(out, None, "== two digits")
    if "cpu: MPC555" not in head or "##cbf_invkeyw" not in head or re.search(r"##|#emu_", head.split(
            "##cbf_invkeyw")[0]):
        pl.fail("the MPC555 pod's part, chip mode or MODCK is wrong:\n" + head)
    if re.search(r"##|#emu_", between(out, "== two digits", "== window")):
        pl.fail("a setting of the MPC555 pod was refused:\n" + between(out, "== two digits", "== window"))
    block = next((b for mode, b in blocks(log) if mode not in (0, 0xFFFF, 0x100)), None)
    # The part, the single-chip mode, MODCK 001, no ICFLUSH on the 5xx
    # family, the 5xx family byte, the instruction cache alone.
    want = {0: 6, 1: 1, 46: 0, 54: 1, 60: 2, 76: 4, 77: 2, 80: 0, 81: 0}
    if block is None or {k: block[k] for k in want} != want or int.from_bytes(block[78:80], "little") != 128:
        pl.fail("the MPC555 pod's settings block differs: %s (want %r)" % (block.hex() if block else None, want))
    shown = controls(out, "== two digits", "== window")
    labels = [label for label, _ in shown]
    if ("000,001,010,011,100,101,110,111", ' [state 0 "001"]') not in shown or "00,01,10,11" in labels or \
            "MMU" in labels or "ICFLUSH" in labels or "MPC555" not in labels:
        pl.fail("the MPC555 pod's SYStem window is not its own:\n" + between(out, "== two digits", "== window"))
    lines = stored(work)
    if "SYSTEM.CPU 555" not in lines or "SYSTEM.OPTION MODCK 001" not in lines:
        pl.fail("STOre SYStem on the MPC555 pod:\n" + "\n".join(lines))
    if not re.search(r"^  run 0x10010--0x10010 bits 0x80$", log, re.M):
        pl.fail("the MPC555 pod's breakpoint memory did not get the physical address:\n" + log[-3000:])
    stop_at(out, 0x10010, 4, "MPC555")
    if "== flag" not in out or not re.search(r"^flag memory read 0x30010 length 16$", log, re.M):
        pl.fail("flag memory above the MPC555's address lines is not read at the address the part decodes:\n" +
                log[-2000:])
    if "bdmclock: 5M" not in between(out, "== reply", "== aligned"):
        pl.fail("the settings reply's BDM clock was not taken over:\n" + between(out, "== reply", "== aligned"))
    requests = re.findall(r"^emulator map 0x1 0x([0-9A-F]+)--0x([0-9A-F]+)$", log, re.M)
    if ("20000", "20FFF") not in requests or ("40000", "40FFF") not in requests or \
            "emulator map run not aligned" in log:
        pl.fail("the MPC555 pod's mapper did not get aligned runs at the part's addresses: %r\n%s" %
                (requests, log[-2000:]))
    listed = between(out, "== reply", "== aligned")
    if not re.search(r"00020100--.*000201FF\s+ram", listed) or not re.search(r"00040000--.*00040FFF\s+ram", listed) \
            or not re.search(r"--\S*00FFFFFF\s", listed) or re.search(r"01040000|FFFFFFFF", listed):
        pl.fail("MAP.List on the MPC555 pod does not keep the asked range or the part's address bits:\n" + listed)


SESSION_UNMAPPED = ["SYStem.Up"] + PROGRAM + [
    "PRINT \"== unmapped\"",
    "MAP.RAM 0x20000--0x20FFF",
    "MAP.INTERN 0x20000--0x20FFF",
    "MAP.READFLAG 0x20000--0x20FFF",
    "PRINT \"== bus\"",
    "MAP.BUS16 0x20000--0x20FFF",
    "WinPOS 0. 0. 120. 8.",
    "MAP.List",
    "@dump",
    "WinCLEAR",
    "PRINT \"== listed\"",
    "PRINT \"== mmu off \" Data.Long(D:0xFC010000)",
    "MMU.ON",
    "PRINT \"== mmu \" Data.Long(D:0xFC010000)",
    "QUIT",
]


def check_unmapped(binary, emu_program, work):
    emulator = pl.Emulator(emu_program, work, "--emulator", "850", "--memory-mode", "3", cpu=None)
    try:
        config = pl.probe_config(work, emulator)
        p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(SESSION_UNMAPPED) + "\n", cwd=work,
                           env=pl.environment(work), capture_output=True, text=True, timeout=300)
    finally:
        emulator.stop()
    out = p.stdout
    with open(emulator.log) as f:
        log = f.read()
    os.remove(emulator.log)
    if p.returncode != 0:
        pl.fail("kestrel-headless (memory mode 3): status %d\n%s%s" % (p.returncode, out, p.stderr[-2000:]))
    refused = between(out, "== unmapped", "== bus")
    if refused.count("#emu_nomembam") != 3 or re.search(r"^emulator map 0x(1|11|12) ", log, re.M):
        pl.fail("memory mode 3 did not refuse the mapped memory:\n%s\n%s" % (refused, log[-2000:]))
    listed = between(out, "== bus", "== listed")
    if "#emu_" in listed or not re.search(r"^emulator map 0x403 0x20000--0x20FFF$", log, re.M) or \
            not re.search(r"00020000--.*00020FFF\s+bus16", listed) or not re.search(r"--\S*03FFFFFF\s", listed):
        pl.fail("the bus width in memory mode 3, or the MPC850's map:\n%s\n%s" % (listed, log[-2000:]))
    if not re.search(r"== mmu (0x)?38630001\b", out) or re.search(r"== mmu off (0x)?38630001\b", out):
        pl.fail("with the MMU on, an untranslated address is not masked to the part's address bits:\n" +
                out[out.index("== listed"):][:2000])


SESSION_5554 = [
    "SYStem.CPU",
    "SYStem.Up",
] + LOOP + [
    "COUNT.MODE EVENTHIGH",
    "Break.Set D:0x20000 /Write /BusCount",
    "Break.Set 0x1001C /Onchip",
    "PRINT \"== set\"",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== counted pc=\" ADDRESS.OFFSET(R(PC)) \" r4=\" ADDRESS.OFFSET(R(R4))",
    "COUNT.GO",
    "PRINT \"== count \" COUNT.VALUE()",
    "Break.Delete /ALL",
    "Break.Set D:0x20000 /Alpha /HARD",
    "Break.Set 0x1001C /Onchip",
    "Register.Set PC 0x10000",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== hard pc=\" ADDRESS.OFFSET(R(PC))",
    "WinPOS 0. 0. 80. 6.",
    "Break.List",
    "@dump",
    "WinCLEAR",
    "PRINT \"== listed\"",
    "Break.Set 0x10010 /HARD",
    "PRINT \"== hard program\"",
    "Break.Delete /ALL",
    "Break.Set D:0x20000--0x20003 /Write /TraceEnable",
    "Break.Set D:0x30000 /Read /TraceData",
    "PRINT \"== windows\"",
    "Break.Set D:0x40000 /ReadWrite /TraceEnable",
    "PRINT \"== third\"",
    "Break.Set 0x1001C /Onchip",
    "Register.Set PC 0x10000",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== traced pc=\" ADDRESS.OFFSET(R(PC))",
    "QUIT",
]

# A counted BusCount: its debug counter's expiry is the event.
SESSION_5554_DCNT = [
    "SYStem.Up",
] + LOOP + [
    "COUNT.MODE EVENTHIGH",
    "Break.Set D:0x20000 /Write /BusCount /COUNT 3",
    "Break.Set 0x1001C /Onchip",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "PRINT \"== dcnt pc=\" ADDRESS.OFFSET(R(PC)) \" r4=\" ADDRESS.OFFSET(R(R4))",
    "COUNT.GO",
    "PRINT \"== dcnt count \" COUNT.VALUE()",
    "QUIT",
]


# The DMA copy with two BusCountDMA watchpoints: the first (DMA1, which
# BusCount selects) is hit once by each copy.
SESSION_5554_DMA = [
    "SYStem.Up",
    "Data.LOAD.Elf dma_copy.elf",
    "Data.Set D:0x20000 %Long" + "".join(" 0x%X" % (0x1000 + i) for i in range(16)),
    "Register.Set MSR 0",
    "Register.Set PC _start",
    "COUNT.MODE EVENTHIGH",
    "Break.Set dma_finished /Onchip",
    "TrOnchip.Delta BusCountDMA",
    "Break.Set 0x10074 /Delta",
    "Break.Set 0x1007C /Delta",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "COUNT.GO",
    "PRINT \"== dma pc=\" ADDRESS.OFFSET(R(PC)) \" count \" COUNT.VALUE() \" copied \" %Hex Data.Long(D:0x2103C)",
    "Register.Set PC _start",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "COUNT.GO",
    "PRINT \"== dma again \" COUNT.VALUE()",
    "QUIT",
]


def check_5554_dma(binary, emu_program, work):
    built = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "dma_copy"],
                           capture_output=True, text=True)
    if built.returncode == 77:
        return
    if built.returncode != 0:
        pl.fail("build.py: " + built.stdout + built.stderr)
    out, log = run(binary, emu_program, work, "5554", SESSION_5554_DMA)
    if re.search(r"##|#emu_", out):
        pl.fail("a BusCountDMA watchpoint was refused on the MPC5554 pod:\n" + out[-3000:])
    if not re.search(r"^emulator counter source 19 prescaler 1$", log, re.M):
        pl.fail("BusCountDMA did not switch the event counter to DMA1's code:\n" + log[-3000:])
    dma = re.search(r"^== dma pc=(\w+) count (\d+) copied (\w+)$", out, re.M)
    if not dma or int(dma.group(1), 16) != 0x10088 or dma.group(2) != "1" or int(dma.group(3), 16) != 0x100F:
        pl.fail("the pod did not count the DMA watchpoint's one hit of the copy:\n" + out[-3000:])
    if not re.search(r"^== dma again 2$", out, re.M):
        pl.fail("the pod did not count the hit of the second copy:\n" + out[-3000:])
    events = re.findall(r"^emulator event counter source 19 events (\d+) ", log, re.M)
    if not events or events[0] != "1":
        pl.fail("the pod's log does not show DMA1's hit: %r" % events)


def check_5554(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "5554", SESSION_5554)
    if "cpu: MPC5554" not in between(out, None, "== set"):
        pl.fail("the MPC5554 pod does not start with its part:\n" + out[:2000])
    if re.search(r"##|#emu_", between(out, None, "== listed")):
        pl.fail("a breakpoint was refused on the MPC5554 pod:\n" + between(out, None, "== listed"))
    counted = re.search(r"== counted pc=(\w+) r4=(\w+)", out)
    if not counted or int(counted.group(1), 16) != 0x1001C or int(counted.group(2), 16) != 5:
        pl.fail("the MPC5554 pod's core did not stop at the on-chip breakpoint after the loop:\n" + out[-3000:])
    images = re.findall(r"^emulation module images((?: \w+ 0x[0-9A-F]{8})+)$", log, re.M)
    if not images:
        pl.fail("the emulation module got no image set:\n" + log[-3000:])
    first = dict(re.findall(r"(\w+) (0x[0-9A-F]{8})", images[0]))
    # IAC1 stops the core; DAC1 on the store only sends its watchpoint
    # message (no DAC1 enable in DBCR0, its bit in the message mask).
    if first["IAC1"] != "0x0001001C" or first["DAC1"] != "0x00020000" or \
            int(first["DBCR0"], 16) & 0x00FF0000 != 0x00800000 or not int(first["WMSK"], 16) & 0x08000000:
        pl.fail("the BusCount watchpoint's images differ: %r" % first)
    if not re.search(r"^emulator counter source 13 prescaler 1$", log, re.M):
        pl.fail("BusCount did not switch the event counter to DAC1's code:\n" + log[-3000:])
    events = re.findall(r"^emulator event counter source (\d+) events (\d+) channel hits (\d+) (\d+)$", log, re.M)
    if not events or events[0][:2] != ("13", "5"):
        pl.fail("the event counter did not count the loop's five passes: %r\n%s" % (events, log[-3000:]))
    # The host reads the pod's count through its counter module.
    if not re.search(r"^== count 5$", out, re.M):
        pl.fail("COUNT.VALUE() does not give the pod's count of the five passes:\n" + out[-3000:])
    if not re.search(r"^emulation module channel 1 access 1 0x00020000--0x00020000$", log, re.M) or \
            not re.search(r"^emulation module channel 2 access 0 ", log, re.M):
        pl.fail("the HARD marker did not take the first hard channel:\n" + log[-3000:])
    if len(events) < 2 or events[1][2] != "5":
        pl.fail("the hard channel did not see the loop's five stores: %r" % events)
    hard = re.search(r"== hard pc=(\w+)", out)
    if not hard or int(hard.group(1), 16) != 0x1001C:
        pl.fail("the run with the HARD marker did not stop at the on-chip breakpoint:\n" + out[-3000:])
    listed = between(out, "== hard pc", "== listed")
    if not re.search(r"\|SD:0x20000\s+HARD\s+Alpha\s", listed):
        pl.fail("Break.List does not show the HARD marker:\n" + listed)
    if "#emu_noshard" not in between(out, "== listed", "== hard program"):
        pl.fail("a HARD program breakpoint was not refused:\n" + between(out, "== listed", "== hard program"))
    if re.search(r"##|#emu_", between(out, "== hard program", "== windows")):
        pl.fail("the two data trace windows were refused:\n" + between(out, "== hard program", "== windows"))
    if "#emu_toomonchip" not in between(out, "== windows", "== third"):
        pl.fail("a third data trace window was not refused:\n" + between(out, "== windows", "== third"))
    # The two windows reach the module with the next go, in the list's
    # order (Read before Write): read access for the first, write for the
    # second, and no comparator taken.
    traced = re.search(r"== traced pc=(\w+)", out)
    if not traced or int(traced.group(1), 16) != 0x1001C:
        pl.fail("the run with the data trace windows did not stop at the on-chip breakpoint:\n" + out[-3000:])
    windows = re.findall(r"^emulation module data trace 0x([0-9A-F]+) window (\S+) window (\S+)$", log, re.M)
    if not windows or windows[-1] != ("60000000", "0x00030000--0x00030000", "0x00020000--0x00020003"):
        pl.fail("the module did not get the two data trace windows: %r" % windows[-1:])
    last = dict(re.findall(r"(\w+) (0x[0-9A-F]{8})", images[-1]))
    if last["DAC1"] != "0x00000000" or last["DAC2"] != "0x00000000":
        pl.fail("a data trace window took a data comparator: %r" % last)
    out, log = run(binary, emu_program, work, "5554", SESSION_5554_DCNT)
    # BusCount /COUNT 3: the third store runs DBCNT's upper half out, which
    # stops the core after it and is the one DCNT1 event the pod counts.
    dcnt = re.search(r"== dcnt pc=(\w+) r4=(\w+)", out)
    if not dcnt or int(dcnt.group(1), 16) != 0x10010 or int(dcnt.group(2), 16) != 2:
        pl.fail("the counted BusCount did not stop after the third store:\n" + out[-3000:])
    if not re.search(r"^emulator counter source 15 prescaler 1$", log, re.M) or \
            not re.search(r"^== dcnt count 1$", out, re.M):
        pl.fail("the event counter did not count DCNT1's expiry:\n%s\n%s" % (out[-2000:], log[-2000:]))


def check_565(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "565", SESSION_565)
    if "cpu: MPC565" not in between(out, None, "== stop"):
        pl.fail("the MPC565 pod does not start with its part:\n" + out[:2000])
    if re.search(r"##|#emu_", between(out, None, "== windows")):
        pl.fail("an on-chip breakpoint or window was refused on the MPC565 pod:\n" + between(out, None, "== windows"))
    stop_at(out, 0x10010, 4, "MPC565")
    images = re.findall(r"^emulation module images((?: \w+ 0x[0-9A-F]{8})+)$", log, re.M)
    modes = re.findall(r"^emulation module trace mode (0x[0-9A-F]+)((?: window 0x[0-9A-F]{8}--0x[0-9A-F]{8} "
                       r"access \d)+)$", log, re.M)
    if len(images) < 3 or len(modes) != len(images):
        pl.fail("the emulation module did not get its images with each go:\n" + log[-3000:])
    words = [dict(re.findall(r"(\w+) (0x[0-9A-F]{8})", i)) for i in images]
    # The program breakpoint on CMPA: compare equal, IW0 on A, its trap on;
    # the whole space traced for both accesses (SYStem.Option DTM OFF).
    first = words[0]
    if (first["CMPA"], first["ICTRL"], first["LCTRL2"]) != ("0x00010010", "0x80080800", "0x00000000") or \
            modes[0][0] != "0x1" or "window 0x00000000--0xFFFFFFFF access 3" not in modes[0][1]:
        pl.fail("the first breakpoint's images differ: %r %r" % (first, modes[0]))
    # The two windows, widened to whole words, with the trace enabled.
    second = words[1]
    if second["CMPA"] != "0x00010018" or modes[1][0] != "0x2" or \
            "window 0x00020000--0x00020007 access 2" not in modes[1][1] or \
            "window 0x00030000--0x00030003 access 1" not in modes[1][1] or second["LCTRL2"] != "0x00000000":
        pl.fail("the data trace windows differ: %r %r" % (second, modes[1]))
    if "#emu_toomonchip" not in between(out, "== windows", "== third"):
        pl.fail("a third data trace window was not refused:\n" + between(out, "== windows", "== third"))
    listed = between(out, "== second stop", "== listed")
    if not re.search(r"^status: SP:0x10018 .*stopped at breakpoint", listed, re.M):
        pl.fail("the MPC565 pod's target did not stop at the second on-chip breakpoint:\n" + listed)
    if not re.search(r"^\s*\|SD:0x2000[01]--0x2000[67]\s+Write\s+ONCHIP\s+TraceEnable\s+SD:0x20000--0x20007\s*$", listed, re.M):
        pl.fail("Break.List does not show the window widened to whole words:\n" + listed)
    # BusCount on LW0 alone: the emulator's event counter counts code 2;
    # the watchpoint on CMPE only signals (no software trap of LW0).
    third = words[2]
    if third["CMPE"] != "0x00020000" or int(third["LCTRL2"], 16) & 0x2 or not int(third["LCTRL2"], 16) & 0x80000000:
        pl.fail("the BusCount watchpoint's images differ: %r" % third)
    counted = log[log.index(images[1]):]
    if not re.search(r"^emulator counter source 2 prescaler 1$", counted, re.M):
        pl.fail("BusCount did not switch the event counter to LW0's code:\n" + counted[-3000:])
    # The pod counts LW0's five stores; the host reads them through its
    # counter module, and the COUNT window names the watchpoint.
    if not re.search(r"^emulator event counter source 2 events 5 ", counted, re.M) or \
            not re.search(r"^== count 5$", out, re.M):
        pl.fail("the event counter did not count LW0's five stores:\n%s\n%s" % (out[-2000:], counted[-2000:]))
    window = between(out, "== count", "== trace data")
    if not re.search(r'^  control \d+ 7 "" \[state 0 "LW0 +"\]$', window, re.M) or \
            not re.search(r'^  control \d+ 7 "" \[state 0 "\(\*1\) +"\]$', window, re.M):
        pl.fail("the COUNT window does not show LW0 counted one to one:\n" + window)
    if "#emu_" in between(out, "== listed", "== counted"):
        pl.fail("BusCount was refused on the MPC565 pod:\n" + between(out, "== listed", "== counted"))
    if "#emu_notyponchip" not in between(out, "== counted", "== trace data"):
        pl.fail("a Program breakpoint that traces data was not refused:\n" + between(out, "== counted", "== trace data"))


# A thousand stores to 0x20000 (the pod's EXTA input) after one to
# 0x20004 (EXTB), then a branch to itself.
SOURCE_LOOP = [
    "Data.Set 0x10000 %Long 0x38800000 0x3CA00002 0x38C003E8 0x90850004 0x90850000 0x38840001 0x7C043000 "
    "0x4180FFF4 0x48000000",
    "Register.Set MSR 0x2",
    "Break.Set 0x10020 /Onchip",
]


def source_run(source):
    return [
        "COUNT.SELECT " + source,
        "Register.Set PC 0x10000",
        "Go",
        "WAIT !STATE.RUN() 20s",
        "COUNT.GO",
        "PRINT \"== events %s \" COUNT.VALUE()" % source,
    ]


def measure(label, source=None):
    return ([] if source is None else ["COUNT.SELECT " + source]) + [
        "COUNT.GO",
        "PRINT \"== %s \" COUNT.VALUE()" % label,
    ]


# The emulator table's sources on the MPC565 pod (whose watchpoint codes
# share the numbers of TRIGGER to PULSE): the clocks measured as set, the
# counts of each run as the pod's core made them.
SESSION_SOURCES = [
    "SYStem.Up",
    "VCO.Frequency 20MHz",
    "COUNT.GATE 0.1s",
    "COUNT.MODE FREQUENCY",
] + measure("frequency CPUCLOCK", "CPUCLOCK") + measure("frequency CLOCK", "CLOCK") + \
    measure("frequency VCO", "VCO") + SOURCE_LOOP + ["COUNT.MODE EVENTHIGH"] + \
    source_run("CPUCLOCK") + source_run("CLOCK") + source_run("CYCLE") + ["COUNT.MODE FREQUENCY"] + \
    measure("frequency CYCLE") + ["COUNT.MODE EVENTHIGH"] + source_run("EXTA") + source_run("EXTB") + \
    source_run("VCO") + [
    "COUNT.SELECT TRIGGER",
    "TrBus.Trigger",
    "TrBus.Trigger",
    "TrBus.Trigger",
] + measure("events TRIGGER") + [
    "COUNT.SELECT PULSE",
    "PULSE.SINGLE 3",
] + measure("events PULSE single") + [
    "PULSE.PULSE 1us 10us",
    "Register.Set PC 0x10000",
    "Go",
    "WAIT !STATE.RUN() 20s",
] + measure("events PULSE periodic") + [
    "COUNT.MODE FREQUENCY",
] + measure("frequency PULSE") + ["COUNT.MODE PERIOD"] + measure("period PULSE") + \
    ["COUNT.MODE PULSLOW"] + measure("pulse PULSE") + [
    # High pulses: the line is low for the rest of the period.
    "PULSE.PULSE 1us 10us +",
] + measure("pulse PULSE high") + [
    "QUIT",
]


def check_sources(binary, emu_program, work, pod):
    out, log = run(binary, emu_program, work, pod, SESSION_SOURCES, "--bus-ratio", "2", "--ext-a", "0x20000",
                   "--ext-b", "0x20004")
    values = dict(re.findall(r"^== (\w+ \w+(?: \w+)?) (-?\d+)$", out, re.M))
    if re.search(r"##|#emu_", out):
        pl.fail("a counter source was refused on the MPC%s pod:\n%s" % (pod, out[-3000:]))
    # Each source reaches the pod as a source of the emulator's table.
    chosen = re.findall(r"^emulator counter source (\d+) prescaler (\d+)$", log, re.M)
    for code, prescaler in (("1", "16"), ("2", "16"), ("3", "16"), ("4", "1"), ("5", "1"), ("6", "1"), ("7", "1"),
                            ("8", "16")):
        if (code, prescaler) not in chosen:
            pl.fail("source %s with prescaler %s did not reach the pod: %r" % (code, prescaler, chosen))
    # The clocks as VCO.Frequency set them: the core's and the VCO's 20 MHz,
    # the bus clock a half of it.
    expected = {"frequency CPUCLOCK": 20000000, "frequency CLOCK": 10000000, "frequency VCO": 20000000}
    for label, value in expected.items():
        if int(values.get(label, -1)) != value:
            pl.fail("%s is %s, not %d:\n%s" % (label, values.get(label), value, out[-3000:]))
    runs = [dict(core=int(m[1]), bus=int(m[2]), cycles=int(m[3]), ext_a=int(m[4]), ext_b=int(m[5]), time=int(m[0]))
            for m in re.findall(r"^emulator run time (\d+) ps core clocks (\d+) bus clocks (\d+) bus cycles (\d+) "
                                r"ext (\d+) (\d+) pulses \d+$", log, re.M)]
    if len(runs) != 7:
        pl.fail("the pod did not log its seven runs:\n" + log[-3000:])
    cc, bc, cy, ea, eb, vc, pulsed = runs
    # A run of the loop: 4,000 instructions and more, each a core clock at
    # least; the bus clock at the ratio's half.
    if cc["core"] < 4000 or abs(2 * cc["bus"] - cc["core"]) > 2 or abs(cc["time"] - cc["core"] * 50000) >= 50000:
        pl.fail("the run's clocks differ: %r" % cc)
    # The events of the clocks and bus cycles come through the prescaler of
    # 16 (the host multiplies it back), the inputs' edges one to one.
    got = {k: int(values.get("events " + k, -1)) for k in ("CPUCLOCK", "CLOCK", "CYCLE", "EXTA", "EXTB", "VCO")}
    want = {"CPUCLOCK": cc["core"] // 16 * 16, "CLOCK": bc["bus"] // 16 * 16, "CYCLE": cy["cycles"] // 16 * 16,
            "EXTA": 1000, "EXTB": 1, "VCO": vc["core"] // 16 * 16}
    if got != want or cy["cycles"] < 5000 or (ea["ext_a"], ea["ext_b"]) != (1000, 1):
        pl.fail("the counts of the runs differ: %r, not %r\n%r" % (got, want, runs))
    # CYCLE's frequency: the last run's bus cycles over its simulated time.
    rate = cy["cycles"] * 10 ** 12 / cy["time"]
    if abs(int(values.get("frequency CYCLE", -1)) - rate) > rate / 1000 + 320:
        pl.fail("CYCLE's frequency %s is not the run's %d bus cycles a second" % (values.get("frequency CYCLE"),
                                                                                   rate))
    if int(values.get("events TRIGGER", -1)) != 3 or int(values.get("events PULSE single", -1)) != 3:
        pl.fail("the trigger bus's or the pulse generator's pulses were not counted:\n" + out[-3000:])
    # The periodic pulses of 10 us over the run's simulated time, after the
    # three single ones; the generator's signal measured.
    periodic = 3 + pulsed["time"] // 10000000
    if int(values.get("events PULSE periodic", -1)) != periodic or pulsed["time"] < 10000000:
        pl.fail("the periodic pulses are %s, not %d: %r" % (values.get("events PULSE periodic"), periodic, pulsed))
    measured = {k: int(values.get(k, -1))
                for k in ("frequency PULSE", "period PULSE", "pulse PULSE", "pulse PULSE high")}
    if measured != {"frequency PULSE": 100000, "period PULSE": 10000, "pulse PULSE": 1000,
                    "pulse PULSE high": 9000}:
        pl.fail("the pulse generator's signal measures %r" % measured)


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        check_850(binary, emu_program, work)
        check_555(binary, emu_program, work)
        check_unmapped(binary, emu_program, work)
        check_565(binary, emu_program, work)
        check_5554(binary, emu_program, work)
        check_5554_dma(binary, emu_program, work)
        check_sources(binary, emu_program, work, "565")
        check_sources(binary, emu_program, work, "5554")
    print("ok")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The debugger's event counter on a probe with a controller (the probe
variant): its counter module is the probe's, and its trace-port sources
count what the simulated target behind the probe drives on them, against
ksx-probe-emu --controller:

  count_trace_port.py KESTREL_HEADLESS PROBE_EMU

1. MPC860 (the development port's watchpoint signals): BusCount on a store
   switches the counter to LW0 and it counts the loop's five stores, on an
   instruction to IW0 (five fetches); LW1, which no watchpoint drives,
   counts none, and so does MCKO (the development port has no message
   clock). CLOCK counts the target's bus clock behind the probe's divider
   of eight, and the module measures the selected signal: LW0's frequency
   and period are its five stores over the run's simulated time (its high
   pulse half the period), CLOCK's
   frequency the run's bus clocks over that time. The MPC565 behind the
   MPC56x Nexus cable: LW0 as on the MPC860, and MCKO counts its Nexus
   port's message clock.
2. MPC5554 (the e200's comparator events): BusCount on a store counts
   DAC1's five hits, a counted BusCount (/COUNT 3) DCNT1's one expiry;
   MCKO counts the message clock, which runs with the core clock (four
   times the loop's passes, about four times the edges); CLOCK counts the
   bus clock.
3. MPC5554, the DMA copy: two BusCountDMA watchpoints of the DMA's Nexus
   unit, the first counted as DMA1 (which BusCount selects) and the second
   as DMA2; each is hit once per copy, and COUNT.VALUE() gives the hits of
   one and of two copies, and of the second watchpoint.
The probe takes each source as the mask of the run options (its log names
it)."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402


def counted(tag):
    return [
        "Go",
        "WAIT !STATE.RUN() 20s",
        "COUNT.GO",
        "PRINT \"== %s pc=\" ADDRESS.OFFSET(R(PC)) \" r4=\" ADDRESS.OFFSET(R(R4)) \" count \" COUNT.VALUE()" % tag,
    ]


# li r3,0; li r4,0x2000; addi r3,r3,1; stw r3,0(r4); stw r3,4(r4);
# cmpwi r3,5; bne 0x1008; b .
SESSION_860 = [
    "SYStem.CPU MPC860",
    "SYStem.Up",
    "Data.Set 0x1000 %Long 0x38600000 0x38802000 0x38630001 0x90640000 0x90640004 0x2C030005 0x4082FFF0 "
    "0x48000000",
    "Register.Set PC 0x1000",
    "Register.Set MSR 0x2",
    "COUNT.MODE EVENTHIGH",
    "Break.Set 0x101C",
    "Break.Set D:0x2004 /Write /BusCount",
] + counted("lw0") + [
    "WinPOS 0. 0. 80. 14.",
    "COUNT",
    "@dump",
    "WinCLEAR",
    "Break.Delete D:0x2004",
    "Break.Set 0x1008 /BusCount",
    "Register.Set PC 0x1000",
] + counted("iw0") + [
    "Break.Delete 0x1008",
    "COUNT.SELECT LW1",
    "Register.Set PC 0x1000",
] + counted("lw1") + [
    "COUNT.SELECT MCKO",
    "Register.Set PC 0x1000",
] + counted("mcko") + [
    "Break.Set D:0x2004 /Write /BusCount",
    "Register.Set PC 0x1000",
] + counted("lw0again") + [
    "COUNT.MODE FREQUENCY",
    "COUNT.GATE 0.1s",
    "COUNT.GO",
    "PRINT \"== frequency LW0 \" COUNT.VALUE()",
    "COUNT.MODE PERIOD",
    "COUNT.GO",
    "PRINT \"== period LW0 \" COUNT.VALUE()",
    "COUNT.MODE PULSHIGH",
    "COUNT.GO",
    "PRINT \"== pulse LW0 \" COUNT.VALUE()",
    "Break.Delete D:0x2004",
    "COUNT.SELECT CLOCK",
    "COUNT.MODE FREQUENCY",
    "COUNT.GO",
    "PRINT \"== frequency CLOCK \" COUNT.VALUE()",
    "COUNT.MODE EVENTHIGH",
    "Register.Set PC 0x1000",
] + counted("clock") + ["QUIT"]

# The MPC565 behind the MPC56x Nexus cable: the same loop at 0x10000
# storing to 0x20000; LW0 counted, and the Nexus port's message clock.
SESSION_565 = [
    "SYStem.CPU 565",
    "SYStem.Up",
    "Data.Set 0x10000 %Long 0x38600000 0x3C800002 0x38630001 0x90640000 0x90640004 0x2C030005 0x4082FFF0 "
    "0x48000000",
    "Register.Set PC 0x10000",
    "Register.Set MSR 0x2",
    "COUNT.MODE EVENTHIGH",
    "Break.Set 0x1001C",
    "Break.Set D:0x20004 /Write /BusCount",
] + counted("lw0") + [
    "Break.Delete D:0x20004",
    "COUNT.SELECT MCKO",
    "Register.Set PC 0x10000",
] + counted("mcko") + ["QUIT"]

# At 0x30000: li r4,0; lis r5,2; li r6,5; stw r4,0(r5); addi r4,r4,1;
# cmpw r4,r6; blt 0x3000C; b .
def loop_5554(passes=5):
    return [
        "Data.Set 0x30000 %%Long 0x38800000 0x3CA00002 0x%08X 0x90850000 0x38840001 0x7C043000 0x4180FFF4 "
        "0x48000000" % (0x38C00000 | passes),
        "Register.Set PC 0x30000",
    ]


LOOP_5554 = loop_5554()
SOURCE = "Data.Set D:0x20000 %Long" + "".join(" 0x%X" % (0x1000 + i) for i in range(16))
SESSION_5554 = [
    "SYStem.CPU 5554",
    "SYStem.Up",
    "Register.Set MSR 0",
    "COUNT.MODE EVENTHIGH",
] + LOOP_5554 + [
    "Break.Set 0x3001C",
    "Break.Set D:0x20000 /Write /BusCount",
] + counted("dac1") + [
    "Break.Delete D:0x20000",
    "Break.Set D:0x20000 /Write /BusCount /COUNT 3",
] + LOOP_5554 + counted("dcnt1") + [
    "Break.Delete D:0x20000",
    "COUNT.SELECT MCKO",
] + loop_5554(100) + counted("mcko100") + [
    "COUNT.INIT",
] + loop_5554(400) + counted("mcko400") + [
    "COUNT.SELECT CLOCK",
] + loop_5554(100) + counted("clock") + [
    "Break.Delete /ALL",
    "Data.LOAD.Elf dma_copy.elf",
    SOURCE,
    "Register.Set PC _start",
    "Break.Set dma_finished",
    "TrOnchip.Delta BusCountDMA",
    "Break.Set 0x10074 /Delta",
    "Break.Set 0x1007C /Delta",
    "WinPOS 0. 0. 80. 4.",
    "Break.List",
    "@dump",
    "WinCLEAR",
] + counted("dma1") + [
    "PRINT \"== copied \" %Hex Data.Long(D:0x2103C)",
    "Register.Set PC _start",
] + counted("dma1again") + [
    "COUNT.SELECT DMA2",
    "Register.Set PC _start",
] + counted("dma2") + [
    "WinPOS 0. 0. 80. 14.",
    "COUNT",
    "@dump",
    "QUIT",
]


def run(binary, emu_program, work, cpu, session, cable=()):
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", *cable, cpu=cpu)
    try:
        config = pl.probe_config(work, emulator)
        p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(session) + "\n", cwd=work,
                           env=pl.environment(work, KSX_COUNTER_MODULE="1000000"), capture_output=True, text=True,
                           timeout=300)
    finally:
        emulator.stop()
    if p.returncode != 0:
        pl.fail("kestrel-headless (%s): status %d\n%s%s" % (cpu, p.returncode, p.stdout, p.stderr[-2000:]))
    log = emulator.log_text()
    refused = [l for l in p.stdout.splitlines() if l.strip().startswith("^") or "#emu_" in l or "##" in l]
    if refused:
        pl.fail("commands refused (%s):\n%s\n%s" % (cpu, "\n".join(refused), p.stdout[-3000:]))
    return p.stdout, log


def results(out):
    found = {}
    for m in re.finditer(r"^== (\w+) pc=(\w+) r4=(\w+) count (\d+)$", out, re.M):
        found[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4)))
    return found


def masks(log):
    return [int(m, 16) for m in re.findall(r"^counter trace-port source mask 0x([0-9A-F]+)$", log, re.M)]


def expect(found, tag, count, pc=None, what=""):
    if tag not in found:
        pl.fail("no result of %s" % tag)
    got_pc, _, got = found[tag]
    if got != count or (pc is not None and got_pc != pc):
        pl.fail("%s: count %d at pc 0x%X, want %d%s (%s)" % (tag, got, got_pc, count,
                                                            "" if pc is None else " at 0x%X" % pc, what))


def probe_runs(log):
    return [dict(time=int(m[0]), bus=int(m[1]), events=int(m[2]))
            for m in re.findall(r"^probe run time (\d+) ps core clocks \d+ bus clocks (\d+) trace-port events (\d+)$",
                                log, re.M)]


def measured(out):
    return {k: int(v) for k, v in re.findall(r"^== (\w+ \w+) (-?\d+)$", out, re.M)}


def window_names(out, name):
    return re.search(r'^  control \d+ 7 "" \[state 0 "%s +"\]$' % name, out, re.M) is not None


def check_860(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "MPC860", SESSION_860)
    found = results(out)
    expect(found, "lw0", 5, 0x101C, "BusCount on the store counts LW0's five stores")
    expect(found, "iw0", 5, 0x101C, "BusCount on the instruction counts IW0's five fetches")
    expect(found, "lw1", 0, 0x101C, "no watchpoint drives LW1")
    expect(found, "mcko", 0, 0x101C, "the MPC860's development port has no message clock")
    if not window_names(out, "LW0"):
        pl.fail("the COUNT window does not name LW0:\n" + out[-3000:])
    # LW0, IW0, LW1 and MCKO as the variant's masks.
    seen = masks(log)
    for m in (0x1, 0x4, 0x2, 0x40):
        if m not in seen:
            pl.fail("the probe did not get the source mask 0x%X: %r\n%s" % (m, seen, log[-2000:]))
    if "counter clock input on" not in log:
        pl.fail("CLOCK did not reach the probe as its clock input:\n" + log[-2000:])
    runs = probe_runs(log)
    if len(runs) != 6:
        pl.fail("the probe did not log its six runs:\n" + log[-3000:])
    stores, clocked = runs[4], runs[5]
    expect(found, "lw0again", 5, 0x101C, "LW0 again")
    if stores["events"] != 5 or stores["bus"] <= 0 or stores["time"] <= 0:
        pl.fail("the LW0 run gave the probe %r" % stores)
    # The signals measured over the run just ended: LW0's five stores and
    # the bus clocks over its simulated time (the gate's resolution allows
    # some hertz less), the period in the module's steps of 100 ns.
    values = measured(out)
    rate = 5 * 10 ** 12 / stores["time"]
    clock = stores["bus"] * 10 ** 12 / stores["time"]
    for label, want in (("frequency LW0", rate), ("frequency CLOCK", clock)):
        got = values.get(label, -1)
        if not want - want / 1000 - 320 <= got <= want:
            pl.fail("%s is %s, not the run's %d Hz\n%s" % (label, got, want, out[-2000:]))
    period = stores["time"] // 5 // 1000
    if values.get("period LW0", -1) != period // 100 * 100 or period < 100:
        pl.fail("LW0's period reads %s, not the run's %d ns" % (values.get("period LW0"), period))
    # The pulse modes take the signal's half period (the widths of its
    # pulses are not modelled).
    if values.get("pulse LW0", -1) != 10 ** 12 // (5 * 10 ** 15 // stores["time"]) // 2 // 100 * 100:
        pl.fail("LW0's high pulse reads %s, not half the run's period" % values.get("pulse LW0"))
    # CLOCK counts the run's bus clocks through the divider of eight.
    expect(found, "clock", clocked["bus"] // 8 * 8, 0x101C, "the run's bus clocks")
    if clocked["bus"] < 16 or clocked["events"] != clocked["bus"] // 8:
        pl.fail("the CLOCK run gave the probe %r" % clocked)


def check_565(binary, emu_program, work):
    out, log = run(binary, emu_program, work, "565", SESSION_565, ("--cable", "-2"))
    found = results(out)
    expect(found, "lw0", 5, 0x1001C, "BusCount on the store counts LW0's five stores")
    mcko = found["mcko"][2]
    if mcko <= 0 or mcko % 8:
        pl.fail("the MPC565's Nexus port counted %d message clock edges\n%s\n%s" % (mcko, out[-1500:], log[-1500:]))
    seen = masks(log)
    if 0x1 not in seen or 0x40 not in seen:
        pl.fail("the probe did not get LW0's and MCKO's masks: %r" % seen)


def check_5554(binary, emu_program, work):
    # Behind the MPC55xx Nexus cable.
    out, log = run(binary, emu_program, work, "5554", SESSION_5554, ("--cable", "-9"))
    found = results(out)
    expect(found, "dac1", 5, 0x3001C, "BusCount on the store counts DAC1's five hits")
    if found.get("dcnt1", (0, 0, 0))[:2] != (0x30010, 2):
        pl.fail("the counted BusCount did not stop after the third store: %r" % (found.get("dcnt1"),))
    expect(found, "dcnt1", 1, None, "DCNT1 expires once")
    # The message clock runs with the core clock: four times the loop's
    # passes give about four times its edges (counted behind the probe's
    # divider of eight, so in steps of eight).
    short, long = found["mcko100"][2], found["mcko400"][2]
    if short <= 0 or short % 8 or long % 8 or abs(long - 4 * short) > long // 20 + 32:
        pl.fail("MCKO counted %d over 100 passes and %d over 400: not with the clock" % (short, long))
    # CLOCK (the probe's second CLOCK on this port) counts the bus clock
    # of its run through the divider of eight.
    runs = probe_runs(log)
    if len(runs) < 5 or runs[4]["bus"] < 400:
        pl.fail("the probe did not log the CLOCK run:\n" + log[-3000:])
    expect(found, "clock", runs[4]["bus"] // 8 * 8, 0x3001C, "the run's bus clocks")
    if not re.search(r"^== copied 0x100F$", out, re.M):
        pl.fail("the DMA engine did not copy the buffer:\n" + out[-2000:])
    listed = out[out.index("B::Break.List"):]
    if not re.search(r"\|SD:0x10074\s.*Delta", listed) or not re.search(r"\|SD:0x1007C\s.*Delta", listed):
        pl.fail("Break.List does not show the two BusCountDMA watchpoints:\n" + listed[:1500])
    expect(found, "dma1", 1, 0x10088, "the first BusCountDMA watchpoint is hit once by the copy")
    expect(found, "dma1again", 2, 0x10088, "two copies hit it twice")
    expect(found, "dma2", 1, 0x10088, "the second watchpoint counts as DMA2")
    if not window_names(out, "DMA2"):
        pl.fail("the COUNT window does not name DMA2:\n" + out[-3000:])
    seen = masks(log)
    for m in (0x10, 0x40, 0x100, 0x200, 0x400, 0x800):
        if m not in seen:
            pl.fail("the probe did not get the source mask 0x%X: %r\n%s" % (m, seen, log[-2000:]))


def main():
    if len(sys.argv) != 3:
        pl.fail(__doc__)
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        built = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "dma_copy"],
                               capture_output=True, text=True)
        if built.returncode == 77:
            print("SKIP the PowerPC cross compilers are missing")
            return 77
        if built.returncode != 0:
            pl.fail("build.py: " + built.stdout + built.stderr)
        check_860(binary, emu_program, work)
        check_565(binary, emu_program, work)
        check_5554(binary, emu_program, work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

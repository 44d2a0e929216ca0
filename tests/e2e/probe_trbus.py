#!/usr/bin/env python3
"""The trigger bus and the event counter of a probe with a controller,
against ksx-probe-emu:

  probe_trbus.py KESTREL_HEADLESS PROBE_EMU

1. Through the controller the probe carries the trigger bus: its own
   settings (Mode, Connect, Arm) are offered, and TrBus.Trigger pulses bus A
   (the emulator's log names the pulse). On the simulator they stay locked
   (tests/e2e/trbus_events.in).
2. The debugger's event counter (the counter module on the probe's bus)
   counts events free-running, and Count.PROfile opens the PROfile window
   on it, sampled every 100 ms (on the simulator the debugger has no event
   counter and the command stays locked).
3. On the in-circuit emulator (ksx-probe-emu --emulator 850) the counter
   module is the pod's, reached over the probe link, and can count the
   trigger: with COUNT.SELECT TRIGGER each TrBus.Trigger pulse is one
   input edge in the EVENT modes (three pulses read 3, the
   module-bus signal ZEMBAL counts none), and Count.PROfile samples a
   rate above 0 while a script pulses the bus."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

SCRIPT = [
    "SYStem.CPU " + pl.CPU,
    "SYStem.Up",
    "TrBus.Mode High",
    "TrBus.Connect In",
    "TrBus.Arm",
    "TrBus.Trigger",
    "PRINT \"trbus\" \" \" \"done\"",
    "COUNT.MODE EVENTHIGH",
    "WinPOS 0. 0. 60. 16.",
    "COUNT.PROfile",
    "DO run.cmm",
    "@dump",
]


# The emulator's counter on the trigger: three pulses counted, none on the
# module-bus signal, then the PROfile window while pulses come every 50 ms.
EMULATOR_SCRIPT = [
    "SYStem.Up",
    "COUNT.SELECT TRIGGER",
    "COUNT.MODE EVENTHIGH",
    "TrBus.Trigger",
    "TrBus.Trigger",
    "TrBus.Trigger",
    "COUNT.GO",
    "PRINT \"trigger=\" COUNT.VALUE()",
    "COUNT.SELECT ZEMBAL",
    "COUNT.MODE EVENTHIGH",
    "TrBus.Trigger",
    "COUNT.GO",
    "PRINT \"zembal=\" COUNT.VALUE()",
    "COUNT.SELECT TRIGGER",
    "COUNT.MODE EVENTHIGH",
    "WinPOS 0. 0. 60. 16.",
    "COUNT.PROfile",
    "DO pulses.cmm",
    "@dump",
]
PULSES = "&i=0\nWHILE &i<40\n(\n  TrBus.Trigger\n  WAIT 50ms\n  &i=&i+1\n)\nENDDO\n"


def run(binary, work, config, script=SCRIPT):
    with open(os.path.join(work, "run.cmm"), "w") as f:
        f.write("WAIT 2s\nENDDO\n")
    with open(os.path.join(work, "pulses.cmm"), "w") as f:
        f.write(PULSES)
    env = pl.environment(work, KSX_COUNTER_MODULE="1000000")
    p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(script) + "\n", cwd=work, env=env,
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def window_rows(out, title):
    """The rows of the first dump of the window titled `title`."""
    rows = None
    for line in out.splitlines():
        if rows is None:
            if line.startswith("window ") and ('"%s"' % title) in line:
                rows = []
            continue
        if not line.startswith("  |"):
            break
        rows.append(line[3:])
    return rows or []


def main():
    if len(sys.argv) != 3:
        pl.fail(__doc__)
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        emulator = pl.Emulator(emu_program, work, "--controller", "37:1")
        try:
            out = run(binary, work, pl.probe_config(work, emulator))
        finally:
            emulator.stop()
        log = emulator.log_text()
    before = out.split("trbus done")[0] if "trbus done" in out else pl.fail("the session stopped early:\n" + out)
    if "trigger bus A pulse" not in log:
        pl.fail("TrBus.Trigger sent no pulse:\n" + log[-2000:])
    # The window on the probe's event counter: its value axis in the fixed
    # column, 0 at the bottom (the probe's module counts the module-bus
    # signal, which has no edges here: the rate is 0).
    rows = window_rows(out, "B::COUNT.PROfile")
    if not rows or not rows[-1].strip().startswith("0."):
        pl.fail("Count.PROfile opened no PROfile window on the event counter:\n" + out[-3000:])
    # No command of the session was refused (an error shows a caret under
    # the command line).
    refused = [l for l in out.splitlines() if l.strip().startswith("^")]
    if refused:
        pl.fail("commands refused:\n" + "\n".join(refused) + "\n" + out[-3000:])
    emulator_case(binary, emu_program)
    return 0


def emulator_case(binary, emu_program):
    with tempfile.TemporaryDirectory() as work:
        emulator = pl.Emulator(emu_program, work, "--emulator", "850", cpu=None)
        try:
            out = run(binary, work, pl.probe_config(work, emulator), EMULATOR_SCRIPT)
        finally:
            emulator.stop()
        log = emulator.log_text()
    # The counter's requests reach the pod's counter module.
    if "counter module request 5 mode 8" not in log:
        pl.fail("the counter's start request did not reach the pod:\n" + log[-2000:])
    if "trigger=3\n" not in out or "zembal=0\n" not in out:
        pl.fail("the counter did not count the trigger-bus pulses as events:\n" + out[-3000:])
    # The top label of the value axis: above 0 once edges arrive.
    rows = window_rows(out, "B::COUNT.PROfile")
    top = rows[0].split("..")[0].strip() if rows else ""
    if not top or not top.rstrip(".").isdigit() or int(top.rstrip(".")) == 0:
        pl.fail("Count.PROfile sampled no rate from the pulses:\n" + out[-3000:])
    refused = [l for l in out.splitlines() if l.strip().startswith("^")]
    if refused:
        pl.fail("commands refused:\n" + "\n".join(refused) + "\n" + out[-3000:])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The SNOOPer against ksx-probe-emu:

  probe_snoop.py KESTREL_HEADLESS PROBE_EMU

1. Through a probe controller the link buffers requests, so the probe samples
   the running target's memory itself: the host sets it up and arms it
   (request 91), follows its state (92) and reads the samples back as
   run-length coded columns (90). The recorded values of a counting loop
   rise (the target runs in slices between samples: two may be equal).
2. A trigger value with TOut BUSA, and another with TOut PULSE: the probe
   pulses trigger bus A or its pulse generator when the value is sampled
   (its log names each pulse), records until TDelay samples counted from
   the trigger sample are stored and stops (state break), and the trigger
   sample is record 0.
3. A recording longer than the list window, in a window as high as the
   screen: the list opens at its end with the newest record in the last
   row it can draw, and Ctrl+Home then Ctrl+End come back to it."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

# r3 counts up and is stored at 0x200 for ever.
PROGRAM = [
    "SYStem.CPU " + pl.CPU,
    "SYStem.Up",
    "Data.Set 0x1000 %Long 0x38600000 0x38630001 0x90600200 0x4BFFFFF8",
    "Register.Set PC 0x1000",
]


def run(binary, work, config, script):
    p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(script) + "\n", cwd=work,
                       env=pl.environment(work), capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def printed(out, tag):
    for line in out.splitlines():
        if line.startswith(tag + " "):
            return line[len(tag) + 1:]
    pl.fail("no %s line:\n%s" % (tag, out[-3000:]))


def list_values(out, address):
    """The record numbers and data values of the SNOOPer list's rows of the
    address."""
    rows = []
    for line in out.splitlines():
        # Record numbers: -N before the trigger, T0000 the trigger, +N after.
        m = re.search(r"^\s*\|([-+T])(\d+) .*?([0-9A-F]{8})[\s.]+snoop[\s.]+([0-9A-F]+)\b", line)
        if m and int(m.group(3), 16) == address:
            n = int(m.group(2))
            rows.append((-n if m.group(1) == "-" else n, int(m.group(4), 16)))
    return rows


def window_dumps(out, title):
    """The rows of each dump of the window titled `title`: the record number
    of a record row, None for a row without one."""
    dumps = []
    rows = None
    for line in out.splitlines():
        if line.startswith("window "):
            rows = [] if ('"B::%s"' % title) in line else None
            if rows is not None:
                dumps.append(rows)
            continue
        if rows is None:
            continue
        if not line.startswith("  |"):
            rows = None
            continue
        m = re.match(r"^  \|([-+T])(\d+) ", line)
        rows.append(None if not m else (-int(m.group(2)) if m.group(1) == "-" else int(m.group(2))))
    return dumps


def check_ends_at(dump, last, what):
    """The records of a dumped list run without a gap up to `last`, which
    stands in the last record row; only blank rows follow it."""
    numbers = [n for n in dump if n is not None]
    if not numbers or numbers[-1] != last:
        pl.fail("%s: the list does not end with record %d: %r" % (what, last, dump))
    end = max(i for i, n in enumerate(dump) if n is not None)
    inside = dump[:end + 1]
    if None in inside or inside != list(range(inside[0], inside[0] + len(inside))):
        pl.fail("%s: the rows up to record %d are not the records in order: %r" % (what, last, dump))


def with_emulator(emu_program, work, faults, script, binary, running):
    """The script typed, its "DO run.cmm" running the lines `running` (a
    script's WAIT waits; a typed one does not)."""
    if os.path.exists(os.path.join(work, "emu.log")):
        os.remove(os.path.join(work, "emu.log"))
    with open(os.path.join(work, "run.cmm"), "w") as f:
        f.write("\n".join(running) + "\nENDDO\n")
    emulator = pl.Emulator(emu_program, work, *faults)
    try:
        out = run(binary, work, pl.probe_config(work, emulator), script)
    finally:
        emulator.stop()
    with open(emulator.log) as f:
        return out, f.read()


def probe_side(binary, emu_program, work):
    script = PROGRAM + [
        "SNOOP.SIZE 2000.",
        "SNOOP.SELect %Long D:0x200",
        "SNOOP.Rate 1ms",
        "DO run.cmm",
        "PRINT \"state\" \" \" SNOOP.STATE()",
        "PRINT \"records\" \" \" SNOOP.RECORDS()",
        "WinPOS 0. 0. 100. 30.",
        "SNOOP.List",
        "@dump",
    ]
    out, log = with_emulator(emu_program, work, ("--controller", "37:1"), script, binary,
                             ["Go", "WAIT SNOOP.RECORDS()>=20. 20s", "Break"])
    if printed(out, "state") != "0x0":
        pl.fail("the SNOOPer is not OFF after the break:\n" + out[-3000:])
    records = int(printed(out, "records").rstrip("."), 0)
    if records < 20:
        pl.fail("the probe recorded %d samples:\n%s" % (records, out[-3000:]))
    for code in (91, 92, 90):
        if not re.search(r"^request mode \d function 18 .* code %d$" % code, log, re.M):
            pl.fail("no request %d reached the probe:\n%s" % (code, log[-3000:]))
    rows = list_values(out, 0x200)
    if len(rows) < 10:
        pl.fail("the list shows %d sample rows:\n%s" % (len(rows), out[-4000:]))
    numbers = [n for n, _ in rows]
    # FIFO: the newest sample is -1, the oldest -records.
    if numbers != list(range(numbers[0], numbers[0] + len(numbers))) or numbers[-1] != -1 or numbers[0] < -records:
        pl.fail("the rows are not numbered -%d ... -1: %r" % (records, numbers))
    # The target runs in slices between the probe's samples: two samples
    # may see the same count, never a smaller one (on a loaded machine many
    # samples fall between two slices, so only one rise is certain).
    values = [v for _, v in rows]
    if any(b < a for a, b in zip(values, values[1:])) or len(set(values)) < 2 or values[0] == 0:
        pl.fail("the sampled counter does not rise: %r" % values)


def probe_trigger(binary, emu_program, work, output, logged):
    script = PROGRAM + [
        "SNOOP.SIZE 2000.",
        "SNOOP.SELect %Byte D:0x203",
        "SNOOP.TValue 0yxxxxxxx0",
        "SNOOP.TOut " + output,
        "SNOOP.TDelay 20.",
        "SNOOP.Rate 1ms",
        "DO run.cmm",
        "Break",
        "WinPOS 0. 0. 100. 200.",
        # The records around the trigger, wherever it fell in the recording.
        "SNOOP.List (-5.)--(25.)",
        "@dump",
        # The whole recording, opened at its end.
        "SNOOP.List",
        "@dump",
    ]
    out, log = with_emulator(emu_program, work, ("--controller", "37:1"), script, binary,
                             ["Go", "WAIT SNOOP.STATE()!=1 20s", "PRINT \"state\" \" \" SNOOP.STATE()"])
    if printed(out, "state") != "0x2":
        pl.fail("TOut %s: the probe did not stop after the trigger delay:\n%s" % (output, out[-3000:]))
    if len(re.findall("^snoop trigger: " + logged + "$", log, re.M)) != 1:
        pl.fail("TOut %s: the probe did not act once on the trigger:\n%s" % (output, log[-3000:]))
    rows = list_values(out, 0x203)
    numbers = [n for n, _ in rows]
    # The trigger sample counts as the first of the TDelay samples.
    if not numbers or numbers[-1] != 19 or 0 not in numbers:
        pl.fail("TOut %s: the trigger sample is not record 0 with 19 after it: %r" % (output, numbers))
    check_ends_at(window_dumps(out, "SNOOP.List")[-1], 19, "TOut %s" % output)
    trigger_value = dict(rows)[0]
    if trigger_value & 1:
        pl.fail("TOut %s: the trigger sample %#x does not match the trigger value" % (output, trigger_value))


def probe_long(binary, emu_program, work):
    script = PROGRAM + [
        "SNOOP.SIZE 2000.",
        "SNOOP.SELect %Long D:0x200",
        "SNOOP.Rate 1ms",
        "DO run.cmm",
        "PRINT \"records\" \" \" SNOOP.RECORDS()",
        # Higher than the screen: the window takes the whole height.
        "WinPOS 0. 0. 100. 200.",
        "SNOOP.List",
        "@dump",
        "@wkey 0 Ctrl+Home",
        "@dump",
        "@wkey 0 Ctrl+End",
        "@dump",
    ]
    out, _ = with_emulator(emu_program, work, ("--controller", "37:1"), script, binary,
                           ["Go", "WAIT SNOOP.RECORDS()>=80. 30s", "Break"])
    records = int(printed(out, "records").rstrip("."), 0)
    dumps = window_dumps(out, "SNOOP.List")
    if records < 80 or len(dumps) != 3:
        pl.fail("%d records, %d list dumps:\n%s" % (records, len(dumps), out[-3000:]))
    opened, home, end = dumps
    check_ends_at(opened, -1, "opened")
    # Longer than the window: the opened list does not reach the oldest.
    if opened[0] is None or opened[0] <= -records:
        pl.fail("the list of %d records is not shown from its end: %r" % (records, opened))
    if home[0] != -records:
        pl.fail("Ctrl+Home does not show record -%d first: %r" % (records, home))
    check_ends_at(end, -1, "Ctrl+End")


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        probe_side(binary, emu_program, work)
        probe_long(binary, emu_program, work)
        probe_trigger(binary, emu_program, work, "BUSA", "trigger bus A pulse")
        probe_trigger(binary, emu_program, work, "PULSE", "pulse generator single shot")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Register window's change marks, read from the screen stream.

kestrel-headless runs a three-instruction program on the simulator (R3 += 1,
R4 += 2, nop) under Register.view /SpotLight with `--trace`; the independent
decoder (tools/screen_decode.py) gives the attribute of every cell at each
@dump. A register a Step changed shows age 4 (attribute byte 0x5E); it
fades one age per further Step (0x5C, 0x5A ...); a redraw that no execution
caused (a resize) fades nothing; a register that never changed stays at
age 0.

    register_spotlight.py KESTREL_HEADLESS"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_trace  # noqa: E402

INPUT = """SYStem.CPU 750A2
SYStem.Up
Data.Set P:0x1000 %Long 0x38630001 0x38840002 0x60000000 0x60000000
Register.Set PC 0x1000
Register.Set R3 0x10
Register.Set R4 0x20
Register.view /SpotLight
@dump
Step
@dump
@wsize 0 78 25
@dump
Step
@dump
Step
@dump
"""

# The last column of a value cell: R0, R3, R4 in the first block, IP in
# the fourth (wide layout).
CELLS = {"R0": (13, 0), "R3": (13, 3), "R4": (13, 4), "IP": (61, 10)}
AGE = {0: 0x00, 1: 0x58, 2: 0x5A, 3: 0x5C, 4: 0x5E}
# The age of each register at each @dump.
EXPECTED = [
    {"R0": 0, "R3": 0, "R4": 0, "IP": 0},  # opened: everything remembered, no marks
    {"R0": 0, "R3": 4, "R4": 0, "IP": 4},  # the first step changed R3 and the PC
    {"R0": 0, "R3": 4, "R4": 0, "IP": 4},  # a resize fades nothing
    {"R0": 0, "R3": 3, "R4": 4, "IP": 4},  # the second step: R4 new, R3 one older
    {"R0": 0, "R3": 2, "R4": 3, "IP": 4},  # the nop: both fade, the PC moved again
]


def cells(screen):
    """The attribute byte and character of each watched cell of window 0."""
    w = screen.windows.get(0)
    return {name: (None if w is None else (w.attrs.get(at, -1) & 0xFF, w.cells.get(at)))
            for name, at in CELLS.items()}


def main(binary):
    got = screen_trace.run(binary, INPUT, cells)
    if got is None:
        return 1
    if len(got) != len(EXPECTED):
        sys.stdout.write("expected %d dumps, the trace has %d\n" % (len(EXPECTED), len(got)))
        return 1
    failures = 0
    for i, (want, have) in enumerate(zip(EXPECTED, got)):
        for name, age in want.items():
            cell = have[name]
            if cell is None or cell[1] is None:
                sys.stdout.write("dump %d: no cell of %s\n" % (i, name))
                failures += 1
            elif cell[0] != AGE[age]:
                sys.stdout.write("dump %d: %s has attribute 0x%02X (%r), expected age %d (0x%02X)\n" %
                                 (i, name, cell[0], chr(cell[1]), age, AGE[age]))
                failures += 1
    print("register_spotlight: %s" % ("ok" if not failures else "%d difference(s)" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

#!/usr/bin/env python3
"""A disabled breakpoint keeps its mark in the lists and dumps, dimmed.

kestrel-headless sets two program breakpoints and a write breakpoint,
disables one program breakpoint and the write breakpoint, and shows the
code in Data.List and the data in Data.dump; then enables the program
breakpoint again. With `--trace`, the independent decoder
(tools/screen_decode.py) gives the text and the attribute of the mark
cells: an enabled breakpoint is drawn plain (attribute byte 0x00), a
disabled one with its kinds in the dimmed attribute (0x7E).

    breakpoint_disabled_marks.py KESTREL_HEADLESS"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_trace  # noqa: E402
from coverage_highlight import column_rows  # noqa: E402

INPUT = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x480000FD 0x38630001 0x4BFFFFF8
Break.Set 0x1004
Break.Set 0x1008
Break.DISable 0x1008
WINPOS 0. 0. 80. 4.
Data.List 0x1000
@wait 100ms
@dump
WinCLEAR
Break.Set 0x200 /Write
Break.DISable 0x200
WINPOS 0. 0. 80. 2.
Data.dump 0x200--0x20F
@wait 100ms
@dump
WinCLEAR
Break.ENable 0x1008
WINPOS 0. 0. 80. 4.
Data.List 0x1000
@wait 100ms
@dump
"""

PLAIN, DIMMED = 0x00, 0x7E
EXPECTED = [
    # The enabled breakpoint at 0x1004 plain, the disabled one dimmed.
    [("P", {PLAIN}), ("P", {DIMMED})],
    # The disabled write breakpoint on the dump's first unit.
    [("W", {DIMMED})],
    # Enabled again: both plain.
    [("P", {PLAIN}), ("P", {PLAIN})],
]


def mark_rows(screen):
    """The mark column's non-blank lines of window 0 as a data window's."""
    return column_rows(screen)[0]


def main(binary):
    got = screen_trace.run(binary, INPUT, mark_rows)
    if got is None:
        return 1
    if got != EXPECTED:
        sys.stdout.write("mark cells per dump:\n  got      %r\n  expected %r\n" % (got, EXPECTED))
        return 1
    print("breakpoint_disabled_marks: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

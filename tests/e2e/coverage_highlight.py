#!/usr/bin/env python3
"""The COVerage column's highlight, read from the screen stream.

kestrel-headless runs four instructions of a five-instruction program on
the simulator (the last, a branch to itself, never runs; the store and the
load touch a word of data), records them with the on-chip trace, adds the
recording to the coverage map, and shows the code in Data.List /COV and
the code and the data in Data.dump /COV, then three functions over the code
in the ListFunc tree window. With `--trace`, the independent decoder
(tools/screen_decode.py) gives the text and the attribute of every cell of
the column at each @dump: executed code ("ok") and data accesses are drawn
plain, code never executed ("never") and a function executed in part
("partial") with the highlight bit 0x400 (the attribute byte 0x04).

    coverage_highlight.py KESTREL_HEADLESS"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_trace  # noqa: E402

INPUT = """SYStem.Up
Data.Set 0x1000 %Long 0x38600001 0x38630001 0x90600100 0x80800100 0x48000000
Register.Set PC 0x1000
Step 4.
Onchip.COVerage.ADD
WINPOS 0. 0. 60. 6.
Data.List 0x1000 /COV
@wait 100ms
@dump
WinCLEAR
WINPOS 0. 0. 60. 4.
Data.dump 0x1000--0x101F /COV
@wait 100ms
@dump
WinCLEAR
WINPOS 0. 0. 60. 3.
Data.dump 0x100--0x10F /COV
@wait 100ms
@dump
WinCLEAR
sYmbol.NEW.Function done P:0x1000--0x100B
sYmbol.NEW.Function part P:0x100C--0x1013
sYmbol.NEW.Function never P:0x1014--0x1017
WINPOS 0. 0. 120. 5.
Onchip.COVerage.ListFunc
@wait 100ms
@dump
"""

PLAIN, HIGHLIGHT = 0x00, 0x04
# Per @dump, the column's text and attribute byte on each line, top down.
EXPECTED = [
    # Data.List: the four executed instructions, then the branch.
    [("ok", PLAIN)] * 4 + [("never", HIGHLIGHT)],
    # Data.dump, eight bytes a line: executed code, then the branch and what
    # follows it.
    [("ok", PLAIN), ("ok", PLAIN), ("never", HIGHLIGHT), ("never", HIGHLIGHT)],
    # Eight bytes of data: the word the program stored and loaded beside
    # four bytes never touched are partly read and partly written, which
    # is not highlighted; then bytes never touched.
    [("p-rd p-wr", PLAIN), ("never", HIGHLIGHT)],
    # ListFunc: the state column of each function (the program's scope
    # line above them has no state).
    [("ok", PLAIN), ("partial", HIGHLIGHT), ("never", HIGHLIGHT)],
]
TREE_DUMP = 3


def column(w, y):
    """The text of the column's ten cells on line y and the attribute bytes
    of its non-blank cells."""
    chars = [w.cells.get((x, y)) for x in range(10)]
    text = "".join(chr(c) if c else " " for c in chars).strip()
    attrs = {w.attrs.get((x, y), -1) & 0xFF for x in range(10) if chars[x] not in (None, 0x20)}
    return text, attrs


def tree_column(w, y):
    """The state column of a tree window's line y: the ten cells after the
    separator glyph that ends the name column and a blank."""
    separators = [x for (x, yy), c in w.cells.items() if yy == y and c == 0x10]
    if len(separators) < 2:
        return "", set()
    x0 = max(separators) + 2
    chars = [w.cells.get((x, y)) for x in range(x0, x0 + 10)]
    text = "".join(chr(c) if c else " " for c in chars).strip()
    attrs = {w.attrs.get((x0 + i, y), -1) & 0xFF for i in range(10) if chars[i] not in (None, 0x20)}
    return text, attrs


def column_rows(screen):
    """The coverage column's non-blank lines of window 0, read as a data
    window's column and as a tree window's."""
    w = screen.windows.get(0)
    rows, tree = [], []
    for y in range(w.lines if w else 0):
        text, attrs = column(w, y)
        if text:
            rows.append((text, attrs))
        text, attrs = tree_column(w, y)
        if text:
            tree.append((text, attrs))
    return rows, tree


def main(binary):
    got = screen_trace.run(binary, INPUT, column_rows)
    if got is None:
        return 1
    if len(got) != len(EXPECTED):
        sys.stdout.write("expected %d dumps, the trace has %d\n" % (len(EXPECTED), len(got)))
        return 1
    failures = 0
    got = [tree if i == TREE_DUMP else rows for i, (rows, tree) in enumerate(got)]
    for i, (want, have) in enumerate(zip(EXPECTED, got)):
        if len(have) < len(want):
            sys.stdout.write("dump %d: %d lines with a coverage text, expected %d: %r\n" %
                             (i, len(have), len(want), have))
            failures += 1
            continue
        for k, ((text, attr), (got_text, got_attrs)) in enumerate(zip(want, have)):
            if got_text != text or got_attrs != {attr}:
                sys.stdout.write("dump %d line %d: %r with attribute(s) %s, expected %r with 0x%02X\n" %
                                 (i, k, got_text, sorted("0x%02X" % a for a in got_attrs), text, attr))
                failures += 1
    print("coverage_highlight: %s" % ("ok" if not failures else "%d difference(s)" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

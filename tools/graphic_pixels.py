#!/usr/bin/env python3
"""Rebuilds the pixels of a graphic window from a screen trace.

    graphic_pixels.py TRACE WINDOW [PLANE]

Reads the trace of `kestrel-headless --trace` (or of a test's screen driver)
with the independent decoder tools/screen_decode.py and prints the window's
visible graph as rows of '#' (pixel set) and '.' (clear): the cell at visible
column x, line y covers pixels x*W .. x*W+W-1 and y*H .. y*H+H-1, pixel row r
of a cell being byte r of its bitmap (of plane PLANE, default 0, in bitmap
cells), bit W-1-(x mod W) its pixel column. W and H are the window's graphic
cell size: its cell size from message 30, the width halved above 8 pixels
and the height above 16; small cells (flag 0x40) hold at most 10 rows.
Trailing rows and columns without a set pixel are dropped."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_decode  # noqa: E402


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    n = int(argv[2])
    plane = int(argv[3]) if len(argv) > 3 else 0
    s = screen_decode.Screen()
    with open(argv[1]) as f:
        for line in f:
            if line.startswith(">"):
                s.feed(bytes.fromhex(line[1:].strip()))
    w = s.windows.get(n)
    if w is None or w.gkind is None:
        sys.stderr.write("graphic_pixels: window %d is no open graphic window\n" % n)
        return 1
    cw = w.cell_w // 2 if w.cell_w > 8 else w.cell_w
    ch = w.cell_h // 2 if w.cell_h > 16 else w.cell_h
    cw = min(max(cw, 1), 8)
    ch = min(max(ch, 1), 10 if w.gkind == "small" else 16)
    rows = []
    for y in range(w.lines * ch):
        row = ""
        for x in range(w.columns * cw):
            cell = w.graphics.get((x // cw, y // ch))
            bit = 0
            if cell is not None:
                byte = cell[plane * 16 + y % ch] if w.gkind != "small" else cell[y % ch]
                bit = (byte >> (cw - 1 - x % cw)) & 1
            row += "#" if bit else "."
        rows.append(row.rstrip("."))
    while rows and not rows[-1]:
        rows.pop()
    sys.stdout.write("".join(r + "\n" for r in rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

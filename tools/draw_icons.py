#!/usr/bin/env python3
"""Draws the built-in icon set and writes it as pixel-row texts into
src/proto/picture_icons.inc (included by src/proto/picture_set.cpp).

Every icon is a 16 x 16 canvas of colour letters (' ' is blank: background
in tool-bar pictures, transparent in window icons). The pictures are made
from a few shapes (window frames, arrows, wave forms, small letters) so
that related icons share a look: the analyzer family carries a magenta
letter badge, variants of a window carry a blue one, new-item icons a
yellow star and the "C" run controls the cyan colour.

  tools/draw_icons.py            rewrite the .inc file
  tools/draw_icons.py --check    exit 1 when the .inc file is not current
  tools/draw_icons.py --show N   print the icon N (a name) as letters
"""
import os
import sys

N = 16

ORDER = """DUMP LIST VIEW REG CONFIG PERF DDRAW ACHART ATIMING KSX EDIT PROGRAM COMPOUND TERM TEXT
ALIST VAR KEYS CHIP ADRAW OBJECTS SYMBOLS MAP BREAK FLAG HELPW AVIEW VARFRAME MMU ACONFIG FPUREG MMUREG
CACHE VARLOCAL VARREF LOAD VESK TRIGGER FLASH COVERAGE AREA VARWATCH ECONFIG TIME COLORS FIND PCONFIG
PPERF CACHEREG EXIT IDUMP ILIST IVIEW VARCONFIG VDRAW TRONCHIP ALISTCTS ATRIGGER JUMPTO VARTAB VARCHAIN
MAPNEW BREAKNEW VIEWCHAIN VIEWTAB PROFILE APROFILE WCONFIG IMAGE FLASHNEW COVERAGENEW SAVE NAME NAMENEW
PRINTER VPUREG FDX AMEASURE POD GROUP NEWGROUP AFOCUS CTSCACHE CTSCONFIG BOOKMARK NEWBOOKMARK VARTREE
VARPATTERN VARDUMP STOP STOPDIS STEP STEPBACK STEPOVER GONEXT GOTILL GORETURN GOUP GO BRK STEPC STEPBACKC
STEPOVERC STEPBACKOVERC GONEXTC GOTILLC GOBACKTILLC GORETURNC GOBACKENTRYC GOUPC GOC BRKC MODE HELP HELPC
RIGHT LEFT UP DOWN RIGHT3D LEFT3D UP3D DOWN3D FULLUP3D FULLDOWN3D RIGHTS LEFTS UPS DOWNS UPPAGE UPPAGE1
UPPAGE2 UPPAGEA1 UPPAGEA2 UPPAGEB1 UPPAGEB2 DOWNPAGE DOWNPAGE1 DOWNPAGE2 DOWNPAGEA1 DOWNPAGEA2 DOWNPAGEB1
DOWNPAGEB2 UPDOWNDRAG UPDOWNDRAGA1 UPDOWNDRAGB1 UPDOWNDRAG1 UPDOWNDRAG2 UPDOWNDRAG3 UPDOWNDRAG4 RIGHTPAGE
RIGHTPAGE1 RIGHTPAGE2 LEFTPAGE LEFTPAGE1 LEFTPAGE2 RIGHTLEFTDRAG RIGHTLEFTDRAG1 RIGHTLEFTDRAG2
RIGHTLEFTDRAG3 RIGHTLEFTDRAG4 COMBOBOX ZOOMIN ZOOMOUT ZOOMFULL ZOOMINX ZOOMOUTX ZOOMFULLX BACKTREE
DOWNTREE CORRELATE SETREF SETZERO RISINGEDGE FALLINGEDGE BOTHEDGE STATICHIGH STATICLOW PULSELOW PULSEHIGH
PULSERECT REMOVE REMOVEALL INIT OFF ON HERE CTS CAMERA PASTE COPY CUT UNDO REDO WINCASCADE WINTILEHOR
WINTILEVERT WINARRANGE COLORBLACK COLORRED COLORYELLOW VARWATCHEX VARVIEWEX VARSETEX VARMODIFYEX PSTEP
PGO PSTOP PEND LISTORDUMP BREAKNEWADV ADVDOWN ADVUP FDXMETER INDEX TREE ABOOKMARK""".split()
assert len(ORDER) == 217


class Pic:
    def __init__(self, src=None):
        self.p = [row[:] for row in src.p] if src else [[' '] * N for _ in range(N)]

    def put(self, x, y, c):
        if 0 <= x < N and 0 <= y < N and c != '.':
            self.p[y][x] = c
        return self

    def get(self, x, y):
        return self.p[y][x]

    def hline(self, x0, x1, y, c):
        for x in range(x0, x1 + 1):
            self.put(x, y, c)
        return self

    def vline(self, x, y0, y1, c):
        for y in range(y0, y1 + 1):
            self.put(x, y, c)
        return self

    def rect(self, x0, y0, x1, y1, c):
        self.hline(x0, x1, y0, c).hline(x0, x1, y1, c)
        return self.vline(x0, y0, y1, c).vline(x1, y0, y1, c)

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            self.hline(x0, x1, y, c)
        return self

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.put(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return self
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def art(self, x, y, text, colours=None):
        """Pastes rows of letters; '.' leaves a pixel as it is; digits name
        colours of the `colours` string."""
        for dy, row in enumerate(text.strip('\n').split('\n')):
            for dx, c in enumerate(row):
                if c.isdigit() and colours:
                    c = colours[int(c)]
                self.put(x + dx, y + dy, c)
        return self

    def text(self, x, y, s, c):
        for ch in s:
            glyph = SMALL[ch]
            for dy, row in enumerate(glyph):
                for dx, bit in enumerate(row):
                    if bit == '#':
                        self.put(x + dx, y + dy, c)
            x += len(glyph[0]) + 1
        return self

    def recolour(self, table):
        for row in self.p:
            for i, c in enumerate(row):
                row[i] = table.get(c, c)
        return self

    def flip_h(self):
        self.p = [row[::-1] for row in self.p]
        return self

    def flip_v(self):
        self.p = self.p[::-1]
        return self

    def transpose(self):
        self.p = [[self.p[x][y] for x in range(N)] for y in range(N)]
        return self

    def shift(self, dx, dy):
        q = Pic()
        for y in range(N):
            for x in range(N):
                q.put(x + dx, y + dy, self.p[y][x])
        self.p = q.p
        return self

    def over(self, other):
        for y in range(N):
            for x in range(N):
                if other.p[y][x] != ' ':
                    self.p[y][x] = other.p[y][x]
        return self

    def rows(self):
        """The pixel-row text: runs as counts, trailing blanks and blank
        rows at the end dropped."""
        out = []
        for row in self.p:
            s = ''.join(row).rstrip(' ')
            enc, i = '', 0
            while i < len(s):
                j = i
                while j < len(s) and s[j] == s[i]:
                    j += 1
                enc += (str(j - i) if j - i > 1 else '') + s[i]
                i = j
            out.append(enc)
        while out and not out[-1]:
            out.pop()
        return ','.join(out)


def decode(rows):
    """A pixel-row text as a picture (the icons kept from the first set)."""
    p = Pic()
    x = y = count = 0
    for c in rows:
        if c == ',':
            y, x, count = y + 1, 0, 0
        elif c.isdigit():
            count = count * 10 + int(c)
        else:
            for _ in range(count or 1):
                p.put(x, y, c)
                x += 1
            count = 0
    return p


# A 3 x 5 font for badges and small texts.
SMALL = {
    'A': ['.#.', '#.#', '###', '#.#', '#.#'], 'C': ['.##', '#..', '#..', '#..', '.##'],
    'D': ['##.', '#.#', '#.#', '#.#', '##.'], 'E': ['###', '#..', '##.', '#..', '###'],
    'F': ['###', '#..', '##.', '#..', '#..'], 'I': ['###', '.#.', '.#.', '.#.', '###'],
    'L': ['#..', '#..', '#..', '#..', '###'], 'M': ['#.#', '###', '###', '#.#', '#.#'],
    'P': ['##.', '#.#', '##.', '#..', '#..'], 'R': ['##.', '#.#', '##.', '#.#', '#.#'],
    'T': ['###', '.#.', '.#.', '.#.', '.#.'], 'V': ['#.#', '#.#', '#.#', '#.#', '.#.'],
    'W': ['#.#', '#.#', '###', '###', '#.#'], 'Z': ['###', '..#', '.#.', '#..', '###'],
    'x': ['...', '#.#', '.#.', '#.#', '...'], '=': ['...', '###', '...', '###', '...'],
    '0': ['###', '#.#', '#.#', '#.#', '###'], '1': ['.#.', '##.', '.#.', '.#.', '###'],
    '5': ['###', '#..', '##.', '..#', '##.'], '?': ['##.', '..#', '.#.', '...', '.#.'],
    '>': ['#..', '.#.', '..#', '.#.', '#..'], '_': ['...', '...', '...', '...', '###'],
    '{': ['.##', '.#.', '#..', '.#.', '.##'], '}': ['##.', '.#.', '..#', '.#.', '##.'],
}

ICONS = {}
KEPT = {  # the first twenty, drawn as rows
    "STOP": ",,5 6R,4 8R,3 10R,3 10R,3 RR6SRR,3 RR6SRR,3 10R,3 10R,4 8R,5 6R",
    "STOPDIS": ",,5 6s,4 8s,3 10s,3 10s,3 ss6Sss,3 ss6Sss,3 10s,3 10s,4 8s,5 6s",
    "GO": ",,4 G,4 2G,4 3G,4 4G,4 5G,4 6G,4 6G,4 5G,4 4G,4 3G,4 2G,4 G",
    "BREAK": ",,,6 4R,5 6R,4 8R,4 8R,4 8R,4 8R,5 6R,6 4R",
    "BRK": ",,,4 8r,4 8r,4 8r,4 8r,4 8r,4 8r,4 8r,4 8r",
    "STEP": ",,7 2B,7 2B,7 2B,7 2B,7 2B,7 2B,4 8B,5 6B,6 4B,7 2B,,3 10X",
    "STEPOVER": ",,4 6B,3 BB4 BB,2 BB6 BB,2 BB6 BB,2 BB6 BB,10 BB,7 8B,8 6B,9 4B,10 2B,,2 12X",
    "UP": ",,,,7 2X,6 4X,5 6X,4 8X,3 10X",
    "DOWN": ",,,,3 10X,4 8X,5 6X,6 4X,7 2X",
    "LEFT": ",,,8 X,7 2X,6 3X,5 4X,5 4X,6 3X,7 2X,8 X",
    "RIGHT": ",,,6 X,6 2X,6 3X,6 4X,6 4X,6 3X,6 2X,6 X",
    "ZOOMIN": ",,3 5s,2 s5Ss,1 s3SX3Ss,1 s2S3X2Ss,1 s3SX3Ss,2 s5Ss,3 5s2 s,10 2s,11 2s,12 2s",
    "ZOOMOUT": ",,3 5s,2 s5Ss,1 s7Ss,1 s2S3X2Ss,1 s7Ss,2 s5Ss,3 5s2 s,10 2s,11 2s,12 2s",
    "COLORBLACK": ",,,3 9S,3 S8Xs,3 S8Xs,3 S8Xs,3 S8Xs,3 S8Xs,3 S8Xs,3 S8Xs,3 S8Xs,4 9s",
    "COLORRED": ",,,3 9S,3 S8Rs,3 S8Rs,3 S8Rs,3 S8Rs,3 S8Rs,3 S8Rs,3 S8Rs,3 S8Rs,4 9s",
    "COLORYELLOW": ",,,3 9S,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,4 9s",
    "REMOVE": ",,,3 XX6 XX,4 XX4 XX,5 XX2 XX,6 4X,7 2X,6 4X,5 XX2 XX,4 XX4 XX,3 XX6 XX",
}
for k, v in KEPT.items():
    ICONS[k] = decode(v)


def icon(name):
    return Pic(ICONS[name])


def define(name):
    def wrap(f):
        ICONS[name] = f()
        return f
    return wrap


# --- shapes ------------------------------------------------------------------

def window(p=None, x0=0, y0=1, x1=15, y1=14, inside='S'):
    """A window: grey frame, blue title bar, white inside (2..13, 5..12
    for the full size)."""
    p = p or Pic()
    p.rect(x0, y0, x1, y1, 's')
    p.fill(x0 + 1, y0 + 1, x1 - 1, y0 + 2, 'b')
    p.fill(x0 + 1, y0 + 3, x1 - 1, y1 - 1, inside)
    return p


def badge(p, letter, back='b'):
    """A letter in a box at the bottom-right corner."""
    p.fill(10, 9, 15, 15, back)
    p.text(11, 10, letter, 'S')
    return p


def abadge(p):
    return badge(p, 'A', 'm')


def star(p):
    """The mark of a new item: a yellow star at the top-right corner."""
    p.art(10, 0, """
..X..
.XYX.
XYYYX
.XYX.
..X..
""")
    p.put(12, 2, 'S')
    return p


def tri_up(p, cx, y, h, c):
    for i in range(h):
        p.hline(cx - i, cx + i + 1, y + i, c)
    return p


def tri_down(p, cx, y, h, c):
    for i in range(h):
        p.hline(cx - (h - 1 - i), cx + (h - i), y + i, c)
    return p


def button3d(p=None, sunken=False):
    p = p or Pic()
    p.fill(1, 1, 14, 14, 'w')
    light, dark = ('s', 'S') if sunken else ('S', 's')
    p.hline(1, 14, 1, light).vline(1, 1, 14, light)
    p.hline(1, 14, 14, dark).vline(14, 1, 14, dark)
    p.hline(0, 15, 15, 'X').vline(15, 0, 15, 'X')
    return p


def wave(p, y_hi, y_lo, levels, c='G', x0=1):
    """A logic trace: one level per pixel column ('1' high, '0' low)."""
    prev = None
    for i, v in enumerate(levels):
        x = x0 + i
        y = y_hi if v == '1' else y_lo
        p.put(x, y, c)
        if prev is not None and prev != v:
            p.vline(x, y_hi, y_lo, c)
        prev = v
    return p


# --- window icons -----------------------------------------------------------

@define("DUMP")
def _():
    p = window()
    for y in (5, 7, 9, 11):
        p.hline(2, 3, y, 'B')
        for x in (5, 8, 11):
            p.hline(x, x + 1, y, 'X')
    return p


@define("LIST")
def _():
    p = window()
    p.fill(1, 7, 14, 7, 'C')
    for y, x0, x1 in ((5, 2, 10), (7, 4, 12), (9, 4, 9), (11, 2, 7)):
        p.hline(x0, x1, y, 'X')
    return p


def eye(p, x, y):
    return p.art(x, y, """
..XXXXX..
.X.SSS.X.
X.SbbbS.X
X.SbXbS.X
.X.SSS.X.
..XXXXX..
""")


@define("VIEW")
def _():
    return eye(window(), 3, 6)


def reg_grid(p):
    for y in (5, 7, 9, 11):
        p.hline(2, 3, y, 'b').hline(5, 7, y, 'X')
        p.hline(9, 10, y, 'b').hline(11, 13, y, 'X')
    p.hline(5, 7, 7, 'R')
    return p


@define("REG")
def _():
    return reg_grid(window())


def check_lines(p):
    for i, y in enumerate((5, 8, 11)):
        p.rect(2, y - 1, 4, y + 1, 's')
        if i != 1:
            p.put(3, y, 'g')
        p.hline(6, 12, y, 'X')
    return p


@define("CONFIG")
def _():
    return check_lines(window())


@define("PERF")
def _():
    p = window()
    p.fill(2, 5, 12, 6, 'G').fill(2, 8, 8, 9, 'Y').fill(2, 11, 5, 12, 'R')
    return p


def graph(p):
    p.vline(2, 5, 12, 'X').hline(2, 13, 12, 'X')
    p.line(3, 11, 6, 7, 'R').line(6, 7, 9, 9, 'R').line(9, 9, 13, 5, 'R')
    return p


@define("DDRAW")
def _():
    return graph(window())


@define("ACHART")
def _():
    p = window()
    for y, x0, x1 in ((5, 3, 7), (7, 6, 10), (9, 8, 13), (11, 2, 5)):
        p.hline(x0, x1, y, 'M').hline(x0, x1, y + 1, 'm')
    return abadge(p)


def timing(p):
    wave(p, 5, 7, '00111100011110', x0=1)
    wave(p, 9, 11, '01100111100011', 'B', x0=1)
    return p


@define("ATIMING")
def _():
    return abadge(timing(window()))


@define("KSX")
def _():
    # A kestrel hovering: swept wings, fanned tail.
    return Pic().art(0, 1, """
................
..yy........yy..
..yyy......yyy..
...yyy....yyy...
....yyyXXyyy....
.....yyXXyy.....
......yyyy......
.......yy.......
.......yy.......
......yRRy......
.....yRRRRy.....
......bbbb......
.......bb.......
""")


@define("EDIT")
def _():
    p = Pic()
    p.fill(1, 1, 10, 14, 'S').rect(1, 1, 10, 14, 's')
    for y in (4, 6, 8, 10):
        p.hline(3, 8, y, 'X')
    p.line(14, 3, 7, 10, 'Y').line(15, 4, 8, 11, 'y').line(13, 4, 8, 9, 'Y')
    p.put(6, 11, 'X').put(7, 11, 'X').put(6, 10, 'X')
    return p


@define("PROGRAM")
def _():
    p = window()
    p.fill(1, 4, 3, 13, 'w')
    p.art(1, 6, "G.\nGG\nG.")
    p.put(2, 10, 'R')
    for y, x0, x1 in ((5, 5, 11), (7, 6, 13), (9, 6, 10), (11, 5, 12)):
        p.hline(x0, x1, y, 'X')
    return p


@define("COMPOUND")
def _():
    p = window(None, 0, 0, 10, 9)
    return window(p, 5, 5, 15, 15, 'C')


@define("TERM")
def _():
    p = window(inside='X')
    return p.text(3, 6, '>', 'G').hline(8, 11, 10, 'G')


@define("TEXT")
def _():
    p = window()
    for y, x1 in ((5, 13), (7, 12), (9, 13), (11, 8)):
        p.hline(2, x1, y, 's')
    return p


@define("ALIST")
def _():
    return abadge(icon("LIST"))


@define("VAR")
def _():
    return window().text(2, 6, 'x', 'b').text(6, 6, '=', 'X').text(10, 6, '5', 'R')


@define("KEYS")
def _():
    p = Pic()
    for x0, y0 in ((0, 2), (5, 2), (10, 2), (2, 8), (7, 8)):
        p.fill(x0, y0, x0 + 4, y0 + 4, 'S').rect(x0, y0, x0 + 4, y0 + 4, 's')
        p.hline(x0, x0 + 4, y0 + 4, 'X').vline(x0 + 4, y0, y0 + 4, 'X')
    p.text(1, 2, 'A', 'b').text(6, 2, 'C', 'b').text(11, 2, 'F', 'b')
    return p


@define("CHIP")
def _():
    p = Pic()
    p.fill(3, 3, 12, 12, 'X')
    for i in range(4, 12, 2):
        p.hline(0, 2, i, 's').hline(13, 15, i, 's').vline(i, 0, 2, 's').vline(i, 13, 15, 's')
    p.put(4, 4, 'S')
    return p


@define("ADRAW")
def _():
    return abadge(icon("DDRAW"))


@define("OBJECTS")
def _():
    p = Pic()
    for x0, y0, c, d in ((1, 7, 'R', 'r'), (8, 7, 'G', 'g'), (4, 1, 'B', 'b')):
        p.fill(x0, y0 + 2, x0 + 5, y0 + 7, c).rect(x0, y0 + 2, x0 + 5, y0 + 7, 'X')
        p.hline(x0 + 2, x0 + 7, y0, d).line(x0, y0 + 2, x0 + 2, y0, 'X').line(x0 + 5, y0 + 2, x0 + 7, y0, 'X')
        p.vline(x0 + 7, y0, y0 + 5, 'X').line(x0 + 5, y0 + 7, x0 + 7, y0 + 5, 'X')
    return p


@define("SYMBOLS")
def _():
    p = window()
    p.text(2, 6, '{', 'm').text(11, 6, '}', 'm')
    p.hline(6, 9, 6, 'X').hline(6, 8, 8, 'X').hline(6, 9, 10, 'X')
    return p


@define("MAP")
def _():
    p = window()
    for y, c in ((4, 'G'), (6, 'Y'), (8, 'C'), (10, 'R')):
        p.fill(4, y + 1, 11, y + 2, c).hline(4, 11, y + 2, 's')
    p.vline(3, 5, 12, 'X').vline(12, 5, 12, 'X')
    return p


@define("FLAG")
def _():
    p = Pic()
    p.vline(3, 1, 14, 'X').hline(1, 6, 15, 's')
    p.fill(4, 2, 13, 7, 'R').fill(4, 2, 8, 4, 'S').fill(9, 5, 13, 7, 'S')
    p.rect(4, 2, 13, 7, 'r')
    return p


@define("HELPW")
def _():
    p = window()
    p.art(5, 5, """
.BBBB.
BB..BB
....BB
...BB.
..BB..
......
..BB..
""")
    return p


@define("AVIEW")
def _():
    return abadge(icon("VIEW"))


@define("VARFRAME")
def _():
    p = window()
    for y in (5, 8, 11):
        p.rect(3, y - 1, 12, y + 1, 's').hline(4, 11, y, 'C')
    p.hline(4, 7, 5, 'b').hline(4, 8, 8, 'b').hline(4, 6, 11, 'b')
    return p


@define("MMU")
def _():
    p = Pic()
    p.fill(0, 3, 5, 12, 'C').rect(0, 3, 5, 12, 'X').text(1, 6, 'V', 'X')
    p.fill(10, 3, 15, 12, 'G').rect(10, 3, 15, 12, 'X').text(11, 6, 'P', 'X')
    p.hline(6, 8, 7, 'X').hline(6, 8, 8, 'X').art(8, 5, "X.\nXX\nXX\nXX\nXX\nX.")
    return p


@define("ACONFIG")
def _():
    return abadge(icon("CONFIG"))


@define("FPUREG")
def _():
    return badge(icon("REG"), 'F')


@define("MMUREG")
def _():
    return badge(icon("REG"), 'M')


def cache_cells(p):
    colours = "YwGwwYwGGwYwwGwY"
    for i, c in enumerate(colours):
        x, y = 2 + (i % 4) * 3, 5 + (i // 4) * 2
        p.hline(x, x + 1, y, c if c != 'w' else 's')
    return p


@define("CACHE")
def _():
    return cache_cells(window())


@define("VARLOCAL")
def _():
    return badge(icon("VAR"), 'L')


@define("VARREF")
def _():
    return badge(icon("VAR"), 'R')


@define("LOAD")
def _():
    p = Pic()
    p.fill(6, 0, 9, 5, 'G').rect(6, 0, 9, 5, 'g')
    tri_down(p, 7, 6, 4, 'G')
    p.hline(0, 15, 12, 's').vline(0, 10, 12, 's').vline(15, 10, 12, 's')
    p.fill(1, 13, 14, 14, 'X')
    return p


@define("VESK")
def _():
    p = window()
    for x, knob in ((3, 9), (7, 6), (11, 10)):
        p.vline(x, 5, 12, 's').hline(x - 1, x + 1, knob, 'B')
    return p


def trigger(p):
    wave(p, 6, 10, '00000111111110', x0=1)
    p.vline(6, 4, 13, 'R').art(4, 4, "RRRRR\n.RRR.\n..R..")
    return p


@define("TRIGGER")
def _():
    return trigger(window())


@define("FLASH")
def _():
    return Pic().art(3, 0, """
.....XXXXX
....XYYYX.
...XYYYX..
..XYYYX...
.XYYYYXXX.
XYYYYYYYX.
XXXXYYYX..
...XYYX...
..XYYX....
..XYX.....
.XYX......
.XX.......
.X........
""")


def coverage(p):
    for y, ok in ((5, 10), (7, 6), (9, 10), (11, 3)):
        p.hline(2, 1 + ok, y, 'G').hline(2 + ok, 11, y, 'R').hline(2, 11, y + 1, 's')
    return p


@define("COVERAGE")
def _():
    return coverage(window())


@define("AREA")
def _():
    p = window()
    p.hline(2, 11, 6, 'X').hline(2, 8, 8, 'X').hline(2, 12, 10, 'R')
    p.hline(2, 2, 12, 'X').put(3, 12, 'X')
    return p


@define("VARWATCH")
def _():
    return badge(icon("VAR"), 'W')


@define("ECONFIG")
def _():
    return badge(icon("CONFIG"), 'E')


@define("TIME")
def _():
    p = Pic().art(1, 1, """
....XXXXXX....
..XXSSSSSSXX..
.XSSSSXSSSSSX.
.XSSSSXSSSSSX.
XSSSSSXSSSSSSX
XSSSSSXSSSSSSX
XSSSSSXXXXXSSX
XSSSSSSSSSSSSX
XSSSSSSSSSSSSX
.XSSSSSSSSSSX.
.XSSSSSSSSSSX.
..XXSSSSSSXX..
....XXXXXX....
""")
    p.put(7, 2, 'R').put(2, 7, 'R').put(13, 7, 'R').put(7, 12, 'R')
    return p


@define("COLORS")
def _():
    p = Pic()
    for x0, y0, c in ((1, 1, 'R'), (8, 1, 'G'), (1, 8, 'B'), (8, 8, 'Y')):
        p.fill(x0, y0, x0 + 6, y0 + 6, c).rect(x0, y0, x0 + 6, y0 + 6, 'X')
    return p


def magnifier(p, x=0, y=0):
    return p.art(x, y, """
..XXXXX....
.XCCSCCX...
XCSSCCCCX..
XCSCCCCCX..
XCCCCCCCX..
XCCCCCCCX..
.XCCCCCX...
..XXXXXXX..
.......XXX.
........XXX
.........XX
""")


@define("FIND")
def _():
    return magnifier(Pic(), 2, 2)


@define("PCONFIG")
def _():
    return badge(icon("CONFIG"), 'P')


@define("PPERF")
def _():
    return badge(icon("PERF"), 'P')


@define("CACHEREG")
def _():
    return badge(icon("REG"), 'C')


@define("EXIT")
def _():
    p = Pic()
    p.fill(1, 1, 7, 14, 'y').rect(1, 1, 7, 14, 'X').put(6, 8, 'Y')
    p.hline(9, 13, 7, 'R').hline(9, 13, 8, 'R').art(12, 5, "R..\nRR.\nRRR\nRRR\nRR.\nR..")
    return p


@define("IDUMP")
def _():
    return badge(icon("DUMP"), 'I')


@define("ILIST")
def _():
    return badge(icon("LIST"), 'I')


@define("IVIEW")
def _():
    return badge(icon("VIEW"), 'I')


@define("VARCONFIG")
def _():
    return badge(icon("CONFIG"), 'V')


@define("VDRAW")
def _():
    return badge(icon("DDRAW"), 'V')


@define("TRONCHIP")
def _():
    p = icon("CHIP")
    return wave(p, 6, 9, '01101001', 'G', x0=4)


@define("ALISTCTS")
def _():
    return badge(icon("LIST"), 'C', 'm')


@define("ATRIGGER")
def _():
    return abadge(icon("TRIGGER"))


@define("JUMPTO")
def _():
    p = window()
    for y in (5, 7, 9, 11):
        p.hline(8, 13, y, 's')
    p.hline(8, 13, 11, 'X')
    p.vline(3, 5, 10, 'B').hline(3, 5, 5, 'B').hline(3, 6, 11, 'B').art(5, 9, "B.\nBB\nB.").put(6, 11, 'B')
    return p


def table(p):
    for y in (4, 7, 10, 13):
        p.hline(1, 14, y, 's')
    for x in (6, 10):
        p.vline(x, 4, 13, 's')
    p.fill(1, 4, 14, 6, 'C').hline(1, 14, 7, 's')
    p.hline(2, 4, 9, 'b').hline(2, 5, 12, 'b').hline(7, 8, 9, 'X').hline(11, 13, 12, 'X')
    return p


@define("VARTAB")
def _():
    return table(window())


def chain(p, y=5):
    for x0, c in ((0, 's'), (5, 'X'), (10, 's')):
        p.rect(x0, y, x0 + 5, y + 4, c)
    p.put(0, y, ' ').put(5, y, ' ').put(10, y, ' ').put(15, y, ' ')
    p.put(0, y + 4, ' ').put(15, y + 4, ' ')
    return p


@define("VARCHAIN")
def _():
    p = chain(Pic(), 8)
    return p.text(1, 1, 'x', 'b').text(5, 1, '=', 'X')


@define("MAPNEW")
def _():
    return star(icon("MAP"))


@define("BREAKNEW")
def _():
    return star(icon("BREAK"))


@define("VIEWCHAIN")
def _():
    return badge(icon("VIEW"), 'C')


@define("VIEWTAB")
def _():
    return badge(icon("VIEW"), 'T')


@define("PROFILE")
def _():
    p = window()
    for x, h, c in ((3, 3, 'G'), (5, 7, 'G'), (7, 5, 'G'), (9, 2, 'G'), (11, 6, 'Y')):
        p.fill(x, 12 - h, x + 1, 12, c)
    return p


@define("APROFILE")
def _():
    return abadge(icon("PROFILE"))


@define("WCONFIG")
def _():
    return badge(icon("CONFIG"), 'W')


@define("IMAGE")
def _():
    p = Pic()
    p.fill(0, 2, 15, 13, 'C').rect(0, 2, 15, 13, 'y')
    p.fill(10, 4, 12, 6, 'Y')
    for i in range(6):
        p.hline(5 - i, 5 + i, 6 + i, 'g')
    for i in range(4):
        p.hline(10 - i, 10 + i, 9 + i, 'G')
    return p


@define("FLASHNEW")
def _():
    return star(icon("FLASH"))


@define("COVERAGENEW")
def _():
    return star(icon("COVERAGE"))


@define("SAVE")
def _():
    p = Pic()
    p.fill(1, 1, 14, 14, 'b').rect(1, 1, 14, 14, 'X').put(14, 1, ' ')
    p.fill(4, 2, 11, 6, 'S').fill(9, 3, 10, 5, 'b')
    p.fill(3, 9, 12, 14, 'S').hline(4, 11, 11, 's').hline(4, 11, 13, 's')
    return p


def tag(p):
    p.art(0, 3, """
....XXXXXXXXXXX.
...XYYYYYYYYYYX.
..XYYXYYYYYYYYX.
.XYYYYYYYYYYYYX.
..XYYXYYYYYYYYX.
...XYYYYYYYYYYX.
....XXXXXXXXXXX.
""")
    return p.hline(7, 12, 6, 'X').hline(7, 10, 8, 'X')


@define("NAME")
def _():
    return tag(Pic())


@define("NAMENEW")
def _():
    return star(icon("NAME"))


@define("PRINTER")
def _():
    p = Pic()
    p.fill(4, 0, 11, 5, 'S').rect(4, 0, 11, 5, 's')
    p.fill(0, 5, 15, 11, 'w').rect(0, 5, 15, 11, 'X').put(13, 7, 'G')
    p.fill(3, 10, 12, 15, 'S').rect(3, 10, 12, 15, 's').hline(5, 10, 12, 'X').hline(5, 8, 14, 'X')
    return p


@define("VPUREG")
def _():
    return badge(icon("REG"), 'V')


def fdx(p):
    p.hline(1, 12, 4, 'B').art(11, 2, "B..\nBB.\nBBB\nBB.\nB..")
    p.hline(3, 14, 11, 'G').art(2, 9, "..G\n.GG\nGGG\n.GG\n..G")
    return p


@define("FDX")
def _():
    return fdx(Pic())


@define("AMEASURE")
def _():
    p = Pic()
    p.fill(0, 4, 15, 9, 'Y').rect(0, 4, 15, 9, 'X')
    for x in range(2, 15, 2):
        p.vline(x, 5, 6 if x % 4 else 7, 'X')
    return abadge(p)


@define("POD")
def _():
    p = Pic()
    p.fill(2, 1, 13, 9, 's').rect(2, 1, 13, 9, 'X').fill(4, 3, 11, 5, 'X').put(11, 7, 'R')
    for x in range(3, 13, 2):
        p.vline(x, 10, 11, 'y')
    p.vline(7, 12, 15, 'X').vline(8, 12, 15, 'X')
    return p


def group(p):
    for y in (1, 14):
        for x in range(0, 16, 2):
            p.put(x, y, 's')
    for x in (0, 15):
        for y in range(1, 15, 2):
            p.put(x, y, 's')
    p.art(2, 3, ".RR.\nRRRR\nRRRR\n.RR.").art(9, 3, ".GG.\nGGGG\nGGGG\n.GG.")
    p.art(5, 8, ".BB.\nBBBB\nBBBB\n.BB.")
    return p


@define("GROUP")
def _():
    return group(Pic())


@define("NEWGROUP")
def _():
    return star(icon("GROUP"))


@define("AFOCUS")
def _():
    p = Pic()
    p.rect(2, 2, 12, 12, 'X').fill(3, 3, 11, 11, ' ')
    p.vline(7, 0, 5, 'X').vline(7, 9, 14, 'X').hline(0, 5, 7, 'X').hline(9, 14, 7, 'X').put(7, 7, 'R')
    return abadge(p)


def cts_loop(p, x=0, y=0, c='c'):
    return p.art(x, y, """
....111111....
..11......11..
.1..........1.
1............1
1............1
1..........11111
1...........111.
.1...........1..
1111............
.11...........1.
..1...........1.
..1..........1..
...11......11...
.....111111.....
""".replace('1', c))


@define("CTSCACHE")
def _():
    return badge(icon("CACHE"), 'C', 'c')


@define("CTSCONFIG")
def _():
    return badge(icon("CONFIG"), 'C', 'c')


ICONS["BOOKMARK"] = Pic().art(3, 0, """
XXXXXXXXX
XBBBBBBBX
XBBSBBBBX
XBBBBBBBX
XBBBBBBBX
XBBBBBBBX
XBBBBBBBX
XBBBBBBBX
XBBBBBBBX
XBBBXBBBX
XBBX.XBBX
XBX...XBX
XX.....XX
X.......X
""")


@define("NEWBOOKMARK")
def _():
    return star(icon("BOOKMARK"))


def tree(p, x=2, y=1, c='X'):
    p.art(x, y, """
BB........
BB........
X.........
X..GG.....
XXXGG.....
X.........
X..GG.....
XXXGG.....
X..X......
X..X..YY..
X..XXXYY..
X.........
X..GG.....
XXXGG.....
""")
    return p


@define("VARTREE")
def _():
    return tree(Pic())


@define("VARPATTERN")
def _():
    p = window()
    for y in range(5, 13):
        for x in range(2, 14):
            if (x + y) % 3 == 0:
                p.put(x, y, 'm')
    return p


@define("VARDUMP")
def _():
    return badge(icon("DUMP"), 'V')


# --- run controls --------------------------------------------------------

# The run controls of the other core: the same shapes with a P badge.
for base in ("STOP", "GO", "STEP"):
    ICONS["P" + base] = badge(icon(base), 'P')


@define("STEPBACK")
def _():
    return icon("STEP").flip_v().recolour({'B': 'M'})


@define("GONEXT")
def _():
    p = Pic()
    tri = icon("GO").shift(-3, 0)
    p.over(tri).fill(10, 2, 11, 13, 'B').put(12, 7, 'B').put(12, 8, 'B')
    return p


@define("GOTILL")
def _():
    p = icon("GO").shift(-3, 0)
    return p.fill(11, 1, 13, 14, 'R')


@define("GORETURN")
def _():
    p = Pic()
    p.art(1, 1, """
......B.......
.....BB.......
....BBBBBBBB..
...BBBBBBBBBB.
....BB.....BB.
.....B.....BB.
...........BB.
...........BB.
...........BB.
...........BB.
...........BB.
...........BB.
""")
    return p.hline(1, 14, 14, 'X')


@define("GOUP")
def _():
    p = Pic()
    tri_up(p, 7, 1, 5, 'B')
    p.fill(6, 6, 9, 11, 'B')
    p.rect(2, 9, 13, 14, 'X').fill(3, 9, 12, 9, ' ').fill(6, 9, 9, 11, 'B')
    return p


def cyan(p):
    return p.recolour({'B': 'c', 'G': 'c', 'M': 'C', 'r': 'c', 'R': 'C'})


for base in ("STEP", "STEPBACK", "STEPOVER", "GONEXT", "GOTILL", "GORETURN", "GOUP", "GO", "BRK"):
    ICONS[base + "C"] = cyan(icon(base))
ICONS["STEPBACKOVERC"] = cyan(icon("STEPOVER").flip_h().flip_v())
ICONS["STEPBACKOVERC"].p = ICONS["STEPBACKOVERC"].p[1:] + [[' '] * N]
ICONS["GOBACKTILLC"] = cyan(icon("GOTILL").flip_h())
ICONS["GOBACKENTRYC"] = cyan(icon("GORETURN").flip_h().flip_v())


@define("PEND")
def _():
    p = icon("GO").shift(-2, 0)
    return p.hline(11, 13, 2, 'X').vline(12, 2, 13, 'X').hline(11, 13, 13, 'X')


@define("MODE")
def _():
    p = Pic()
    p.fill(0, 1, 6, 6, 'S').rect(0, 1, 6, 6, 's').hline(1, 4, 3, 'X').hline(1, 3, 5, 'X')
    p.fill(9, 9, 15, 14, 'S').rect(9, 9, 15, 14, 's').hline(10, 14, 11, 'b').hline(10, 12, 13, 'b')
    p.line(8, 2, 12, 2, 'G').line(12, 2, 12, 6, 'G').art(11, 6, "GGG\n.G.")
    p.line(7, 13, 3, 13, 'G').line(3, 13, 3, 9, 'G').art(2, 8, ".G.\nGGG")
    return p


@define("HELP")
def _():
    return Pic().art(3, 1, """
..BBBBBB..
.BBB..BBB.
BBB....BBB
BBB....BBB
.......BBB
......BBB.
.....BBB..
....BBB...
....BBB...
..........
....BBB...
....BBB...
""")


@define("HELPC")
def _():
    p = Pic().art(0, 0, """
X.........
XX........
XSX.......
XSSX......
XSSSX.....
XSSSSX....
XSSSSSX...
XSSSSSSX..
XSSSXXXX..
XSXSX.....
XX.XSX....
X..XSX....
....XSX...
....XX....
""")
    p.art(9, 4, ".BBBB.\nBB..BB\n....BB\n...BB.\n..BB..\n......\n..BB..")
    return p


# --- arrows and scroll controls -------------------------------------------------------

def arrow3d(direction, full=False, sunken=False, colour='X'):
    p = button3d(None, sunken)
    t = Pic()
    tri_up(t, 7, 5, 4, colour)
    if full:
        t.hline(4, 11, 3, colour)
    rotate(t, direction)
    return p.over(t)


def rotate(p, direction):
    if direction == 'down':
        p.flip_v()
    elif direction == 'left':
        p.transpose()
    elif direction == 'right':
        p.transpose().flip_h()
    return p


for d in ('up', 'down', 'left', 'right'):
    ICONS[d.upper() + "3D"] = arrow3d(d)
ICONS["FULLUP3D"] = arrow3d('up', True)
ICONS["FULLDOWN3D"] = arrow3d('down', True)


def small_arrow(direction):
    p = Pic()
    tri_up(p, 7, 6, 3, 'X')
    return rotate(p, direction)


for d in ('up', 'down', 'left', 'right'):
    ICONS[d.upper() + "S"] = small_arrow(d)


def page(direction, variant):
    """Scroll-page buttons: two arrow heads; "1" pressed (blue, one pixel
    lower), "2" disabled (grey with a white shadow); "A" on a raised
    face, "B" on a sunken one."""
    frame, state = (variant[0], variant[1:]) if variant[:1] in ('A', 'B') else ('', variant)
    p = button3d(None, frame == 'B') if frame else Pic()
    t = Pic()
    colour = {'': 'X', '1': 'B', '2': 's'}[state]
    if state == '2':
        tri_up(t, 8, 4, 4, 'S')
        tri_up(t, 8, 9, 4, 'S')
    tri_up(t, 7, 3, 4, colour)
    tri_up(t, 7, 8, 4, colour)
    if state == '1':
        t.shift(0, 1)
    rotate(t, direction)
    return p.over(t)


for v in ('', '1', '2', 'A1', 'A2', 'B1', 'B2'):
    ICONS["UPPAGE" + v] = page('up', v)
    ICONS["DOWNPAGE" + v] = page('down', v)
for v in ('', '1', '2'):
    ICONS["RIGHTPAGE" + v] = page('right', v)
    ICONS["LEFTPAGE" + v] = page('left', v)


def drag(variant, horizontal):
    """A drag grip between two arrow heads; 1-4 light the upper arrow, the
    lower arrow, the grip, or grey it all; A and B put it on a raised or
    sunken face."""
    frame = variant[:1] if variant[:1] in ('A', 'B') else ''
    state = variant[len(frame):]
    p = button3d(None, frame == 'B') if frame else Pic()
    t = Pic()
    grey = state == '4'
    c_up = 'B' if state == '1' else ('s' if grey else 'X')
    c_down = 'B' if state == '2' else ('s' if grey else 'X')
    c_grip = 'B' if state == '3' else ('s' if grey else 'X')
    tri_up(t, 7, 2, 3, c_up)
    for y in (6, 8, 10):
        t.hline(5, 10, y - 1, c_grip)
    tri_down(t, 7, 11, 3, c_down)
    if horizontal:
        t.transpose()
    return p.over(t)


for v in ('', 'A1', 'B1', '1', '2', '3', '4'):
    ICONS["UPDOWNDRAG" + v] = drag(v, False)
for v in ('', '1', '2', '3', '4'):
    ICONS["RIGHTLEFTDRAG" + v] = drag(v, True)


@define("COMBOBOX")
def _():
    p = Pic()
    p.fill(0, 3, 15, 12, 'S').rect(0, 3, 15, 12, 's')
    p.hline(2, 6, 7, 'X').hline(2, 6, 8, 'X')
    p.fill(9, 4, 14, 11, 'w').vline(9, 4, 11, 'S').hline(9, 14, 11, 'X').vline(14, 4, 11, 'X')
    tri_down(p, 11, 7, 2, 'X')
    return p


@define("ZOOMFULL")
def _():
    p = icon("ZOOMOUT")
    p.fill(3, 4, 7, 8, 'S').rect(3, 4, 7, 8, 'X')
    return p


def horizontal(p):
    p.hline(1, 12, 14, 'B').art(0, 13, ".B\nBB\n.B").art(12, 13, "B.\nBB\nB.")
    return p


for base in ("ZOOMIN", "ZOOMOUT", "ZOOMFULL"):
    ICONS[base + "X"] = horizontal(icon(base))


@define("BACKTREE")
def _():
    p = tree(Pic(), 6, 1)
    p.hline(1, 5, 14, 'R').art(0, 12, "..R\n.RR\nRRR\n.RR\n..R")
    return p


@define("DOWNTREE")
def _():
    p = tree(Pic(), 0, 1)
    p.vline(13, 1, 10, 'R')
    tri_down(p, 12, 11, 3, 'R')
    return p


@define("CORRELATE")
def _():
    p = Pic()
    wave(p, 2, 5, '001110001111000', 'G', 0)
    wave(p, 10, 13, '000111000111100', 'B', 0)
    for y in range(0, 16, 2):
        p.put(3, y, 'R')
    return p


@define("SETREF")
def _():
    p = Pic()
    p.hline(0, 15, 13, 'X')
    for x in range(1, 16, 3):
        p.vline(x, 11, 12, 'X')
    p.vline(6, 1, 12, 'R').fill(7, 1, 11, 7, 'R').text(8, 2, 'R', 'S')
    return p


@define("SETZERO")
def _():
    p = icon("SETREF")
    p.fill(7, 1, 11, 7, 'G').vline(6, 1, 12, 'G').text(8, 2, '0', 'S')
    return p


def edge(levels, marks=()):
    p = Pic()
    wave(p, 3, 12, levels, 'X', 1)
    for x, up in marks:
        (tri_up if up else tri_down)(p, x, 6, 3, 'R')
    return p


ICONS["RISINGEDGE"] = edge('00000001111111', [(7, True)])
ICONS["FALLINGEDGE"] = edge('11111110000000', [(7, False)])
ICONS["BOTHEDGE"] = edge('00000111110000', [(5, True), (10, False)])
ICONS["STATICHIGH"] = edge('11111111111111')
ICONS["STATICLOW"] = edge('00000000000000')
ICONS["PULSELOW"] = edge('11110000001111')
ICONS["PULSEHIGH"] = edge('00001111110000')
ICONS["PULSERECT"] = edge('00111001110011')


@define("REMOVEALL")
def _():
    p = icon("REMOVE").shift(-2, -2)
    return p.over(icon("REMOVE").recolour({'X': 'R'}).shift(2, 2))


@define("INIT")
def _():
    return cts_loop(Pic(), 1, 1, 'R')


@define("OFF")
def _():
    return Pic().art(3, 3, "..XXXX..\n.XrrrrX.\nXrrrrrrX\nXrrrrrrX\nXrrrrrrX\nXrrrrrrX\n.XrrrrX.\n..XXXX..")


@define("ON")
def _():
    return Pic().art(3, 3, "..XXXX..\n.XGGGGX.\nXGSGGGGX\nXGGGGGGX\nXGGGGGGX\nXGGGGGGX\n.XGGGGX.\n..XXXX..")


@define("HERE")
def _():
    p = Pic()
    for y in (3, 6, 9, 12):
        p.hline(8, 15, y, 's')
    p.hline(8, 15, 9, 'X').hline(0, 4, 9, 'R').art(4, 6, "R...\nRR..\nRRR.\nRRRR\nRRR.\nRR..\nR...")
    return p


@define("CTS")
def _():
    return cts_loop(Pic(), 1, 1)


@define("CAMERA")
def _():
    p = Pic()
    p.fill(5, 2, 10, 3, 'X').fill(0, 4, 15, 13, 's').rect(0, 4, 15, 13, 'X')
    p.art(4, 5, "..XXXX..\n.XbbbbX.\nXbCSbbbX\nXbSbbbbX\nXbbbbbbX\nXbbbbbbX\n.XbbbbX.\n..XXXX..")
    return p.put(13, 6, 'Y')


@define("PASTE")
def _():
    p = Pic()
    p.fill(1, 2, 11, 15, 'y').rect(1, 2, 11, 15, 'X').fill(4, 1, 8, 3, 's').rect(4, 1, 8, 3, 'X')
    p.fill(6, 6, 14, 15, 'S').rect(6, 6, 14, 15, 's')
    for y in (8, 10, 12):
        p.hline(8, 12, y, 'X')
    return p


@define("COPY")
def _():
    p = Pic()
    for x0, y0 in ((1, 1), (6, 5)):
        p.fill(x0, y0, x0 + 8, y0 + 10, 'S').rect(x0, y0, x0 + 8, y0 + 10, 's')
        for y in (y0 + 3, y0 + 5, y0 + 7):
            p.hline(x0 + 2, x0 + 6, y, 'X')
    return p


@define("CUT")
def _():
    return Pic().art(2, 0, """
.X.......X..
.X.......X..
.XX.....XX..
..X.....X...
..XX...XX...
...X...X....
...XX.XX....
....X.X.....
.....X......
....X.X.....
..RRR.RRR...
.R..R.R..R..
.R..R.R..R..
..RR...RR...
""")


def curved(p):
    return p.art(1, 3, """
.....BBBBB....
...BBBBBBBBB..
B.BB.......BB.
BBB.........BB
BBBB........BB
BBBBB.......BB
............BB
...........BB.
.........BBB..
""")


@define("UNDO")
def _():
    return curved(Pic())


@define("REDO")
def _():
    return curved(Pic()).flip_h()


@define("WINCASCADE")
def _():
    p = window(None, 0, 0, 9, 8)
    window(p, 3, 3, 12, 11)
    return window(p, 6, 6, 15, 15)


@define("WINTILEHOR")
def _():
    p = window(None, 0, 0, 15, 7)
    return window(p, 0, 8, 15, 15)


@define("WINTILEVERT")
def _():
    p = window(None, 0, 0, 7, 15)
    return window(p, 8, 0, 15, 15)


@define("WINARRANGE")
def _():
    p = window(None, 0, 0, 15, 15, 'c')
    for x0 in (1, 6, 11):
        p.fill(x0, 12, x0 + 3, 14, 'b').hline(x0, x0 + 3, 14, 'S')
    return p


def var_small(p):
    p.fill(0, 0, 9, 8, 'S').rect(0, 0, 9, 8, 's').text(1, 2, 'x', 'b').text(5, 2, '=', 'X')
    return p


ICONS["VARWATCHEX"] = var_small(Pic()).art(3, 10, """
.XXX.XXX.
XCCCXCCCX
XCSCXCSCX
.XXX.XXX.
""")


@define("VARVIEWEX")
def _():
    return eye(var_small(Pic()), 6, 9)


@define("VARSETEX")
def _():
    p = var_small(Pic())
    p.fill(8, 9, 15, 15, 'G').rect(8, 9, 15, 15, 'g').text(10, 10, '=', 'S')
    return p


@define("VARMODIFYEX")
def _():
    p = var_small(Pic())
    p.line(15, 7, 8, 14, 'Y').line(14, 7, 7, 14, 'Y').line(15, 8, 9, 14, 'y').put(7, 15, 'X').put(6, 15, 'X')
    return p


@define("LISTORDUMP")
def _():
    p = window()
    p.vline(7, 4, 13, 's')
    for y in (5, 7, 9, 11):
        p.hline(2, 5, y, 'X')
        p.hline(9, 10, y, 'B').hline(12, 13, y, 'X')
    return p


@define("BREAKNEWADV")
def _():
    p = star(icon("BREAK"))
    return p.art(1, 12, "X.X.X")


def chevrons(up):
    p = Pic()
    for y0 in (3, 8):
        for i in range(5):
            p.put(3 + i, y0 + 4 - i, 'b').put(12 - i, y0 + 4 - i, 'b')
            p.put(3 + i, y0 + 5 - i, 'b').put(12 - i, y0 + 5 - i, 'b')
    return p if up else p.flip_v()


ICONS["ADVUP"] = chevrons(True)
ICONS["ADVDOWN"] = chevrons(False)


@define("FDXMETER")
def _():
    p = Pic().art(0, 2, """
....XXXXXXXX....
..XXSSSSSSSSXX..
.XSGSSSSSSSSRSX.
XSGGSSSSSSSSRRSX
XSSSSSSSSSSSSSSX
XSSSSSSSSSSSSSSX
XSSSSSSSSSSSSSSX
XSSSSSSSSSSSSSSX
XXXXXXXXXXXXXXXX
""")
    return p.line(7, 9, 11, 5, 'R').put(7, 9, 'X').put(8, 9, 'X')


@define("INDEX")
def _():
    p = Pic()
    p.fill(0, 1, 11, 14, 'S').rect(0, 1, 11, 14, 's')
    for y, c in ((2, 'R'), (6, 'G'), (10, 'B')):
        p.fill(12, y, 14, y + 2, c).vline(15, y, y + 2, 'X')
    for y in (4, 6, 8, 10, 12):
        p.hline(2, 9, y, 'X' if y % 4 == 0 else 's')
    return p


@define("TREE")
def _():
    return tree(Pic(), 3, 1)


@define("ABOOKMARK")
def _():
    return abadge(icon("BOOKMARK"))


# --- output ---------------------------------------------------------------

HEADER = """// Generated by tools/draw_icons.py: the built-in icons as pixel rows, in
// the order of icon_names. Edit the drawings there and run it again.
"""


def render():
    missing = [n for n in ORDER if n not in ICONS]
    if missing:
        raise SystemExit('not drawn: ' + ' '.join(missing))
    seen = {}
    for n in ORDER:
        r = ICONS[n].rows()
        if not r.replace(',', ''):
            raise SystemExit('empty icon: ' + n)
        seen.setdefault(r, []).append(n)
    lines = [HEADER]
    for n in ORDER:
        lines.append('    "%s",  // %s\n' % (ICONS[n].rows(), n))
    return ''.join(lines), [v for v in seen.values() if len(v) > 1]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, '..', 'src', 'proto', 'picture_icons.inc')
    text, same = render()
    if len(sys.argv) > 2 and sys.argv[1] == '--show':
        for row in ICONS[sys.argv[2]].p:
            print(''.join(row).replace(' ', '.'))
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == '--check':
        with open(target) as f:
            if f.read() != text:
                print('src/proto/picture_icons.inc is not current: run tools/draw_icons.py')
                return 1
        return 0
    for group_ in same:
        print('same picture:', ' '.join(group_))
    with open(target, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())

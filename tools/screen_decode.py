#!/usr/bin/env python3
"""A second, independent reader of KESTREL's screen-message stream.

Reads a packet trace written by `kestrel-headless --trace FILE` (one line per
screen packet: '>' and the bytes behind the driver's operation byte in hex;
'#' lines are comments) and prints the screen as `@dump` prints it: the
message line, the status fields, the main window's title, softkeys and
command line when set, and every open window with its title, size and visible lines.

    screen_decode.py TRACE            the dump after the last packet
    screen_decode.py --at-dumps TRACE the dump at every '# @dump' mark

A '# dialog answered' comment line marks where the screen side answered a
pending dialog request. Graphic cells are decoded into their bytes (small
cells of 12 bytes in windows opened with flag 0x40; planes, tag bytes or
pixels of bitmap cells in windows with flag 0x20, whose plane mask is the
third flag byte of message 30); the module's `Screen.windows[n].graphics`
holds them by (column, line) for tools that rebuild the pictures.

It is written from the protocol's description, not from the C++ reader, so
that the two can check each other. A packet it cannot read is reported on
standard error and left out whole."""
import sys

# Opcodes after which the chain ends.
ENDING = {13, 14, 20, 22, 30, 35, 36, 38, 40, 41, 42, 43, 46, 47, 48, 51, 52,
          53, 54, 55, 57, 58, 59, 63, 64, 65, 69, 70, 71, 72, 73, 74, 75, 254, 255}


class BadPacket(Exception):
    pass


class Bytes:
    def __init__(self, data):
        self.d = data
        self.i = 0

    def more(self):
        return self.i < len(self.d)

    def byte(self):
        if self.i >= len(self.d):
            raise BadPacket("operands run past the end")
        b = self.d[self.i]
        self.i += 1
        return b

    def word(self):
        lo = self.byte()
        return lo | (self.byte() << 8)

    def dword(self):
        return self.word() | (self.word() << 16)

    def text(self):
        end = self.d.find(b"\0", self.i)
        if end < 0:
            raise BadPacket("text without its end")
        t = self.d[self.i:end]
        self.i = end + 1
        return t

    def skip(self, n):
        if self.i + n > len(self.d):
            raise BadPacket("operands run past the end")
        self.i += n


def small_cell(r):
    """A small graphic cell: a flag byte announcing the bytes b0..b11."""
    b = [0] * 12
    h = r.byte()
    for i in range(3):
        if h & (1 << i):
            b[i] = r.byte()
    x = h
    if not h & 8:
        for bit, k in ((0x20, 8), (0x40, 9), (0x80, 11)):
            if h & bit:
                b[k] = r.byte()
        if not h & 0x10:
            return bytes(b)
        x = r.byte()
        if x & 4:
            b[10] = r.byte()
    for i in range(4, 8):
        if x & (1 << i):
            b[i] = r.byte()
    return bytes(b)


def bitmap_size(mask):
    if mask == 0:
        return 8 * 16 * 3
    if mask & 0x40:
        return 128
    top = max(p for p in range(4) if mask & (1 << p)) if mask & 15 else -1
    return (top + 1) * 16 + 12


def bitmap_cell(r, mask):
    """A bitmap graphic cell: pixels (mask 0) or planes of row groups."""
    size = bitmap_size(mask)
    cell = bytearray(size)
    h = r.byte()
    if mask == 0:
        at = 0
        while True:
            n = r.byte()
            if n == 0:
                break
            px = bytes([r.byte(), r.byte(), r.byte()])
            for _ in range(n):
                if at + 3 > size:
                    raise BadPacket("pixels beyond the cell")
                cell[at:at + 3] = px
                at += 3
        if h & 0x80:
            r.byte()
        return bytes(cell)
    eight = bool(mask & 0x40)
    planes = h if eight else h & 15
    top = 7 if eight else max([p for p in range(4) if mask & (1 << p)] or [-1])
    for p in range(8):
        if not planes & (1 << p):
            continue
        row = 0
        last = 0
        while True:
            t = r.byte()
            if t == 0xF0:
                break
            if t < 0xF2:
                row = t >> 4
                values = [r.byte() for _ in range(((t - 1) & 15) + 1)]
            else:
                values = [last] * (t - 0xF0)
            for v in values:
                if row >= 16 or p > top or (p + 1) * 16 > size:
                    raise BadPacket("plane rows beyond the cell")
                cell[p * 16 + row] = v
                row += 1
                last = v
    if eight:
        return bytes(cell)
    t = [0] * 12
    if h & 0x80:
        t[0] = r.byte()
    if h & 0x10:
        t[1] = r.byte()
    if h & 0x20:
        t[2] = r.byte()
    if not h & 0x40:
        lf = r.byte()
        for bit, ks in ((1, (3,)), (2, (4,)), (4, (5,)), (8, (6, 7, 8)), (0x10, (9, 10, 11))):
            if lf & bit:
                for k in ks:
                    t[k] = r.byte()
    if any(t):
        at = (top + 1) * 16
        if at + 12 > size:
            raise BadPacket("tag bytes beyond the cell")
        cell[at:at + 12] = bytes(t)
    return bytes(cell)


class Window:
    def __init__(self, title, columns, lines, hidden, flags=0, third=0):
        self.title = title
        self.caption = None
        self.columns = columns
        self.lines = lines
        self.hidden = hidden
        self.cells = {}
        # Attribute of each character cell (attribute | extension << 8).
        self.attrs = {}
        self.x = 0
        self.y = 0
        self.ext = 0
        self.attr = 0
        # How graphic cells are encoded: 'small', ('bitmap', mask) or None.
        if flags & 0x40:
            self.gkind = "small"
        elif flags & 0x20:
            self.gkind = ("bitmap", third)
        else:
            self.gkind = None
        self.graphics = {}
        self.cell_w = self.cell_h = 0
        self.controls = []
        self.more_controls = False
        self.states = {}


class Screen:
    def __init__(self):
        self.windows = {}
        self.message = {}
        self.msg_ext = 0
        self.status = {}
        self.softkeys = []
        self.main_caption = b""
        self.prompt = b""
        self.line = b""
        self.caret = 0
        self.pages = []
        self.dialog = None   # (mode, texts) while a request waits for its answer
        self.opcodes = []    # of every packet read, in order

    # Content stream: calls put(x, y, ch) for every character and
    # gput(x, y, bytes) for every graphic cell; returns the column and line
    # reached, the attribute extension and the attribute. With `attrs`, the
    # attribute of every character cell (attribute byte | extension << 8)
    # goes into it by (column, line).
    @staticmethod
    def stream(r, x, y, ext, put, attr=0, gkind=None, gput=None, attrs=None):
        def cell():
            return small_cell(r) if gkind == "small" else bitmap_cell(r, gkind[1])

        def graphic():
            return gkind is not None and (attr & 0xFF) >= 0xF0

        while True:
            c = r.byte()
            if c == 0:
                put(x, y, r.byte())
                if attrs is not None:
                    attrs[(x, y)] = attr
                x += 1
            elif c == 1:
                a = r.byte()
                if a == 0xF7:
                    a = r.byte()
                    ext = r.byte()
                attr = a | (ext << 8)
            elif c == 2:
                x = r.byte()
                y = r.byte()
            elif c == 3:
                n = r.byte()
                if graphic():
                    g = cell()
                    for _ in range(n):
                        gput(x, y, g)
                        x += 1
                    continue
                ch = r.byte()
                for _ in range(n):
                    put(x, y, ch)
                    if attrs is not None:
                        attrs[(x, y)] = attr
                    x += 1
            elif c == 4:
                return x, y, ext, attr
            elif graphic():
                r.i -= 1
                gput(x, y, cell())
                x += 1
            else:
                put(x, y, c)
                if attrs is not None:
                    attrs[(x, y)] = attr
                x += 1

    def window(self, n):
        if n >= 128:
            raise BadPacket("window number out of range")
        return self.windows.get(n)

    def labels(self, r):
        out = []
        while True:
            f = r.byte()
            if f == 0:
                return out
            out.append(r.text())

    def packet(self, data, apply):
        r = Bytes(data)
        declared = len(data)
        checked = {}
        while r.more():
            op = r.byte()
            if apply:
                self.opcodes.append(op)
            if op == 31:
                n = r.byte()
                w = self.window(n)
                if w is None:
                    self.stream(r, 0, 0, 0, lambda x, y, c: None)
                elif not apply:
                    # The check pass reads graphic cells the same way, with
                    # the stream state carried from one message to the next.
                    st = checked.get(n, (w.ext, w.attr))
                    _, _, e, a = self.stream(r, 0, 0, st[0], lambda x, y, c: None, st[1], w.gkind,
                                             lambda x, y, g: None)
                    checked[n] = (e, a)
                else:
                    def put(x, y, c, w=w):
                        w.cells[(x, y)] = c
                        w.graphics.pop((x, y), None)

                    def gput(x, y, g, w=w):
                        w.cells[(x, y)] = None
                        w.graphics[(x, y)] = g
                    w.x, w.y, w.ext, w.attr = self.stream(r, w.x, w.y, w.ext, put, w.attr, w.gkind, gput, w.attrs)
            elif op == 37:
                r.byte()
                if apply:
                    self.message = {}
                    _, _, self.msg_ext, _ = self.stream(r, 0, 0, self.msg_ext,
                                                     lambda x, y, c: self.message.__setitem__(x, c))
                else:
                    self.stream(r, 0, 0, 0, lambda x, y, c: None)
            elif op == 5:
                self.stream(r, 0, 0, 0, lambda x, y, c: None)
            elif op == 8:
                r.byte()
            elif op in (13, 14, 38, 42, 43, 57, 60):
                pass
            elif op == 17:
                r.skip(2)
                if declared > 4:
                    r.skip(5)
            elif op == 18:
                r.byte()
                declared = r.word()
            elif op == 19:
                r.byte()
                r.text()
            elif op in (20, 52):
                r.i = len(r.d)
            elif op == 21:
                field = r.byte()
                r.byte()
                if field == 255:
                    widths = []
                    while True:
                        b = r.byte()
                        if b == 0:
                            break
                        widths.append(b)
                    if apply:
                        self.status = {i: b"" for i in range(len(widths))}
                else:
                    t = r.text()
                    if apply:
                        self.status[field] = t[:255]
            elif op == 22:
                mode = r.byte()
                texts = [r.text() for _ in range(4)]
                if apply:
                    self.dialog = (mode, texts)
            elif op == 30:
                n = r.byte()
                show = r.byte()
                icon = r.byte()
                if icon == 255:
                    r.text()
                flags = r.word()
                r.byte()        # drop mode
                third = r.byte()
                r.skip(2)       # scroll bars, position bits
                cell_w = r.byte()
                cell_h = r.byte()
                r.skip(4)       # content size, fixed columns and lines
                r.skip(4)       # pixel position
                columns = r.byte()
                lines = r.byte()
                r.skip(2)       # fixed columns and lines shown
                if flags & 4:
                    r.byte()
                title = r.text()
                r.byte()        # local menu entries
                if n >= 128:
                    raise BadPacket("window number out of range")
                if apply:
                    self.windows[n] = Window(title, columns, lines, bool(show & 1), flags, third)
                    self.windows[n].cell_w, self.windows[n].cell_h = cell_w, cell_h
            elif op in (32, 45):
                if op == 45:
                    self.window(r.byte())
                keys = self.labels(r)
                if apply and op == 32:
                    self.softkeys = keys
            elif op == 33:
                self.window(r.byte())
                f = r.byte()
                if f & 0xE0 == 0x20:
                    f = r.byte()
                if f & 0xC0 == 0:
                    r.skip(6)
            elif op == 34:
                self.window(r.byte())
                f = r.byte()
                r.skip((f & 1) + ((f >> 1) & 1))
            elif op == 35:
                n = r.byte()
                self.window(n)
                if apply:
                    self.windows.pop(n, None)
            elif op == 36:
                f = r.byte()
                prompt = r.text() if f & 1 else None
                line = r.text() if f & 2 else None
                caret = r.word() if f & 4 else None
                if apply:
                    if prompt is not None:
                        self.prompt = prompt
                    if line is not None:
                        self.line = line
                    if caret is not None:
                        self.caret = caret
            elif op == 39:
                self.window(r.byte())
                while True:
                    k = r.byte()
                    if k == 0:
                        break
                    r.skip(2)
                    r.text()
            elif op == 40:
                self.window(r.byte())
                kind = r.byte()
                if kind in (4, 5):
                    r.skip(4)
                elif kind != 16:
                    if kind < 4 and kind & 1:
                        r.skip(8)
                    r.text()
            elif op == 41:
                self.window(r.byte())
                if r.byte():
                    r.skip(3)
                    r.text()
            elif op == 44:
                w = self.window(r.byte())
                f = r.byte()
                if f & 0x80:
                    t = r.text()
                    if apply and w:
                        w.caption = t
            elif op == 56:
                t = r.text()
                if apply:
                    self.main_caption = t
            elif op in (46, 63, 254, 255):
                r.text()
            elif op in (51, 59):
                r.byte()
                r.text()
            elif op == 47:
                w = self.window(r.byte())
                code = r.byte()
                cols = lines = None
                if code == 3:
                    cols = r.byte()
                    lines = r.byte()
                if apply and w:
                    if code == 0:
                        w.hidden = True
                    elif code in (1, 2, 4):
                        w.hidden = False
                    elif code == 3:
                        w.columns, w.lines = cols, lines
            elif op == 48:
                pages = []
                while True:
                    k = r.byte()
                    if k == 0:
                        break
                    pages.append((k, r.text()))
                if apply:
                    self.pages = pages
            elif op == 49:
                w = self.window(r.byte())
                controls = []
                while True:
                    k = r.byte()
                    if k in (0, 255):
                        break
                    r.skip(4)
                    controls.append((k, r.text()))
                if apply and w:
                    if not w.more_controls:
                        w.controls = []
                    w.controls += controls
                    w.more_controls = k == 255
            elif op == 50:
                w = self.window(r.byte())
                states = []
                while True:
                    k = r.byte()
                    if k in (0, 255):
                        break
                    element = r.word()
                    state = r.byte()
                    extra = ""
                    if k == 8:
                        extra = " %d-%d" % (r.byte(), r.byte())
                    elif k in (6, 7, 12, 22):
                        r.word()
                        extra = ' "%s"' % text_of(r.text(), trim=False)
                    elif k in (9, 17, 18, 19, 20):
                        cap = r.word()
                        field = bytes(r.byte() for _ in range(cap))
                        if r.byte() != 0:
                            raise BadPacket("panel list field without its end")
                        extra = ' "%s"' % text_of(field.split(b"\0")[0], trim=False)
                    elif k > 3:
                        raise BadPacket("panel state of unknown layout")
                    states.append((element, " [state %d%s]" % (state, extra)))
                if apply and w:
                    for element, t in states:
                        w.states[element] = t
            elif op == 53:
                r.skip(2)
            elif op in (54, 64, 65, 69):
                r.byte()
            elif op == 55:
                r.word()
                r.text()
                r.text()
            elif op == 58:
                r.dword()
            elif op == 61:
                v = r.byte()
                if v == 254:
                    r.skip(2)
                r.text()
            elif op == 62:
                self.window(r.byte())
                while r.byte() != 255:
                    pass
            elif op == 66:
                while r.text():
                    pass
            elif op == 67:
                self.window(r.byte())
                r.skip(768)
            elif op == 68:
                self.window(r.byte())
                r.skip(5)
                r.text()
            elif op in (70, 71, 73, 74, 75):
                r.skip(r.byte())
            elif op == 72:
                r.text()
                r.text()
            else:
                raise BadPacket("unknown opcode %d" % op)
            if op in ENDING:
                if r.more():
                    raise BadPacket("bytes behind a message that ends the chain")
                return

    def feed(self, data):
        try:
            self.packet(data, False)
        except BadPacket as e:
            sys.stderr.write("screen_decode: packet dropped: %s\n" % e)
            return
        self.packet(data, True)


def shown(c):
    if c == 26:
        return " "
    return chr(c) if 32 <= c < 127 else "."


def text_of(bs, trim=True):
    t = "".join(shown(c) for c in bs)
    return t.rstrip(" ") if trim else t


def dump(s):
    out = []
    line = "".join(shown(s.message.get(x, 32)) for x in range(max(s.message.keys(), default=-1) + 1))
    out.append("message: " + line.rstrip(" "))
    # As the program's own dump: a separator only once some text was written
    # (leading empty fields add none).
    status = ""
    for k in sorted(s.status):
        t = text_of(s.status[k])
        if status:
            status += " | "
        status += t
    out.append("status: " + status)
    if s.main_caption:
        out.append("title: " + s.main_caption.decode("latin-1"))
    if s.softkeys:
        out.append("softkeys:" + "".join(" [" + k.decode("latin-1").strip(" ") + "]" for k in s.softkeys))
    if s.prompt or s.line:
        out.append('command: "%s" "%s" caret %d' % (s.prompt.decode("latin-1"), s.line.decode("latin-1"), s.caret))
    if s.pages:
        out.append("pages:" + "".join((" [%s]" if k == 2 else " %s") % text_of(t) for k, t in s.pages))
    if s.dialog:
        out.append("dialog: %d" % s.dialog[0] + "".join(' "%s"' % text_of(t, trim=False) for t in s.dialog[1]))
    for n in sorted(s.windows):
        w = s.windows[n]
        title = w.caption if w.caption else w.title
        out.append('window %d "%s" %dx%d%s' % (n, title.decode("latin-1"), w.columns, w.lines,
                                              " hidden" if w.hidden else ""))
        for y in range(w.lines):
            row = "".join("#" if w.cells.get((x, y), 32) is None else shown(w.cells.get((x, y), 32))
                          for x in range(w.columns))
            out.append("  |" + row.rstrip(" "))
        for i, (code, t) in enumerate(w.controls):
            out.append('  control %d %d "%s"%s' % (i, code, text_of(t, trim=False), w.states.get(i, "")))
        for (x, y) in sorted(w.graphics, key=lambda k: (k[1], k[0])):
            h = w.graphics[(x, y)].rstrip(b"\0").hex()
            if h:
                out.append("  graphic %d,%d %s" % (x, y, h))
    return "\n".join(out) + "\n"


def main(argv):
    at_dumps = "--at-dumps" in argv
    paths = [a for a in argv[1:] if not a.startswith("--")]
    if len(paths) != 1:
        sys.stderr.write("usage: screen_decode.py [--at-dumps] TRACE\n")
        return 2
    s = Screen()
    with open(paths[0]) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                s.feed(bytes.fromhex(line[1:].strip()))
            elif line.startswith("# dialog answered"):
                s.dialog = None
            elif line.startswith("# @dump") and at_dumps:
                sys.stdout.write(dump(s))
    if not at_dumps:
        sys.stdout.write(dump(s))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

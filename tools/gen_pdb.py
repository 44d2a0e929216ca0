#!/usr/bin/env python3
"""Writes program databases, executables that refer to them and a
Borland-form executable, all from one small program description (PROGRAM
below), together with the facts a loader must find in them.

  gen_pdb.py OUTDIR

Files written into OUTDIR:
  prog_ds.pdb   the program as a program database of the "DS" flavour
                (u32 page numbers, the newer module-information layout)
  prog_jg.pdb   the same in the "JG" flavour (u16 page numbers, the older
                module-information layout, length-prefixed file names)
  rsds.exe      a PE image whose CodeView entry ("RS") names a database
                under a directory that does not exist here; rsds.pdb (a
                copy of prog_ds.pdb) lies beside it under the default name
  nb10.exe      a PE image whose CodeView entry ("NB10") names
                "prog_jg.pdb" (found along the search path)
  lost.exe      a PE image naming a database that is nowhere
  tsrv.pdb      a database without types of its own: its module directory
                names the type server types.pdb, which holds them
  ts09.exe      a PE image with CodeView 4 information whose only types
                record is a type-server record naming prog_ds.pdb
  bc.exe        a PE image with the Borland form ("FB09"): name table,
                module, global types, symbols, line numbers, segment map
  main.c util.c the program's source texts
  facts.txt     the records a load of each file must give, one a line: the
                file's name and a line as ksx-symdump --exe --dwarf or
                --lines writes it (a local without its live range; a line
                after "!" must not be there):
                  FILE function NAME START END
                  FILE variable NAME ADDRESS
                  FILE local FUNCTION NAME PLACE
                  FILE type NAME SIZE
                  FILE member TYPE INDEX NAME BITS 0
                  FILE enumerator TYPE NAME VALUE
                  FILE line SOURCE LINE ADDRESS
  bad_*         damaged databases and Borland images; damaged.txt names
                each with the message its load gives ("#load_wrongitem"
                ends the load, "#load_wwrongitem" is a warning)
"""
import os
import shutil
import struct
import sys

# --- the program -----------------------------------------------------------------------------

IMAGE_BASE = 0x400000
TEXT_RVA, DATA_RVA = 0x1000, 0x2000
SECTIONS = [(".text", TEXT_RVA, 0x200, 0x60000020), (".data", DATA_RVA, 0x100, 0xC0000040)]

STRUCT = ("point", 8, [("x", "int", 0), ("y", "int", 4)])
ENUM = ("color", [("RED", 0), ("GREEN", 1), ("BLUE", 5)])
GLOBALS = [("origin", "point", 0x04), ("table", "int[4]", 0x10), ("mode", "color", 0x20)]
# The globals' initial values, stored in the target's (big-endian) order.
INITIAL = {"origin": struct.pack(">ii", 3, 4), "table": struct.pack(">4i", 1, 2, 3, 4), "mode": struct.pack(">i", 5)}
STATIC = ("counter", 0x30)
BORLAND_NO_LINE = (0x4C, 0)      # a module's static data without type
MODULES = [
    {"name": "main", "source": "C:\\src\\main.c", "functions": [
        {"name": "main", "offset": 0x10, "length": 0x40, "ret": "int",
         "locals": [("count", "int", -8), ("where", "point*", -12)],
         "lines": [(0x10, 10), (0x18, 11), (0x24, 12), (0x40, 14)]},
        {"name": "add", "offset": 0x60, "length": 0x20, "ret": "int",
         "locals": [("a", "int", 8), ("b", "int", 12)],
         "lines": [(0x60, 20), (0x68, 21), (0x74, 22)]},
    ]},
    {"name": "util", "source": "C:\\src\\util.c", "functions": [
        {"name": "scale", "offset": 0x90, "length": 0x30, "ret": "void",
         "locals": [("factor", "long", 8)],
         "lines": [(0x90, 5), (0xA0, 6), (0xB0, 8)]},
    ]},
]
# The source texts, by line number (the lines of the line tables above).
SOURCES = {
    "main.c": {10: "int main(void) {", 11: "    int count = add(1, 2);", 12: "    struct point *where = &origin;",
               14: "    return count + where->x;", 20: "int add(int a, int b) {", 21: "    int sum = a + b;",
               22: "    return sum;"},
    "util.c": {5: "void scale(long factor) {", 6: "    table[0] *= factor;", 8: "}"},
}
PRIMITIVE = {"int": 0x74, "long": 0x12, "void": 0x03, "unsigned long": 0x22}


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def pad4(b, filler=None):
    """Pads to 4 bytes: with zeros, or with the field-list pad bytes."""
    while len(b) % 4:
        b += bytes([0xF0 + (4 - len(b) % 4)]) if filler else b"\0"
    return b


def numeric(v):
    if 0 <= v < 0x8000:
        return u16(v)
    if -0x80000000 <= v < 0x80000000:
        return u16(0x8003) + struct.pack("<i", v)
    return u16(0x8004) + u32(v)


def zname(s):
    return s.encode() + b"\0"


def lname(s):
    return u8(len(s)) + s.encode()


def record(kind, body):
    """A type or symbol record: u16 length, u16 kind, the fields."""
    data = u16(kind) + body
    return u16(len(data)) + data


# --- the program database's streams ----------------------------------------------------------

class Types:
    """The type records of the program (indices from 0x1000)."""

    def __init__(self):
        self.records = []
        self.index = {}

    def add(self, name, rec):
        self.index[name] = 0x1000 + len(self.records)
        self.records.append(rec)
        return self.index[name]

    def of(self, name):
        return PRIMITIVE.get(name, self.index.get(name, 0))


def pdb_types():
    t = Types()
    name, size, members = STRUCT
    fields = b""
    for m, ty, off in members:
        fields += pad4(u16(0x150D) + u16(3) + u32(PRIMITIVE[ty]) + numeric(off) + zname(m), True)
    t.add("point-fields", record(0x1203, fields))
    # A forward reference first, as compilers write it; the pointer refers to it.
    t.add("point-forward", record(0x1505, u16(0) + u16(0x80) + u32(0) + u32(0) + u32(0) + numeric(0) +
                                  zname(name)))
    t.add("point*", record(0x1002, u32(t.index["point-forward"]) + u32(0x0A)))
    t.add("point", record(0x1505, u16(len(members)) + u16(0) + u32(t.index["point-fields"]) + u32(0) + u32(0) +
                          numeric(size) + zname(name)))
    ename, values = ENUM
    fields = b""
    for n, v in values:
        fields += pad4(u16(0x1502) + u16(3) + numeric(v) + zname(n), True)
    t.add("color-fields", record(0x1203, fields))
    t.add("color", record(0x1507, u16(len(values)) + u16(0) + u32(0x74) + u32(t.index["color-fields"]) +
                          zname(ename)))
    t.add("int[4]", record(0x1503, u32(0x74) + u32(0x22) + numeric(16) + zname("")))
    t.add("args", record(0x1201, u32(2) + u32(0x74) + u32(0x74)))
    t.add("int()", record(0x1008, u32(0x74) + u8(0) + u8(0) + u16(2) + u32(t.index["args"])))
    t.add("void()", record(0x1008, u32(0x03) + u8(0) + u8(0) + u16(0) + u32(t.index["args"])))
    return t


def function_type(t, f):
    return t.of("int()") if f["ret"] == "int" else t.of("void()")


def module_symbols(t, module, first):
    out = b""
    for f in module["functions"]:
        kind = 0x1110
        body = (u32(0) + u32(0) + u32(0) + u32(f["length"]) + u32(4) + u32(f["length"] - 4) +
                u32(function_type(t, f)) + u32(f["offset"]) + u16(1) + u8(0) + zname(f["name"]))
        out += record(kind, body)
        for n, ty, off in f["locals"]:
            # Register-relative to r1 (CodeView register 2).
            out += record(0x1111, struct.pack("<i", off) + u32(t.of(ty)) + u16(2) + zname(n))
        out += record(0x0006, b"")
    if first:
        out += record(0x110C, u32(0) + u32(STATIC[1]) + u16(2) + zname(STATIC[0]))
        out += record(0x1108, u32(t.of("point")) + zname("point_t"))
    return out


def line_part(module, flavour, damage=None):
    """The line part of a module stream: the module header, one file, one table."""
    lines = [l for f in module["functions"] for l in f["lines"]]
    start = min(f["offset"] for f in module["functions"])
    end = max(f["offset"] + f["length"] - 1 for f in module["functions"])
    header = u16(1) + u16(2 if damage == "line-segments" else 1) + u32(0) + u32(start) + u32(end) + u16(1) + u16(0)
    file_at = len(header)
    name = zname(module["source"]) if flavour == 2 else lname(module["source"])
    file_head = u16(1) + u16(0) + u32(0) + u32(start) + u32(end)
    table_at = file_at + len(pad4(file_head + name))
    file_head = u16(1) + u16(0) + u32(table_at) + u32(start) + u32(end)
    table = u16(1) + u16(len(lines))
    table += b"".join(u32(a) for a, _ in lines) + b"".join(u16(n) for _, n in lines)
    header = header[:4] + u32(file_at) + header[8:]
    return header + pad4(file_head + name) + pad4(table)


def section_headers():
    out = b""
    for name, rva, size, flags in SECTIONS:
        out += name.encode().ljust(8, b"\0") + u32(size) + u32(rva) + u32(size) + u32(0) * 4 + u32(flags)
    return out


def global_symbols(t):
    out = b""
    for n, ty, off in GLOBALS:
        out += record(0x110D, u32(t.of(ty)) + u32(off) + u16(2) + zname(n))
    for m in MODULES:
        for f in m["functions"]:
            out += record(0x110E, u32(2) + u32(f["offset"]) + u16(1) + zname(f["name"]))
            out += record(0x1125, u32(0) + u32(0) + u16(1) + zname(f["name"]))
    return out


def module_directory(flavour, module_streams, globals_stream, sections_stream, type_server=None, damage=None):
    """The module directory (stream 3)."""
    newer = flavour == 2
    version = 19990903 if newer else 19960307
    info = b""
    for m, (number, sym_size, line_size) in zip(MODULES, module_streams):
        start = min(f["offset"] for f in m["functions"])
        end = max(f["offset"] + f["length"] for f in m["functions"])
        rec = bytearray(64 if newer else 48)
        struct.pack_into("<H", rec, 4, 1)
        struct.pack_into("<I", rec, 8, start)
        struct.pack_into("<I", rec, 12, end - start)
        at = 34 if newer else 26
        struct.pack_into("<HII", rec, at, number, sym_size, line_size)
        rec = bytes(rec) + zname(m["source"]) + zname(m["name"] + ".obj")
        info += pad4(rec)
    contributions = u32(0xF12EBA2D)
    header = bytearray(64)
    struct.pack_into("<iI", header, 0, -1, version)
    struct.pack_into("<I", header, 20, globals_stream)
    struct.pack_into("<IIII", header, 24, len(info), len(contributions), 0, 0)
    out = bytes(header) + info + contributions
    if type_server:
        out += u32(0) + u32(0) + bytes(8) + zname("tsrv") + zname("types")
        out = pad4(out) + u32(0) + u32(0) + bytes(16) + zname(type_server)
    else:
        tail = bytearray(40)
        struct.pack_into("<I", tail, 0, 0xEFFEEFFF if damage == "tail" else 0xEFFEEFFE)
        tail[35] = sections_stream
        out += bytes(tail)
    return out


def msf(streams, flavour, page_size=512, damage=None):
    """A multi-stream file of the flavour holding the streams in order."""
    pages = [bytes(page_size)] * 3   # the header, two pages of free-page data
    stream_pages = []
    for s in streams:
        numbers = []
        for at in range(0, len(s), page_size):
            numbers.append(len(pages))
            pages.append(s[at:at + page_size].ljust(page_size, b"\0"))
        stream_pages.append(numbers)
    width = "<H" if flavour == 1 else "<I"
    directory = u32(len(streams))
    for s in streams:
        directory += u32(len(s)) + (u32(0) if flavour == 1 else b"")
    for numbers in stream_pages:
        directory += b"".join(struct.pack(width, n) for n in numbers)
    dir_pages = []
    for at in range(0, len(directory), page_size):
        dir_pages.append(len(pages))
        pages.append(directory[at:at + page_size].ljust(page_size, b"\0"))
    if flavour == 1:
        head = b"Microsoft C/C++ program database 2.00\r\n\x1aJG\0\0"
        head = head.ljust(44, b"\0") + u32(page_size) + u16(1) + u16(len(pages)) + u32(len(directory)) + u32(0)
        head += b"".join(u16(n) for n in dir_pages)
    else:
        list_page = len(pages)
        pages.append(b"".join(u32(n) for n in dir_pages).ljust(page_size, b"\0"))
        head = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
        head = head.ljust(32, b"\0") + u32(page_size) + u32(1) + u32(len(pages)) + u32(len(directory)) + u32(0)
        head += u32(list_page)
    if damage == "magic":
        head = head.replace(b"\x1a", b"\x1b")
    if damage == "directory":
        # A directory larger than its page list holds.
        at = 52 if flavour == 1 else 44
        head = head[:at] + u32(len(directory) + 300 * page_size) + head[at + 4:]
    pages[0] = head.ljust(page_size, b"\0")
    return b"".join(pages)


def types_stream(t, damage=None):
    body = b"".join(t.records)
    header = u32(19990904 if damage == "types-version" else 19990903) + u32(56) + u32(0x1000) + u32(0x1000 + len(t.records)) + u32(len(body))
    return header.ljust(56, b"\0") + body


def program_database(flavour, type_server=None, damage=None):
    t = pdb_types()
    streams = [b"", u32(20000404) + u32(0) + u32(1), b"" if type_server else types_stream(t, damage), b"", b"", b""]
    module_streams = []
    for i, m in enumerate(MODULES):
        sym = u32(4) + module_symbols(t, m, i == 0)
        lines = line_part(m, flavour, damage)
        module_streams.append((len(streams), len(sym), len(lines)))
        streams.append(sym + lines)
    streams[3] = module_directory(flavour, module_streams, 4, 5, type_server, damage)
    streams[4] = global_symbols(t)
    streams[5] = section_headers()
    return msf(streams, flavour, damage=damage)


def type_server_database():
    return msf([b"", b"", types_stream(pdb_types())], 1)


# --- executables -------------------------------------------------------------------------------

def pe_image(codeview, trailer=False):
    """A PE image with the program's sections and the CodeView data behind them."""
    data = bytearray(dict((n, size) for n, _, size, _ in SECTIONS)[".data"])
    for n, _, off in GLOBALS:
        data[off:off + len(INITIAL[n])] = INITIAL[n]
    sections = [(n, rva, size, bytes([0x60] * size) if n == ".text" else bytes(data), flags)
                for n, rva, size, flags in SECTIONS]
    debug_rva = 0x3000
    sections.append((".rdata", debug_rva, 28, bytes(28), 0x40000040))
    head = bytearray(0x80)
    head[0:2] = b"MZ"
    struct.pack_into("<H", head, 24, 0x40)
    struct.pack_into("<I", head, 60, 0x80)
    out = bytearray(head) + b"PE\0\0"
    out += u16(0x14C) + u16(len(sections)) + u32(0) + u32(0) + u32(0) + u16(224) + u16(0x0102)
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<I", optional, 28, IMAGE_BASE)
    struct.pack_into("<I", optional, 92, 16)
    if not trailer:
        struct.pack_into("<II", optional, 144, debug_rva, 28)
    out += optional
    headers_at = len(out)
    out += bytes(40 * len(sections))
    raw = []
    for _, _, _, data, _ in sections:
        while len(out) % 0x200:
            out += b"\0"
        raw.append(len(out))
        out += data
    while len(out) % 4:
        out += b"\0"
    cv_at = len(out)
    out += codeview
    for i, (n, rva, size, data, flags) in enumerate(sections):
        struct.pack_into("<8sIIIIIIHHI", out, headers_at + 40 * i, n.encode(), size, rva, len(data), raw[i],
                         0, 0, 0, 0, flags)
    # The debug directory's one entry: CodeView at cv_at.
    struct.pack_into("<IIHHIIII", out, raw[-1], 0, 0, 0, 0, 2, len(codeview), 0, cv_at)
    return bytes(out)


def rsds(path):
    return b"RSDS" + bytes(range(16)) + u32(1) + zname(path)


def nb10(path):
    return b"NB10" + u32(0) + u32(0x12345678) + u32(1) + zname(path)


def cv4_block(signature, subsections):
    """A CodeView 4 block: signature, subsections, directory."""
    out = bytearray(signature + u32(0))
    offsets = []
    for _, _, data in subsections:
        while len(out) % 4:
            out += b"\0"
        offsets.append(len(out))
        out += data
    while len(out) % 4:
        out += b"\0"
    struct.pack_into("<I", out, 4, len(out))
    out += u16(16) + u16(12) + u32(len(subsections)) + u32(0) + u32(0)
    for (code, module, data), at in zip(subsections, offsets):
        out += u16(code) + u16(module) + u32(at) + u32(len(data))
    return bytes(out)


def type_server_exe():
    module = u16(0) + u16(0) + u16(1) + b"CV" + u16(1) + u16(0) + u32(0x10) + u32(0xB0) + lname("main")
    server = u32(1) + u16(24 + len("prog_ds.pdb")) + u16(0x0016) + u32(0x3B0F1E2D) + u32(1)
    server = server[:16].ljust(16, b"\0") + lname("prog_ds.pdb")
    return pe_image(cv4_block(b"NB09", [(0x120, 1, module), (0x121, 1, server)]))


# --- the Borland form --------------------------------------------------------------------------

class Names:
    def __init__(self):
        self.names = []

    def __call__(self, s):
        if s not in self.names:
            self.names.append(s)
        return self.names.index(s) + 1

    def table(self):
        return u32(len(self.names)) + b"".join(lname(n) + b"\0" for n in self.names)


def borland_image(damage=None):
    names = Names()
    module = MODULES[0]
    # Global types, the 16-bit leaves with u32 indices and names by number.
    for n, _, _ in GLOBALS:
        names(n)
    recs = []

    def add(rec):
        recs.append(rec)
        return 0x1000 + len(recs) - 1

    sname, ssize, members = STRUCT
    fields = b""
    for m, ty, off in members:
        fields += pad4(u16(0x0406) + u32(PRIMITIVE[ty]) + u16(3) + u32(names(m)) + u32(0) + numeric(off), True)
    point_fields = add(record(0x0204, fields))
    point = add(record(0x0005, u16(len(members)) + u32(point_fields) + u16(0) + u32(0) + u32(0) + u32(0) +
                       u32(999 if damage == "type-name" else names(sname)) + numeric(ssize)))
    pointer = add(record(0x0002, u8(0x0A) + u8(0) + u32(point)))
    ename, values = ENUM
    fields = b""
    for n, v in values:
        fields += pad4(u16(0x0403) + u16(3) + u32(names(n)) + u32(0) + numeric(v), True)
    color_fields = add(record(0x0204, fields))
    color = add(record(0x0007, u16(len(values)) + u32(0x74) + u32(color_fields) + u32(0) + u32(names(ename))))
    array = add(record(0x0003, u32(0x74) + u32(0x22) + u32(0) + numeric(16)))
    int_fn = add(record(0x0008, u32(0x74) + u8(0) + u8(0) + u16(0) + u32(0)))
    void_fn = add(record(0x0008, u32(0x03) + u8(0) + u8(0) + u16(0) + u32(0)))
    index = {"int": 0x74, "long": 0x12, "point": point, "point*": pointer, "color": color, "int[4]": array}
    table = b""
    offsets = []
    body_at = 8 + 4 * len(recs)
    for r in recs:
        offsets.append(body_at + len(table))
        table += r
    global_types = u32(0x01000000) + u32(len(recs)) + b"".join(u32(o) for o in offsets) + table
    # Symbols of the module (its functions, frame locals) and the globals.
    syms = b""
    for f in module["functions"]:
        body = (u32(0) + u32(0) + u32(0) + u32(f["length"]) + u32(4) + u32(f["length"] - 4) + u32(f["offset"]) +
                u16(1) + u16(0) + u32(int_fn if f["ret"] == "int" else void_fn) + u32(names(f["name"])) + u8(0))
        syms += record(0x0205, body)
        for n, ty, off in f["locals"]:
            number = 999 if damage == "symbol-name" else names(n)
            syms += record(0x0200, struct.pack("<i", off) + u32(index[ty]) + u32(number))
        syms += record(0x0006, b"")
    symbols = u32(1) + syms
    # The global data in the global symbols, behind their 32-byte header.
    globals_ = b""
    for n, ty, off in GLOBALS:
        globals_ += record(0x0202, u32(off) + u16(2) + u16(0) + u32(index[ty]) + u32(names(n)))
    global_symbols_ = (u16(0) + u16(0) + u32(len(globals_))).ljust(32, b"\0") + globals_
    # Line numbers: the first file entry names the file and its first table;
    # a pair of line 0 (BORLAND_NO_LINE) gives no record.
    lines = [l for f in module["functions"] for l in f["lines"]] + [BORLAND_NO_LINE]
    start = min(f["offset"] for f in module["functions"])
    end = max(f["offset"] + f["length"] - 1 for f in module["functions"])
    header = u16(1) + u16(1) + u32(0) + u32(start) + u32(end) + u16(1) + u16(0)
    file_at = len(header)
    table_at = file_at + 20
    entry = (u16(1) + u32(names(module["source"])) + u32(table_at) + u32(start) + u32(end)).ljust(20, b"\0")
    line_table = u16(1) + u16(len(lines)) + b"".join(u32(a) for a, _ in lines) + b"".join(u16(n) for _, n in lines)
    src = header[:4] + u32(file_at) + header[8:] + entry + line_table
    segmap = u16(2) + u16(2)
    segmap += u16(0x5) + u16(0) + u16(0) + u16(1) + u16(0xFFFF) + u16(0xFFFF) + u32(0) + u32(0x200)
    segmap += u16(0x3) + u16(0) + u16(0) + u16(2) + u16(0xFFFF) + u16(0xFFFF) + u32(0) + u32(0x100)
    mod = (u16(0) + u16(0) + u16(1) + b"CV" + u32(names(module["name"])).ljust(20, b"\0") +
           u16(1) + u16(0) + u32(start) + u32(end - start + 1))
    name_table = names.table()
    if damage == "names-count":
        name_table = u32(len(names.names) - 1) + name_table[4:]
    subsections = [(0x130, 0xFFFF, name_table), (0x120, 1, mod), (0x12B, 0xFFFF, global_types),
                   (0x125, 1, symbols), (0x127, 1, src), (0x129, 0xFFFF, global_symbols_), (0x12D, 0xFFFF, segmap)]
    return pe_image(cv4_block(b"FB09", subsections))


# --- facts -------------------------------------------------------------------------------------

def facts(file, borland=False):
    """The records of a load of the file, in the lines ksx-symdump --exe
    --dwarf and --lines write (locals without their live range)."""
    out = []
    text, data = IMAGE_BASE + TEXT_RVA, IMAGE_BASE + DATA_RVA
    if file.endswith(".pdb"):
        text, data = TEXT_RVA, DATA_RVA
    if file == "tsrv.pdb":
        # Its module directory names a type server instead of the section
        # headers: addresses stay offsets in their sections.
        text, data = 0, 0
    modules = MODULES[:1] if borland else MODULES
    for m in modules:
        for f in m["functions"]:
            out.append("function %s %08x %08x" % (f["name"], text + f["offset"], text + f["offset"] + f["length"] - 1))
            for n, ty, off in f["locals"]:
                # Frame-relative (Borland) locals are kept at the frame
                # register, r1, as the register-relative ones are.
                out.append("local %s %s r1%+d" % (f["name"], n, off))
            if f["ret"] != "void":
                out.append("local %s return %s" % (f["name"], "r0" if borland else "r3"))
            for a, line in f["lines"]:
                out.append("line %s %d %08x" % (m["source"].split("\\")[-1], line, text + a))
    for n, ty, off in GLOBALS:
        out.append("variable %s %08x" % (n, data + off))
    sname, ssize, members = STRUCT
    tag = sname if borland else "struct " + sname
    out.append("type %s %d" % (tag, ssize))
    for i, (m, _, off) in enumerate(members):
        out.append("member %s %03d %s %d 0" % (tag, i, m, off * 8))
    ename, values = ENUM
    etag = ename if borland else "enum " + ename
    for n, v in values:
        out.append("enumerator %s %s %d" % (etag, n, v))
    if borland:
        out.append("!line main.c 0 %08x" % (text + BORLAND_NO_LINE[0]))
    return [file + " " + line for line in out]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)

    def write(name, data):
        tmp = os.path.join(outdir, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(outdir, name))

    for name, text in SOURCES.items():
        last = max(text)
        write(name, "".join(text.get(n, "") + "\n" for n in range(1, last + 1)).encode())
    write("prog_ds.pdb", program_database(2))
    write("prog_jg.pdb", program_database(1))
    write("rsds.pdb", program_database(2))
    write("rsds.exe", pe_image(rsds("Z:\\nowhere\\out\\rsds.pdb")))
    write("nb10.exe", pe_image(nb10("prog_jg.pdb")))
    write("lost.exe", pe_image(rsds("Z:\\nowhere\\lost.pdb")))
    write("tsrv.pdb", program_database(2, type_server="types.pdb"))
    write("types.pdb", type_server_database())
    write("ts09.exe", type_server_exe())
    write("bc.exe", borland_image())
    # Damaged files and the message each gives (an error ends the load, a
    # warning lets it finish "with warnings").
    damaged = []
    for flavour, tag in ((2, "ds"), (1, "jg")):
        for damage, key in (("magic", "#load_wrongitem"), ("directory", "#load_wrongitem"),
                            ("tail", "#load_wrongitem"), ("types-version", "#load_wwrongitem"),
                            ("line-segments", "#load_wwrongitem")):
            name = "bad_%s_%s.pdb" % (tag, damage)
            write(name, program_database(flavour, damage=damage))
            damaged.append("%s %s" % (name, key))
    # A type server that names itself as its own type server.
    write("bad_jg_tsrv_self.pdb", program_database(1, type_server="bad_jg_tsrv_self.pdb"))
    damaged.append("bad_jg_tsrv_self.pdb #load_wrongitem")
    for damage, key in (("names-count", "#load_wrongitem"), ("type-name", "#load_wrongitem"),
                        ("symbol-name", "#load_wwrongitem")):
        name = "bad_bc_%s.exe" % damage
        write(name, borland_image(damage))
        damaged.append("%s %s" % (name, key))
    damaged.append("lost.exe #FILE_ERRNFD")
    write("damaged.txt", ("\n".join(damaged) + "\n").encode())
    lines = []
    for f in ("prog_ds.pdb", "prog_jg.pdb", "tsrv.pdb"):
        lines += facts(f)
    for f in ("rsds.exe", "nb10.exe", "ts09.exe"):
        lines += facts(f)
    lines += facts("bc.exe", borland=True)
    write("facts.txt", ("\n".join(lines) + "\n").encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())

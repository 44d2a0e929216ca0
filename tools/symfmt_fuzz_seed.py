#!/usr/bin/env python3
"""Seed inputs of the SYM, SAUF and ROF fuzz targets (tests/fuzz/*_corpus).

  tools/symfmt_fuzz_seed.py        writes the seeds next to the targets
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz")


def put(corpus, name, data):
    d = os.path.join(ROOT, corpus)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# --- SYM: symbol file, NUL, the ".loc" file of module M, option byte last.
def sym_seeds():
    loc = (b":c C\n1000 10\n; int x;\n1004 11\n1008 {\n100C }\n1010 <\n1014 >\n"
           b"1018 v:G1\n101C plain\n10\"dat\n0'12\n")
    put("sym_load_corpus", "scopes", b"1000 [M\n4000 [\"M\n2000 ]M\n\0" + loc + b"\0")
    put("sym_load_corpus", "loc_symbols", b"1000 _PM\n2000 _QM\n6000 _DM\n\0" + loc + b"\x01")
    put("sym_load_corpus", "pairs", b"$$ skip\n$$ modA\n  foo $1000 bar 2000H\n baz 1800\n"
        b"d:3000 data P:4000 code\nBEGIN\nalpha 1234\nbeta 5\n\x04")
    put("sym_load_corpus", "pearl", b"1000 [M\n2000 ]M\n\0:p PEARL RTOSUH:\n1000 x(1:2):G1\n1004 3\n\0")


# --- SAUF records.
def rec(t, body, long_form=False):
    if len(body) < 256 and not long_form:
        return bytes([t, len(body)]) + body + b"\x5a"
    return bytes([t + 1]) + struct.pack(">H", len(body)) + body + b"\x5a"


def counted(s):
    return bytes([len(s)]) + s


def sauf_base():
    out = rec(4, b"\0" + struct.pack(">H", 1) + b"\0\0\0\x02\0\x04" + struct.pack(">HHI", 0, 0, 8))
    out += rec(6, b"\0" + struct.pack(">H", 2) + b"\0" * 6 + b"\x08\x04\0\0" + counted(b"m"))
    out += rec(8, b"\0" + struct.pack(">IIII", 0x1000, 0x100, 0x4C, 0) + counted(b".text"))
    out += rec(8, b"\0" + struct.pack(">IIII", 0x2000, 0x10, 0x1010, 0) + counted(b".data"))
    return out


def sym(flags, number, name, slot, rest):
    b = bytes([flags]) + struct.pack(">H", number) + counted(name)
    if slot is not None:
        b += bytes([slot])
    return rec(64, b + rest)


def sauf_seeds():
    data = sauf_base() + rec(32, struct.pack(">HH", 0, 0)) + rec(38, b"\1\2\3\4") + rec(40, b"\0\4")
    data += rec(42, b"\0\3\xee") + rec(20, b"\0\1\0" + struct.pack(">I", 6) + counted(b"value")) + rec(126, b"")
    put("sauf_load_corpus", "data", data)
    dbg = sauf_base() + rec(48, b"\0\0\0")
    dbg += rec(52, struct.pack(">H", 1) + counted(b"/src") + counted(b"main.c") + b"\0" * 8)
    dbg += rec(54, counted(b"int") + b"\x01\x03" + struct.pack(">I", 4) + b"\0")
    dbg += rec(100, b"\0\0") + rec(50, b"\x83" + struct.pack(">HII", 0, 0, 0x40))
    dbg += sym(0x0F, 1, b"main", 1, b"\0\0\0\0\0\0\x05")
    dbg += sym(0x03, 10, b"local", 1, b"\x06\0\0\0\x04\0\0\0\x08")
    dbg += sym(0x03, 11, b"reg", 1, b"\x01\0\0\0\x04\0\0\0\0\x03R14")
    dbg += sym(0x03, 12, b"glob", 1, b"\x02\0\0\0\x04\0\x01\0\0\0\x04")
    dbg += rec(104, struct.pack(">HHIHI", 2, 10, 0, 11, 8))
    dbg += rec(58, struct.pack(">I", 0x30)) + rec(136, b"\0\0\x01\x02R3")
    dbg += rec(138, b"\x01" + struct.pack(">I", 0x10) + b"\x01\0\x0a")
    dbg += rec(66, b"\0") + rec(78, b"\x02\x40\0\0\0\x01\x40\0\0\0\x02") + rec(66, b"\x80")
    dbg += rec(50, b"\xc3" + struct.pack(">HII", 0, 0, 0x40))
    dbg += sym(0x24, 20, b"S", None, struct.pack(">I", 8)) + rec(76, b"\0")
    for name, off in ((b"__p_a", 0), (b"x", 4)):
        dbg += rec(64, b"\x1f\0\0" + counted(name) + b"\x01\0\0\0\0\x20" + struct.pack(">I", off) + b"\0")
    dbg += rec(76, b"\x80") + sym(0x20, 21, b"E", None, b"") + rec(74, b"\0")
    dbg += rec(64, b"\x17\0\0" + counted(b"NEG") + counted(b"-1")) + rec(74, b"\x80")
    dbg += rec(160, struct.pack(">HI", 0, 0x10) + b"\x01") + rec(126, b"")
    put("sauf_load_corpus", "debug", dbg + b"\x03")


# --- ROF: first byte the kind (0 dbg, 1 stb, 2 map) and flags.
def rof_seeds():
    def head(t, n):
        return b"\0" + bytes([t]) + struct.pack(">I", n)

    def symbol(n, name, desc, extra=False):
        b = head(2, n) + name + b":" + desc + b"\0"
        return b, extra

    out = bytearray(struct.pack(">I", 0xBEEFCAFE) + b"\0" * 6)
    out += b"\0\0\0\x02"

    def add_symbol(n, name, desc, extra=False):
        out.extend(head(2, n) + name + b":" + desc + b"\0")
        if len(out) & 1:
            out.append(0)
        if extra:
            out.extend(b"\x11\x22\x33\x44")

    add_symbol(0, b"/src/main.c", b"SC")
    add_symbol(0x10, b"main", b"F1", True)
    out += head(3, 0x10)
    add_symbol(8, b"x", b"l1")
    out += head(1, 0x10) + struct.pack(">I", 5 << 12)
    out += head(1, 0x18) + struct.pack(">I", 6 << 12)
    out += head(4, 0x40)
    add_symbol(4, b"g", b"V1")
    add_symbol(0, b"S", b"T21=sa:1,0,32;b:2,32,8;")
    add_symbol(0, b"E", b"T22=eRED:0,BLUE:2,;")
    add_symbol(0, b"arr", b"V23=a,0;3;2")
    add_symbol(0, b"pt", b"t24=(25=*1,26=&2)")
    out += b"\0\x05"
    put("rof_load_corpus", "dbg", b"\x04" + bytes(out))
    stb = bytearray(88)
    struct.pack_into(">I", stb, 32, 88)
    struct.pack_into(">I", stb, 68, 0x100)
    stb += b"\0" * 6 + struct.pack(">II", 102, 2)
    stb += struct.pack(">IBBI", 0x10, 0, 4, 122) + struct.pack(">IBBI", 4, 0, 1, 127)
    stb += b"code\0data\0"
    put("rof_load_corpus", "stb", b"\x01" + bytes(stb))
    put("rof_load_corpus", "map", b"\x02header\n * c\n start     C   00000010\n buf    D   00000100\n")


if __name__ == "__main__":
    sym_seeds()
    sauf_seeds()
    rof_seeds()

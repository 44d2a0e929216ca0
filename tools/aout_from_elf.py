#!/usr/bin/env python3
"""Writes an a.out image (the DBX format) from a linked 32-bit ELF file
built with stabs (gcc -gstabs): the first loadable segment becomes the
text, the second the data (the text padded up to the data's address), and
the symbol table holds the ELF's ".stab" records with their line and block
values made absolute, as an a.out compiler writes them, followed by
linker symbols from ".symtab". No cross tool writes a.out for PowerPC, so
the DBX tests make their files with this.

usage: aout_from_elf.py IN.elf OUT.aout [--little] [--zmagic] [--underscore]
       [--bad-magic]
"""
import struct
import sys

N_UNDF, N_ABS, N_TEXT, N_DATA, N_BSS = 0x00, 0x02, 0x04, 0x06, 0x08
N_FUN, N_SLINE, N_LBRAC, N_RBRAC, N_SO = 0x24, 0x44, 0xC0, 0xE0, 0x64


def read_elf(data):
    if data[:4] != b"\x7fELF" or data[4] != 1:
        raise SystemExit("not a 32-bit ELF file")
    e = ">" if data[5] == 2 else "<"
    (_, _, _, entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from(
        e + "HHIIIIIHHHHHH", data, 16)
    segs = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, p_memsz, p_flags, _ = struct.unpack_from(
            e + "IIIIIIII", data, phoff + i * phentsize)
        if p_type == 1:
            segs.append((p_offset, p_vaddr, p_filesz, p_memsz, p_flags))
    secs = []
    for i in range(shnum):
        secs.append(struct.unpack_from(e + "IIIIIIIIII", data, shoff + i * shentsize))
    shstr = secs[shstrndx]
    def name(off):
        start = shstr[4] + off
        return data[start:data.index(b"\0", start)].decode()
    named = {name(s[0]): s for s in secs}
    return e, entry, segs, named, secs


def cstr(data, at):
    return data[at:data.index(b"\0", at)]


def main():
    args = sys.argv[1:]
    flags = {a for a in args if a.startswith("--")}
    paths = [a for a in args if not a.startswith("--")]
    data = open(paths[0], "rb").read()
    e, entry, segs, named, secs = read_elf(data)
    out_e = "<" if "--little" in flags else ">"
    text_seg = segs[0]
    text_addr = text_seg[1]
    data_seg = segs[1] if len(segs) > 1 else None
    text = bytearray(data[text_seg[0]:text_seg[0] + text_seg[2]])
    data_bytes, bss = b"", 0
    if data_seg:
        text += bytes(data_seg[1] - text_addr - len(text))
        data_bytes = data[data_seg[0]:data_seg[0] + data_seg[2]]
        bss = data_seg[3] - data_seg[2]
    strings = bytearray(b"\0\0\0\0")
    offsets = {}
    def string(s):
        if not s:
            return 0
        if s not in offsets:
            offsets[s] = len(strings)
            strings.extend(s + b"\0")
        return offsets[s]
    records = []
    stab, stabstr = named.get(".stab"), named.get(".stabstr")
    if stab and stabstr:
        function = 0
        base = 0
        for i in range(stab[5] // 12):
            strx, typ, other, desc, value = struct.unpack_from(e + "IBBHI", data, stab[4] + i * 12)
            if typ == N_UNDF:
                # A header record: the next object's strings follow.
                base += value if i else 0
                continue
            s = cstr(data, stabstr[4] + base + strx) if strx else b""
            t = typ & ~1
            if t == N_FUN and s:
                function = value
            if t in (N_SLINE, N_LBRAC, N_RBRAC):
                value = (value + function) & 0xFFFFFFFF
            records.append((string(s), typ, other, desc, value))
    symtab, strtab = named.get(".symtab"), named.get(".strtab")
    if symtab and strtab:
        for i in range(1, symtab[5] // 16):
            st_name, value, size, info, other, shndx = struct.unpack_from(e + "IIIBBH", data, symtab[4] + i * 16)
            kind, bind = info & 0xF, info >> 4
            if kind not in (1, 2) or shndx == 0 or shndx >= 0xFF00 or not st_name:
                continue
            n = cstr(data, strtab[4] + st_name)
            if "--underscore" in flags:
                n = b"_" + n
            sec_flags = secs[shndx][2]
            typ = N_TEXT if sec_flags & 4 else (N_BSS if secs[shndx][1] == 8 else N_DATA)
            if bind != 0:
                typ |= 1
            records.append((string(n), typ, 0, 0, value))
    struct.pack_into(out_e + "I", strings, 0, len(strings))
    symbols = b"".join(struct.pack(out_e + "IBBHI", *r) for r in records)
    magic = 0x10B if "--zmagic" in flags else 0x107
    if "--bad-magic" in flags:
        magic = 0x1234
    a_text = len(text) + (32 if magic == 0x10B else 0)
    header = struct.pack(out_e + "8I", magic, a_text, len(data_bytes), bss, len(symbols), entry, 0, 0)
    with open(paths[1], "wb") as f:
        f.write(header + bytes(text) + data_bytes + symbols + bytes(strings))


if __name__ == "__main__":
    main()

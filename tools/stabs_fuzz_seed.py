#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets "stabs" and "dbx_load" from
programs built with stabs (gcc -gstabs, g++ -gstabs+): the ".stab" records
and ".stabstr" strings of each (cut to their first records), type strings,
and small a.out images (tools/aout_from_elf.py) without the text padding.

usage: stabs_fuzz_seed.py OUTDIR_STABS OUTDIR_DBX PROGRAM.elf...
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aout_from_elf import read_elf  # noqa: E402

TYPES = [
    b"r1;-2147483648;2147483647;", b"r1;0;01777777777777777777777;", b"r1;4;0;",
    b"s8x:1,0,32;y:2=*1,32,32;;", b"u4a:1,0,32;b:1,0,8;;", b"ered:0,green:5,blue:-1,;",
    b"ar1;0;9;2=*1", b"xsnode:", b"@s8;-16;", b"R1;16;0;", b"*3=f1", b"&1", b"k1",
    b"s12!1,020,1;x:1,64,32;get::4=#1,1,5=*1;:_ZN1A3getEv;2A*0;1;;~%1;",
    b"b1;0;255;0;7;", b"#1,1,1;", b"@1,1",
]


def main():
    stabs_dir, dbx_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(stabs_dir, exist_ok=True)
    os.makedirs(dbx_dir, exist_ok=True)
    for i, t in enumerate(TYPES):
        open(os.path.join(stabs_dir, "type%02d" % i), "wb").write(bytes([2 | 4]) + t)
    for path in programs:
        data = open(path, "rb").read()
        e, entry, segs, named, secs = read_elf(data)
        stab, stabstr = named[".stab"], named[".stabstr"]
        count = min(stab[5] // 12, 120)
        records = data[stab[4]:stab[4] + count * 12]
        strings = data[stabstr[4]:stabstr[4] + stabstr[5]]
        base = os.path.splitext(os.path.basename(path))[0]
        open(os.path.join(stabs_dir, base), "wb").write(bytes([0]) + struct.pack("<H", count) + records + strings)
        # The same as an a.out image: a little text, the records, the
        # strings behind a 4-byte length (offsets moved by 4).
        for little in (False, True):
            out_e = "<" if little else ">"
            recs = b""
            for k in range(count):
                strx, typ, other, desc, value = struct.unpack_from(e + "IBBHI", records, k * 12)
                recs += struct.pack(out_e + "IBBHI", strx + 4 if strx else 0, typ, other, desc, value)
            strtab = struct.pack(out_e + "I", len(strings) + 4) + strings
            magic = 0x10B if little else 0x107
            text = bytes(range(64))
            header = struct.pack(out_e + "8I", magic, len(text) + (32 if magic == 0x10B else 0), 16, 32,
                                 len(recs), entry, 0, 0)
            name = base + ("_le" if little else "_be")
            open(os.path.join(dbx_dir, name), "wb").write(header + text + bytes(16) + recs + strtab + b"\x11")


if __name__ == "__main__":
    main()

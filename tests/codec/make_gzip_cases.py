#!/usr/bin/env python3
"""Writes gzip files made with Python's zlib into a directory: raw deflate
data of every block kind (stored, fixed, dynamic, Huffman only) behind
hand-made gzip headers with FEXTRA, FNAME, FCOMMENT and FHCRC, each NAME.gz
with its NAME.raw, and the names in cases.txt.

usage: make_gzip_cases.py DIR
"""
import os
import random
import struct
import sys
import zlib


def deflate(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def header(flags, extra=b"", name=b"", comment=b""):
    h = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", 1234567) + b"\x00\x03")
    if flags & 0x04:
        h += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        h += name + b"\x00"
    if flags & 0x10:
        h += comment + b"\x00"
    if flags & 0x02:
        h += struct.pack("<H", zlib.crc32(bytes(h)) & 0xFFFF)
    return bytes(h)


def main():
    out = sys.argv[1]
    rng = random.Random(57)
    words = [b"trace ", b"memory ", b"0x1F ", b"\n", b"PowerPC ", b"symbol "]
    text = b"".join(rng.choice(words) for _ in range(16000))
    noise = bytes(rng.getrandbits(8) for _ in range(20000))
    data = text[:50000] + noise + text[50000:]
    bodies = {
        "stored": deflate(data, 0, zlib.Z_DEFAULT_STRATEGY),
        "fixed": deflate(data, 6, zlib.Z_FIXED),
        "dynamic": deflate(data, 9, zlib.Z_DEFAULT_STRATEGY),
        "huffman": deflate(data, 6, zlib.Z_HUFFMAN_ONLY),
        "rle": deflate(data, 6, zlib.Z_RLE),
        "fixed_small": deflate(b"abcabcabcabc", 6, zlib.Z_FIXED),
    }
    headers = {
        "plain": header(0),
        "extra": header(0x04, extra=b"AB\x04\x00xyzw"),
        "name": header(0x08, name=b"file.bin"),
        "comment": header(0x10, comment=b"a comment"),
        "hcrc": header(0x02),
        "all": header(0x1E, extra=b"", name=b"n", comment=b"c"),
        "text_flag": header(0x01),
    }
    names = []
    for bname, body in bodies.items():
        raw = b"abcabcabcabc" if bname == "fixed_small" else data
        for hname, h in headers.items():
            name = bname + "_" + hname
            trailer = struct.pack("<II", zlib.crc32(raw) & 0xFFFFFFFF, len(raw) & 0xFFFFFFFF)
            with open(os.path.join(out, name + ".gz"), "wb") as f:
                f.write(h + body + trailer)
            with open(os.path.join(out, name + ".raw"), "wb") as f:
                f.write(raw)
            names.append(name)
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

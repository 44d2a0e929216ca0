#!/usr/bin/env python3
"""Writes a big-endian 32-bit PowerPC ELF executable with only program
headers: COUNT loadable segments of SIZE bytes, the first at BASE, each
STRIDE bytes behind the one before. The bytes of segment i are (i + k) & 0xFF.

    elf_runs.py OUT COUNT BASE STRIDE SIZE
"""
import struct
import sys


def main():
    out, count, base, stride, size = sys.argv[1], *(int(a, 0) for a in sys.argv[2:6])
    ehsize, phentsize = 52, 32
    phoff = ehsize
    data_at = phoff + count * phentsize
    ident = b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)
    header = ident + struct.pack(">HHIIIIIHHHHHH", 2, 20, 1, base, phoff, 0, 0, ehsize, phentsize, count, 40, 0, 0)
    phdrs = b""
    body = b""
    for i in range(count):
        address = base + i * stride
        phdrs += struct.pack(">IIIIIIII", 1, data_at + i * size, address, address, size, size, 5, 4)
        body += bytes((i + k) & 0xFF for k in range(size))
    with open(out, "wb") as f:
        f.write(header + phdrs + body)


if __name__ == "__main__":
    main()

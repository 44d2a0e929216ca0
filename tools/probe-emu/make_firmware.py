#!/usr/bin/env python3
"""Writes the emulated probe's firmware image (share/fccppc.fw, and the
same image as the in-circuit emulator's controller takes it,
share/fccice.fw): the
256-byte header (date, the places of the boot-test and code sections, the
code size) and two sections of records (u32 load address, u32 length, u32
byte sum, the bytes; a record of length 0 ends a section). All fields are
little-endian. The bytes are the emulated controller's own program; the
host only sends them, and the controller checks each record's sum.

  make_firmware.py OUT  (once per image)"""
import struct
import sys

DATE = b"26-12-18 ksx 1.0"


def pattern(n, seed):
    return bytes((seed + i * 7 + (i >> 8)) & 0xFF for i in range(n))


def section(records):
    out = b""
    for address, data in records:
        out += struct.pack("<III", address, len(data), sum(data)) + data
    return out + struct.pack("<III", 0, 0, 0)


def main():
    boot_test = [(0x00010000, pattern(3000, 1)), (0x00012000, pattern(1500, 2))]
    code = [(0x00100000, pattern(10000, 3)), (0x00104000, pattern(6000, 4)), (0x00106000, pattern(300, 5))]
    header = bytearray(256)
    header[0:16] = b"ksx-probe-emu fw"
    header[0x40:0x50] = DATE
    test_at = 256
    test = section(boot_test)
    code_at = test_at + len(test)
    struct.pack_into("<I", header, 0x50, test_at)
    struct.pack_into("<II", header, 0x60, code_at, sum(len(d) + 12 for _, d in code))
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(header) + test + section(code))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the emulated probe's firmware image (share/fccppc.fw, and the
same image as the in-circuit emulator's controller takes it,
share/fccice.fw, and as the controller takes it behind the MPC55xx and
MPC56x Nexus cables, share/fcc55xx.fw and share/fccnexus.fw): the
256-byte header (date, the places of the boot-test and code sections, the
code size) and two sections of records (u32 load address, u32 length, u32
byte sum, the bytes; a record of length 0 ends a section). All fields are
little-endian. The bytes are the emulated controller's own program; the
host only sends them, and the controller checks each record's sum.
Behind the sections: the Dravonel probe's four logic images, one for each
of its clock modes, each a gzip stream with its entry {offset, length} at
header bytes 144 + 16 x mode. An image is the module's own by its head
(b"DRVM", the mode, two zero bytes, the length) and its length; the
contents are a fill pattern (src/devices/dravonel/dravonel_images.cpp makes
the same ones). Between the sections and those images: the trace logic of
the second trace channel (ksx-probe-emu --trace-channel, whose logic kind
is 2), a fill pattern with its entry at header bytes 96 + 16 x 2.

  make_firmware.py OUT                   (once per image)
  make_firmware.py OUT --no-mode M       (mode M without an entry; tests)
  make_firmware.py OUT --short-mode M    (mode M's image one byte short; tests)"""
import gzip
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


DRAVONEL_BYTES = [36112, 40208, 44304, 38160]
TRACE_LOGIC_INDEX = 2
TRACE_LOGIC_BYTES = 5000


def dravonel_image(role, length):
    head = b"DRVM" + bytes([role, 0, 0, 0]) + struct.pack("<I", length)
    return head + bytes((i * 13 + role * 7 + (i >> 9)) & 0xFF for i in range(len(head), length))


def main():
    args = sys.argv[2:]
    no_mode = int(args[1]) if args[:1] == ["--no-mode"] else -1
    short_mode = int(args[1]) if args[:1] == ["--short-mode"] else -1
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
    body = bytes(header) + test + section(code)
    logic = pattern(TRACE_LOGIC_BYTES, 6)
    struct.pack_into("<II", header, 96 + 16 * TRACE_LOGIC_INDEX, len(body), len(logic))
    body += logic
    images = b""
    for mode, length in enumerate(DRAVONEL_BYTES):
        image = dravonel_image(mode, length)
        if mode == short_mode:
            image = image[:-1]
        packed = gzip.compress(image, compresslevel=9, mtime=0)
        if mode != no_mode:
            struct.pack_into("<II", header, 144 + 16 * mode, len(body) + len(images), len(packed))
        images += packed
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(header) + body[len(header):] + images)


if __name__ == "__main__":
    main()

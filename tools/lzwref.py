#!/usr/bin/env python3
"""An independent reader of packed files ("KSX" header and LZW codes of 9
or 10 bits, least significant bit first), written from the format alone to
check the system's packer. Writes the unpacked bytes to OUT (or standard
output); with --stats prints the number of widen (256) and reset (257)
codes and the longest string a code stood for. Exit 1 for a bad file.

usage: lzwref.py [--stats] PACKED [OUT]
"""
import struct
import sys


def unpack(data):
    if len(data) < 8 or data[:4] != b"KSX\x00":
        raise ValueError("not a packed file")
    length = struct.unpack("<I", data[4:8])[0]
    acc, nbits, pos = 0, 0, 8
    width, table, prev = 9, [bytes([i]) for i in range(256)] + [b"", b""], None
    out, widen, reset, longest = bytearray(), 0, 0, 0
    while True:
        while nbits < width and pos < len(data):
            acc |= data[pos] << nbits
            nbits += 8
            pos += 1
        if nbits < width:
            break
        code = acc & ((1 << width) - 1)
        acc >>= width
        nbits -= width
        if code == 256:
            widen += 1
            width += 1
            if width > 10:
                raise ValueError("widened beyond 10 bits")
        elif code == 257:
            reset += 1
            width, table, prev = 9, table[:258], None
        else:
            if code < len(table):
                s = table[code]
            elif code == len(table) and prev is not None:
                s = prev + prev[:1]
            else:
                raise ValueError("code %d beyond the table" % code)
            if prev is not None:
                if len(table) >= 1024:
                    raise ValueError("table overflow")
                table.append(prev + s[:1])
            out += s
            longest = max(longest, len(s))
            prev = s
    if len(out) != length:
        raise ValueError("length %d, header says %d" % (len(out), length))
    return bytes(out), widen, reset, longest


def main(argv):
    stats = "--stats" in argv
    args = [a for a in argv if a != "--stats"]
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        out, widen, reset, longest = unpack(data)
    except ValueError as e:
        print("bad packed file: %s" % e, file=sys.stderr)
        return 1
    if stats:
        print("widen %d reset %d longest %d" % (widen, reset, longest))
    elif len(args) > 1:
        with open(args[1], "wb") as f:
            f.write(out)
    else:
        sys.stdout.buffer.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

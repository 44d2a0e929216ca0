#!/usr/bin/env python3
"""Writes one bitmap strike of an OpenType bitmap font (OTB) as a font file
of its own.

    font_strikes.py IN.otb OUT.otb PIXELS

The Terminus OTB files hold nine strikes (12 to 32 pixels) in one face; the
toolkit's font database takes only the first size a face reports, so every
size the program draws with is written as a face with that strike alone.
The strike's size record goes first in the EBLC table and the count becomes
1; the index subtables and the glyph data stay where they are (their offsets
are from the table's start), so nothing else moves. Table checksums and the
head table's checksum adjustment are recomputed.
"""
import struct
import sys

SIZE_RECORD = 48      # one BitmapSize record of EBLC
EBLC_HEADER = 8       # version, numSizes
PPEM_Y_AT = 45        # ppemY inside the record


def checksum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def tables(font):
    _, count = struct.unpack(">IH", font[:6])
    out = {}
    for i in range(count):
        at = 12 + 16 * i
        tag, _, offset, length = struct.unpack(">4sIII", font[at:at + 16])
        out[tag] = (at, offset, length)
    return out


def one_strike(font, pixels):
    font = bytearray(font)
    t = tables(font)
    if b"EBLC" not in t or b"head" not in t:
        raise ValueError("no EBLC or head table: not a bitmap font")
    _, eblc, length = t[b"EBLC"]
    version, sizes = struct.unpack(">II", font[eblc:eblc + EBLC_HEADER])
    if EBLC_HEADER + sizes * SIZE_RECORD > length:
        raise ValueError("EBLC table shorter than its size records")
    records = [bytes(font[eblc + EBLC_HEADER + SIZE_RECORD * k:eblc + EBLC_HEADER + SIZE_RECORD * (k + 1)])
               for k in range(sizes)]
    chosen = [r for r in records if r[PPEM_Y_AT] == pixels]
    if not chosen:
        have = ", ".join(str(r[PPEM_Y_AT]) for r in records)
        raise ValueError("no %d-pixel strike (the font has %s)" % (pixels, have))
    struct.pack_into(">II", font, eblc, version, 1)
    font[eblc + EBLC_HEADER:eblc + EBLC_HEADER + SIZE_RECORD] = chosen[0]
    # Table checksums (head's with its adjustment at 0), then the adjustment.
    _, head, _ = t[b"head"]
    struct.pack_into(">I", font, head + 8, 0)
    for tag, (entry, offset, size) in t.items():
        struct.pack_into(">I", font, entry + 4, checksum(bytes(font[offset:offset + size])))
    struct.pack_into(">I", font, head + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = one_strike(f.read(), int(argv[3]))
    except (OSError, ValueError, struct.error) as e:
        sys.stderr.write("font_strikes: %s: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

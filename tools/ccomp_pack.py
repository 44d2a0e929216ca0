#!/usr/bin/env python3
"""Writes compressed PowerPC code for the MPC5xx code compression, as the
debugger's list windows, breakpoints and tests read it.

  ccomp_pack.py vocab WORDS.txt --code OUT.bin --voc OUT.voc [--elf OUT.elf --base ADDR]
        second generation: a vocabulary of our own choosing (the words
        that occur most often as whole 8-bit codes, the most frequent upper
        halves as 26-bit codes, everything else as 36-bit plain words) and
        the code compressed with it; relative branches within the program
        get displacements in stream positions (and are printed so); --elf also writes a big-endian ELF
        file with the code in ".text" at ADDR and the vocabulary in
        ".sqz_dib_data"
  ccomp_pack.py first WORDS.txt --code OUT.bin [--variant 1|2]
        first generation: the code compressed with the debugger's own
        first-generation table set (the processors' tables are not
        included: code compressed for the real parts needs them); each
        relative branch's target starts with a sync marker, and its
        displacement counts thirty-seconds of a code word to it (printed
        so)

WORDS.txt holds instruction words in hexadecimal, one a line ('#' starts a
comment). Both commands print each instruction's compressed offset (class
byte included for the first generation) and its word.
"""
import argparse
import struct
import sys
from collections import Counter


def read_words(path):
    out = []
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            out.append(int(line, 16) & 0xFFFFFFFF)
    return out


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def words(self):
        bits = self.bits + [0] * (-len(self.bits) % 32)
        out = []
        for i in range(0, len(bits), 32):
            w = 0
            for b in bits[i:i + 32]:
                w = w << 1 | b
            out.append(w)
        return out


def reverse(value, n):
    r = 0
    for i in range(n):
        if value & (1 << i):
            r |= 1 << (n - 1 - i)
    return r


# --- second generation ------------------------------------------------------------------

VOCAB_ENTRIES = 512          # size code 2
WHOLE = 15                   # class 1: 4-bit codes 0..14 whole words, 15 the breakpoint
HALF_BASE, HALVES = 16, 64   # class 2: 6-bit codes into table A from entry 16
CLASS1 = 0x40000000          # U 4, K 0: one code gives both halves
CLASS2 = 0x6E000000 | (2 << 17)  # U 6, K 14 (lower literal), upper offset 2 (x8 entries)


def build_vocabulary(words):
    whole = [w for w, _ in Counter(words).most_common(WHOLE)]
    uppers = [u for u, _ in Counter(w >> 16 for w in words if w not in whole).most_common(HALVES)]
    a = [0] * VOCAB_ENTRIES
    b = [0] * VOCAB_ENTRIES
    for i, w in enumerate(whole):
        a[i], b[i] = w >> 16, w & 0xFFFF
    a[WHOLE] = 0xE400  # the breakpoint code (class 1, all ones) decodes to it
    for i, u in enumerate(uppers):
        a[HALF_BASE + i] = u
    configs = [CLASS1, CLASS2] + [0] * 13
    table = [(a[i] << 16) | b[i] for i in range(VOCAB_ENTRIES)]
    checksum = (sum(configs) + sum(table)) & 0xFFFFFFFF
    head = [struct.unpack(">I", b"_CFB")[0], 2] + [0] * 13 + [checksum] + configs
    image = b"".join(struct.pack(">I", w) for w in head + table)
    return image, whole, uppers


def relative_branch(w):
    """b or bc with AA clear: its displacement must count stream positions."""
    return (w >> 26) in (16, 18) and not (w & 2)


def branch_displacement(w):
    if (w >> 26) == 18:
        d = w & 0x3FFFFFC
        return d - (1 << 26) if d & 0x2000000 else d
    d = w & 0xFFFC
    return d - (1 << 16) if d & 0x8000 else d


def compress_second(words):
    """Relative branches are packed as plain words (so no instruction's
    position depends on a displacement) and their displacements rewritten
    to count 2-bit stream positions from the start of the branch's code
    word, as the processor's decompressor takes them. Returns the
    vocabulary, the code words, the offsets and the words as packed."""
    image, whole, uppers = build_vocabulary([w for w in words if not relative_branch(w)])
    offsets, total = [], 0
    for w in words:
        offsets.append(total)
        if relative_branch(w):
            total += 18
        elif w in whole:
            total += 4
        elif (w >> 16) in uppers:
            total += 13
        else:
            total += 18
    packed = []
    for i, w in enumerate(words):
        j = i + branch_displacement(w) // 4 if relative_branch(w) else -1
        if 0 <= j < len(words):
            d = offsets[j] - (offsets[i] & ~0xF)
            if (w >> 26) == 18:
                w = (w & 0xFC000003) | ((d << 2) & 0x3FFFFFC)
            elif -0x2000 <= d < 0x2000:
                w = (w & 0xFFFF0003) | ((d << 2) & 0xFFFC)
            else:
                raise SystemExit("branch %d: its target is too far for a conditional branch" % i)
        packed.append(w)
    out = BitWriter()
    for w in packed:
        if not relative_branch(w) and w in whole:
            out.put(1, 4)
            out.put(reverse(whole.index(w), 4), 4)
        elif not relative_branch(w) and (w >> 16) in uppers:
            out.put(2, 4)
            out.put(reverse(uppers.index(w >> 16), 6), 6)
            out.put(w & 0xFFFF, 16)
        else:
            out.put(0, 4)
            out.put(w, 32)
    return image, out.words(), offsets, packed


# --- first generation ------------------------------------------------------------------
# The table set of our own: in every row "0" + 8 bits is a literal byte,
# "10" a sync marker, "1111" + 4 bits one of the row's sixteen frequent
# bytes; row 0 codes the breakpoint byte 0xE4 as "1110", row 2 of variant 1
# marks raw halves with "110". Must match src/disasm/cmodel_gen1_builtin.cpp.

FREQUENT = [
    [0x60, 0x38, 0x7C, 0x80, 0x90, 0x94, 0x48, 0x4E, 0x3C, 0x2C, 0x41, 0x40, 0x81, 0x91, 0x39, 0x4B],
    [0x00, 0x60, 0x63, 0x84, 0x01, 0x21, 0x80, 0x03, 0x04, 0x08, 0x61, 0x82, 0x1F, 0x9F, 0xA6, 0x6B],
    [0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x18, 0x1A, 0x20, 0x22, 0x14, 0x0C, 0xFF, 0x80, 0x7C],
    [0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x14, 0x18, 0x20, 0x28, 0x2A, 0x78, 0xA6, 0x14, 0x0C],
]


def byte_code(row, value, variant):
    if row == 0 and value == 0xE4:
        return [(0b1110, 4)]
    if value in FREQUENT[row]:
        return [(0b1111, 4), (FREQUENT[row].index(value), 4)]
    return [(0, 1), (value, 8)]


def instruction_streams(w, variant):
    b = [(w >> 24) & 0xFF, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF]
    upper, lower = [], []
    if variant == 1:
        lower += byte_code(2, b[2], 1)
        upper += byte_code(0, b[0], 1) + byte_code(1, b[1], 1)
        lower += byte_code(3, b[3], 1)
    else:
        upper += byte_code(0, b[0], 2) + byte_code(1, b[1], 2)
        if (b[0] >> 2) in (16, 18):
            lower += [(b[2], 8), (b[3], 8)]
        else:
            lower += byte_code(2, b[2], 2) + byte_code(3, b[3], 2)
    flat = lambda codes: [(v >> i) & 1 for v, n in codes for i in range(n - 1, -1, -1)]
    return flat(upper), flat(lower)


def layout_first(words, variant, markers, forced):
    uppers, lowers = [], []
    for i, w in enumerate(words):
        u, l = instruction_streams(w, variant)
        if i in markers:
            u = sync_marker(markers[i]) + u
        uppers.append(u)
        lowers.append(l)
    up = [b for u in uppers for b in u]
    low = [b for l in lowers for b in l]
    # Each word takes 12 upper and 19 lower bits (flag 1) or 19 and 12
    # (flag 0): the flag keeps the two streams at the same instruction.
    starts_u, starts_l, t_u, t_l = [], [], 0, 0
    for u, l in zip(uppers, lowers):
        starts_u.append(t_u)
        starts_l.append(t_l)
        t_u += len(u)
        t_l += len(l)
    reached = lambda starts, bits: sum(1 for x in starts if x < bits)
    code, flags = [], []
    ui = li = 0
    while ui < len(up) or li < len(low):
        def skew(f):
            uc = 12 if f else 19
            return abs(reached(starts_u, ui + uc) - reached(starts_l, li + 31 - uc))
        ratio = 0 if (len(up) - ui) * 12 > (len(low) - li) * 19 else 1
        flag = min((skew(ratio), 0, ratio), (skew(1 - ratio), 1, 1 - ratio))[2]
        flag = forced.get(len(code), flag)
        ucap = 12 if flag else 19
        w = flag
        for i in range(ucap):
            if ui + i < len(up) and up[ui + i]:
                w |= 1 << (31 - i)
        for i in range(31 - ucap):
            if li + i < len(low) and low[li + i]:
                w |= 1 << (1 + i)
        ui += ucap
        li += 31 - ucap
        code.append(w)
        flags.append(flag)
    code.append(0)  # the streams end in a word of their own
    # The addresses: each stream's word and position at every instruction.
    def place(total, upper):
        word, pos = 0, total
        while True:
            cap = (12 if flags[word] else 19) if upper else (19 if flags[word] else 12)
            if pos < cap:
                return word, pos
            pos -= cap
            word += 1
            if word >= len(flags):
                return word, pos
    offsets, places = [], []
    ut = lt = 0
    for k, (u, l) in enumerate(zip(uppers, lowers)):
        uw, up_pos = place(ut, True)
        lw, lo_pos = place(lt, False)
        # The word the instruction is decoded in: after its sync marker.
        decoded_index = min(place(ut + (12 if k in markers else 0), True)[0], lw)
        if abs(uw - lw) > 1:
            raise SystemExit("the streams drift apart: code not representable")
        index = min(uw, lw)
        f = (0x400 if uw != lw else 0) | (0x800 if uw > lw else 0)
        offsets.append((index << 12) | f | (up_pos << 5) | lo_pos)
        places.append((decoded_index, uw, up_pos, lw, lo_pos))
        ut += len(u)
        lt += len(l)
    return code, offsets, places


SYNC_CODE = [1, 0]  # "10": a sync marker; 12 upper bits in all


def sync_marker(payload):
    """The upper stream's sync marker: its code, 4 bits of 0 and the lower
    stream's start (5-bit position, then 1 for the same word, 0 for the
    next)."""
    return SYNC_CODE + [0] * 4 + [(payload >> i) & 1 for i in range(5, -1, -1)]


def compress_first(words, variant):
    """Relative branches within the program go to a sync marker at their
    target, which names the lower stream's start; the displacement counts
    thirty-seconds of a code word from the branch's code word (where it is
    decoded, after a marker of its own) to the
    marker's upper position (its low 5 bits the position). Displacements
    and layout are settled together. Returns the code words, the offsets
    and the words as packed."""
    targets = {}
    for i, w in enumerate(words):
        if relative_branch(w):
            j = i + branch_displacement(w) // 4
            if 0 <= j < len(words):
                targets[i] = j
    markers = {j: 0 for j in targets.values()}
    packed = list(words)
    # A marker names a lower stream that starts in its own word or the next:
    # where a target's lower stream would start a word earlier, that word
    # gives the upper stream the larger share.
    forced = {}
    for _ in range(64):
        code, offsets, places = layout_first(packed, variant, markers, forced)
        new_markers, new_packed = {}, list(words)
        behind = [places[j][3] for j in markers if places[j][3] < places[j][1]]
        if behind:
            word = behind[0]
            while word in forced:
                word -= 1
            if word < 0:
                raise SystemExit("a branch target's streams cannot be brought into step")
            forced[word] = 0
            continue
        for j in markers:
            _, uw, _, lw, lo_pos = places[j]
            if lw not in (uw, uw + 1):
                raise SystemExit("instruction %d: no sync marker can name its lower stream" % j)
            new_markers[j] = (lo_pos << 1) | (1 if lw == uw else 0)
        for i, j in targets.items():
            index = places[i][0]
            _, uw, up_pos, _, _ = places[j]
            d = 32 * (uw - index) + up_pos
            w = words[i]
            if (w >> 26) == 18 and -(1 << 23) <= d < (1 << 23):
                w = (w & 0xFC000003) | ((d << 2) & 0x3FFFFFC)
            elif (w >> 26) == 16 and -(1 << 13) <= d < (1 << 13):
                w = (w & 0xFFFF0003) | ((d << 2) & 0xFFFC)
            else:
                raise SystemExit("branch %d: its target is too far" % i)
            new_packed[i] = w
        if new_markers == markers and new_packed == packed:
            return code, offsets, packed
        markers, packed = new_markers, new_packed
    raise SystemExit("the branch displacements do not settle")


def write_elf(path, base, code_bytes, vocabulary):
    names = b"\0.text\0.sqz_dib_data\0.shstrtab\0"
    text_off = 52 + 32
    voc_off = text_off + len(code_bytes)
    str_off = voc_off + len(vocabulary)
    sh_off = (str_off + len(names) + 3) & ~3
    head = b"\x7fELF\x01\x02\x01" + b"\0" * 9
    head += struct.pack(">HHIIIIIHHHHHH", 2, 20, 1, base, 52, sh_off, 0, 52, 32, 1, 40, 4, 3)
    # One loadable segment: the code.
    head += struct.pack(">8I", 1, text_off, base, base, len(code_bytes), len(code_bytes), 5, 4)
    body = head + code_bytes + vocabulary + names
    body += b"\0" * (sh_off - len(body))
    sh = struct.pack(">10I", *[0] * 10)
    sh += struct.pack(">10I", 1, 1, 6, base, text_off, len(code_bytes), 0, 0, 4, 0)
    sh += struct.pack(">10I", 7, 1, 0, 0, voc_off, len(vocabulary), 0, 0, 4, 0)
    sh += struct.pack(">10I", 21, 3, 0, 0, str_off, len(names), 0, 0, 1, 0)
    open(path, "wb").write(body + sh)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    v = sub.add_parser("vocab")
    v.add_argument("words")
    v.add_argument("--code", required=True)
    v.add_argument("--voc", required=True)
    v.add_argument("--elf")
    v.add_argument("--base", default="0x1000")
    f = sub.add_parser("first")
    f.add_argument("words")
    f.add_argument("--code", required=True)
    f.add_argument("--variant", type=int, choices=(1, 2), default=2)
    a = p.parse_args()
    words = read_words(a.words)
    if a.command == "vocab":
        image, code, offsets, words = compress_second(words)
        data = b"".join(struct.pack(">I", w) for w in code)
        open(a.code, "wb").write(data)
        open(a.voc, "wb").write(image)
        if a.elf:
            write_elf(a.elf, int(a.base, 0), data, image)
        for o, w in zip(offsets, words):
            print("%X %08X" % (o, w))
    else:
        code, offsets, words = compress_first(words, a.variant)
        open(a.code, "wb").write(b"".join(struct.pack(">I", w) for w in code))
        for o, w in zip(offsets, words):
            print("%X %08X" % (o, w))
    return 0


if __name__ == "__main__":
    sys.exit(main())

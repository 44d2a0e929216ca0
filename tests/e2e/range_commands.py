#!/usr/bin/env python3
"""The memory range commands on the simulator against outside oracles.

A seeded image is written into simulated memory with Data.Set lines; then
- Data.SUM of every kind over even and odd ranges equals a Python model of
  the checksums, /CRC16 equals binascii.crc_hqx, and /Byte folded to 16 bits
  equals the first field of `sum -s` on the same bytes;
- repeated bare Data.ComPare against a copy with scattered changes walks
  the lines of `cmp -l`, and /Back from the end gives its last line;
- repeated bare Data.Find of a planted pattern gives the offsets of
  `grep -obUaP`;
- Data.COPY up and down over overlapping areas equals Python's slice
  assignment, and unaligned edges under /Long keep their neighbours;
- Data.PATTERN of every kind over odd ranges, big- and little-endian, equals
  the Python generator, and the byte behind the range is untouched.

    range_commands.py KESTREL_HEADLESS"""
import binascii
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
BASE = 0x100000
SIZE = 0x6000
M32 = 0xFFFFFFFF


def run(binary, lines, cwd):
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"))
    env.pop("KSXCONFIG", None)
    text = "\n".join(lines) + "\n"
    p = subprocess.run([binary, "--keys"], input=text.encode(), cwd=cwd, env=env, capture_output=True, timeout=600)
    if p.returncode != 0:
        sys.exit("FAIL the run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    return p.stdout.decode(errors="replace").split("\n")


def set_lines(address, data):
    out = []
    for i in range(0, len(data), 200):
        chunk = data[i:i + 200]
        out.append("Data.Set D:0x%X %%Byte %s" % (address + i, " ".join("0x%X" % b for b in chunk)))
    return out


# --- checksum model ----------------------------------------------------------------------

def units(data, n, order):
    data = bytes(data) + bytes((-len(data)) % n)
    return [int.from_bytes(data[i:i + n], order) for i in range(0, len(data), n)]


def crc(data, poly):
    acc = 0
    for b in data:
        acc ^= b << 8
        for _ in range(8):
            acc = ((acc << 1) ^ poly) if acc & 0x8000 else acc << 1
            acc &= M32
    return acc


def checksum(kind, data, order):
    if kind == "BYTE":
        return sum(data) & M32
    if kind == "EVEN":
        return sum(data[0::2]) & M32
    if kind == "ODD":
        return sum(data[1::2]) & M32
    if kind == "WORD":
        return sum(units(data, 2, order)) & M32
    if kind == "LONG":
        return sum(units(data, 4, order)) & M32
    if kind == "XORWORD9":
        acc = 0xFFFF
        for w in units(data, 2, order):
            acc ^= w
        return acc & 0xFFFF
    if kind == "ROTWORD9":
        acc = 0
        padded = bytes(data) + bytes(len(data) % 2)
        for i in range(0, len(padded), 2):
            b0, b1 = padded[i], padded[i + 1]
            t = (((acc + b0) & M32) << ((b1 + 8) % 32)) & 0xFFFF
            s = t & 15
            acc = ((t << (16 - s)) | (t >> s)) & 0xFFFF
        return acc
    if kind == "CRC16":
        return crc(data, 0x1021) & 0xFFFF
    if kind == "CRC32":
        return crc(data, 0x8005)
    if kind == "ROTBYTE":
        acc = 0
        for b in data:
            s = acc + b
            acc = (2 * s + ((s >> 7) & 1)) & 0xFF
        return acc
    if kind == "ROTWORD":
        acc = 0
        for w in units(data, 2, order):
            s = acc + w
            acc = (2 * s + ((s >> 15) & 1)) & 0xFFFF
        return acc
    if kind == "ROTLONG":
        acc = 0
        for w in units(data, 4, order):
            s = (acc + w) & M32
            acc = (2 * s + (s >> 31)) & M32
        return acc
    raise ValueError(kind)


OPTIONS = {"BYTE": "Byte", "WORD": "Word", "LONG": "Long", "XORWORD9": "XorWord9", "ROTWORD9": "RotWord9",
           "EVEN": "Even", "ODD": "Odd", "CRC16": "CRC16", "CRC32": "CRC32", "ROTBYTE": "RotByte",
           "ROTWORD": "RotWord", "ROTLONG": "RotLong"}

# --- pattern model -----------------------------------------------------------------------


class Rand48:
    def __init__(self):
        self.s = 0

    def seed(self, v):
        self.s = v & M32

    def next(self):
        self.s = (self.s * 0x5DEECE66D + 0xB0000) & 0xFFFFFFFFFFFFFFFF
        return self.s >> 32


def pattern(kind, ranges, order, gen):
    """The bytes of each range; the value runs on across ranges."""
    if kind == "PRANDOM":
        gen.seed(0)
    size = {"ByteCount": 1, "WordCount": 2, "LongCount": 4, "ByteShift": 1, "WordShift": 2, "LongShift": 4,
            "RANDOM": 4, "PRANDOM": 4, "": 16}[kind]
    value = 1 if "Shift" in kind else 0
    out = []
    for start, end in ranges:
        data = bytearray()
        at = start
        while at <= end:
            # Pieces of at most 4,096 bytes; a random word is cut at a piece end.
            unit = 1 if kind in ("RANDOM", "PRANDOM") else size
            n = min(end + 1 - at, 4096 - unit + 1)
            n = min((n + unit - 1) // unit * unit, end + 1 - at)
            piece = bytearray()
            while len(piece) < n:
                if kind == "":
                    e = ("%08X" % (at + len(piece))).encode() + bytes([1, 2, 4, 8, 16, 32, 64, 128])
                elif kind in ("RANDOM", "PRANDOM"):
                    e = gen.next().to_bytes(4, order)
                else:
                    e = (value & ((1 << (8 * size)) - 1)).to_bytes(size, order)
                    if "Shift" in kind:
                        value = value << 1
                        if value >> (8 * size):
                            value = 1
                    else:
                        value += 1
                piece += e
            data += piece[:n]
            at += n
        out.append(bytes(data))
    return out


def main(binary):
    rng = random.Random(44)
    image = bytes(rng.getrandbits(8) for _ in range(SIZE))
    failures = []
    with tempfile.TemporaryDirectory() as cwd:
        os.mkdir(os.path.join(cwd, "tmp"), 0o700)
        path = os.path.join(cwd, "image.bin")
        with open(path, "wb") as f:
            f.write(image)

        # --- Data.SUM ---
        sum_cases = []
        for kind in OPTIONS:
            for start, length in ((0, SIZE), (3, 6000), (1, 4097), (7, 1)):
                sum_cases.append((kind, start, length))
        lines = ["SYStem.CPU 7400", "SYStem.Up"] + set_lines(BASE, image)
        for kind, start, length in sum_cases:
            lines.append("Data.SUM D:0x%X--0x%X /%s" % (BASE + start, BASE + start + length - 1, OPTIONS[kind]))
        lines.append("PRINT D.SUM()")
        out = [l for l in run(binary, lines, cwd) if re.match(r"^[A-Z0-9]+: ", l)]
        if len(out) != len(sum_cases):
            failures.append("Data.SUM: %d report lines for %d commands" % (len(out), len(sum_cases)))
        for (kind, start, length), line in zip(sum_cases, out):
            want = checksum(kind, image[start:start + length], "big")
            m = re.match(r"^(\w+): \S+ = ([0-9A-F]{8}) \((\d+)\)$", line)
            if not m or m.group(1) != kind or int(m.group(2), 16) != want or int(m.group(3)) != want:
                failures.append("Data.SUM /%s at +%d, %d bytes: %r, model %08X" % (kind, start, length, line, want))
        got_crc16 = [int(l.split("= ")[1][:8], 16) for l in out if l.startswith("CRC16:")]
        if got_crc16[:1] != [binascii.crc_hqx(image, 0)]:
            failures.append("CRC16 %r against crc_hqx %04X" % (got_crc16[:1], binascii.crc_hqx(image, 0)))
        byte_sum = [int(l.split("= ")[1][:8], 16) for l in out if l.startswith("BYTE:")][0]
        r = (byte_sum & 0xFFFF) + (byte_sum >> 16)
        folded = (r & 0xFFFF) + (r >> 16)
        sum_s = int(subprocess.run(["sum", "-s", path], capture_output=True, text=True).stdout.split()[0])
        if folded != sum_s:
            failures.append("Data.SUM /Byte folded %d, sum -s %d" % (folded, sum_s))

        # --- Data.ComPare against cmp -l ---
        changed = bytearray(image)
        for off in sorted(rng.sample(range(SIZE), 12)):
            changed[off] ^= 1 + rng.randrange(255)
        copy_path = os.path.join(cwd, "changed.bin")
        with open(copy_path, "wb") as f:
            f.write(changed)
        cmp_lines = subprocess.run(["cmp", "-l", path, copy_path], capture_output=True, text=True).stdout.split("\n")
        want = []
        for l in cmp_lines:
            if l.strip():
                pos, a, b = l.split()
                want.append((int(pos) - 1, int(a, 8), int(b, 8)))
        second = BASE + 0x10000
        lines = ["SYStem.CPU 7400", "SYStem.Up"] + set_lines(BASE, image) + set_lines(second, bytes(changed))
        lines.append("Data.ComPare D:0x%X--0x%X D:0x%X" % (BASE, BASE + SIZE - 1, second))
        lines += ["Data.ComPare"] * len(want)
        lines.append("Data.ComPare D:0x%X--0x%X D:0x%X /Back" % (BASE, BASE + SIZE - 1, second))
        lines.append("Data.ComPare D:0x%X--0x%X D:0x%X" % (BASE, BASE + 0xFF, BASE))
        out = [l for l in run(binary, lines, cwd) if "difference" in l]
        got = []
        for l in out:
            m = re.match(r"^difference ([0-9A-F]{2})/([0-9A-F]{2}) found in .* at \S*:0x([0-9A-F]+)/\S*:0x([0-9A-F]+)$",
                         l)
            if m:
                got.append((int(m.group(3), 16) - BASE, int(m.group(1), 16), int(m.group(2), 16),
                            int(m.group(4), 16) - second))
            else:
                got.append(l)
        expect = [(p, a, b, p) for p, a, b in want]
        if got[:len(want)] != expect:
            failures.append("ComPare walk %r, cmp -l %r" % (got[:len(want)], expect))
        if len(got) < len(want) + 3 or not str(got[len(want)]).startswith("no difference found in "):
            failures.append("ComPare past the last difference: %r" % got[len(want):len(want) + 1])
        if len(got) >= len(want) + 2 and got[len(want) + 1] != expect[-1]:
            failures.append("ComPare /Back %r, cmp -l's last %r" % (got[len(want) + 1], expect[-1]))
        if not out or not out[-1].startswith("no difference found in "):
            failures.append("ComPare of equal areas: %r" % out[-1:])

        # --- Data.Find against grep ---
        planted = bytearray(image)
        for off in (0x10, 0x777, 0x778 + 3, 0x2001, 0x5FFC):
            planted[off:off + 4] = b"\xDE\xAD\xBE\xEF"
        planted_path = os.path.join(cwd, "planted.bin")
        with open(planted_path, "wb") as f:
            f.write(planted)
        g = subprocess.run(["grep", "-obUaP", r"\xDE\xAD\xBE\xEF", planted_path], capture_output=True,
                           env=dict(os.environ, LC_ALL="C")).stdout.decode("latin-1")
        offsets = [int(l.split(":")[0]) for l in g.split("\n") if l]
        lines = ["SYStem.CPU 7400", "SYStem.Up"] + set_lines(BASE, bytes(planted))
        lines.append("Data.Find D:0x%X--0x%X 0xDE 0xAD 0xBE 0xEF" % (BASE, BASE + SIZE - 1))
        lines += ["Data.Find"] * len(offsets)
        lines.append("Data.Find D:0x%X--0x%X %%Word 0xDEAD 0xBEEF" % (BASE, BASE + SIZE - 1))
        lines += ["Data.Find"] * len(offsets)
        lines.append("Data.Find D:0x%X--0x%X 0xDE 0xAD 0xBE 0xEF /Back" % (BASE, BASE + SIZE - 1))
        lines += ["Data.Find /Back"] * len(offsets)
        out = [l for l in run(binary, lines, cwd) if l.startswith("data ")]

        def hits(block):
            return [int(l.rsplit("0x", 1)[1], 16) - BASE if " at " in l else None for l in block]
        n = len(offsets) + 1
        if hits(out[:n]) != offsets + [None]:
            failures.append("Find walk %r, grep %r" % (hits(out[:n]), offsets))
        even = [o for o in offsets if o % 2 == 0]
        got_even = hits(out[n:2 * n])
        got_even = got_even[:got_even.index(None)] if None in got_even else got_even
        if got_even != even:
            failures.append("Find %%Word walk %r, grep's even offsets %r" % (got_even, even))
        if hits(out[2 * n:3 * n]) != list(reversed(offsets)) + [None]:
            failures.append("Find /Back walk %r, grep %r" % (hits(out[2 * n:3 * n]), offsets))

        # --- Data.COPY against slice assignment ---
        mem = bytearray(image)
        copies = [(0x100, 0x4FF, 0x180, 0), (0x1000, 0x2FFF, 0xF00, 0), (0x3001, 0x3102, 0x3043, 4),
                  (0x4003, 0x4010, 0x4101, 4)]
        lines = ["SYStem.CPU 7400", "SYStem.Up"] + set_lines(BASE, image)
        for s, e, t, w in copies:
            opt = " /Long" if w == 4 else ""
            lines.append("Data.COPY D:0x%X--0x%X D:0x%X%s" % (BASE + s, BASE + e, BASE + t, opt))
            mem[t:t + e - s + 1] = mem[s:e + 1]
        lines.append("Data.SUM D:0x%X--0x%X /CRC16" % (BASE, BASE + SIZE - 1))
        lines.append("Data.SUM D:0x%X--0x%X /Byte" % (BASE, BASE + SIZE - 1))
        out = [l for l in run(binary, lines, cwd) if l.startswith(("CRC16:", "BYTE:"))]
        want_copy = ["%04X" % binascii.crc_hqx(bytes(mem), 0), "%08X" % (sum(mem) & M32)]
        got_copy = [l.split("= ")[1][:8].lstrip("0").rjust(len(w), "0") for l, w in zip(out, want_copy)]
        if got_copy != want_copy:
            failures.append("COPY: memory sums %r, slice assignment's %r" % (got_copy, want_copy))

        # --- Data.PATTERN against the generator ---
        for order in ("big", "little"):
            gen = Rand48()
            # The 7400 has no little-endian option; the MPC860 has.
            lines = ["SYStem.CPU 7400" if order == "big" else "SYStem.CPU MPC860"]
            if order == "little":
                lines.append("SYStem.Option.LittleEnd ON")
            lines.append("SYStem.Up")
            lines += set_lines(BASE, image[:0x3000])
            cases = []
            for i, kind in enumerate(["", "ByteCount", "WordCount", "LongCount", "ByteShift", "WordShift",
                                      "LongShift", "RANDOM", "PRANDOM"]):
                a = BASE + 0x500 * i + 1
                ranges = [(a, a + 0x101), (a + 0x200, a + 0x200 + 0x2C2 - (i % 3))]
                opt = (" /" + kind) if kind else ""
                lines.append("Data.PATTERN D:0x%X--0x%X||D:0x%X--0x%X%s" % (ranges[0] + ranges[1] + (opt,)))
                datas = pattern(kind, ranges, order, gen)
                for (s, e), data in zip(ranges, datas):
                    lines.append("Data.SUM D:0x%X--0x%X /CRC16" % (s, e))
                    lines.append("PRINT Data.Byte(D:0x%X)" % (e + 1))
                    cases.append((kind, s, e, data, image[e + 1 - BASE]))
            lines.append("Data.PATTERN D:0x1000--0x101F")
            lines.append("PRINT Data.STRING(D:0x1000)")
            out = run(binary, lines, cwd)
            sums = [l for l in out if l.startswith("CRC16:")]
            bytes_after = [l for l in out if re.match(r"^0x[0-9A-F]+$", l)]
            for (kind, s, e, data, after), line, b in zip(cases, sums, bytes_after):
                if int(line.split("= ")[1][:8], 16) != binascii.crc_hqx(data, 0):
                    failures.append("PATTERN /%s %s-endian at %X: %r, generator CRC %04X" %
                                    (kind or "default", order, s, line, binascii.crc_hqx(data, 0)))
                if int(b, 16) != after:
                    failures.append("PATTERN /%s wrote behind its range at %X: %s" % (kind, e + 1, b))
            if "00001000\x01\x02\x04\x08\x10 @\x8000001010" not in "\n".join(out) and \
                    not any(l.startswith("00001000") for l in out):
                failures.append("default pattern at 0x1000: %r" % out[-3:])
    for f in failures:
        print("FAIL " + f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

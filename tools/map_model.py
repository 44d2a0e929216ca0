#!/usr/bin/env python3
"""Brute-force model of the memory map's lookup and translation.

Reads a case file written by the map test and checks every answer in it
against a plain scan over the blocks (no index, no cache, no cursor):

  map <address mask> <module count> <descriptor>...   starts a map
  b <first> <last> <class> <attributes> <target base> <bank> <modules> <first module>
  L <offset> <class> <attributes> <bytes left> <block start>
  T <offset> <class> <result> <out offset> <out class> <length>

All numbers are hexadecimal. Prints "ok N" (N answers checked) and exits 0,
or prints the first differences and exits 1.

  map_model.py CASEFILE
"""
import sys

OUTSIDE = {0x10000, 0x20000, 0x810000, 0x820000, 0x8C0000}
LMAX = 0x40000000


def limit(n):
    return LMAX if n == 0 or n > LMAX else n


def valid(block, cls):
    bc = block[2]
    return bc == 0 or (bc & 0x100000) != 0 or (bc & 0x3FFF0000) == (cls & 0x3FFF0000)


class Map:
    def __init__(self, mask, descriptors):
        self.mask = mask
        self.descriptors = descriptors
        self.blocks = []
        self._valid = {}

    def valid_blocks(self, cls):
        key = cls & 0x3FFF0000
        if key not in self._valid:
            self._valid[key] = [b for b in self.blocks if valid(b, cls)]
        return self._valid[key]

    def holding(self, s, cls):
        for b in self.valid_blocks(cls):
            if b[0] <= s <= b[1]:
                return b
        return None

    def lookup(self, off, cls):
        s = off & self.mask
        if (cls & 0x3FFF0000) not in OUTSIDE:
            b = self.holding(s, cls)
            if b is not None:
                d = min(s - b[0], off)
                return b[3], limit(b[1] - s + 1), off - d
            above = [b[0] for b in self.valid_blocks(cls) if b[0] > s]
            end = min(above) if above else self.mask + 1
            return 0, limit(end - s), off - s
        return 0, limit(self.mask - s + 1), off - s

    def translate(self, off, cls):
        s = off & self.mask
        length = min(LMAX, (1 << 32) - off)
        if (cls & 0x200000) and (cls & 0xFF):
            m = cls & 0xFF
            if m > len(self.descriptors):
                return 0, off, 0, length
            d = self.descriptors[m - 1]
            size = 0x800000 if d & 0x800000 else 0x100000 if d & 0x200000 else 0x80000 if d & 0x10000 else 0x20000
            return 0, off, (0 if s >= size else cls), (size - s) & 0xFFFFFFFF
        if (cls & 0x3FFF0000) in OUTSIDE:
            return 0, off, cls, length
        b = self.holding(s, cls)
        if b is None:
            return 0, off, cls, length
        first, last, _, attr, base, bank, count, module = b
        result = 2 if attr & 0x100 else 0
        n = last - s + 1
        if (attr & 0x8) and not (attr & 0x80) and module and count:
            target = (base + (s - first)) & 0xFFFFFFFF
            if attr & 0x20:
                target = (target + bank * 0x4000) & 0xFFFFFFFF
            out_cls = 0x200000 + module
            if count > 1:
                out_cls |= count << 16
            n = min(n, LMAX)
            boundary = ((target + 0x10000) & ~0xFFFF) - target
            return result | 1, target, out_cls, min(n, boundary)
        return result, off, cls, limit(n)


def main():
    maps = None
    checked = 0
    bad = []
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            v = [int(x, 16) for x in w[1:]]
            if w[0] == "map":
                maps = Map(v[0], v[2:2 + v[1]])
            elif w[0] == "b":
                maps.blocks.append(tuple(v))
                maps._valid = {}
            elif w[0] == "L":
                want = maps.lookup(v[0], v[1])
                checked += 1
                if tuple(v[2:5]) != want:
                    bad.append("L %x %x: ours %s, model %s" % (v[0], v[1], [hex(x) for x in v[2:5]],
                                                              [hex(x) for x in want]))
            elif w[0] == "T":
                want = maps.translate(v[0], v[1])
                checked += 1
                if tuple(v[2:6]) != want:
                    bad.append("T %x %x: ours %s, model %s" % (v[0], v[1], [hex(x) for x in v[2:6]],
                                                              [hex(x) for x in want]))
    if bad:
        print("%d differences" % len(bad))
        for b in bad[:20]:
            print(b)
        return 1
    print("ok %d" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())

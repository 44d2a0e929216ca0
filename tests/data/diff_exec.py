#!/usr/bin/env python3
"""Executor of the differential download's byte code: the oracle of the tests.

diff_exec.py MEMORY BASE BLOCKS OUT [MEMORY BASE BLOCKS OUT ...]
diff_exec.py --checksum PAGES BIG|LITTLE   (16 hex bytes per 16 KB page, one line each)
  MEMORY  the old contents of target memory starting at BASE (hex)
  BLOCKS  the blocks, each preceded by its length as a 4-byte little-endian word
  OUT     where the memory after running every block is written
Each group of four runs on its own; a group whose blocks are malformed or step
outside its memory writes no OUT file (the message goes to standard error).
"""
import struct
import sys


class Bad(Exception):
    pass


def run_block(block, mem, base):
    at = 0
    np = op = 0
    down = False
    have = False
    a = b = 0

    def get(n):
        nonlocal at
        if at + n > len(block):
            raise Bad("block ends inside a code")
        v = int.from_bytes(block[at:at + n], "little")
        at += n
        return v

    def rd(addr):
        i = addr - base
        if not 0 <= i < len(mem):
            raise Bad("read outside memory at %#x" % addr)
        return mem[i]

    def wr(addr, v):
        i = addr - base
        if not 0 <= i < len(mem):
            raise Bad("write outside memory at %#x" % addr)
        mem[i] = v & 0xFF

    def step():
        nonlocal np, op
        d = -1 if down else 1
        np = (np + d) & 0xFFFFFFFF
        op = (op + d) & 0xFFFFFFFF

    def need():
        if not have:
            raise Bad("code before a record header")

    def copy(n):
        need()
        for _ in range(n):
            wr(np, rd(op))
            step()

    def delta(v):
        need()
        wr(np, rd(op) + v)
        step()

    def literal(n, repeat=0):
        need()
        last = 0
        for _ in range(n):
            last = get(1)
            wr(np, last)
            step()
        for _ in range(repeat):
            wr(np, last)
            step()

    while at < len(block):
        c = get(1)
        if c < 0x40:
            copy(c); delta(a)
        elif c < 0x80:
            copy(c - 0x40); delta(b)
        elif c < 0xC0:
            copy(c & 0xF); literal(((c >> 4) & 3) + 1)
        elif c == 0xFF:
            return
        elif c & 0xCF == 0xC7:
            copy(get(1)); literal(((c >> 4) & 3) + 1)
        elif c & 0xCF == 0xC8:
            r = get(1); literal(((c >> 4) & 3) + 1, r)
        elif c == 0xC0:
            literal(get(1))
        elif c == 0xC1:
            literal(get(4))
        elif c == 0xC2:
            copy(get(1))
        elif c == 0xC3:
            copy(get(2))
        elif c == 0xC4:
            copy(get(4))
        elif c == 0xC5:
            copy(get(1)); delta(a)
        elif c == 0xC6:
            copy(get(1)); delta(b)
        elif c == 0xCA:
            a = get(1)
        elif c == 0xCB:
            b = get(1)
        elif c == 0xCC:
            down = get(1) == 1
            np = get(4)
            op = get(4)
            have = True
        else:
            raise Bad("unknown code %#x" % c)
    raise Bad("block without end code")


def checksum(page, little):
    fmt = "<" if little else ">"
    s = x = rot = acc = 0
    m = 0xFFFFFFFF
    for (w,) in struct.iter_unpack(fmt + "I", page):
        s = (s + w) & m
        x ^= w
        carry = rot >> 31
        rot = (((rot << 1) | (rot >> 31)) & m) ^ w
        if carry:
            acc = ((acc << 1) | (acc >> 31)) & m
        acc = (acc + w) & m
    return struct.pack(fmt + "IIII", s, x, rot, acc)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--checksum":
        data = open(sys.argv[2], "rb").read()
        for at in range(0, len(data), 16384):
            print(checksum(data[at:at + 16384], sys.argv[3] == "LITTLE").hex())
        return 0
    args = sys.argv[1:]
    if not args or len(args) % 4:
        print(__doc__, file=sys.stderr)
        return 2
    failed = 0
    for g in range(0, len(args), 4):
        mem_path, base, blocks_path, out_path = args[g:g + 4]
        mem = bytearray(open(mem_path, "rb").read())
        data = open(blocks_path, "rb").read()
        at = 0
        try:
            while at < len(data):
                (n,) = struct.unpack_from("<I", data, at)
                at += 4
                run_block(data[at:at + n], mem, int(base, 16))
                at += n
        except Bad as e:
            print("diff_exec: %s: %s" % (blocks_path, e), file=sys.stderr)
            failed = 1
            continue
        open(out_path, "wb").write(mem)
    return failed


if __name__ == "__main__":
    sys.exit(main())

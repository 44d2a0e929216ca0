#!/usr/bin/env python3
"""Independent model of the symbol tables' orders, for the symbol tests.

Reads a case file and prints its entries in the order the model gives:

  order statics|names [prefix=HH] [prefix2=HH] [postfix=HH]
  entry START END KIND CLASS FLAGS NAME      (numbers in hexadecimal)

statics: start address (unsigned), then kind ascending, end descending,
class ascending as a signed 32-bit number, flags ascending, the name
collation. names: the name collation, then kind, then start.

Name collation: two maps of 256 bytes; the characters [ \\ ] ^ _ ` { | } ~
DEL take 64..74, '@' 75, letters from 76 (case-sensitive map: a 76, A 77,
b 78 ...; the other map gives both cases the same value). With a prefix:
a leading prefix (or second prefix) is ignored, case-insensitive then
case-sensitive, then no prefix before prefix before second prefix. With a
postfix: first characters case-insensitively, then the names without a
trailing postfix case-insensitively and case-sensitively, then the name
without the postfix first. Otherwise case-insensitive, then
case-sensitive.
"""
import functools
import sys


def make_map(case_sensitive):
    m = list(range(256))
    v = 64
    for c in list(range(0x5B, 0x61)) + list(range(0x7B, 0x80)):
        m[c] = v
        v += 1
    m[ord("@")] = 75
    for k in range(26):
        m[ord("a") + k] = 76 + 2 * k
        m[ord("A") + k] = 77 + 2 * k if case_sensitive else 76 + 2 * k
    return m


CASE = make_map(True)
NOCASE = make_map(False)


def mapped(name, table):
    return [table[b] for b in name]


def cmp(a, b):
    return (a > b) - (a < b)


def compare_names(a, b, prefix, prefix2, postfix):
    if prefix is not None:
        def rank(s):
            if s and s[0] == prefix:
                return 1
            if s and prefix2 is not None and s[0] == prefix2:
                return 2
            return 0
        ra, rb = rank(a), rank(b)
        sa, sb = (a[1:] if ra else a), (b[1:] if rb else b)
        return (cmp(mapped(sa, NOCASE), mapped(sb, NOCASE)) or cmp(mapped(sa, CASE), mapped(sb, CASE))
                or cmp(ra, rb))
    if postfix is not None:
        fa = NOCASE[a[0]] if a else 0
        fb = NOCASE[b[0]] if b else 0
        if fa != fb:
            return cmp(fa, fb)
        ta = 1 if a and a[-1] == postfix else 0
        tb = 1 if b and b[-1] == postfix else 0
        sa, sb = a[:len(a) - ta], b[:len(b) - tb]
        return (cmp(mapped(sa, NOCASE), mapped(sb, NOCASE)) or cmp(mapped(sa, CASE), mapped(sb, CASE))
                or cmp(ta, tb))
    return cmp(mapped(a, NOCASE), mapped(b, NOCASE)) or cmp(mapped(a, CASE), mapped(b, CASE))


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


def main():
    order, prefix, prefix2, postfix = "statics", None, None, None
    entries = []
    with open(sys.argv[1], "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            parts = raw.split(b" ", 6)
            if parts[0] == b"order":
                order = parts[1].decode()
                for opt in parts[2:]:
                    k, v = opt.decode().split("=")
                    if k == "prefix":
                        prefix = int(v, 16)
                    elif k == "prefix2":
                        prefix2 = int(v, 16)
                    elif k == "postfix":
                        postfix = int(v, 16)
            elif parts[0] == b"entry":
                start, end, kind, cls, flags = (int(x, 16) for x in parts[1:6])
                entries.append((start, end, kind, cls, flags, parts[6] if len(parts) > 6 else b"", raw))

    def names(x, y):
        return compare_names(x[5], y[5], prefix, prefix2, postfix)

    def statics_order(x, y):
        return (cmp(x[0], y[0]) or cmp(x[2], y[2]) or cmp(y[1], x[1]) or cmp(signed(x[3]), signed(y[3]))
                or cmp(x[4], y[4]) or names(x, y))

    def names_order(x, y):
        return names(x, y) or cmp(x[2], y[2]) or cmp(x[0], y[0])

    key = functools.cmp_to_key(statics_order if order == "statics" else names_order)
    out = sys.stdout.buffer
    for e in sorted(entries, key=key):
        out.write(e[6] + b"\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reference check of the expression evaluator's integer and Boolean
operators. Each input line holds an expression as the evaluator read it, the
same expression as a tree of calls in Python, and what the evaluator
answered: a type and a value, or ERR and an error number. The calls below
compute the answer independently with Python's unbounded integers: 64-bit
two's-complement wrapping, division truncated toward zero, the clamped
shifts and the radix rule of the result types.

Prints one line per disagreement and exits non-zero when there is any."""
import sys

M = 1 << 64
RANK = {"Ascii": 0, "Binary": 1, "Hex": 2, "Integer": 3}


class DivZero(Exception):
    pass


def wrap(x):
    x %= M
    return x - M if x >= 1 << 63 else x


def radix(a, b, additive):
    if a[0] == "Ascii" and b[0] == "Ascii":
        return "Integer" if additive else "Ascii"
    return a[0] if RANK[a[0]] >= RANK[b[0]] else b[0]


def lit(t, v):
    return (t, wrap(v))


def add(a, b):
    return (radix(a, b, True), wrap(a[1] + b[1]))


def sub(a, b):
    return (radix(a, b, True), wrap(a[1] - b[1]))


def mul(a, b):
    return (radix(a, b, False), wrap(a[1] * b[1]))


def trunc_div(x, y):
    q = abs(x) // abs(y)
    return q if (x >= 0) == (y >= 0) else -q


def div(a, b):
    if b[1] == 0:
        raise DivZero
    return (radix(a, b, False), wrap(trunc_div(a[1], b[1])))


def mod(a, b):
    if b[1] == 0:
        raise DivZero
    return (radix(a, b, False), wrap(a[1] - b[1] * trunc_div(a[1], b[1])))


def clamp(c):
    return max(-63, min(63, c))


def shl(a, b):
    c = clamp(b[1])
    t = "Integer" if a[0] == "Ascii" else a[0]
    return (t, 0 if c < 0 else wrap(a[1] << c))


def shr(a, b):
    c = clamp(b[1])
    t = "Integer" if a[0] == "Ascii" else a[0]
    return (t, (-1 if a[1] < 0 else 0) if c < 0 else a[1] >> c)


def bor(a, b):
    return (radix(a, b, False), wrap(a[1] | b[1]))


def band(a, b):
    return (radix(a, b, False), wrap(a[1] & b[1]))


def bxor(a, b):
    return (radix(a, b, False), wrap(a[1] ^ b[1]))


def neg(a):
    return (a[0], wrap(-a[1]))


def inv(a):
    return (a[0], wrap(~a[1]))


def cmp(op, a, b):
    x, y = a[1], b[1]
    r = {"<": x < y, "<=": x <= y, "==": x == y, "!=": x != y, ">=": x >= y, ">": x > y}[op]
    return ("Boolean", 1 if r else 0)


def lor(a, b):
    return ("Boolean", 1 if (a[1] or b[1]) else 0)


def land(a, b):
    return ("Boolean", 1 if (a[1] and b[1]) else 0)


def lxor(a, b):
    return ("Boolean", 1 if (bool(a[1]) != bool(b[1])) else 0)


def main(path):
    bad = 0
    cases = 0
    with open(path) as f:
        for line in f:
            text, tree, kind, value = line.rstrip("\n").split("\t")
            cases += 1
            try:
                t, v = eval(tree)
                expected = f"{t} {v}"
            except DivZero:
                expected = "ERR 233"
            got = f"{kind} {value}"
            if got != expected:
                bad += 1
                if bad <= 20:
                    print(f"{text}: evaluator {got}, reference {expected}")
    if cases == 0:
        print("no cases")
        return 1
    if bad:
        print(f"{bad} of {cases} cases disagree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

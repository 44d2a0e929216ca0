#!/usr/bin/env python3
"""Checks software floating-point results against exact rational arithmetic.

Reads the case file written by fp_reference_test.cpp, one case a line:
  add|sub|mul|div A B R    the operation's result R of operands A and B
  parse TEXT R             float_parse_decimal of TEXT
  fmt N D X TEXT           format_float of X with N digits, D decimals
  dbl BITS TEXT            the default text of the IEEE double with those bits
  sqrt|log|exp X R         the elementary functions
  const NAME X             a library constant
where a value is m:e:s:p (mantissa in hexadecimal, binary exponent, sign,
class or digit count). For each case the exact value comes from fractions/
decimal; the result must be the one the rounding rule of the operation gives
(exact where the rule is exact), or within the operation's stated error.
Prints one line per failure and a summary; exits 1 on any failure."""
import sys
from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN, getcontext
from fractions import Fraction
import math
import re
import struct

getcontext().prec = 120
ZERO, INF, NAN = -1, -2, -3


def parse_fp(t):
    m, e, s, p = t.split(":")
    return int(m, 16), int(e), int(s), int(p)


def value(v):
    m, e, s, p = v
    if p == ZERO:
        return Fraction(0)
    assert p >= 0, v
    x = Fraction(m) * Fraction(2) ** e
    return -x if s else x


def normalise(m, e, s, p):
    if m == 0:
        return (0, 0, 0, ZERO)
    while m < 2 ** 63:
        m <<= 1
        e -= 1
    if e > 32767:
        return (0, 0, s, INF)
    if e < -32768:
        return (0, 0, 0, ZERO)
    return (m, e, s, p)


# The rounding rules, on exact integers.
def rule_add(a, b):
    big, small = (a, b) if a[1] >= b[1] else (b, a)
    d = big[1] - small[1]
    sm = small[0] >> d if d < 64 else 0
    p = min(a[3], b[3])
    if a[2] == b[2]:
        return normalise((big[0] >> 1) + (sm >> 1), big[1] + 1, a[2], p)
    if big[0] > sm:
        return normalise(big[0] - sm, big[1], big[2], p)
    if sm > big[0]:
        return normalise(sm - big[0], big[1], small[2], p)
    return (0, 0, 0, ZERO)


def rule_mul(a, b):
    return normalise((a[0] * b[0]) >> 64, a[1] + b[1] + 64, a[2] ^ b[2], min(a[3], b[3]))


def rule_div(a, b):  # b / a
    q = ((b[0] >> 1) << 64) // a[0]
    return normalise(q, b[1] - a[1] - 63, a[2] ^ b[2], min(a[3], b[3]))


def negate(v):
    return (v[0], v[1], v[2] ^ 1, v[3]) if v[3] != ZERO else v


def rel_err(got, exact):
    if exact == 0:
        return abs(got)
    return abs((got - exact) / exact)


def check_arith(op, a, b, r):
    exact = {"add": lambda: value(a) + value(b),
             "sub": lambda: value(b) - value(a),
             "mul": lambda: value(a) * value(b),
             "div": lambda: value(b) / value(a)}[op]()
    want = {"add": lambda: rule_add(a, b),
            "sub": lambda: rule_add(b, negate(a)),
            "mul": lambda: rule_mul(a, b),
            "div": lambda: rule_div(a, b)}[op]()
    if r != want:
        return f"bits {r} != rule {want}"
    got = value(r)
    # What the rule may lose: aligned bits and halving (add), the product's
    # low half (mul), the dividend's last bit and the quotient's fraction
    # (div): a few units of 2^-62 of the larger operand or of the result.
    if op in ("add", "sub"):
        scale = max(abs(value(a)), abs(value(b)))
        if abs(got - exact) > scale * Fraction(1, 2 ** 61):
            return f"error {float(abs(got - exact) / scale):.3g} of the larger operand"
    elif rel_err(got, exact) > Fraction(1, 2 ** 61):
        return f"relative error {float(rel_err(got, exact)):.3g}"
    if exact != 0 and (got < 0) != (exact < 0):
        return "wrong sign"
    return None


def rule_parse(text):
    """float_parse_decimal as specified, with digits beyond the 64-bit
    integer rounded away."""
    i, neg = 0, False
    if text[:1] in "+-":
        neg = text[0] == "-"
        i = 1
    acc, frac, dropped, first_dropped, point = 0, 0, 0, -1, False
    while i < len(text):
        c = text[i]
        if c.isdigit():
            if acc >= 0x1999999999999999:
                if first_dropped < 0:
                    first_dropped = int(c)
                if not point:
                    dropped += 1
            else:
                acc = acc * 10 + int(c)
                frac += point
        elif c == "." and not point:
            point = True
        else:
            break
        i += 1
    if first_dropped >= 5:
        acc += 1
    exp = 0
    if i < len(text) and text[i] in "eE":
        exp = int(text[i + 1:])
    d = exp - frac + dropped
    m, e = acc, 0
    if m == 0:
        return (0, 0, 0, ZERO), 0
    steps = abs(d)
    while d < 0:
        while m < 2 ** 62:
            m <<= 1
            e -= 1
        q, r = divmod(m, 10)
        m = q + (r >= 5)
        d += 1
    while d > 0:
        while m >= 2 ** 60:
            m >>= 1
            e += 1
        m *= 10
        d -= 1
    return normalise(m, e, 1 if neg else 0, 15), steps


def check_parse(text, r):
    want, steps = rule_parse(text)
    if r != want:
        return f"bits {r} != rule {want}"
    exact = Fraction(Decimal(text))
    # Each scaling step by ten loses at most about 2^-59 of the value.
    if rel_err(value(r), exact) > (steps + 1) * Fraction(1, 2 ** 58):
        return f"relative error {float(rel_err(value(r), exact)):.3g} after {steps} steps"
    return None


def round_sig(x, n):
    """x (a Decimal, exact) rounded half up to n significant digits."""
    if x == 0:
        return x
    exp = x.adjusted() - n + 1
    return x.quantize(Decimal(1).scaleb(exp), rounding=ROUND_HALF_UP)


def check_format(n, d, x, text):
    exact = Decimal(x[0]) * (Decimal(2) ** x[1])
    if x[2]:
        exact = -exact
    want = round_sig(exact, n)
    if d > 0:
        dd = min(d, n - 1)
        c = want.adjusted()
        fixed = -dd <= c <= n - dd - 1
        if fixed:
            if len(text) != n + 2:
                return f"fixed field of {len(text)} characters"
            want = want.quantize(Decimal(1).scaleb(-dd), rounding=ROUND_DOWN)
            if "e" in text:
                return "engineering form where fixed fits"
    got = Decimal(text.strip())
    if got != want:
        return f"shows {got}, exact rounds to {want}"
    return None


def check_notation(text):
    """The automatic notation: plain for decimal exponents -3 to 6, else
    engineering (1 to 3 integer digits, the exponent a multiple of 3);
    trailing zeros removed but one digit kept after the point."""
    m = re.fullmatch(r"-?(\d+)\.(\d+)(?:e([+-])(\d+))?", text)
    if not m:
        return "not a number of the automatic notation"
    whole, frac, sign, exp = m.groups()
    if len(frac) > 1 and frac.endswith("0"):
        return "trailing zeros kept"
    c = Decimal(text.lstrip("-")).adjusted()
    if -3 <= c <= 6:
        return "engineering form of a plain-range value" if exp else None
    if not exp:
        return "plain form outside -3 .. 6"
    if exp.startswith("0") or int(exp) % 3:
        return "exponent not a multiple of 3"
    if not 1 <= len(whole) <= 3 or whole.startswith("0"):
        return "not 1 to 3 integer digits"
    return None


def check_double(bits, text):
    x = struct.unpack(">d", int(bits, 16).to_bytes(8, "big"))[0]
    if x == 0 or not math.isfinite(x):
        return None if text in ("0.0", "-0.0", "INF", "-INF", "NAN") else "special value text"
    if abs(x) < 2.2250738585072014e-308:
        return None if text in ("0.0", "-0.0") else "denormal not read as zero"
    msg = check_notation(text)
    if msg:
        return msg
    got = Decimal(text)
    # 16 significant digits, rounded half up from the exact binary value;
    # printf rounds ties to even, which only exact ties can tell apart.
    exact = Decimal(x)
    want = round_sig(exact, 16)
    if got != want:
        return f"shows {got}, exact rounds to {want}"
    printf = Decimal("%.15e" % x)
    digits = exact.normalize().as_tuple().digits
    tie = len(digits) == 17 and digits[-1] == 5
    if got != printf and not tie:
        return f"shows {got}, printf %.15e gives {printf}"
    return None


def dec_value(v):
    m, e, s, p = v
    x = Decimal(m) * (Decimal(2) ** e)
    return -x if s else x


def check_function(op, x, r):
    xv = dec_value(x)
    if op == "sqrt":
        exact = xv.sqrt()
        err = abs(dec_value(r) - exact) / exact
        bound = Decimal("3e-16")
    elif op == "log":
        exact = xv.ln()
        err = abs(dec_value(r) - exact)
        # Absolute: the series itself is off by up to 3.7e-9 as the
        # mantissa approaches 2 (about 1e-17 near 1); plus the rounding of
        # k ln 2.
        bound = Decimal("4e-9") + abs(exact) * Decimal("1e-17")
    else:
        exact = xv.exp()
        err = abs(dec_value(r) - exact) / exact
        # The rational form of 2^f is off by up to 6.1e-17 on [0, 0.5];
        # plus x log2 e carried with 64 bits.
        bound = Decimal("8e-17") + abs(xv) * Decimal("2e-18")
    if err > bound:
        return f"error {err:.3e} above {bound:.3e}"
    return None


CONSTANTS = {
    "half": Decimal("0.5"), "one": Decimal(1), "two": Decimal(2), "sqrt2": Decimal(2).sqrt(),
    "micro": Decimal("1e-6"), "ln2": Decimal(2).ln(), "log10e": 1 / Decimal(10).ln(),
    "log2e": 1 / Decimal(2).ln(), "ln10": Decimal(10).ln(),
}


def check_const(name, x):
    if x[3] != 20:
        return "constants carry 20 digits"
    exact = CONSTANTS[name]
    # Nearest 64-bit mantissa: within half a unit of the last place.
    ulp = Decimal(2) ** x[1]
    if abs(dec_value(x) - exact) > ulp / 2:
        return f"{dec_value(x)} is not the nearest value to {exact}"
    return None


def main(path):
    failures = 0
    counts = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            op = w[0]
            counts[op] = counts.get(op, 0) + 1
            if op in ("add", "sub", "mul", "div"):
                msg = check_arith(op, parse_fp(w[1]), parse_fp(w[2]), parse_fp(w[3]))
            elif op == "parse":
                msg = check_parse(w[1], parse_fp(w[2]))
            elif op == "fmt":
                msg = check_format(int(w[1]), int(w[2]), parse_fp(w[3]), line.rstrip("\n").split(" ", 4)[4])
            elif op == "dbl":
                msg = check_double(w[1], line.rstrip("\n").split(" ", 2)[2])
            elif op in ("sqrt", "log", "exp"):
                msg = check_function(op, parse_fp(w[1]), parse_fp(w[2]))
            elif op == "const":
                msg = check_const(w[1], parse_fp(w[2]))
            else:
                msg = "unknown case"
            if msg:
                failures += 1
                counts[op + " failed"] = counts.get(op + " failed", 0) + 1
                if failures <= 40:
                    print(f"FAIL {line.strip()}: {msg}")
    print("checked " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())) + f"; {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

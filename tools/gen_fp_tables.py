#!/usr/bin/env python3
"""Prints the constant tables of src/base/softfloat.cpp and
src/base/float_text.cpp: the library constants as 64-bit mantissas with a
binary exponent (nearest value), and the 128-bit decimal mantissas of the
powers 2^(+-2^k) used by the decimal conversion. Run it and paste the output
when a constant changes; tests/base/fp_reference.py checks the tables."""
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 200


def fp_fields(x):
    """Nearest m * 2^e with m in [2^63, 2^64)."""
    x = Fraction(x)
    assert x > 0
    e = 0
    while x >= 2 ** 64:
        x /= 2
        e += 1
    while x < 2 ** 63:
        x *= 2
        e -= 1
    m = round(x)
    if m == 2 ** 64:
        m //= 2
        e += 1
    return m, e


def exact(text):
    return Fraction(Decimal(text))


LN2 = Decimal(2).ln()
LN10 = Decimal(10).ln()
CONSTANTS = [
    ("half", Fraction(1, 2)),
    ("one", Fraction(1)),
    ("two", Fraction(2)),
    ("sqrt2", Fraction(Decimal(2).sqrt())),
    ("micro", Fraction(1, 10 ** 6)),
    ("ln2", Fraction(LN2)),
    ("log10e", Fraction(1 / LN10)),
    ("log2e", Fraction(1 / LN2)),
    ("ln10", Fraction(LN10)),
    ("sqrt_a", exact("0.75787")),
    ("sqrt_b", exact("0.57155")),
    ("log_c0", exact("2.0000000000000027")),
    ("log_c1", exact("0.666666666663366")),
    ("log_c2", exact("0.4000000012060453")),
    ("log_c3", exact("0.2857140915904889")),
    ("log_c4", exact("0.22223823332791")),
    ("log_c5", exact("0.1811136267967")),
    ("log_c6", exact("0.16948212488")),
    ("exp_p0", exact("1513.906799054339")),
    ("exp_p1", exact("20.20206565128693")),
    ("exp_p2", exact("0.02309334775375023")),
    ("exp_q0", exact("4368.211662727558")),
    ("exp_q1", exact("233.1842114274816")),
    ("exp_limit", Fraction(512)),
]


def pow2_entry(n):
    """2^n = (T / 2^128) * 2^t * 10^q with T in [2^127, 2^128), rounded."""
    p = Fraction(2) ** n
    q = 0
    while p / Fraction(10) ** q >= 10:
        q += 1
    while p / Fraction(10) ** q < 1:
        q -= 1
    r = p / Fraction(10) ** q
    t = 0
    while r / Fraction(2) ** t >= 1:
        t += 1
    T = round(r / Fraction(2) ** t * 2 ** 128)
    assert 2 ** 127 <= T < 2 ** 128
    return T, t, q


def main():
    print("// name: mantissa, exponent")
    for name, v in CONSTANTS:
        m, e = fp_fields(v)
        print(f"    {name} = {{0x{m:016X}u, {e}}},")
    print("// 2^(+-2^k): hi, lo, t, q")
    for sign in (1, -1):
        for k in range(15):
            T, t, q = pow2_entry(sign * 2 ** k)
            print(f"    {{0x{T >> 64:016X}u, 0x{T & (2**64 - 1):016X}u, {t}, {q}}},  // 2^{sign * 2 ** k}")


if __name__ == "__main__":
    main()

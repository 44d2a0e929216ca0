#!/usr/bin/env python3
"""Checks the float format readers and writers against exact rational arithmetic.

Reads the case file written by float_formats_test.cpp, one case a line:
  read CODE HEXBYTES R     the value R read from the bytes (byte 0 first)
  write CODE X HEXBYTES    the bytes written for the value X
where a value is m:e:s:p (mantissa in hexadecimal, binary exponent, sign,
class or digit count; value = m * 2^e). The expected results come from each
format's layout and value formula with fractions.Fraction, and from the
writers' rounding rules stated on exact values:
  IEEE formats (1, 2, 5, 7, 8, 17): round to nearest, ties to even, with
    denormals, infinity on overflow, NaN as the quiet (or signalling) NaN.
  MICRO: to the nearest millionth, halves away from zero, saturating.
  PDP11 single: to nearest, ties to even; PDP11 double, MFFP, DSP16C, the
    RTOSUH formats, the fractions and LACCUM: truncation; DSP16, the M56
    family: half up; DSP16FIX/DSP32FIX: half up on the 31-bit magnitude.
  Formats without infinities write NaN as 0 and saturate at their largest
  magnitude of the value's sign beyond the range, 0 below it.
Prints one line per failure, else "ok"; exits 1 on any failure."""
import sys
from fractions import Fraction

ZERO, INF, NAN, SNAN = -1, -2, -3, -4
NUDGE = Fraction(0x19999998, 2 ** 32)  # the M56 family reads this much of a unit above the mantissa


def parse_fp(t):
    m, e, s, p = t.split(":")
    return int(m, 16), int(e), int(s), int(p)


def exact(v):
    m, e, s, p = v
    x = Fraction(m) * Fraction(2) ** e
    return -x if s else x


def le(b):
    return int.from_bytes(b, "little")


def signed(n, bits):
    return n - (1 << bits) if n >> (bits - 1) else n


def log2_floor(x):
    """k with 2^k <= x < 2^(k+1), x > 0."""
    k = x.numerator.bit_length() - x.denominator.bit_length()
    while Fraction(2) ** k > x:
        k -= 1
    while Fraction(2) ** (k + 1) <= x:
        k += 1
    return k


def floor_(x):
    return x.numerator // x.denominator


def half_up(x):
    return floor_(x + Fraction(1, 2))


def nearest_even(x):
    f = floor_(x)
    r = x - f
    if r > Fraction(1, 2) or (r == Fraction(1, 2) and f % 2):
        return f + 1
    return f


# --- Reading ---------------------------------------------------------------------------------
# Each reader gives ("num", Fraction, digits), ("zero", sign), ("inf", sign) or ("nan", class).

def num(x, digits):
    return ("num", x, digits) if x != 0 else ("zero", 0)


def ieee_read(n, fb, bias, total, digits):
    sign = n >> (total - 1)
    field = (n >> fb) & ((1 << (total - 1 - fb)) - 1)
    frac = n & ((1 << fb) - 1)
    if field == 0:
        return ("zero", sign)
    if field == (1 << (total - 1 - fb)) - 1:
        return ("inf", sign) if frac == 0 else ("nan", NAN)
    x = (1 + Fraction(frac, 1 << fb)) * Fraction(2) ** (field - bias)
    return num(-x if sign else x, digits)


ORDERS = {5: [3, 2, 1, 0], 7: [2, 3, 0, 1], 8: [6, 7, 4, 5, 2, 3, 0, 1], 17: [4, 5, 6, 7, 0, 1, 2, 3]}
FRACTIONS = {15: (3, 7), 16: (6, 15), 18: (2, 5), 19: (4, 10), 25: (2, 5), 26: (4, 10), 28: (8, 19)}


def read_expected(code, b):
    if code in ORDERS:
        b = bytes(b[i] for i in ORDERS[code])
        code = 1 if len(b) == 4 else 2
    if code == 1:
        return ieee_read(le(b), 23, 127, 32, 7)
    if code == 2:
        return ieee_read(le(b), 52, 1023, 64, 16)
    if code == 3:
        w = le(b)
        if not w >> 31:
            return ("zero", 0)
        x = Fraction(w >> 8, 1 << 24) * Fraction(2) ** ((w & 0x7F) - 64)
        return num(-x if w & 0x80 else x, 7)
    if code in (4, 13):
        m = le(b[0:8])
        word = le(b[10:12] if code == 4 else b[8:10])
        x, sign = word & 0x7FFF, word >> 15
        if x == 0 and m == 0:
            return ("zero", sign)
        if x == 0x7FFF:
            if m & ((1 << 63) - 1) == 0:
                return ("inf", sign)
            return ("nan", NAN if m >> 62 & 1 else SNAN)
        v = Fraction(m, 1 << 63) * Fraction(2) ** (x - 16383)
        return num(-v if sign else v, 18)
    if code == 6:
        w = le(b)
        m = (w >> 16) & 0x7FFF
        v = Fraction(m, 1 << 15) * Fraction(2) ** signed(w & 0xFFFF, 16)
        return num(-v if w >> 31 else v, 4)
    if code == 24:
        w = le(b)
        return num(Fraction(signed(w >> 16, 16), 1 << 15) * Fraction(2) ** signed(w & 0xFFFF, 16), 4)
    if code in (9, 10):
        words = [le(b[i:i + 2]) for i in range(0, len(b), 2)]
        n = 0
        for w in words:
            n = n << 16 | w
        total = 16 * len(words)
        fb = total - 9
        e = (n >> fb) & 0xFF
        if e == 0:
            return ("zero", 0)
        v = (Fraction(1, 2) + Fraction(n & ((1 << fb) - 1), 1 << (fb + 1))) * Fraction(2) ** (e - 128)
        return num(-v if n >> (total - 1) else v, 7 if code == 9 else 18)
    if code in (11, 12):
        bits = 16 if code == 11 else 32
        n = le(b)
        if n == 1 << (bits - 1):
            return num(Fraction(-1), 4 if code == 11 else 8)
        v = Fraction(n & ((1 << (bits - 1)) - 1), 1 << (bits - 1))
        return num(-v if n >> (bits - 1) else v, 4 if code == 11 else 8)
    if code in (14, 20, 21):
        if code == 14:
            x, m, mb, bias = le(b[0:2]), signed(le(b[3:6]), 24), 24, 8191
        elif code == 20:
            x, m, mb, bias = b[0], signed(le(b[3:6]), 24), 24, 127
        else:
            x, m, mb, bias = b[0], signed(le(b[2:4]), 16), 16, 127
        if m == 0:
            return ("zero", 0)
        v = (abs(m) + NUDGE) / Fraction(1 << (mb - 1)) * Fraction(2) ** (x - bias)
        return num(-v if m < 0 else v, 5 if code == 21 else 7)
    if code in (22, 23):
        n = le(b)
        mb = 23 if code == 22 else 55
        if n == 0:
            return ("zero", 0)
        v = Fraction(n & ((1 << mb) - 1), 1 << mb) * Fraction(2) ** signed(n >> (mb + 1), 8)
        return num(-v if n >> mb & 1 else v, 7 if code == 22 else 18)
    if code in FRACTIONS:
        size, digits = FRACTIONS[code]
        return num(Fraction(signed(le(b), 8 * size), 1 << (8 * size - 1)), digits)
    if code == 27:
        n = signed(le(b), 64)
        digits = 19 if abs(n) >> 32 > 0x4000 else 14
        return num(Fraction(n, 1 << 46), digits)
    if code == 29:
        return num(Fraction(signed(le(b), 32), 10 ** 6), 10)
    raise ValueError(code)


def fits(x):
    """Whether |x| is m * 2^e with m < 2^64 and e in fp_value's exponent range."""
    k = log2_floor(abs(x))
    e = max(k - 63, -32768)
    return e <= 32767 and (abs(x) / Fraction(2) ** e).denominator == 1


def check_read(code, b, got):
    m, e, s, p = got
    want = read_expected(code, b)
    if want[0] == "zero":
        ok = p == ZERO and s == want[1]
    elif want[0] == "inf":
        ok = p == INF and s == want[1]
    elif want[0] == "nan":
        ok = p == want[1] and s == 0
    else:
        x, digits = want[1], want[2]
        if code == 29:  # a product with the constant 10^-6 held in 64 bits
            ok = p == digits and m != 0 and abs(exact(got) - x) <= abs(x) * Fraction(1, 1 << 60)
        elif abs(x) >= Fraction(2) ** (32767 + 64):
            ok = p == INF and s == (x < 0)
        elif not fits(x):  # below fp_value's range: truncated at exponent -32768
            unit = Fraction(2) ** -32768
            ok = (p == ZERO and abs(x) < unit) or (
                p == digits and e == -32768 and s == (x < 0) and 0 <= abs(x) - exact(got) * (-1 if s else 1) < unit)
        else:
            ok = p == digits and m != 0 and exact(got) == x
    return ok, want


# --- Writing ---------------------------------------------------------------------------------

def pack(n, size):
    return (n % (1 << (8 * size))).to_bytes(size, "little")


def ieee_write(v, fb, bias, total):
    m, e, s, p = v
    sign = s << (total - 1)
    maxf = (1 << (total - 1 - fb)) - 1
    if p == ZERO:
        return 0
    if p == INF:
        return sign | maxf << fb
    if p in (NAN, SNAN):
        return sign | maxf << fb | 1 << (fb - 1 if p == NAN else fb - 2)
    x = abs(exact(v))
    k = log2_floor(x)
    field = k + bias
    if field <= 0:
        q = nearest_even(x * Fraction(2) ** (bias - 1 + fb))
        return sign | q  # a carry into the exponent gives the smallest normal
    q = nearest_even(x * Fraction(2) ** (fb - k))
    if q == 1 << (fb + 1):
        q >>= 1
        field += 1
    if field >= maxf:
        return sign | maxf << fb
    return sign | field << fb | (q - (1 << fb))


def lead(x, bits, rounding):
    """x's leading `bits` bits as an integer q and the exponent k of x's
    leading bit after rounding (a carry keeps q at `bits` bits)."""
    k = log2_floor(x)
    q = rounding(x * Fraction(2) ** (bits - 1 - k))
    if q == 1 << bits:
        q >>= 1
        k += 1
    return q, k


def write_expected(code, v):
    m, e, s, p = v
    size = {3: 4, 4: 12, 6: 4, 9: 4, 10: 8, 11: 2, 12: 4, 13: 10, 14: 6, 20: 6, 21: 4, 22: 4, 23: 8,
            24: 4, 27: 8, 29: 4}.get(code)
    if code in ORDERS or code in (1, 2):
        single = code in (1, 5, 7)
        n = ieee_write(v, 23, 127, 32) if single else ieee_write(v, 52, 1023, 64)
        raw = pack(n, 4 if single else 8)
        if code in ORDERS:
            raw = bytes(raw[i] for i in ORDERS[code])
        return raw
    if code in (4, 13):
        word_at = 10 if code == 4 else 8
        out = bytearray(word_at + 2)
        if p == ZERO:
            return bytes(out)
        if p in (INF, NAN, SNAN):
            mant, x = {INF: 1 << 63, NAN: 3 << 62, SNAN: 5 << 61}[p], 0x7FFF
        else:
            xv = abs(exact(v))
            k = log2_floor(xv)
            x = k + 16383
            if x >= 0x7FFF:
                mant, x = 1 << 63, 0x7FFF
            elif x <= 0:
                mant, x = floor_(xv * Fraction(2) ** (16383 + 63)), 0
                if mant == 0:
                    return bytes(out)
            else:
                mant = floor_(xv * Fraction(2) ** (63 - k))
        out[0:8] = pack(mant, 8)
        out[word_at:word_at + 2] = pack(x | s << 15, 2)
        return bytes(out)
    if code in FRACTIONS:
        size = FRACTIONS[code][0]
        bits = 8 * size
        limit = (1 << (bits - 1)) if s else (1 << (bits - 1)) - 1
        if p in (ZERO, NAN, SNAN):
            mag = 0
        elif p == INF:
            mag = limit
        else:
            mag = min(floor_(abs(exact(v)) * (1 << (bits - 1))), limit)
        return pack(-mag if s else mag, size)
    if p in (ZERO, NAN, SNAN):
        return bytes(size)
    x = abs(exact(v)) if p != INF else None
    if code == 27:
        if x is None or x >= 1 << 17:
            return pack(-(1 << 63) if s else (1 << 63) - 1, 8)
        mag = floor_(x * (1 << 46))
        return pack(-mag if s else mag, 8)
    if code == 29:
        return None  # checked apart: truncation of a 64-bit product
    if code == 3:
        if x is not None:
            q, k = lead(x, 24, floor_)
            ex = k + 65
            if ex < 0:
                return bytes(4)
        if x is None or ex > 127:
            q, ex = 0xFFFFFF, 0x7F
        return pack(q << 8 | s << 7 | ex, 4)
    if code == 6:
        if x is not None:
            q, k = lead(x, 16, half_up)
            ex = k + 1
            if ex < -32768:
                return bytes(4)
        if x is None or ex > 32767:
            q, ex = 0xFFFF, 32767
        return pack(s << 31 | (q >> 1) << 16 | ex % 65536, 4)
    if code == 24:
        if x is not None:
            q, k = lead(x, 15, floor_)
            ex = k + 1
            if ex < -32768:
                return bytes(4)
        if x is None or ex > 32767:
            q, ex = (0x8000 if s else 0x7FFF), 32767
        return pack((-q if s else q) % 65536 << 16 | ex % 65536, 4)
    if code in (9, 10):
        single = code == 9
        fb = 23 if single else 55
        total = 32 if single else 64
        if x is not None:
            q, k = lead(x, fb + 1, nearest_even if single else floor_)
            ex = k + 129
            if ex < 1:
                return bytes(size)
        if x is None or ex > 255:
            n = (1 << (total - 1)) - 1
        else:
            n = ex << fb | (q - (1 << fb))
        n |= s << (total - 1)
        words = [(n >> (total - 16 - 16 * i)) & 0xFFFF for i in range(total // 16)]
        return b"".join(pack(w, 2) for w in words)
    if code in (11, 12):
        if x is None or x >= 1:
            mag = 0x7FFFFFFF
        else:
            k = log2_floor(x)
            w = min(half_up(x * Fraction(2) ** (30 - k)), 0x7FFFFFFF)  # leading 31 bits
            mag = w >> -(k + 1) if k + 1 >= -32 else 0
        word = s << 31 | mag
        if code == 11:
            word >>= 16
            return pack(word if word & 0x7FFF else 0, 2)
        return pack(word if mag else 0, 4)
    if code in (14, 20, 21):
        bits = 16 if code == 21 else 24
        bias, xmax = (8191, 0xFFFF) if code == 14 else (127, 0xFF)
        if x is not None:
            q, k = lead(x, bits - 1, half_up)
            ex = k + 1 + bias
            if ex < 0:
                return bytes(size)
        if x is None or ex > xmax:
            field, ex = (-(1 << (bits - 1)) if s else (1 << (bits - 1)) - 1), xmax
        else:
            field = -q if s else q
        if code == 14:
            return pack(ex, 3) + pack(field, 3)
        if code == 20:
            return pack(ex, 3) + pack(field, 3)
        return pack(ex, 1) + b"\0" + pack(field, 2)
    if code in (22, 23):
        mb = 23 if code == 22 else 55
        if x is not None:
            q, k = lead(x, mb, floor_)
            ex = k + 1
            if ex < -128:
                return bytes(size)
        if x is None or ex > 127:
            q, ex = (1 << mb) - 1, 127
        return pack(ex % 256 << (mb + 1) | s << mb | q, size)
    raise ValueError(code)


def check_write(code, v, got):
    if code == 29:
        m, e, s, p = v
        n = signed(le(got), 32)
        if p in (ZERO, NAN, SNAN):
            return n == 0, "00000000"
        if p == INF:
            want = -(1 << 31) if s else (1 << 31) - 1
            return n == want, str(want)
        x = exact(v) * 10 ** 6
        r = floor_(abs(x) + Fraction(1, 2))  # to nearest, halves away from zero
        t = max(-(1 << 31), min((1 << 31) - 1, -r if x < 0 else r))
        ok = n == t
        # The product is rounded to 64 bits: next to a half it may fall on either side.
        half = floor_(abs(x)) + Fraction(1, 2)
        if not ok and abs(abs(x) - half) <= abs(x) * Fraction(1, 1 << 62):
            ok = abs(n) in (half - Fraction(1, 2), half + Fraction(1, 2)) and (n < 0) == (x < 0)
        return ok, str(t)
    want = write_expected(code, v)
    return got == want, want.hex().upper()


def main():
    failures = 0
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            code = int(parts[1])
            if parts[0] == "read":
                raw = bytes.fromhex(parts[2])
                ok, want = check_read(code, raw, parse_fp(parts[3]))
            else:
                ok, want = check_write(code, parse_fp(parts[2]), bytes.fromhex(parts[3]))
            if not ok:
                failures += 1
                if failures <= 40:
                    print("FAIL", line.strip(), "want", want)
    if failures:
        print(failures, "failures")
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

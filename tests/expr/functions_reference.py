#!/usr/bin/env python3
"""Reference check of the text, conversion and format functions. Each input
line holds a function name, its arguments and what the evaluator answered,
separated by tabs; a text is written "s:" and its bytes in hexadecimal, a
number "i:" and its value in decimal, a Float "f:" and its exact decimal
value. The functions below compute the answer independently from the
definitions: texts are byte strings, positions, counts and widths are the
low 32 bits of their argument read as a signed number, a negative position
finds nothing, numbers are 64-bit two's complement.

Prints one line per disagreement and exits non-zero when there is any."""
import sys
from decimal import Decimal, ROUND_DOWN

M = 1 << 64


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def s64(v):
    v %= M
    return v - M if v >= 1 << 63 else v


def sext(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >= 1 << (bits - 1) else v


def string_len(s):
    return len(s)


def string_char(s, p):
    p = s32(p)
    return s[p] if 0 <= p < len(s) else -1


def string_cut(s, c):
    c = s32(c)
    if c >= 0:
        return s[c:]
    return s[:len(s) + c] if -c < len(s) else b""


def string_mid(s, p, c):
    p, c = s32(p), s32(c)
    if p < 0 or p >= len(s) or c <= 0:
        return b""
    return s[p:p + c]


def string_scan(s, pat, start):
    start = s32(start)
    if not pat or start < 0 or start >= len(s):
        return -1
    return s.find(pat, start)


def string_find(s, chars):
    return 1 if s and chars and any(c in s for c in chars) else 0


def string_upr(s):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in s)


def string_lwr(s):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in s)


def trimmed_digits(v, base_digits, radix, w):
    w = s32(w)
    if w < 0 or w > base_digits:
        w = base_digits
    digits = ("{:0" + str(base_digits) + radix + "}").format(v % M)
    while len(digits) > w and digits[0] == "0":
        digits = digits[1:]
    return digits.encode()


def format_hex(w, v):
    return trimmed_digits(v, 16, "X", w)


def format_binary(w, v):
    return trimmed_digits(v, 64, "b", w)


def aligned(text, w, limit):
    w = s32(w)
    if w < 0 or w > limit:
        w = limit
    return text.rjust(w).encode()


def format_decimal(w, v):
    return aligned(str(s64(v)), w, 21)


def format_udecimal(w, v):
    return aligned(str(v % M), w, 20)


def format_float(n, d, x):
    """Exact values with at most 15 significant digits: automatic notation
    inside [0.001, 10^7), or fixed decimals (cut, not rounded) right-aligned
    in n + 2 characters."""
    n, d = s32(n), s32(d)
    if d > 0:
        d = min(d, n - 1)
        q = x.quantize(Decimal(1).scaleb(-d), rounding=ROUND_DOWN)
        text = "{:f}".format(q)
        return text.rjust(n + 2).encode()
    if x == 0:
        return b"0.0"
    text = "{:f}".format(x.normalize())
    if "." not in text:
        text += ".0"
    return text.encode()


def conv_sb(v):
    return sext(v, 8)


def conv_sw(v):
    return sext(v, 16)


def conv_sl(v):
    return sext(v, 32)


FUNCS = {
    "STRING.LEN": string_len, "STRING.CHAR": string_char, "STRING.CUT": string_cut,
    "STRING.MID": string_mid, "STRING.SCAN": string_scan, "STRING.FIND": string_find,
    "STRING.UPR": string_upr, "STRING.LWR": string_lwr, "CONV.TOUPPER": string_upr,
    "FORMAT.HEX": format_hex, "FORMAT.BINARY": format_binary, "FORMAT.DECIMAL": format_decimal,
    "FORMAT.UDECIMAL": format_udecimal, "FORMAT.FLOAT": format_float,
    "CONV.SB": conv_sb, "CONV.SW": conv_sw, "CONV.SL": conv_sl,
}


def value(field):
    kind, text = field[:2], field[2:]
    if kind == "s:":
        return bytes.fromhex(text)
    if kind == "f:":
        return Decimal(text)
    return int(text)


def main(path):
    bad = 0
    count = 0
    for line in open(path, encoding="ascii"):
        fields = line.rstrip("\n").split("\t")
        name, args, got = fields[0], [value(f) for f in fields[1:-1]], value(fields[-1])
        want = FUNCS[name](*args)
        if isinstance(want, int) and isinstance(got, int):
            ok = s64(want) == s64(got)
        else:
            ok = want == got
        count += 1
        if not ok:
            bad += 1
            if bad <= 20:
                print(f"{name}{tuple(args)}: got {got!r}, want {want!r}")
    if count == 0:
        print("no cases")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

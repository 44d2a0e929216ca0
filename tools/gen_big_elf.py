#!/usr/bin/env python3
"""A large PowerPC ELF file for the symbol benchmarks, made with the cross
assembler and linker.

It holds N sized symbols: functions in .text (4 to 64 bytes, a few of them
aliases at one address), objects in .data, names in several styles (leading
underscores, mixed case, digits, a few shared by local symbols of separate
files) so that the address and name orders have work to do. With --lines
every function also gets `.loc` rows (two where it has 8 bytes or more),
so that the file carries a line table of about twice as many rows as
functions.

  gen_big_elf.py --out DIR [--symbols N] [--lines] [--seed S]

writes DIR/big.S, DIR/big.o and DIR/big.elf; an up-to-date big.elf (same
arguments, recorded in DIR/big.args) is kept. Exit 77 when the cross tools
are missing.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

AS = "powerpc-linux-gnu-as"
LD = "powerpc-linux-gnu-ld"
SKIP = 77


def name_of(i, rng):
    style = i % 7
    base = format(i * 2654435761 % (1 << 32), "x")
    if style == 0:
        return f"fn_{base}"
    if style == 1:
        return f"_{base}_Obj"
    if style == 2:
        return f"__Impl{base.upper()}"
    if style == 3:
        return f"Table{base}_"
    if style == 4:
        return f"g{rng.choice('aAbBzZ')}{base}"
    if style == 5:
        return f"x{i}"
    return f"{rng.choice(['read', 'Write', '_open', 'close_'])}{base}"


def generate(n, lines, seed):
    rng = random.Random(seed)
    out = []
    w = out.append
    if lines:
        w('.file 1 "big.c"')
    functions = n * 4 // 5
    w(".text")
    w(".align 2")
    line = 1
    i = 0
    while i < functions:
        name = name_of(i, rng)
        size = 4 * rng.randint(1, 16)
        binding = ".globl" if i % 3 else ".local"
        w(f"{binding} {name}")
        w(f".type {name},@function")
        if i % 50 == 7 and i + 1 < functions:
            # An alias of the same size at the same address.
            alias = name_of(i + 1, rng) + "_alias"
            w(f".globl {alias}")
            w(f".type {alias},@function")
            w(f"{alias}:")
            w(f".size {alias},{size}")
            i += 1
        w(f"{name}:")
        if lines and size >= 8:
            # Two rows: the entry and the middle of the body.
            w(f".loc 1 {line}")
            line += rng.randint(1, 3)
            half = 4 * (size // 8)
            w(f".skip {half}")
            w(f".loc 1 {line}")
            line += rng.randint(1, 3)
            w(f".skip {size - half}")
        elif lines:
            w(f".loc 1 {line}")
            line += rng.randint(1, 3)
            w(f".skip {size}")
        else:
            w(f".skip {size}")
        w(f".size {name},{size}")
        i += 1
    w(".data")
    w(".align 2")
    for k in range(n - i):
        name = name_of(functions + k, rng)
        size = 4 * rng.randint(1, 16)
        w(f".globl {name}")
        w(f".type {name},@object")
        w(f"{name}:")
        w(f".skip {size}")
        w(f".size {name},{size}")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--symbols", type=int, default=1000000)
    ap.add_argument("--lines", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    for tool in (AS, LD):
        if not shutil.which(tool):
            print(f"{tool} not found", file=sys.stderr)
            return SKIP
    os.makedirs(args.out, exist_ok=True)
    elf = os.path.join(args.out, "big.elf")
    stamp = os.path.join(args.out, "big.args")
    # The last token names the generator's layout: a changed layout makes
    # the file again.
    key = f"{args.symbols} {args.lines} {args.seed} two-rows\n"
    if os.path.exists(elf) and os.path.exists(stamp) and open(stamp).read() == key:
        return 0
    src = os.path.join(args.out, "big.S")
    obj = os.path.join(args.out, "big.o")
    with open(src, "w") as f:
        f.write(generate(args.symbols, args.lines, args.seed))
    subprocess.run([AS, "-mbig", "-o", obj, src] + (["-g"] if args.lines else []), check=True)
    subprocess.run([LD, "-Ttext", "0x10000000", "-e", "0", "-o", elf, obj], check=True)
    with open(stamp, "w") as f:
        f.write(key)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the C sources of the DWARF load benchmark: FILES files, each with
STRUCTS typedef'd structures (members of several kinds, pointers between
them) and FUNCS functions with parameters, locals and a block, plus one
_start. Built with -fno-eliminate-unused-debug-types every structure stays
in the debug information (300 files give about 1.4 M entries).

  gen_dwarf_bench.py DIR [--files 300] [--structs 500] [--funcs 20]"""
import argparse
import os
import sys


def source(index, structs, funcs):
    out = ["/* generated: unit %d */" % index, "typedef unsigned int u%d_t;" % index]
    for s in range(structs):
        out.append("typedef struct s%d_%d {" % (index, s))
        out.append("    int a; unsigned short b; char name[%d]; u%d_t flags : 3;" % (4 + s % 8, index))
        out.append("    struct s%d_%d *next; double weight;" % (index, max(s - 1, 0)))
        out.append("} t%d_%d;" % (index, s))
    out.append("int g%d[%d];" % (index, funcs))
    for f in range(funcs):
        out.append("int f%d_%d(int x, t%d_%d *p) {" % (index, f, index, f % structs))
        out.append("    int acc = x;")
        out.append("    for (int i = 0; i < x; ++i) { int step = i * %d; acc += step + (p ? p->a : 0); }" % (f + 1))
        out.append("    g%d[%d] = acc; return acc;" % (index, f))
        out.append("}")
    if index == 0:
        out.append("void _start(void) { for (;;) { } }")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--structs", type=int, default=500)
    ap.add_argument("--funcs", type=int, default=20)
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    for i in range(a.files):
        with open(os.path.join(a.dir, "u%03d.c" % i), "w") as f:
            f.write(source(i, a.structs, a.funcs))
    return 0


if __name__ == "__main__":
    sys.exit(main())

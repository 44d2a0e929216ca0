#!/usr/bin/env python3
"""The facts of an ELF file as the outside tools see them, in the text form
of ksx-symdump (one record a line, sorted):

  section NAME START END      allocated sections (readelf -S), END inclusive
  label NAME START SIZE       nm -S --defined-only symbols with a value
                              (--zerosym: also those at 0); SIZE 0 for a point

  elffacts.py [--zerosym] [--tools PREFIX] FILE

PREFIX names the binutils (default powerpc-linux-gnu-; "llvm-" for the
LLVM tools). The DWARF issues add their records (modules, functions,
lines) from addr2line and gdb-multiarch -batch."""
import argparse
import subprocess
import sys


def run(cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout


def sections(prefix, path):
    out = []
    for line in run([prefix + "readelf", "-S", "-W", path]).splitlines():
        if "]" not in line or not line.lstrip().startswith("["):
            continue
        rest = line.split("]", 1)[1].split()
        if len(rest) < 7 or rest[0] == "NULL" or rest[0] == "Name":
            continue
        name, _type, addr, _off, size = rest[:5]
        flags = rest[6] if not rest[6].isdigit() else ""
        if "A" not in flags:
            continue
        start = int(addr, 16)
        end = (start + int(size, 16) - 1) & 0xFFFFFFFF
        out.append("section %s %08x %08x" % (name, start, end))
    return out


def labels(prefix, path, zerosym):
    out = []
    for line in run([prefix + "nm", "-S", "--defined-only", path]).splitlines():
        w = line.split()
        if len(w) == 4:
            value, size, name = int(w[0], 16), int(w[1], 16), w[3]
        elif len(w) == 3:
            value, size, name = int(w[0], 16), 0, w[2]
        else:
            continue
        if value == 0 and not zerosym:
            continue
        out.append("label %s %08x %08x" % (name, value, size))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zerosym", action="store_true")
    ap.add_argument("--tools", default="powerpc-linux-gnu-")
    ap.add_argument("file")
    a = ap.parse_args()
    lines = sections(a.tools, a.file) + labels(a.tools, a.file, a.zerosym)
    sys.stdout.write("".join(l + "\n" for l in sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

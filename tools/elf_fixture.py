#!/usr/bin/env python3
"""A PowerPC program cross-compiled at test time, as the symbol database
tests feed it and check it.

From the ELF file (built with powerpc-linux-gnu-gcc -g) this writes:
  NAME.rows  the program as rows for tests/support/symbol_feeder.h: modules
             (one per FILE symbol), source files and line records of
             `readelf --debug-dump=decodedline`, every symbol that
             `nm --defined-only` lists with its `readelf -sW` size (sized
             symbols cover value .. value + size - 1, the others are
             points: end = value - 1), function ranges, and the sections of
             `readelf -S`;
  NAME.nm    `powerpc-linux-gnu-nm -n --defined-only` of the file (what the
             statics table must follow);
  NAME.cmm   the same symbols as sYmbol.CREATE lines, for kestrel-headless.

Subcommands:
  build --out DIR [--src FILE.c] [--name NAME] [--static]
        compile (the built-in program when no source is given) and write
        the three files beside NAME.elf
  rows ELF [--name NAME]   print the rows of an existing file

Exit codes: 0 done, 1 failure, 77 the cross tools are missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
GCC = "powerpc-linux-gnu-gcc"
NM = "powerpc-linux-gnu-nm"
READELF = "powerpc-linux-gnu-readelf"

# A program with globals, statics, labels of its own and, linked
# statically, the C library's symbols (about 1,800 in all, many of them
# aliases at one address).
PROGRAM = r"""
#include <stdio.h>
#include <string.h>

int table[16];
static int counter;
static const char greeting[] = "fixture";
char buffer[64];

static void bump(int by) { counter += by; }
int twice(int x) { return 2 * x; }
static int sum(const int* v, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += v[i];
    return s;
}
__asm__(".text\n.globl fixture_label\nfixture_label:\n nop\n");

int main(void) {
    for (int i = 0; i < 16; ++i) table[i] = twice(i);
    bump(sum(table, 16));
    strcpy(buffer, greeting);
    printf("%s %d\n", buffer, counter);
    return 0;
}
"""

KIND = {"FUNC": "F", "IFUNC": "F", "GNU_IFUNC": "F", "OBJECT": "V", "TLS": "V", "NOTYPE": "L", "COMMON": "V"}


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def sections_of(elf):
    """Index -> (name, addr, size, flags)."""
    out = {}
    for line in run([READELF, "-SW", elf]).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S*)\s+\S+\s+([0-9a-f]{8})\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and m.group(2):
            out[int(m.group(1))] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), m.group(5))
    return out


def symbols_of(elf, sections):
    """The symbols nm lists, in symbol-table order, with their module."""
    rows = []
    module = "-"
    for line in run([READELF, "-sW", elf]).splitlines():
        m = re.match(r"\s*\d+:\s+([0-9a-f]+)\s+(\S+)\s+(\S+)\s+(\S+)\s+\S+\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        value, size, typ, bind, ndx, name = m.groups()
        size = int(size, 16) if size.startswith("0x") else int(size)
        if typ == "FILE":
            module = name
            continue
        if typ not in KIND or ndx == "UND" or not name:
            continue
        start = int(value, 16)
        end = (start + size - 1) & 0xFFFFFFFF if size else (start - 1) & 0xFFFFFFFF
        if ndx == "ABS":
            cls = 0x3F100000
        else:
            sec = sections.get(int(ndx)) if ndx.isdigit() else None
            cls = 0x11100000 if sec and "X" in sec[3] else 0x21100000
        flags = 0x02 if bind == "LOCAL" else 0x01
        rows.append((name, start, end, KIND[typ], flags, module if bind == "LOCAL" else "-", cls))
    return rows


def lines_of(elf):
    rows = []
    for line in run([READELF, "--debug-dump=decodedline", elf]).splitlines():
        m = re.match(r"(\S+)\s+(\d+)\s+0x([0-9a-f]+)", line)
        if m:
            rows.append((m.group(1), int(m.group(2)), int(m.group(3), 16)))
    return rows


def make_rows(elf, name):
    sections = sections_of(elf)
    symbols = symbols_of(elf, sections)
    out = [f"# {os.path.basename(elf)}", f"program\t{name}\t{elf}"]
    modules = {}
    for s in symbols:
        if s[5] == "-":
            continue
        lo, hi = modules.get(s[5], (0xFFFFFFFF, 0))
        if s[3] == "F" and s[2] >= s[1]:
            lo, hi = min(lo, s[1]), max(hi, s[2])
        modules[s[5]] = (lo, hi)
    for m, (lo, hi) in modules.items():
        out.append(f"module\t{m}\t{lo:x}\t{hi:x}")
    lines = lines_of(elf)
    for f in sorted({row[0] for row in lines}):
        out.append(f"source\t{f if f in modules else '-'}\t{f}")
    for s in symbols:
        out.append(f"symbol\t{s[0]}\t{s[1]:x}\t{s[2]:x}\t{s[3]}\t{s[4]:x}\t{s[5]}\t{s[6]:x}")
    for _, (sname, addr, size, _) in sorted(sections.items()):
        if addr and size:
            out.append(f"section\t{sname}\t{addr:x}\t{addr + size - 1:x}")
    for f, ln, addr in lines:
        out.append(f"line\t{f}\t{addr:x}\t{ln:x}\t0")
    return "\n".join(out) + "\n", symbols


def big_program_rows(work, symbols, lines=False):
    """tools/gen_big_elf.py's file of `symbols` sized symbols (with a line
    table when `lines`) in `work`, and its feeder rows beside it (made again
    when the file is newer). Returns (elf, rows), or the generator's exit
    code (77 when the cross tools are missing)."""
    here = os.path.dirname(os.path.abspath(__file__))
    cmd = [sys.executable, os.path.join(here, "gen_big_elf.py"), "--out", work, "--symbols", str(symbols)]
    rc = subprocess.run(cmd + (["--lines"] if lines else [])).returncode
    if rc != 0:
        return rc
    elf = os.path.join(work, "big.elf")
    rows = os.path.join(work, "big.rows")
    if not os.path.exists(rows) or os.path.getmtime(rows) < os.path.getmtime(elf):
        text, _ = make_rows(elf, "big")
        with open(rows, "w") as f:
            f.write(text)
    return elf, rows


def make_cmm(symbols, elf):
    out = [f"; the symbols of {os.path.basename(elf)} as user definitions"]
    for name, start, end, kind, _, _, _ in symbols:
        if not re.fullmatch(r"[A-Za-z_.$@][A-Za-z0-9_.$@]*", name):
            continue
        if kind == "F" and end >= start:
            out.append(f"sYmbol.CREATE.Function {name} 0x{start:x}--0x{end:x}")
        elif end >= start:
            out.append(f"sYmbol.CREATE.Label {name} 0x{start:x}--0x{end:x}")
        else:
            out.append(f"sYmbol.CREATE.Label {name} 0x{start:x}")
    out.append("sYmbol.CREATE.Done")
    return "\n".join(out) + "\n"


def check_against_nm(symbols, nm_text):
    """Every symbol nm lists is fed, and nothing else."""
    listed = sorted((int(a, 16), n) for a, _, n in (l.split(None, 2) for l in nm_text.splitlines() if l.strip()))
    fed = sorted((s[1], s[0]) for s in symbols)
    if listed != fed:
        missing = set(listed) - set(fed)
        extra = set(fed) - set(listed)
        raise SystemExit(f"rows differ from nm: {len(missing)} missing, {len(extra)} extra "
                         f"(e.g. {sorted(missing)[:3]} / {sorted(extra)[:3]})")


def build(args):
    for tool in (GCC, NM, READELF):
        if not shutil.which(tool):
            print(f"{tool} not found", file=sys.stderr)
            return SKIP
    os.makedirs(args.out, exist_ok=True)
    src = args.src
    if not src:
        src = os.path.join(args.out, args.name + ".c")
        with open(src, "w") as f:
            f.write(PROGRAM)
    elf = os.path.join(args.out, args.name + ".elf")
    cmd = [GCC, "-g", "-O1", "-o", elf, src]
    if args.static:
        cmd.insert(1, "-static")
    subprocess.run(cmd, check=True)
    rows, symbols = make_rows(elf, args.name)
    nm_text = run([NM, "-n", "--defined-only", elf])
    check_against_nm(symbols, nm_text)
    for ext, text in ((".rows", rows), (".nm", nm_text), (".cmm", make_cmm(symbols, elf))):
        with open(os.path.join(args.out, args.name + ext), "w") as f:
            f.write(text)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build")
    b.add_argument("--out", required=True)
    b.add_argument("--src")
    b.add_argument("--name", default="fixture")
    b.add_argument("--static", action="store_true", default=True)
    b.add_argument("--dynamic", dest="static", action="store_false")
    r = sub.add_parser("rows")
    r.add_argument("elf")
    r.add_argument("--name", default="fixture")
    args = ap.parse_args()
    if args.cmd == "build":
        return build(args)
    sys.stdout.write(make_rows(args.elf, args.name)[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fixtures and gdb's view of source-language expressions.

  hllref.py build DIR            cross-compile tests/hll/programs/vars.c into
                                 DIR/vars.elf (-g) and DIR/vars3.elf (-g3,
                                 with macros)
  hllref.py ptype ELF FILE       for every expression of FILE (one a line),
                                 "refused" or "accepted" and gdb's first line,
                                 from gdb-multiarch -batch -ex 'ptype EXPR'
  hllref.py expand ELF FILE      gdb's `macro expand` of every line of FILE
                                 (the -g3 fixture, at main)

gdb refuses an expression at the syntax level when it answers with one of
SYNTAX_ERRORS; every other answer (a type, an unknown symbol, a missing
struct tag) means the text parsed.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "tests", "hll", "programs", "vars.c")
GCC = ["powerpc-linux-gnu-gcc", "-gdwarf-3", "-gstrict-dwarf", "-fno-asynchronous-unwind-tables",
       "-nostdlib", "-static", "-ffreestanding", "-Wl,--build-id=none"]
SYNTAX_ERRORS = ("A syntax error", "Invalid number", "Unterminated string", "Invalid character",
                 "A character constant must contain", "Junk after end of expression",
                 "Unmatched single quote")
MARK = "@@hllref@@"


def build(out):
    os.makedirs(out, exist_ok=True)
    subprocess.check_call(GCC + ["-g", "-o", os.path.join(out, "vars.elf"), SOURCE])
    subprocess.check_call(GCC + ["-g3", "-o", os.path.join(out, "vars3.elf"), SOURCE])


def gdb_rows(elf, commands, before=()):
    """The first line gdb answers to each command, after the commands
    `before` (whose output is dropped)."""
    args = ["gdb-multiarch", "-nx", "-batch", "-ex", "set width 0", "-ex", "set confirm off"]
    for c in before:
        args += ["-ex", c]
    for c in commands:
        args += ["-ex", "echo " + MARK + "\\n", "-ex", c]
    args += ["-ex", "echo " + MARK + "\\n", elf]
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    parts = out.split(MARK + "\n")[1:]
    return [p.strip().split("\n")[0] if p.strip() else "" for p in parts[:len(commands)]]


def ptype(elf, rows_file):
    with open(rows_file) as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    answers = gdb_rows(elf, ["ptype " + r for r in rows])
    for r, a in zip(rows, answers):
        verdict = "refused" if a.startswith(SYNTAX_ERRORS) else "accepted"
        print(f"{r}\t{verdict}\t{a}")


def expand(elf, rows_file):
    with open(rows_file) as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    # Macros are in scope once the program is at a line of the file.
    answers = gdb_rows(elf, ["macro expand " + r for r in rows], before=["list main"])
    prefix = "expands to: "
    for r, line in zip(rows, answers):
        print(f"{r}\t{line[len(prefix):] if line.startswith(prefix) else line}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "build":
        build(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "ptype":
        ptype(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "expand":
        expand(sys.argv[2], sys.argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

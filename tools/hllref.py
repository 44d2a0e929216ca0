#!/usr/bin/env python3
"""Fixtures and gdb's view of source-language expressions.

  hllref.py build DIR            cross-compile tests/hll/programs/vars.c into
                                 DIR/vars.elf (-g) and DIR/vars3.elf (-g3,
                                 with macros)
  hllref.py build-values DIR     cross-compile tests/hll/programs/values.c
                                 into DIR/values.elf
  hllref.py ptype ELF FILE       for every expression of FILE (one a line),
                                 "refused" or "accepted" and gdb's first line,
                                 from gdb-multiarch -batch -ex 'ptype EXPR'
  hllref.py expand ELF FILE      gdb's `macro expand` of every line of FILE
                                 (the -g3 fixture, at main)
  hllref.py values ELF FILE      the values fixture (tests/hll/programs/
                                 values.c) run under qemu-ppc's GDB stub on
                                 127.0.0.1 to the label ksx_stop; for every
                                 expression of FILE (one a line, in order, so
                                 assignments take effect for later lines) one
                                 line: the expression, its size, its value (a
                                 hex number masked to the size, or a float
                                 with 7 significant digits) and its address
                                 ("-" when it has none), tab-separated; "error"
                                 and gdb's message when gdb refuses it

gdb refuses an expression at the syntax level when it answers with one of
SYNTAX_ERRORS; every other answer (a type, an unknown symbol, a missing
struct tag) means the text parsed.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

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


VALUES_SOURCE = os.path.join(ROOT, "tests", "hll", "programs", "values.c")

# Run by gdb-multiarch: connects to qemu's stub, runs to ksx_stop and
# evaluates the rows.
VALUES_SCRIPT = r"""
import gdb
gdb.execute("set architecture powerpc:common", to_string=True)
gdb.execute("target remote 127.0.0.1:%(port)d", to_string=True)
gdb.execute("break *ksx_stop", to_string=True)
gdb.execute("continue", to_string=True)
out = open(%(out)r, "w")
for expr in open(%(rows)r).read().split("\n"):
    if not expr.strip():
        continue
    try:
        v = gdb.parse_and_eval(expr)
        t = v.type.strip_typedefs()
        size = t.sizeof
        if t.code == gdb.TYPE_CODE_FLT:
            value = "%%.7g" %% float(v)
        elif t.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION, gdb.TYPE_CODE_ARRAY):
            value = "-"
        else:
            value = "0x%%x" %% (int(v) & ((1 << (8 * size)) - 1))
        # Only what "&" takes has an address (gdb keeps one on some
        # temporaries, and bit-fields have none).
        try:
            address = "0x%%x" %% int(gdb.parse_and_eval("&(" + expr + ")")) if not any(w in expr for w in ("=", "++", "--")) else "-"
        except gdb.error:
            address = "-"
        out.write("%%s\t%%d\t%%s\t%%s\n" %% (expr, size, value, address))
    except gdb.error as e:
        out.write("%%s\terror\t%%s\t-\n" %% (expr, str(e).split("\n")[0]))
out.close()
gdb.execute("kill", to_string=True)
"""


def build_values(out):
    os.makedirs(out, exist_ok=True)
    elf = os.path.join(out, "values.elf")
    subprocess.check_call(GCC + ["-g", "-o", elf, VALUES_SOURCE])
    return elf


def values(elf, rows_file):
    import ppcref
    ppcref.need("qemu-ppc", "gdb-multiarch")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "values.tsv")
        script = os.path.join(tmp, "values.py")
        for _ in range(3):
            port = ppcref.free_port()
            with open(script, "w") as f:
                f.write(VALUES_SCRIPT % {"port": port, "out": out, "rows": os.path.abspath(rows_file)})
            q = subprocess.Popen(["qemu-ppc", "-cpu", "7400", "-g", str(port), elf], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                g = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-ex", "set tcp connect-timeout 20", "-x",
                                    script, elf], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   timeout=300)
            finally:
                if q.poll() is None:
                    q.kill()
                q.wait()
            if os.path.exists(out):
                with open(out) as f:
                    sys.stdout.write(f.read())
                return 0
            if q.returncode not in (0, -9):
                continue
            sys.stderr.write(g.stdout + g.stderr)
            return 1
    sys.stderr.write("qemu-ppc did not start its GDB stub\n")
    return 1


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "build":
        build(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "ptype":
        ptype(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "expand":
        expand(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "build-values":
        build_values(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "values":
        return values(sys.argv[2], sys.argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fixtures and gdb's view of source-language expressions.

  hllref.py build DIR            cross-compile tests/hll/programs/vars.c into
                                 DIR/vars.elf (-g) and DIR/vars3.elf (-g3,
                                 with macros)
  hllref.py build-values DIR     cross-compile tests/hll/programs/values.c
                                 into DIR/values.elf, and tests/hll/programs/
                                 regs.c at -O1 (locals in registers and
                                 register pairs, location lists) into
                                 DIR/regs.elf
  hllref.py rules                rows of integer operators on cast constants
                                 and what this system's rules make of them
                                 (V.VALUE's 64-bit reading), one
                                 "expression<TAB>0xHEX" a line; the rules:
                                 32-bit arithmetic, unsigned only with a
                                 4-byte unsigned operand; 64-bit (unsigned
                                 with any unsigned operand) when an operand
                                 has 8 bytes; shift counts of 6 (7) bits, too
                                 far gives 0 or the sign; INT_MIN / -1 is
                                 INT_MIN, its remainder 0; comparisons
                                 unsigned with any unsigned operand
  hllref.py ptype ELF FILE       for every expression of FILE (one a line),
                                 "refused" or "accepted" and gdb's first line,
                                 from gdb-multiarch -batch -ex 'ptype EXPR'
  hllref.py expand ELF FILE      gdb's `macro expand` of every line of FILE
                                 (the -g3 fixture, at main)
  hllref.py prints-static ELF FILE
                                 gdb's `print` of every line of FILE on the
                                 ELF file alone (no process: initialised
                                 data, macros of the -g3 fixture at main),
                                 "expression<TAB>answer" a line
  hllref.py relang ELF OUT LANG  a copy of ELF whose compilation units say
                                 they are of DWARF language LANG (a number,
                                 e.g. 0x09 Pascal83, 0x0a Modula2, 0x03
                                 Ada83): the DW_AT_language bytes that
                                 readelf --debug-dump=info shows, rewritten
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
  hllref.py prints ELF FILE      the same stop; every line of FILE is a gdb
                                 command ("print x", "print/x x", "set var
                                 g=7", "x/4xb &g"), run in order; one line
                                 each: its output joined into one line ("=
                                 " and what follows for print), or "error"
                                 and gdb's message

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


def prints_static(elf, rows_file):
    with open(rows_file) as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    answers = gdb_rows(elf, ["print " + r for r in rows], before=["list main"])
    for r, a in zip(rows, answers):
        if a.startswith("$") and " = " in a:
            a = a.split(" = ", 1)[1]
        print(f"{r}\t{a}")


def relang(elf, out, language):
    """Rewrites the one-byte DW_AT_language values of every unit."""
    import re
    info = subprocess.run(["powerpc-linux-gnu-readelf", "--debug-dump=info", elf], stdout=subprocess.PIPE,
                          text=True, check=True).stdout
    sections = subprocess.run(["powerpc-linux-gnu-readelf", "-S", "-W", elf], stdout=subprocess.PIPE, text=True,
                              check=True).stdout
    m = re.search(r"\.debug_info\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
    if not m:
        raise SystemExit("no .debug_info in " + elf)
    base = int(m.group(1), 16)
    data = bytearray(open(elf, "rb").read())
    places = [(int(o, 16), int(v)) for o, v in re.findall(r"<([0-9a-f]+)>\s+DW_AT_language\s*:\s*(\d+)", info)]
    if not places:
        raise SystemExit("no DW_AT_language in " + elf)
    for offset, value in places:
        # An assembler unit (the start-up code's) keeps its two-byte code.
        if value > 0xFF:
            continue
        # Only the data1 form is rewritten: the byte must hold what
        # readelf printed.
        if data[base + offset] != value:
            raise SystemExit("DW_AT_language at 0x%x is not one byte" % offset)
        data[base + offset] = language
    with open(out, "wb") as f:
        f.write(data)


# (C type, size, unsigned) of the operands of the rule rows.
RULE_TYPES = [("int", 4, False), ("unsigned", 4, True), ("short", 2, False), ("unsigned short", 2, True),
              ("long long", 8, False), ("unsigned long long", 8, True), ("signed char", 1, False)]
RULE_VALUES = [0, 1, 2, 7, -1, -7, -8, 31, 32, 40, 63, 64, 65535, -2147483648, 2147483647]
RULE_OPS = ["+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "<", ">", "<=", ">=", "==", "!="]


def _cut(v, size, unsigned):
    v &= (1 << (8 * size)) - 1
    if not unsigned and v >> (8 * size - 1):
        v -= 1 << (8 * size)
    return v


def _literal(v):
    # A negative number is the negation of an int literal; INT_MIN is
    # written as a negation of 2147483647 minus 1.
    if v == -2147483648:
        return "(-2147483647-1)"
    return "(%d)" % v if v < 0 else "%d" % v


def rule(lv, lt, op, rv, rt):
    """What V.VALUE reads of (lt)lv op (rt)rv, or None for a division by zero."""
    (_, ls, lu), (_, rs, ru) = lt, rt
    a, b = _cut(lv, ls, lu), _cut(rv, rs, ru)
    if op in ("<", ">", "<=", ">=", "==", "!="):
        if op in ("==", "!="):
            if ls <= 4 and rs <= 4:
                x, y = a & 0xFFFFFFFF, b & 0xFFFFFFFF
            else:
                x, y = a & 0xFFFFFFFFFFFFFFFF, b & 0xFFFFFFFFFFFFFFFF
            return int((x == y) == (op == "=="))
        width = 32 if ls <= 4 and rs <= 4 else 64
        # Operands read as their own width: kind 2 sign-extends, kind 3 not.
        if lu or ru:
            x, y = a & ((1 << width) - 1), b & ((1 << width) - 1)
        else:
            x, y = _cut(a, width // 8, False), _cut(b, width // 8, False)
        return int({"<": x < y, ">": x > y, "<=": x <= y, ">=": x >= y}[op])
    if ls <= 4 and rs <= 4:
        uns = (lu and ls == 4) or (ru and rs == 4)
        bits, mask, count_mask = 32, 0xFFFFFFFF, 63
    else:
        uns = lu or ru
        bits, mask, count_mask = 64, 0xFFFFFFFFFFFFFFFF, 127
        # Up to 4 bytes, only signed kinds widen with their sign.
        if ls <= 4 and lu:
            a &= 0xFFFFFFFF
        if rs <= 4 and ru:
            b &= 0xFFFFFFFF
    x = a & mask if uns else _cut(a, bits // 8, False)
    y = b & mask if uns else _cut(b, bits // 8, False)
    if op in ("/", "%") and y == 0:
        return None
    if op == "+":
        r = x + y
    elif op == "-":
        r = x - y
    elif op == "*":
        r = x * y
    elif op == "/":
        if not uns and x == -(1 << (bits - 1)) and y == -1:
            r = x
        else:
            r = abs(x) // abs(y) * (1 if (x >= 0) == (y >= 0) else -1)
    elif op == "%":
        if not uns and y == -1:
            r = 0
        else:
            r = abs(x) % abs(y) * (1 if x >= 0 else -1)
    elif op == "<<":
        n = y & count_mask
        r = 0 if n >= bits else x << n
    elif op == ">>":
        n = y & count_mask
        r = (0 if uns or x >= 0 else -1) if n >= bits else x >> n
    elif op == "&":
        r = x & y
    elif op == "|":
        r = x | y
    else:
        r = x ^ y
    r &= mask
    # The result: 32-bit signed (long) or unsigned (unsigned long) read to
    # 64 bits, or a 64-bit long long.
    if bits == 32:
        return r if uns else _cut(r, 4, False) & 0xFFFFFFFFFFFFFFFF
    return r


def rules():
    import random
    rnd = random.Random(46)
    rows = []
    for op in RULE_OPS:
        for _ in range(24):
            lt, rt = rnd.choice(RULE_TYPES), rnd.choice(RULE_TYPES)
            lv, rv = rnd.choice(RULE_VALUES), rnd.choice(RULE_VALUES)
            rows.append(("((%s)%s)%s((%s)%s)" % (lt[0], _literal(lv), op, rt[0], _literal(rv)),
                         rule(lv, lt, op, rv, rt)))
    for text, value in rows:
        print("%s\t%s" % (text, "#sym_divzero" if value is None else "0x%X" % (value & 0xFFFFFFFFFFFFFFFF)))


VALUES_SOURCE = os.path.join(ROOT, "tests", "hll", "programs", "values.c")
REGS_SOURCE = os.path.join(ROOT, "tests", "hll", "programs", "regs.c")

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


PRINT_SCRIPT = r"""
import gdb
gdb.execute("set architecture powerpc:common", to_string=True)
gdb.execute("set width 0", to_string=True)
gdb.execute("set print repeats unlimited", to_string=True)
gdb.execute("set print elements unlimited", to_string=True)
gdb.execute("target remote 127.0.0.1:%(port)d", to_string=True)
gdb.execute("break *ksx_stop", to_string=True)
gdb.execute("continue", to_string=True)
out = open(%(out)r, "w")
for command in open(%(rows)r).read().split("\n"):
    if not command.strip():
        continue
    try:
        text = gdb.execute(command, to_string=True).strip().replace("\n", " ")
        if text.startswith("$") and " = " in text:
            text = text.split(" = ", 1)[1]
        out.write(text + "\n")
    except gdb.error as e:
        out.write("error\t%%s\n" %% str(e).split("\n")[0])
out.close()
gdb.execute("kill", to_string=True)
"""


def build_values(out):
    os.makedirs(out, exist_ok=True)
    elf = os.path.join(out, "values.elf")
    subprocess.check_call(GCC + ["-g", "-o", elf, VALUES_SOURCE])
    subprocess.check_call(GCC + ["-g", "-O1", "-o", os.path.join(out, "regs.elf"), REGS_SOURCE])
    return elf


def values(elf, rows_file, template=None):
    import ppcref
    ppcref.need("qemu-ppc", "gdb-multiarch")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "values.tsv")
        script = os.path.join(tmp, "values.py")
        for _ in range(3):
            port = ppcref.free_port()
            with open(script, "w") as f:
                f.write((template or VALUES_SCRIPT) % {"port": port, "out": out, "rows": os.path.abspath(rows_file)})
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
    elif len(sys.argv) == 4 and sys.argv[1] == "prints-static":
        prints_static(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "relang":
        relang(sys.argv[2], sys.argv[3], int(sys.argv[4], 0))
    elif len(sys.argv) == 2 and sys.argv[1] == "rules":
        rules()
    elif len(sys.argv) == 3 and sys.argv[1] == "build-values":
        build_values(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "values":
        return values(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "prints":
        return values(sys.argv[2], sys.argv[3], PRINT_SCRIPT)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

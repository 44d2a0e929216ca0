#!/usr/bin/env python3
"""Line references and breakpoints from symbol information against the
cross tools' line tables and gdb-multiarch on qemu-ppc.

Builds tests/hll/programs/lines.c, whose unit also holds the code of a
header (tests/hll/programs/lines.h: a static function inlined at -O2 and
one that stays a call) included first, in the middle or last, and checks
on each build:

  - every line of lines.c that `objdump --dwarf=decodedline` lists as a
    statement resolves as \\LINE, \\lines\\LINE, \\\\PROGRAM\\lines\\LINE
    and \\LINE\\COLUMN (columns are not kept by default) to the lowest
    address objdump gives that line;
  - Break.Set \\LINE of two lines of `leaf`, then Break.Set \\lines\\LINE
    of another, each followed by Go on the simulator, stops at that
    address with the values of `y` and `count` that gdb-multiarch prints at
    the same stop of the same program on qemu-ppc (`break *ADDR`,
    `continue`);
  - Break.SetLine leaf marks exactly the lowest address of every line whose
    lowest address lies in leaf (and leaf's start), Break.SetFunc leaf marks
    leaf's first instruction (Alpha) and each of its return instructions
    in objdump's disassembly (Beta), and Y.EXIT(leaf) is its return when
    there is one.

The normal suite runs -O0 and -O2 with DWARF 4 and 5, the header first and
last; --sweep runs -O0, -O1, -O2 and -Os, DWARF 2 to 5, the header first,
in the middle and last, each with the assembler's and the compiler's own
line table.

Usage: lines_vs_objdump.py HEADLESS [--keep DIR] [--sweep]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "lines.c")
NAME = "lines.c"
# A stack for the simulator when gdb cannot tell qemu's.
STACK_TOP = 0x407FF000


def variants(sweep):
    if not sweep:
        return [(o, d, p, False) for o in ("O0", "O2") for d in (4, 5) for p in (0, 2)]
    return [(o, d, p, own) for o in ("O0", "O1", "O2", "Os") for d in (2, 3, 4, 5) for p in (0, 1, 2)
            for own in (False, True)]


def build(workdir, opt, dwarf, place, own_table):
    name = "lines_%s_d%d_p%d%s" % (opt, dwarf, place, "_gcc" if own_table else "")
    elf = os.path.join(workdir, name + ".elf")
    sub = os.path.join(workdir, name)
    os.makedirs(sub, exist_ok=True)
    flags = ["-" + opt, "-gdwarf-%d" % dwarf, "-DPLACE=%d" % place]
    if own_table:
        flags.append("-gno-as-loc-support")
    # -Os saves and restores registers through libgcc's helpers.
    ppcref.build(SRC, elf, workdir=sub, cflags=tuple(flags), libs=("-lgcc",))
    return elf


def line_table(elf):
    """{line: lowest address} of the statement rows of lines.c."""
    out = ppcref.run([ppcref.OBJDUMP, "--dwarf=decodedline", elf])
    lowest = {}
    for row in out.splitlines():
        parts = row.split()
        if len(parts) < 3 or parts[0] != NAME or not parts[1].isdigit():
            continue
        if parts[-1] != "x":
            continue
        line, address = int(parts[1]), int(parts[2], 16)
        lowest[line] = min(address, lowest.get(line, address))
    return lowest


def function_range(elf, name):
    for row in ppcref.run([ppcref.NM, "-S", elf]).splitlines():
        parts = row.split()
        if len(parts) == 4 and parts[3] == name:
            start = int(parts[0], 16)
            return start, start + int(parts[1], 16) - 1
    raise ppcref.Failure("no %s in %s" % (name, elf))


def returns(elf, lo, hi):
    return sorted(a for a, t in ppcref.disassembly(elf).items() if lo <= a <= hi and re.match(r"b\w*lr\b", t)
                  and not t.startswith("blrl") and "lrl" not in t.split()[0])


def headless(binary, script, workdir, tag):
    """The PRINT lines of the script, written to a file through an area."""
    log = os.path.join(workdir, "out_%s.txt" % tag)
    if os.path.exists(log):
        os.remove(log)
    lines = ["AREA.Create OUT 200. 2000.", "AREA.OPEN OUT %s" % log, "AREA.Select OUT"] + script + ["AREA.CLOSE OUT"]
    p = subprocess.run([binary, "--keys"], input="\n".join(lines) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    text = open(log).read() if os.path.exists(log) else ""
    return text, p.stdout + p.stderr


def values(text, key):
    """The hex values printed as "KEY name value" lines."""
    out = {}
    for m in re.finditer(r"^%s (\S+) ([0-9A-Fa-fx#?a-z_]+)\s*$" % key, text, re.M):
        out[m.group(1)] = m.group(2)
    return out


def number(text):
    try:
        return int(text, 16)
    except ValueError:
        return None


def gdb_stops(elf, addresses):
    """gdb's y, count and x at each stop, in order."""
    cmds = []
    for a in addresses:
        cmds += ["break *0x%x" % a, "continue",
                 'printf "G %x %d %d\\n", $pc, y, count', "delete"]
    out = ppcref_gdb(elf, cmds)
    return [tuple(int(v, 16) if i == 0 else int(v) for i, v in enumerate(m.groups()))
            for m in re.finditer(r"^G ([0-9a-f]+) (-?\d+) (-?\d+)$", out, re.M)], out


def ppcref_gdb(elf, cmds):
    import frames_vs_gdb  # noqa: E402  (the qemu + gdb runner)
    return frames_vs_gdb.gdb_run(elf, cmds)


def start_stack(elf):
    import frames_vs_gdb  # noqa: E402
    try:
        return frames_vs_gdb.gdb_start_registers(elf)[0]
    except ppcref.Failure:
        return STACK_TOP


def check(args, workdir, variant):
    opt, dwarf, place, own = variant
    tag = "%s_d%d_p%d%s" % (opt, dwarf, place, "_gcc" if own else "")
    elf = build(workdir, *variant)
    prog = os.path.splitext(os.path.basename(elf))[0]
    lines = line_table(elf)
    lo, hi = function_range(elf, "leaf")
    failures = 0

    # Line references in their forms.
    forms = {"one": "\\%d", "module": "\\lines\\%d", "program": "\\\\" + prog + "\\lines\\%d",
             "column": "\\%d\\1"}
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf, "Register.Set PC leaf"]
    for line in sorted(lines):
        for form, text in forms.items():
            ref = text % line
            script.append('PRINT "R %s_%d " %%Hex ADDRESS.OFFSET(%s)' % (form, line, ref))
    # Breakpoints from symbol information, listed as the store writes them.
    script += ["Break.SetLine leaf", "Break.SetFunc leaf", 'PRINT "X exit " %Hex ADDRESS.OFFSET(Y.EXIT(leaf))',
               "STOre %s Break" % os.path.join(workdir, "bp_%s.cmm" % tag), "Break.RESet"]
    text, raw = headless(args.headless, script, workdir, tag + "_refs")
    got = values(text, "R")
    for line, address in sorted(lines.items()):
        for form in forms:
            v = number(got.get("%s_%d" % (form, line), ""))
            if v != address:
                print("FAIL %s: %s of line %d gives %s, objdump 0x%x" %
                      (tag, form, line, got.get("%s_%d" % (form, line)), address))
                failures += 1
    if not got:
        print(raw)

    # The marks of Break.SetLine and Break.SetFunc.
    stored = open(os.path.join(workdir, "bp_%s.cmm" % tag)).read() if os.path.exists(
        os.path.join(workdir, "bp_%s.cmm" % tag)) else ""
    marks = {}
    for m in re.finditer(r"^\s*B\.S\s+(\S+)((?:\s+/\w+)*)\s*$", stored, re.M):
        marks.setdefault(m.group(1), set()).update(re.findall(r"/(\w+)", m.group(2)))
    want_alpha = {a for a in lines.values() if lo <= a <= hi} | {lo}
    rets = returns(elf, lo, hi)
    want_beta = set(rets)
    resolved = {}
    if marks:
        refs = sorted(marks)
        res_text, _ = headless(args.headless, ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf] +
                               ['PRINT "M %d " %%Hex ADDRESS.OFFSET(%s)' % (i, r) for i, r in enumerate(refs)],
                               workdir, tag + "_marks")
        got_m = values(res_text, "M")
        for i, r in enumerate(refs):
            a = number(got_m.get(str(i), ""))
            if a is not None:
                resolved[a] = marks[r]
    alpha = {a for a, t in resolved.items() if "A" in t}
    beta = {a for a, t in resolved.items() if "B" in t}
    if alpha != want_alpha:
        print("FAIL %s: Alpha marks %s, wanted %s" % (tag, sorted(map(hex, alpha)), sorted(map(hex, want_alpha))))
        failures += 1
    if beta != want_beta:
        print("FAIL %s: Beta marks %s, wanted %s" % (tag, sorted(map(hex, beta)), sorted(map(hex, want_beta))))
        failures += 1
    exit_text = values(text, "X").get("exit")
    if len(rets) == 1 and number(exit_text or "") != rets[0]:
        print("FAIL %s: Y.EXIT(leaf) gives %s, objdump's return 0x%x" % (tag, exit_text, rets[0]))
        failures += 1

    # Runs to line breakpoints against gdb's stops.
    in_leaf = sorted(l for l, a in lines.items() if lo <= a <= hi and a != lo)
    if len(in_leaf) < 2:
        print("FAIL %s: leaf has %d lines of its own" % (tag, len(in_leaf)))
        return failures + 1
    chosen = [("\\%d", in_leaf[1]), ("\\%d", in_leaf[-1]), ("\\lines\\%d", in_leaf[0])]
    addresses = [lines[l] for _, l in chosen]
    reference, gdb_out = gdb_stops(elf, addresses)
    if len(reference) != len(addresses):
        raise ppcref.Failure("%s: gdb stopped %d times:\n%s" % (tag, len(reference), gdb_out))
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf,
              "Register.Set R1 0x%X" % start_stack(elf),
              # \LINE names a line of the module of the program counter.
              "Register.Set PC main"]
    for i, (form, line) in enumerate(chosen):
        script += ["Break.Set " + form % line, "Go", "WAIT !STATE.RUN() 5s",
                   'PRINT "S %d " %%Hex ADDRESS.OFFSET(R(PC)) " " %%Decimal V.VALUE(y) " " %%Decimal V.VALUE(count)' % i,
                   "Break.Delete"]
    text, raw = headless(args.headless, script, workdir, tag + "_run")
    stops = {m.group(1): m.groups()[1:] for m in re.finditer(r"^S (\d+) (?:0x)?([0-9A-Fa-f]+) (-?\d+)\.? (-?\d+)\.?\s*$",
                                                               text, re.M)}
    for i, want in enumerate(reference):
        got = stops.get(str(i))
        have = (int(got[0], 16), int(got[1]), int(got[2])) if got else None
        if have != want:
            print("FAIL %s: stop %d at %s gives %s, gdb %s" % (tag, i, chosen[i][0] % chosen[i][1], have,
                                                             (hex(want[0]),) + want[1:]))
            failures += 1
    if failures and not stops:
        print(raw)
    return failures


def main():
    sweep = "--sweep" in sys.argv
    argv = [a for a in sys.argv if a != "--sweep"]
    sys.argv = argv

    def body(args, workdir):
        return sum(check(args, workdir, v) for v in variants(sweep))
    return ppcref.check_main("lines_vs_objdump", [ppcref.GCC, ppcref.OBJDUMP, ppcref.NM, ppcref.QEMU, ppcref.GDB],
                             body)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""C++ class expressions against gdb-multiarch under qemu-ppc.

Builds tests/hll/programs/classes.cpp with powerpc-linux-gnu-g++ (a base
chain with a virtual base, virtual and overloaded methods, a static member,
an anonymous union, pointers to members) and stops it in halt(). Every
expression of EXPRESSIONS is printed by gdb-multiarch on qemu-ppc's GDB stub
(127.0.0.1) and by kestrel-headless on the simulator with V.VALUE; the
method calls run on the target in both. &Class::member is compared with
gdb's byte offset of the member (gdb shows the pointer by name). Var lines
of the objects (base parts, virtual bases, locations) are compared item by
item with gdb's values and addresses; the Var lines of pointers to members
and to methods with the names gdb prints (c++filt demangles ours); the
members' offsets of Var.TYPE %location with gdb's ptype/o. A Right* at
the Derived object, its line set to Derived from the line-kind menu, shows
the type gdb prints under "set print object on" and the members, values
and addresses gdb gives that object.

Usage: classes_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402
import frames_vs_gdb  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "classes.cpp")
GXX = "powerpc-linux-gnu-g++"
CRT0 = """    .text
    .globl _start
_start:
    bl main
0:  b 0b
"""

# (ours, gdb's) where they differ in form.
EXPRESSIONS = [
    ("obj.bx", None), ("obj.x", None), ("obj.Base::x", None), ("obj.lx", None), ("obj.rx", None),
    ("obj.dy", None), ("obj.u", None), ("obj.us", None), ("Base::count", None), ("obj.count", None),
    ("obj.*pm", None), ("obj.vf()", None), ("as_base->vf()", None), ("left_only.vf()", None),
    ("obj.f(1)", None), ("obj.f('c')", None), ("(obj.*pmf)(2)", None), ("(obj.*pvf)()", None),
    ("left_only.x", None), ("obj.twice(obj.dy)", None),
    ("&Derived::dy", "(long)&((Derived*)0)->dy"), ("&Base::bx", "(long)&((Base*)0)->bx"),
    # A static member of a base named through the derived class; pointers
    # to methods made by &Class::method (virtual ones by table offset).
    ("Derived::count", None), ("(obj.*(&Derived::twice))(3)", None), ("(obj.*(&Base::vf))()", None),
    ("(left_only.*(&Left::vf))()", None),
    # Operator functions run on the target; those that change va come last.
    ("(va + vb).a", None), ("(va + vb).b", None),
    # Chained class results: each call's result buffer stays below the next
    # call's frame.
    ("(va + vb + va).a", None), ("(va + vb + va + vb).b", None), ("((va + vb) + (vb + vb)).a", None),
    ("((va + vb) + (vb + vb)).b", None), ("va * 5", None), ("va == vb", None), ("va == va", None),
    ("va < vb", None), ("vb < va", None), ("va[0]", None), ("va[1]", None), ("-va", None), ("!va", None),
    ("(va += 2).a", None), ("va.a", None), ("++va", None), ("va++", None), ("va.a", None), ("va.b", None),
    # A pointer to a member of the second base put into an int Derived::*
    # moves by that base's place (gdb's assignment leaves the offset as it
    # is, so the member itself is gdb's side), then back to dy.
    ("(pm = &Right::rx, obj.*pm)", "obj.rx"), ("(pm = &Derived::dy, obj.*pm)", "obj.dy"),
    # &Pick::half where a pointer to one of its two overloads is expected
    # takes the overload of that type (they differ in their result).
    ("(pick_short = &Pick::half, (picker.*pick_short)(8))", "picker.half((short)8)"),
    ("(pick_long = &Pick::half, (picker.*pick_long)(8))", "picker.half(8L)"),
    # A destructor called by name adds n to destroyed (gdb refuses the call:
    # "Too few arguments", so its side is the sum before the call).
    ("(counted->~Counted(), destroyed)", "destroyed + counted->n"),
]
# Printed after the program went on into Derived::twice (called through
# (obj.*pmf)(2)): "this" and the members it reaches.
IN_METHOD = ["this->dy", "this->lx", "(*this).rx", "v", "this->vf()", "this->Base::x"]


# Var lines whose items are compared with gdb member by member: an item's
# path (base names with "::" in front of the member) names the member as
# the object's member of the nearest class, or as a static member.
VAR_ITEMS = [("Var %location %inherited left_only", "left_only"), ("Var %inherited obj", "obj")]
# Var lines of pointers to members and to methods: (command, gdb print).
VAR_POINTERS = [("Var pm", "print pm"), ("Var pmf", "print pmf"), ("Var pvf", "print pvf"),
                ("Var %symbol as_base", "print as_base")]
# Lines compared as they stand (after SETUP.VARPTR 0x0--0xFF the located
# virtual base lies outside the pointer ranges).
VAR_GOLDEN = [
    ("Var %methods left_only", "left_only = (Base::x = 11, Base::bx = 0, Base::count = 42, vf() = 0, f(), f(), lx = 9,"
                               " vf() = 0)"),
    ("SETUP.VARPTR 0x0--0xFF\nVar %inherited left_only", "left_only = (Base:: = INVALID, lx = 9)"),
]
ITEM = re.compile(r"(?:\[D:0x([0-9A-F]+)\] )?([A-Za-z_][A-Za-z_0-9:]*) = (-?[0-9]+)")


def var_items(line):
    """(address or None, path, value) of each scalar item of a Var line."""
    body = line.split(" = (", 1)[1] if " = (" in line else ""
    return [(int(a, 16) if a else None, p, int(v)) for a, p, v in ITEM.findall(body)]


def gdb_forms(obj, path):
    parts = path.split("::")
    tail = "::".join(parts[-2:])
    return [obj + "." + tail, tail]


def demangled(name):
    p = subprocess.run(["c++filt", name], stdout=subprocess.PIPE, text=True)
    return p.stdout.strip()


def var_differences(elf, halt, lines_out, type_rows):
    """The Var lines' items against gdb; returns the number of failures."""
    failures = 0
    items = []
    for k, (command, obj) in enumerate(VAR_ITEMS):
        line = lines_out.get("V%d" % k, "")
        found = var_items(line)
        if len(found) < 4:
            print("FAIL %s: too few items in %r" % (command, line))
            failures += 1
        items.append((obj, found))
    cmds = ["break *0x%x" % halt, "continue"]
    for k, (obj, found) in enumerate(items):
        for j, (_, path, _) in enumerate(found):
            for f, form in enumerate(gdb_forms(obj, path)):
                cmds.append('printf "I%d_%d_%d %%d %%u\\n", %s, &%s' % (k, j, f, form, form))
    for k, (_, g) in enumerate(VAR_POINTERS):
        cmds += ['printf "P%d\\n"' % k, g]
    cmds += ['printf "D %d %d\\n", ((int*)&pmf)[1], ((int*)&pvf)[1]', "ptype/o Derived"]
    out = frames_vs_gdb.gdb_run(elf, cmds)
    answers = dict(((m[0], (int(m[1]), int(m[2]))) for m in re.findall(r"^(I\d+_\d+_\d+) (-?\d+) (\d+)$", out, re.M)))
    for k, (obj, found) in enumerate(items):
        for j, (address, path, value) in enumerate(found):
            got = answers.get("I%d_%d_0" % (k, j)) or answers.get("I%d_%d_1" % (k, j))
            if got is None:
                failures += 1
                print("FAIL gdb has no %s of %s" % (path, obj))
            elif got[0] != value or (address is not None and address != got[1]):
                failures += 1
                print("DIFF %s %s: gdb %d at 0x%X, ours %d at %s" % (obj, path, got[0], got[1], value, address))
    printed = dict(re.findall(r"^P(\d+)\n\$\d+ = (.*)$", out, re.M))
    deltas = re.search(r"^D (-?\d+) (-?\d+)$", out, re.M)
    for k, (command, _) in enumerate(VAR_POINTERS):
        ours = lines_out.get("W%d" % k, "").split(" = ", 1)[-1]
        theirs = printed.get(str(k), "")
        name, _, delta = ours.partition(",")
        if k == 0:
            same = theirs.split("::")[-1] == name                   # &Derived::dy
        elif k == 1:
            same = "<%s>" % demangled(name.split("\\")[-1]) in theirs  # (...) 0x... <Derived::twice(int)>
        elif k == 2:
            same = re.sub(r"^&virtual .*::|\(\)$", "", theirs) == name  # &virtual Base::vf()
        else:
            # (Base *) 0x10020044 <obj+28>: ours the number and obj+0x1C.
            m = re.match(r"\(.*\) 0x([0-9a-f]+) <(\w+)\+(\d+)>$", theirs)
            want = m and "0x%X \x1b %s+0x%X" % (int(m.group(1), 16), m.group(2), int(m.group(3)))
            same = bool(m) and " ".join(ours.split()) == " ".join(want.split())
            delta = None
        if k in (1, 2) and deltas:
            same = same and delta == "0x%X" % (int(deltas.group(k)) & 0xFFFFFFFF)
        if not same:
            failures += 1
            print("DIFF %s: gdb %r, ours %r" % (command, theirs, ours))
    # Var.TYPE %open %location obj: the members' offsets are ptype/o's.
    theirs_offsets = dict((n, int(o)) for o, n in re.findall(r"^/\*\s+(\d+)\s+\|\s+\d+ \*/\s+[^{}]*?(\w+);$", out, re.M))
    ours_offsets = dict((n, int(o)) for o, n in re.findall(r"\[(\d+)\] [\w ]*? (\w+),?\)?\s*$", type_rows, re.M))
    common = sorted(set(theirs_offsets) & set(ours_offsets))
    if len(common) < 2 or any(theirs_offsets[n] != ours_offsets[n] for n in common):
        failures += 1
        print("DIFF Var.TYPE offsets: gdb %s, ours %s" % (theirs_offsets, ours_offsets))
    for k, (command, golden) in enumerate(VAR_GOLDEN):
        if lines_out.get("G%d" % k) != golden:
            failures += 1
            print("DIFF %s:\n  ours   %r\n  golden %r" % (command, lines_out.get("G%d" % k), golden))
    return failures


# A base-class pointer whose Var.View line is set to Derived: the type
# found from the object's table, and the members at the object's start.
DERIVED_POINTER = "as_right"


def derived_differences(args, elf, halt, start):
    """The Derived line of DERIVED_POINTER against gdb's print object."""
    view = "Var.View %%tree %%location %s" % DERIVED_POINTER
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FPU" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Break.Set 0x%X" % halt, "Go", "@wait 2s", "WinPOS 0. 0. 200. 20.", view,
              "@rclick 0 0 0", "@menu Derived", "@wait 1s", "@dump"]
    p = subprocess.run([args.headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    window = re.search(r'^window \d+ "B::%s".*\n((?:  \|.*\n)*)' % re.escape(view), p.stdout, re.M)
    rows = window.group(1) if window else ""
    shown = re.search(r" = 0x[0-9A-F]+ .. (\w+)::\(", rows)
    items = [(int(a, 16) if a else None, path, int(v)) for a, path, v in ITEM.findall(rows.split("::(", 1)[-1])]
    obj = "(*(%s*)%s)" % (shown.group(1) if shown else "Derived", DERIVED_POINTER)
    cmds = ["break *0x%x" % halt, "continue", "set print object on", 'printf "T\\n"', "print *%s" % DERIVED_POINTER]
    for j, (_, path, _) in enumerate(items):
        for f, form in enumerate(gdb_forms(obj, path)):
            cmds.append('printf "J%d_%d %%d %%u\\n", %s, &%s' % (j, f, form, form))
    out = frames_vs_gdb.gdb_run(elf, cmds)
    theirs = re.search(r"^T\n\$\d+ = \((\w+)\) \{", out, re.M)
    failures = 0
    if not shown or not theirs or shown.group(1) != theirs.group(1):
        print("DIFF %s Derived: gdb %r, ours %r" % (DERIVED_POINTER, theirs and theirs.group(1), rows[:300]))
        return 1
    answers = dict(((m[0], (int(m[1]), int(m[2]))) for m in re.findall(r"^(J\d+_\d+) (-?\d+) (\d+)$", out, re.M)))
    # Every member of the derived class, its own and its bases'.
    if len(items) < 8:
        print("FAIL %s Derived: too few items in %r" % (DERIVED_POINTER, rows))
        failures += 1
    for j, (address, path, value) in enumerate(items):
        got = answers.get("J%d_0" % j) or answers.get("J%d_1" % j)
        if got is None or got[0] != value or address != got[1]:
            failures += 1
            print("DIFF %s Derived %s: gdb %r, ours %d at %s" % (DERIVED_POINTER, path, got, value, address))
    return failures


def build(workdir):
    ppcref.need(GXX)
    crt0 = os.path.join(workdir, "crt0.S")
    with open(crt0, "w") as f:
        f.write(CRT0)
    elf = os.path.join(workdir, "classes.elf")
    ppcref.run([GXX, "-nostdlib", "-static", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none", "-O1", "-g",
                "-fno-asynchronous-unwind-tables", "-fno-exceptions", "-fno-rtti", "-ffreestanding", "-mcpu=7400",
                "-o", elf, crt0, SRC])
    return elf


def differences(args, workdir):
    failures = 0
    elf = build(workdir)
    halt = ppcref.symbols(elf)["_Z4haltv"]
    twice = ppcref.symbols(elf)["_ZN7Derived5twiceEi"]
    cmds = ["break *0x%x" % halt, "continue"]
    for i, (ours_text, theirs_text) in enumerate(EXPRESSIONS):
        cmds.append('printf "E%d %%d\\n", %s' % (i, theirs_text or ours_text))
    cmds += ["delete", "break *0x%x" % twice, "continue"]
    for i, text in enumerate(IN_METHOD):
        cmds.append('printf "M%d %%d\\n", %s' % (i, text))
    out = frames_vs_gdb.gdb_run(elf, cmds)
    theirs = dict(re.findall(r"^([EM]\d+) (-?\d+)$", out, re.M))
    start = frames_vs_gdb.gdb_start_registers(elf)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FPU" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Break.Set 0x%X" % halt, "Go", "@wait 2s"]
    for i, (ours_text, _) in enumerate(EXPRESSIONS):
        script.append('PRINT "E%d " %%Decimal V.VALUE(%s)' % (i, ours_text))
    for key, commands in ([("V%d" % k, c) for k, (c, _) in enumerate(VAR_ITEMS)] +
                          [("W%d" % k, c) for k, (c, _) in enumerate(VAR_POINTERS)] +
                          [("G%d" % k, c) for k, (c, _) in enumerate(VAR_GOLDEN)]):
        script.append('PRINT "@@%s"' % key)
        script += commands.split("\n")
    script += ["WinPOS 0. 0. 200. 20.", "Var.TYPE %open %location obj", "@dump"]
    script += ["Break.Delete /ALL", "Break.Set 0x%X" % twice, "Go", "@wait 2s"]
    for i, text in enumerate(IN_METHOD):
        script.append('PRINT "M%d " %%Decimal V.VALUE(%s)' % (i, text))
    p = subprocess.run([args.headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=180)
    ours = dict(re.findall(r"^([EM]\d+) (-?\d+)\.?$", p.stdout, re.M))
    checks = [("E%d" % i, ours_text, theirs_text) for i, (ours_text, theirs_text) in enumerate(EXPRESSIONS)]
    checks += [("M%d" % i, text, None) for i, text in enumerate(IN_METHOD)]
    for key, ours_text, theirs_text in checks:
        if key not in theirs:
            failures += 1
            print("FAIL gdb printed nothing for %s\n%s" % (theirs_text or ours_text, out[-1500:]))
        elif ours.get(key) != theirs[key]:
            failures += 1
            print("DIFF %s: gdb %s, ours %s" % (ours_text, theirs[key], ours.get(key)))
    # The line after each marker is that Var command's line.
    lines_out = dict(re.findall(r"^@@(\w+)\n(.*)$", p.stdout, re.M))
    type_window = re.search(r'^window \d+ "B::Var.TYPE %open %location obj".*\n((?:  \|.*\n)*)', p.stdout, re.M)
    failures += var_differences(elf, halt, lines_out, type_window.group(1) if type_window else "")
    failures += derived_differences(args, elf, halt, start)
    if failures:
        print(p.stdout[-2000:])
    return failures


def main():
    tools = (GXX, ppcref.NM, ppcref.QEMU, ppcref.GDB, "c++filt")
    return ppcref.check_main("classes_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

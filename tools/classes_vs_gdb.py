#!/usr/bin/env python3
"""C++ class expressions against gdb-multiarch under qemu-ppc.

Builds tests/hll/programs/classes.cpp with powerpc-linux-gnu-g++ (a base
chain with a virtual base, virtual and overloaded methods, a static member,
an anonymous union, pointers to members) and stops it in halt(). Every
expression of EXPRESSIONS is printed by gdb-multiarch on qemu-ppc's GDB stub
(127.0.0.1) and by kestrel-headless on the simulator with V.VALUE; the
method calls run on the target in both. &Class::member is compared with
gdb's byte offset of the member (gdb shows the pointer by name).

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
    ("(va + vb).a", None), ("(va + vb).b", None), ("va * 5", None), ("va == vb", None), ("va == va", None),
    ("va < vb", None), ("vb < va", None), ("va[0]", None), ("va[1]", None), ("-va", None), ("!va", None),
    ("(va += 2).a", None), ("va.a", None), ("++va", None), ("va++", None), ("va.a", None), ("va.b", None),
]
# Printed after the program went on into Derived::twice (called through
# (obj.*pmf)(2)): "this" and the members it reaches.
IN_METHOD = ["this->dy", "this->lx", "(*this).rx", "v", "this->vf()", "this->Base::x"]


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
    if failures:
        print(p.stdout[-2000:])
    return failures


def main():
    tools = (GXX, ppcref.NM, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("classes_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

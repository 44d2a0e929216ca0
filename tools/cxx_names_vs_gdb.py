#!/usr/bin/env python3
"""C++ names against the cross tools and gdb-multiarch under qemu-ppc.

Builds tests/e2e/cxx_names.dir/names.cpp (classes with single and multiple
inheritance and a virtual override, a namespace, a template instantiated
twice, references) and the firmware program tests/e2e/programs/motor.cpp
(an interface, class templates, operators, static functions in and out
of a namespace, a lambda) with powerpc-linux-gnu-g++ at -O0 and -O2. For
every function nm lists, the name c++filt gives it (without its argument
list) must name the function's address in kestrel-headless (ADDRESS.OFFSET
of the name, backquoted when it holds more than a name's characters; a
lambda's is not typed), and the last part of Y.FUNCTION of the address must
be c++filt's whole text (our demangler writes no cv-qualifiers, no suffix
of an unsigned template argument and "unsigned" alone: "const", the "u" of
"4u" and the "int" of "unsigned int" are left out of both, and blanks are
not compared). Then each of some methods,
namespace and static functions is a breakpoint by name in both debuggers:
the function names of gdb's bt are the names of our Var.Frame window,
frame by frame.

Usage: cxx_names_vs_gdb.py HEADLESS [--keep DIR]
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

DIR = os.path.join(HERE, "..", "tests", "e2e", "cxx_names.dir")
PROGRAMS_DIR = os.path.join(HERE, "..", "tests", "e2e", "programs")
GXX = "powerpc-linux-gnu-g++"
STACK = 0x10800000
# Each program: its start-up and its unit, and the functions broken at by
# name in both debuggers (gdb's spelling where it differs) at -O0 and -O2.
PROGRAMS = [
    ("names", os.path.join(DIR, "crt0.S"), os.path.join(DIR, "names.cpp"), {
        "O0": [("Rect::area", None), ("Square::area", None), ("geo::scale", None), ("`biggest<int>`", "biggest<int>")],
        "O2": [("Rect::area", None), ("Square::area", None), ("geo::scale", None), ("`biggest<int>`", "biggest<int>")],
    }),
    ("motor", os.path.join(PROGRAMS_DIR, "cxx_start.S"), os.path.join(PROGRAMS_DIR, "motor.cpp"), {
        "O0": [("mix", None), ("hw::limit_duty", None), ("ctl::CurrentSensor::read", None),
               ("`ctl::RingBuffer<ctl::Sample, 4>::pop`", "ctl::RingBuffer<ctl::Sample, 4u>::pop")],
        "O2": [("ctl::Controller::step", None), ("ctl::TempSensor::read", None)],
    }),
]


def build(workdir, program, opt):
    name, start, unit, _ = program
    elf = os.path.join(workdir, "%s_%s.elf" % (name, opt))
    ppcref.run([GXX, "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none", "-g",
                "-" + opt, "-fno-asynchronous-unwind-tables", "-fno-exceptions", "-fno-rtti", "-ffreestanding",
                "-mcpu=7400", "-Wa,--noexecstack", "-o", elf, start, unit])
    return elf


def plain(text):
    """A demangled text without cv-qualifiers, the suffix of unsigned
    template arguments and blanks."""
    text = re.sub(r"\b(const|volatile)\b", "", text)
    text = re.sub(r"\bunsigned int\b", "unsigned", text)
    return re.sub(r"\b(\d+)u\b", r"\1", text).replace(" ", "")


def functions(elf):
    """[(address, name without its argument list, c++filt's text)] of the
    C++ functions."""
    out = ppcref.run([ppcref.NM, "-C", elf])
    found = []
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) [TtWw] (.*)$", line)
        if not m or "(" not in m.group(2) or m.group(2).startswith("_GLOBAL_") or "static_init" in m.group(2):
            continue
        text = m.group(2)
        name = text[:text.index("(")]
        # A template function's result type comes first ("int biggest<int>"),
        # before a blank outside the template arguments.
        depth = 0
        for k, c in enumerate(name):
            depth += {"<": 1, ">": -1}.get(c, 0)
            if c == " " and depth == 0:
                name = name[k + 1:]
                break
        found.append((int(m.group(1), 16), name, text))
    return found


def typed(name):
    """The name as it is typed: the "u" of unsigned template arguments left
    out, backquoted when it holds more than a name's characters."""
    name = re.sub(r"\b(\d+)u\b", r"\1", name)
    return "`%s`" % name if re.search(r"[^\w:]", name) else name


def headless(args, script):
    p = subprocess.run([args.headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=180)
    return p.stdout


def name_differences(args, elf, opt):
    found = functions(elf)
    if len(found) < 7:
        print("FAIL %s: nm lists %d C++ functions" % (opt, len(found)))
        return 1
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf]
    for i, (address, name, _) in enumerate(found):
        # A lambda's name ("main::{lambda(...)#1}::operator()") is not typed.
        if "{" not in name:
            script.append('PRINT "A%d " ADDRESS.OFFSET(%s)' % (i, typed(name)))
        script.append('PRINT "N%d " Y.FUNCTION(P:0x%X)' % (i, address))
    out = headless(args, script)
    got = dict(re.findall(r"^([AN]\d+) (.*)$", out, re.M))
    failures = 0
    for i, (address, name, text) in enumerate(found):
        a = got.get("A%d" % i, "")
        if "{" not in name and not re.match(r"^0x0*%X$" % address, a, re.I):
            failures += 1
            print("DIFF %s address of %s: nm 0x%X, ours %r" % (opt, name, address, a))
        shown = got.get("N%d" % i, "").rsplit("\\", 1)[-1]
        if plain(shown) != plain(text):
            failures += 1
            print("DIFF %s Y.FUNCTION(0x%X): c++filt %s, ours %r" % (opt, address, text, got.get("N%d" % i)))
    if failures:
        print(out[-2000:])
    return failures


def frame_names(out):
    return [name for _, name, _, _ in frames_vs_gdb.frame_window(out)]


def frame_differences(args, elf, opt, breaks):
    failures = 0
    for ours_name, gdb_name in breaks:
        gdb_out = frames_vs_gdb.gdb_run(elf, ["break %s" % (gdb_name or ours_name), "continue", "bt"])
        theirs = re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?([\w:<>, ]+?) \(", gdb_out, re.M)
        script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s" % elf, "Register.Set R1 0x%X" % STACK,
                  "Break.Set %s" % ours_name, "Go", "WAIT !STATE.RUN() 5s", "WinPOS 0. 0. 80. 30.",
                  "Var.Frame /Args", "@dump"]
        ours = frame_names(headless(args, script))
        # gdb's outermost frames end at main (our _start goes on below it).
        shown = ours[:len(theirs)]
        if not theirs or [plain(n) for n in shown] != [plain(n) for n in theirs]:
            failures += 1
            print("DIFF %s frames at %s: gdb %s, ours %s" % (opt, ours_name, theirs, ours))
    return failures


def differences(args, workdir):
    failures = 0
    for program in PROGRAMS:
        for opt in ("O0", "O2"):
            elf = build(workdir, program, opt)
            failures += name_differences(args, elf, "%s %s" % (program[0], opt))
            failures += frame_differences(args, elf, "%s %s" % (program[0], opt), program[3][opt])
    return failures


def main():
    tools = (GXX, ppcref.NM, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("cxx_names_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

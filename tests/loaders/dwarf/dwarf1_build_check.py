#!/usr/bin/env python3
"""The DWARF 1 reader on what a real compiler's build says: programs are
built with powerpc-linux-gnu-gcc/g++ -gdwarf-2 (tests/loaders/dwarf/facts.c
at -O0 and -O2, facts.c with facts_more.c, lines/main.c with other.c,
whose code includes a header's function, and facts.cpp at -O0: classes
with bases, methods and a static member, overloads, a namespace, a
template; and at -O2), tools/gen_dwarf1.py --from-elf
writes that build's facts as DWARF 1 ".debug"/".line" (and source
information) assembler source, the cross assembler resolves its sibling
and type references, and the object is linked with the same sources built
without debug information (-g0), so the code lies where the build's does.

Our reading of the reader, checked on the linked file:

- the code, data and symbol table equal the build's (tools/elffacts.py:
  sections and labels), and the file has no DWARF 2 section;
- ksx-symdump --dwarf (Data.LOAD, the ELF reader) gives the build's
  modules, functions, variables, named structures, classes and unions with
  their members (bit fields too; static members at their definitions),
  methods and enumerators as readelf sees them (C++ functions by their
  symbol-table names; the rows of virtual bases left out, see
  VIRTUAL_BASE_ROW)
  (tools/elffacts.py --dwarf on the build); at -O0 each local is one of
  readelf's (the same function, name and place: a frame-base list's
  longest span, the frame pointer of the body, stands for the whole
  function; a block's locals live over their block exactly), every local
  of readelf's is there; the records (without locals) and the "return"
  locals equal those of our load of the build itself (readelf names a
  type two units repeat once);
- ksx-symdump --lines gives readelf's is_stmt rows, each as its unit's
  main file's (a line table without source information names no file),
  and with /INCLUDE each as its own file's (source information);
- kestrel-headless loads it (Data.LOAD.Elf /MultiLine) as "(ELF/DWARF)"
  without warnings, and Y.SOURCEFILE and Y.SOURCELINE at every row of a
  main file (where no other row starts) equal powerpc-linux-gnu-addr2line
  on the build at -O0 (readelf's row at -O2, where addr2line also names
  rows that are no statements).

  dwarf1_build_check.py KSX_SYMDUMP KESTREL_HEADLESS

Exit 77 (skipped) when the cross tools are missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
sys.path.insert(0, TOOLS)
import elffacts  # noqa: E402

PREFIX = "powerpc-linux-gnu-"
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
# (name, sources, optimisation)
BUILDS = [
    ("facts_O0", ["facts.c"], "-O0"),
    ("facts_O2", ["facts.c"], "-O2"),
    ("two_units", ["facts.c", "facts_more.c"], "-O0"),
    ("with_header", ["lines/main.c", "lines/other.c"], "-O0"),
    ("cxx_O0", ["facts.cpp"], "-O0"),
    ("cxx_O2", ["facts.cpp"], "-O2"),
]
CXXFLAGS = ["-fno-exceptions", "-fno-rtti"]
# A virtual base: g++ reaches it through the virtual table, which DWARF 1
# cannot say; a DWARF 1 class reaches it through a pointer member, which the
# finish adds ("__O_" and "__P_" members, the base entry linked to the
# pointer). Those rows are left out of the comparison.
VIRTUAL_BASE_ROW = re.compile(r"^member .+ \d{3} (<base> virtual@\S+|__[OP]_\S+) ")


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout, r.stderr


def split_locals(lines):
    locals_, returns, rest = [], [], []
    for line in lines:
        if line.startswith("local "):
            (returns if line.split()[2] == "return" else locals_).append(line)
        else:
            rest.append(line)
    return locals_, returns, rest


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    symdump, headless = sys.argv[1:]
    for tool in ("gcc", "as", "readelf", "addr2line", "nm"):
        if shutil.which(PREFIX + tool) is None:
            print("SKIP: %s%s not installed" % (PREFIX, tool))
            return 77
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    def compare(what, ours, theirs):
        if ours != theirs:
            fail("--- %s differ\n  missing: %s\n  extra:   %s" % (
                what, sorted(set(theirs) - set(ours))[:20], sorted(set(ours) - set(theirs))[:20]))

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        for name, sources, opt in BUILDS:
            srcs = [os.path.join(HERE, s) for s in sources]
            cxx = sources[0].endswith(".cpp")
            cc = [PREFIX + ("g++" if cxx else "gcc")] + FLAGS + (CXXFLAGS if cxx else [])
            build = os.path.join(d, name + ".elf")
            linked = os.path.join(d, name + "_dwarf1.elf")
            asm = os.path.join(d, name + ".S")
            run(cc + [opt, "-gdwarf-2", "-o", build] + srcs, cwd=d)
            run([sys.executable, os.path.join(TOOLS, "gen_dwarf1.py"), "--from-elf", build, "--asm", asm,
                 "--description", os.path.join(d, name + ".json")])
            objects = []
            for i, s in enumerate(srcs):
                objects.append(os.path.join(d, "%s_%d.o" % (name, i)))
                run(cc + [opt, "-g0", "-c", "-o", objects[-1], s], cwd=d)
            objects.append(os.path.join(d, name + "_dwarf1.o"))
            run([PREFIX + "as", "-o", objects[-1], asm])
            run(cc + [opt, "-o", linked] + objects, cwd=d)

            # The same code, data and symbols; DWARF 1 alone.
            compare(name + ": sections and labels", elffacts.sections(PREFIX, linked) +
                    elffacts.labels(PREFIX, linked, False),
                    elffacts.sections(PREFIX, build) + elffacts.labels(PREFIX, build, False))
            headers, _ = run([PREFIX + "readelf", "-SW", linked])
            if ".debug_info" in headers or not re.search(r"\]\s+\.debug\s", headers):
                fail("--- %s: the linked file's debug sections:\n%s" % (name, headers))

            # The records.
            ours, err = run([symdump, "--dwarf", linked], env=env, cwd=d)
            if "(ELF/DWARF)" not in err or "wrongitem" in err:
                fail("--- %s: load line: %s" % (name, err.strip()[-600:]))
            theirs, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--dwarf", build])
            own, _ = run([symdump, "--dwarf", build], env=env, cwd=d)
            kept = lambda text: [l for l in text.splitlines() if not VIRTUAL_BASE_ROW.match(l)]
            o_locals, o_returns, o_rest = split_locals(kept(ours))
            t_locals, _, t_rest = split_locals(kept(theirs))
            _, b_returns, b_rest = split_locals(kept(own))
            # readelf's view names a type repeated by two units once.
            compare(name + ": modules, functions, variables and types (readelf)", sorted(set(o_rest)),
                    sorted(set(t_rest)))
            compare(name + ": modules, functions, variables and types (our load of the build)", o_rest, b_rest)
            compare(name + ": return locals", o_returns, b_returns)
            if opt == "-O0":
                functions = {}
                for f in (l.split() for l in o_rest):
                    if f[0] == "function":
                        functions.setdefault(f[1], set()).add((f[2], f[3]))
                places = {tuple(l.split()[1:4]) for l in t_locals}
                for line in o_locals:
                    f = line.split()
                    whole = (f[4], f[5]) in functions.get(f[1], ())
                    if line not in t_locals and not (whole and tuple(f[1:4]) in places):
                        fail("--- %s: local not readelf's: %s" % (name, line))
                compare(name + ": locals (function and name)", sorted({tuple(l.split()[1:3]) for l in o_locals}),
                        sorted({tuple(l.split()[1:3]) for l in t_locals}))

            # The lines: every row of a unit as its main file's (a DWARF 1
            # line table names no file), and under /INCLUDE each row's own
            # file (the source information).
            every_row = elffacts.line_rows(PREFIX, build, True)
            units = []
            for e in elffacts.dies(PREFIX, build):
                a = e["a"]
                if e["tag"] == "DW_TAG_compile_unit" and "DW_AT_low_pc" in a and "DW_AT_high_pc" in a:
                    units.append((os.path.basename(elffacts.text_of(a["DW_AT_name"])),
                                  elffacts.number(a["DW_AT_low_pc"]), elffacts.number(a["DW_AT_high_pc"])))
            plain = set()
            for row in every_row:
                f = row.split()
                at = int(f[3], 16)
                owner = next((u for u, lo, hi in units if lo <= at < hi), f[1])
                plain.add("line %s %s %s" % (owner, f[2], f[3]))
            for option, want in (([], sorted(plain)), (["/INCLUDE"], every_row)):
                got, _ = run([symdump, "--lines", linked] + option, env=env, cwd=d)
                compare("%s: lines %s" % (name, " ".join(option)), got.splitlines(), want)

            # kestrel-headless: the load, and the source lines at each row:
            # addr2line's at -O0; optimised code has rows that are no
            # statements at the same addresses, which addr2line names and a
            # line table of statements does not hold: readelf's row there.
            every = [int(r.split()[3], 16) for r in every_row]
            main_rows = {int(r.split()[3], 16): r.split() for r in elffacts.line_rows(PREFIX, build, False)}
            addresses = sorted(a for a in main_rows if every.count(a) == 1)
            wanted = []
            if opt == "-O0":
                out, _ = run([PREFIX + "addr2line", "-e", build] + ["%x" % a for a in addresses])
                for line in out.splitlines():
                    file, _, number = line.split(" (discriminator")[0].rpartition(":")
                    wanted.append("%s:%s" % (os.path.basename(file), number))
            else:
                wanted = ["%s:%s" % (main_rows[a][1], main_rows[a][2]) for a in addresses]
            script = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf %s /MultiLine" % linked]
            script += ["PRINT \"@ \" Y.SOURCEFILE(P:0x%x) \":\" FORMAT.DECIMAL(1,Y.SOURCELINE(P:0x%x))" % (a, a)
                       for a in addresses]
            r = subprocess.run([headless], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env, cwd=d, timeout=300)
            if "(ELF/DWARF)" not in r.stdout or "warning" in r.stdout:
                fail("--- %s: kestrel-headless load: %s" % (name, r.stdout[-800:] + r.stderr[-800:]))
            got = [l[2:].strip() for l in r.stdout.splitlines() if l.startswith("@ ")]
            got = ["%s:%s" % (os.path.basename(g.rpartition(":")[0]), g.rpartition(":")[2]) for g in got]
            if len(got) != len(addresses) or not addresses:
                fail("--- %s: %d answers for %d rows:\n%s" % (name, len(got), len(addresses), r.stdout[-1500:]))
            else:
                for a, mine, want in zip(addresses, got, wanted):
                    if mine != want:
                        fail("--- %s %08x: Y.SOURCEFILE/Y.SOURCELINE %s, addr2line %s" % (name, a, mine, want))
            print("%s: %d records, %d line rows compared" % (name, len(o_rest), len(addresses)))
    print("dwarf1_build_check: %s" % ("%d failure(s)" % failures if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

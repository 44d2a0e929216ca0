#!/usr/bin/env python3
"""Line records (ksx-symdump --lines) against readelf's decoded line rows
(tools/elffacts.py --lines): the programs of tests/loaders/dwarf/lines built
at test time with powerpc-linux-gnu-gcc at -O0 and -O2 with -gdwarf-2 to -5,
line tables written by the compiler itself (-gno-as-loc-support, versions 4
and 5), facts.cpp with g++, a unit compiled under a header's name and a unit
compiled in a directory of more than 300 characters.

- without INCLUDE our rows equal readelf's is_stmt rows of each unit's main
  file; with INCLUDE its rows of every file;
- the unit named wrapper.h takes the name of body.c, whose rows it holds;
- macros (/MACRO, -g3 at DWARF 2 and 3 with -gstrict-dwarf:
  .debug_macinfo; at DWARF 2 and 3 without it: .debug_macro version 4; at
  DWARF 4 and 5: .debug_macro) equal readelf --debug-dump=macro's defines;
- a structure declared in one unit (decl.c) and defined in another
  (defn.c) has the definition's size and members in both, and ptype
  (ksx-symdump --ptype) of it, of the declaring unit's pointer and of the
  defining unit's variable equals gdb-multiarch's, with either unit linked
  first (--sample: two of the four builds);
- no load gives a warning;
- at -O0, gdb-multiarch's `info line FILE:N` of each line of a unit's main
  file starts where our first row of that line does.

  lines_check.py KSX_SYMDUMP [--sample]

--sample (what ctest runs) builds a fixed few of the line-table programs:
-O0 with DWARF 2 (version 2 header) and 5 (assembler-written entry
formats), -O2 with DWARF 4 and with DWARF 5 written by the compiler; the
macros of .debug_macinfo (DWARF 2), of DWARF 3 (.debug_macro version 4)
and of .debug_macro version 5; facts.cpp is left
out. The header-named unit, the deep directory and the declared structure
are built in both. tools/dwarf_sweep.sh runs every build.

Exit 77 (skipped) when the cross compiler is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "lines")
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
# The line-table builds of --sample: (optimisation, debug options).
SAMPLE = {("-O0", ("-gdwarf-2",)), ("-O0", ("-gdwarf-5",)), ("-O2", ("-gdwarf-4",)),
          ("-O2", ("-gdwarf-5", "-gno-as-loc-support"))}
SAMPLE_MACROS = {("-gdwarf-2", "-gstrict-dwarf"), ("-gdwarf-3",), ("-gdwarf-5",)}
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none",
         "-Wl,-e,main"]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout, r.stderr


def gdb_line_starts(path, got, fail):
    """Each line's first row of ours against gdb's `info line FILE:N`."""
    first = {}
    for line in got.splitlines():
        _, file, number, address = line.split()
        key = (file, int(number))
        first[key] = min(first.get(key, 1 << 32), int(address, 16))
    cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set width 0"]
    keys = sorted(first)
    for file, number in keys:
        cmd += ["-ex", "info line %s:%d" % (file, number)]
    out, _ = run(cmd + [path])
    answers = [l for l in out.splitlines() if l.startswith("Line ")]
    if len(answers) != len(keys):
        fail("--- %s: gdb answered %d of %d info line requests" % (os.path.basename(path), len(answers), len(keys)))
        return
    for (file, number), answer in zip(keys, answers):
        m = re.search(r"starts at address (0x[0-9a-f]+)", answer)
        if not m or int(m.group(1), 16) != first[(file, number)]:
            fail("--- %s: %s:%d starts at %08x, gdb: %s" % (os.path.basename(path), file, number,
                                                             first[(file, number)], answer))


def main():
    args = sys.argv[1:]
    sample = "--sample" in args
    if sample:
        args.remove("--sample")
    if len(args) != 1:
        print(__doc__)
        return 2
    symdump = args[0]
    if shutil.which("powerpc-linux-gnu-gcc") is None:
        print("SKIP: powerpc cross compiler not installed")
        return 77
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        work = os.path.join(d, "src")
        shutil.copytree(SRC, work)
        builds = []   # (elf, compare without INCLUDE)

        def build(name, args, cwd=work, cc="powerpc-linux-gnu-gcc"):
            out = os.path.join(d, name + ".elf")
            run([cc] + FLAGS + args + ["-o", out], cwd=cwd)
            return out

        for opt in ("-O0", "-O2"):
            for dbg in (["-gdwarf-2"], ["-gdwarf-3"], ["-gdwarf-4"], ["-gdwarf-5"],
                        ["-gdwarf-4", "-gno-as-loc-support"], ["-gdwarf-5", "-gno-as-loc-support"]):
                if sample and (opt, tuple(dbg)) not in SAMPLE:
                    continue
                name = "main%s%s" % (opt, "".join(dbg))
                builds.append((build(name, [opt] + dbg + ["main.c", "other.c"]), True))
        if not sample:
            builds.append((build("facts_cpp", ["-O0", "-g", "-fno-exceptions", "-fno-rtti",
                                               os.path.join(HERE, "facts.cpp")], cc="powerpc-linux-gnu-g++"), True))
        wrapper = build("wrapper", ["-O0", "-g", "main.c", "-x", "c", "wrapper.h"])
        builds.append((wrapper, False))
        deep = work
        while len(deep) < 320:
            deep = os.path.join(deep, "a_rather_long_directory_name_%d" % len(deep))
        os.makedirs(deep)
        for f in ("main.c", "twice.h", "other.c"):
            shutil.copy(os.path.join(SRC, f), deep)
        builds.append((build("deep", ["-O0", "-g", "main.c", "other.c"], cwd=deep), True))

        for path, plain in builds:
            name = os.path.basename(path)
            for include in ((False, True) if plain else (True,)):
                got, err = run([symdump, "--lines", path] + (["/INCLUDE"] if include else []), env=env, cwd=d)
                want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--lines", path] +
                              (["--include"] if include else []))
                if got != want:
                    fail("--- %s%s: lines differ\n--- ksx-symdump\n%s--- elffacts\n%s" %
                         (name, " /INCLUDE" if include else "", got, want))
                if not got:
                    fail("--- %s: no line records" % name)
                if not include and "-O0" in name and shutil.which("gdb-multiarch"):
                    gdb_line_starts(path, got, fail)
                if "wrongitem" in err or "compbug" in err:
                    fail("--- %s: warnings:\n%s" % (name, err))
        for dbg in (["-gdwarf-2", "-gstrict-dwarf"], ["-gdwarf-3", "-gstrict-dwarf"], ["-gdwarf-2"], ["-gdwarf-3"],
                    ["-gdwarf-4"], ["-gdwarf-5"]):
            if sample and tuple(dbg) not in SAMPLE_MACROS:
                continue
            path = build("macros%s" % "".join(dbg), ["-O0", "-g3"] + dbg + ["main.c", "other.c"])
            got, err = run([symdump, "--macros", path, "/MACRO"], env=env, cwd=d)
            want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--macros", path])
            if got != want or not got or "wrongitem" in err:
                fail("--- %s: macros differ\n%s" % (os.path.basename(path), err))
        path = build("declared", ["-O0", "-g", "decl.c", "defn.c"])
        facts, _ = run([symdump, "--dwarf", path], env=env, cwd=d)
        sizes = [l for l in facts.splitlines() if l.startswith("type struct hidden ")]
        members = [l for l in facts.splitlines() if l.startswith("member struct hidden ")]
        if sizes != ["type struct hidden 8"] * 2 or len(members) != 4:
            fail("--- declared.elf: the declared structure is not completed:\n%s" % facts)
        # gdb's ptype of the structure, of the declaring unit's pointer and of
        # the defining unit's variable; linked in both orders, so that the
        # structure's first record (the one --ptype prints) is each unit's.
        if shutil.which("gdb-multiarch"):
            for units in (["decl.c", "defn.c"], ["defn.c", "decl.c"]):
                for dbg in ("-g", "-gdwarf-2"):
                    if sample and (units[0], dbg) not in (("decl.c", "-g"), ("defn.c", "-gdwarf-2")):
                        continue
                    path = build("declared_%s%s" % (units[0][:4], dbg), ["-O0", dbg] + units)
                    names = "struct hidden,handle,one"
                    got, err = run([symdump, "--ptype", names, path], env=env, cwd=d)
                    want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--ptype", names, path])
                    if got != want:
                        fail("--- %s: ptype differs\n--- ksx-symdump\n%s--- gdb\n%s" %
                             (os.path.basename(path), got, want))
        modules, _ = run([symdump, "--dwarf", wrapper], env=env, cwd=d)
        names = [l.split()[1] for l in modules.splitlines() if l.startswith("module ")]
        # The module takes body.c's name, cut before its extension at the finish.
        if "body" not in names or "wrapper.h" in names:
            fail("--- wrapper.elf: the header-named unit keeps its name: %s" % names)
        print("%d builds compared, %d differences" % (len(builds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

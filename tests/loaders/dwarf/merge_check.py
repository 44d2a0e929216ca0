#!/usr/bin/env python3
"""The ELF reader's symbol merge and module names (ksx-symdump) against nm
and the units the compiler wrote: tests/loaders/dwarf/merge built at test
time with powerpc-linux-gnu-gcc (C: main.c, a/x.c, b/x.c, y.c, z.h compiled
as C, x.s assembled with -g) and powerpc-linux-gnu-g++ (merge.cpp), -O0.

- one function per address, named by a symbol-table label at its address
  (C++: the linkage name); that label is no longer a label of its own;
  variables merged with their labels ("calls" with "calls.0");
- /NOMERGE keeps every label (equal to nm's);
- module names: a unit seen once without its extension (main, y), units
  whose cut names clash by their full names (a/x.c, b/x.c, x.s), a
  header-named unit with its extension (z.h); the same names follow from
  gdb-multiarch's `info sources`;
- two units of one name (part.c built twice) are one module over both;
- a "return" local in r3 in every function with a result that is not a
  structure (typedef'd or not), in f1 (r65) for float and double results
  under /FPU, none for void and structure results; live over the
  function's last instruction;
- the classes of merge.cpp with virtual bases (Base, Mid, Derived, Poly,
  Both, the typedef MidAlias), g++ with -gdwarf-2 and -g (DWARF 5): their
  type, member and method records (--dwarf) and accessibility (--access)
  equal tests/loaders/dwarf/virtual_base.golden (our reading of the
  virtual-base rows: Mid's base reached through its own table pointer
  _vptr.Mid, Both's through a hidden "__P_Base" at offset 0, the table
  pointer of its first base; sizes and offsets as gdb's ptype/o shows
  them). --write rewrites the golden files.
- the "return" locals of both /FPU and /NOFPU loads (and the functions
  without one) equal tests/loaders/dwarf/return_locals.golden.

  merge_check.py KSX_SYMDUMP [--write]

Exit 77 (skipped) when the cross compiler is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "merge")
GOLDEN = os.path.join(HERE, "virtual_base.golden")
RETURN_GOLDEN = os.path.join(HERE, "return_locals.golden")
VIRTUAL_CLASSES = ("Base", "Mid", "Derived", "Poly", "Both", "MidAlias")
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none",
         "-g", "-O0"]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def nm_at(path):
    """nm's defined symbols by address."""
    out = {}
    for line in run(["powerpc-linux-gnu-nm", "--defined-only", path]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            out.setdefault(int(parts[0], 16), set()).add(parts[2])
    return out


def records(text, kind):
    return [l.split()[1:] for l in text.splitlines() if l.startswith(kind + " ")]


def main():
    args = sys.argv[1:]
    write = "--write" in args
    if write:
        args.remove("--write")
    if len(args) != 1:
        print(__doc__)
        return 2
    symdump = args[0]
    if shutil.which("powerpc-linux-gnu-gcc") is None or shutil.which("powerpc-linux-gnu-g++") is None:
        print("SKIP: powerpc cross compilers not installed")
        return 77
    failures = []

    def check(ok, msg):
        if not ok:
            failures.append(msg)

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        for sub in ("", "a", "b"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        for name in ("main.c", "a/x.c", "b/x.c", "y.c", "z.h", "x.s", "merge.cpp", "part.c"):
            shutil.copy(os.path.join(SRC, name), os.path.join(d, name))
        run(["powerpc-linux-gnu-gcc", "-g", "-c", "x.s", "-o", "xs.o"], cwd=d)
        c_elf = os.path.join(d, "c.elf")
        run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-o", c_elf, "main.c", "a/x.c", "b/x.c", "y.c", "-x", "c", "z.h",
                                                 "-x", "none", "xs.o"], cwd=d)
        cpp_elf = os.path.join(d, "cpp.elf")
        run(["powerpc-linux-gnu-g++"] + FLAGS + ["-fno-exceptions", "-fno-rtti", "-o", cpp_elf, "merge.cpp"], cwd=d)

        for path in (c_elf, cpp_elf):
            tag = os.path.basename(path)
            at = nm_at(path)
            dwarf = run([symdump, "--dwarf", path], env=env, cwd=d)
            labels = run([symdump, path], env=env, cwd=d)
            functions = records(dwarf, "function")
            starts = [int(f[1], 16) for f in functions]
            check(len(starts) == len(set(starts)), "%s: two functions at one address: %s" % (tag, functions))
            label_set = {(l[0], int(l[1], 16)) for l in records(labels, "label")}
            for name, start, _end in functions:
                a = int(start, 16)
                check(name in at.get(a, set()), "%s: function %s at %s is not named by a label there (%s)"
                      % (tag, name, start, sorted(at.get(a, set()))))
                check((name, a) not in label_set, "%s: label %s stays beside its function" % (tag, name))
                if path == cpp_elf:
                    check(name == "main" or name.startswith("_Z"), "%s: %s is no linkage name" % (tag, name))
            # /NOMERGE keeps nm's labels.
            kept = run([symdump, "--elf", path, "/NOMERGE"], env=env, cwd=d)
            facts = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), path])
            check(kept == facts, "%s: /NOMERGE labels differ from nm:\n%s---\n%s" % (tag, kept, facts))

        # Variables take their labels; the static local keeps its own name.
        dwarf = run([symdump, "--dwarf", c_elf], env=env, cwd=d)
        labels = {l[0] for l in records(run([symdump, c_elf], env=env, cwd=d), "label")}
        variables = {v[0] for v in records(dwarf, "variable")}
        for v in ("counter_global", "scale", "hidden_static", "calls", "which"):
            check(v in variables, "variable %s missing: %s" % (v, sorted(variables)))
        for gone in ("counter_global", "scale", "hidden_static", "calls.0", "main", "f_int"):
            check(gone not in labels, "label %s not merged" % gone)

        # Module names.
        modules = sorted(m[0] for m in records(dwarf, "module"))
        check(modules == sorted(["main", "a/x.c", "b/x.c", "x.s", "y", "z.h"]), "modules: %s" % modules)
        if shutil.which("gdb-multiarch"):
            # The same names from gdb's sources: each unit's file relative
            # to the build directory, cut before its extension (not a
            # header's) unless the cut names clash.
            listed = run(["gdb-multiarch", "-nx", "-batch", "-ex", "info sources", c_elf])
            files = sorted({os.path.relpath(f, d) for l in listed.splitlines() for f in l.strip().split(", ")
                            if f.startswith(d + "/") and not f.endswith(":")})
            def cut(f):
                base = os.path.basename(f)
                dot = base.rfind(".")
                return base if dot <= 0 or base[dot:] in (".h", ".H", ".inl", ".hpp", ".hxx") else base[:dot]
            cuts = [cut(f) for f in files]
            from_gdb = sorted(f if cuts.count(c) > 1 else c for f, c in zip(files, cuts))
            check(modules == from_gdb, "modules %s, from gdb's info sources %s (%s)" % (modules, from_gdb, files))
        mpath = sorted(m[0] for m in records(run([symdump, "--elf", "--dwarf", c_elf, "/MODULEPATH"], env=env, cwd=d),
                                             "module"))
        check(mpath == sorted(["main.c", "a/x.c", "b/x.c", "x.s", "y.c", "z.h"]), "/MODULEPATH modules: %s" % mpath)

        # Two units of one name (part.c built twice, linked side by side)
        # are one module over both ranges.
        for n in (1, 2):
            run(["powerpc-linux-gnu-gcc", "-g", "-O0", "-DPART=%d" % n, "-c", "part.c", "-o", "part%d.o" % n], cwd=d)
        twice = os.path.join(d, "twice.elf")
        run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-o", twice, "y.c", "part1.o", "part2.o"], cwd=d)
        facts = run([symdump, "--dwarf", twice], env=env, cwd=d)
        funcs = {f[0]: (int(f[1], 16), int(f[2], 16)) for f in records(facts, "function")}
        parts = sorted(m for m in records(facts, "module") if m[0] != "y")
        want = [["part", "%08x" % min(funcs["one"][0], funcs["two"][0]), "%08x" % max(funcs["one"][1], funcs["two"][1])]]
        check(parts == want, "two units of one name: %s, want %s" % (parts, want))

        # "return" locals.
        ends = {f[0]: int(f[2], 16) for f in records(dwarf, "function")}
        return_golden = []
        for fpu, float_place in (("/FPU", "r65"), ("/NOFPU", "r3")):
            text = run([symdump, "--elf", "--dwarf", c_elf, fpu], env=env, cwd=d)
            got = {}
            return_golden.append("# gcc -O0 -g, loaded %s" % fpu)
            for line in text.splitlines():
                l = line.split()[1:]
                if line.startswith("local ") and l[1] == "return":
                    got[l[0]] = (l[2], int(l[3], 16), int(l[4], 16))
                    return_golden.append(line)
            return_golden.append("# no return local: %s" % " ".join(sorted(set(ends) - set(got))))
            want = {"f_int": "r3", "f_double": float_place, "f_float": float_place, "f_pointer": "r3",
                    "main": "r3", "a_x": "r3", "b_x": "r3", "y_func": "r3", "zh": "r3"}
            check(sorted(got) == sorted(want), "%s: return locals in %s, want %s" % (fpu, sorted(got), sorted(want)))
            for f, place in want.items():
                if f in got:
                    check(got[f] == (place, ends[f] - 3, ends[f]),
                          "%s: return of %s is %s, want %s %08x %08x" % (fpu, f, got[f], place, ends[f] - 3, ends[f]))
        # Virtual bases that g++ places through the virtual table are linked
        # to the table pointer: Mid's own, and for Both (whose table pointer
        # is its first base's) a hidden pointer at offset 0.
        # Typedefs are copies of the types their chains end at.
        cpp = run([symdump, "--dwarf", cpp_elf], env=env, cwd=d)
        members = {}
        for m in records(cpp, "member"):
            members.setdefault(m[0], []).append(m[2:])
        sizes = {t[0]: t[1] for t in records(cpp, "type")}
        mid = members.get("Mid", [])
        check(["<base>", "virtual@_vptr.Mid", "0"] in mid and
              not any(m[0].startswith("__P_") or m[0].startswith("__O_") for m in mid),
              "Mid's virtual base is not linked to its table pointer: %s" % mid)
        both = members.get("Both", [])
        check(["<base>", "virtual@__P_Base", "0"] in both and both[-1] == ["__P_Base", "0", "0"] and
              not any(m[0].startswith("__O_") for m in both),
              "Both's virtual base has no hidden table pointer: %s" % both)
        check(members.get("MidAlias") == members.get("Mid") and sizes.get("MidAlias") == sizes.get("Mid"),
              "MidAlias is no copy of Mid: %s / %s" % (members.get("MidAlias"), members.get("Mid")))
        ptype = run([symdump, "--ptype", "Tally,Count", cpp_elf], env=env, cwd=d)
        check(ptype.count("type = unsigned int") == 2, "typedef chain Tally/Count: %s" % ptype)
        # The virtual-base classes' records, golden.
        golden = []
        for dbg in ("-gdwarf-2", "-g"):
            path = os.path.join(d, "virtual%s.elf" % dbg)
            run(["powerpc-linux-gnu-g++"] + FLAGS + ["-fno-exceptions", "-fno-rtti", dbg, "-o", path, "merge.cpp"],
                cwd=d)
            dump = run([symdump, "--dwarf", path], env=env, cwd=d)
            access = run([symdump, "--access", ",".join(VIRTUAL_CLASSES[:-1]), path], env=env, cwd=d)
            golden.append("# g++ -O0 %s" % dbg)
            golden += [l for l in dump.splitlines() if l.split()[0] in ("type", "member", "method") and
                       l.split()[1] in VIRTUAL_CLASSES]
            golden += access.splitlines()
        for path, lines, what in ((GOLDEN, golden, "virtual-base classes"),
                                  (RETURN_GOLDEN, return_golden, "return locals")):
            if write:
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                print("wrote %s" % path)
            else:
                with open(path) as f:
                    want = f.read().splitlines()
                check(lines == want, "%s differ from %s:\n only ours: %s\n only golden: %s" %
                      (what, path, [l for l in lines if l not in want], [l for l in want if l not in lines]))
    for f in failures:
        print(f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""ksx-symdump --dwarf against tools/elffacts.py --dwarf (readelf's view of
the debug information): tests/loaders/dwarf/facts.c and facts.cpp built at
test time with powerpc-linux-gnu-gcc/g++ at -O0 and -O2 with -gdwarf-2, -3,
-4 and plain -g (DWARF 5), and facts.c with clang -gdwarf-5 (ld.lld).

- modules, functions, variables, named structures, classes and unions with
  their members (bit offsets and sizes, base classes) and enumerators equal
  readelf's;
- -O0: every local (register, or register + offset through the CFA rules
  of the function's FDE) equals readelf's; -O2: each of readelf's simple
  locals is one of ours (lists are ours alone);
- the DWARF versions of one source and optimisation give equal records;
- NGT, GT, FGT, SGT and PACK give the same records as the default;
- an -O0 load gives no warning;
- C at -O0, against gdb-multiarch: the functions of `info functions` are
  ours, and each symbol of `info scope FUNCTION` is ours: a frame-base
  local (DW_OP_fbreg N) at r1+N where the function starts (the call-frame
  address is R1 there), a static one a variable at gdb's address.

  dwarf_check.py KSX_SYMDUMP [--sample]

--sample (what ctest runs) builds a fixed few of the programs: C at -O0
with DWARF 2 and 5 (the versions compared with each other), C++ at -O2
with DWARF 4, C++ at -O0 with DWARF 3, and clang's DWARF 5;
tools/dwarf_sweep.sh runs every build.

Exit 77 (skipped) when the cross compiler is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
# The builds of --sample: (source, optimisation, debug option).
SAMPLE = {("facts.c", "-O0", "-gdwarf-2"), ("facts.c", "-O0", "-g"), ("facts.cpp", "-O2", "-gdwarf-4"),
          ("facts.cpp", "-O0", "-gdwarf-3")}


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout, r.stderr


def split(text):
    keep, local = [], []
    for line in text.splitlines():
        # The loader's own "return" locals (loaders.merge_vs_nm checks them).
        if line.startswith("local ") and line.split()[2:3] == ["return"]:
            continue
        (local if line.startswith("local ") else keep).append(line)
    return keep, local


def gdb_cross_check(path, got, fail):
    """Ours against gdb-multiarch's `info functions` and `info scope`."""
    functions = {}
    locals_at = {}
    variables = {}
    for line in got.splitlines():
        f = line.split()
        if f[0] == "function":
            functions[f[1]] = int(f[2], 16)
        elif f[0] == "local":
            locals_at.setdefault((f[1], f[2]), {})[int(f[4], 16)] = f[3]
        elif f[0] == "variable":
            variables.setdefault(f[1], set()).add(int(f[2], 16))
    cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set width 0", "-ex", "info functions"]
    for name in sorted(functions):
        cmd += ["-ex", "info scope " + name]
    out, _ = run(cmd + [path])
    name = os.path.basename(path)
    gdb_functions = set()
    section = None
    scope = None
    symbol = None
    for line in out.splitlines():
        if line.startswith("All defined functions"):
            section = "functions"
        elif line.startswith("Non-debugging symbols"):
            section = None
        elif line.startswith("Scope for "):
            section = "scope"
            scope = line[len("Scope for "):].split(":")[0].split(" ")[0]
        elif section == "functions" and re.match(r"^\d+:\t", line):
            decl = line.split("\t", 1)[1]
            gdb_functions.add(re.search(r"([A-Za-z_]\w*)\(", decl).group(1))
        elif section == "scope" and line.startswith("Symbol "):
            symbol = line.split()[1]
            static = re.search(r"static storage at address (0x[0-9a-f]+)", line)
            if static:
                if int(static.group(1), 16) not in variables.get(symbol, set()):
                    fail("--- %s: %s's static %s at %s is not one of our variables" %
                         (name, scope, symbol, static.group(1)))
                symbol = None
        elif section == "scope" and symbol and "DW_OP_fbreg" in line:
            offset = int(line.split("DW_OP_fbreg")[1].split()[0])
            place = locals_at.get((scope, symbol), {}).get(functions[scope])
            want = "r1%+d" % offset
            if place != want:
                fail("--- %s: %s's %s at the entry: gdb DW_OP_fbreg %d (%s), ours %s" %
                     (name, scope, symbol, offset, want, place))
            symbol = None
    if gdb_functions != set(functions):
        fail("--- %s: functions differ from gdb's info functions\n ours %s\n gdb  %s" %
             (name, sorted(functions), sorted(gdb_functions)))


def main():
    args = sys.argv[1:]
    sample = "--sample" in args
    if sample:
        args.remove("--sample")
    if len(args) != 1:
        print(__doc__)
        return 2
    symdump = args[0]
    if shutil.which("powerpc-linux-gnu-gcc") is None or shutil.which("powerpc-linux-gnu-g++") is None:
        print("SKIP: powerpc cross compilers not installed")
        return 77
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        flags = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000",
                 "-Wl,--build-id=none"]
        builds = []
        for src, cc in (("facts.c", "powerpc-linux-gnu-gcc"), ("facts.cpp", "powerpc-linux-gnu-g++")):
            extra = ["-fno-exceptions", "-fno-rtti"] if src.endswith(".cpp") else []
            for opt in ("-O0", "-O2"):
                for dbg in ("-gdwarf-2", "-gdwarf-3", "-gdwarf-4", "-g"):
                    if sample and (src, opt, dbg) not in SAMPLE:
                        continue
                    out = os.path.join(d, "%s%s%s.elf" % (src.replace(".", "_"), opt, dbg))
                    run([cc] + flags + extra + [opt, dbg, "-o", out, os.path.join(HERE, src)])
                    builds.append((out, "powerpc-linux-gnu-", src, opt))
        if shutil.which("clang") and shutil.which("ld.lld") and shutil.which("llvm-readelf"):
            out = os.path.join(d, "clang_c.elf")
            run(["clang", "--target=powerpc-unknown-linux-gnu", "-fuse-ld=lld", "-gdwarf-5", "-O0"] + flags +
                ["-o", out, os.path.join(HERE, "facts.c")])
            # binutils read clang's DWARF 5 as well.
            builds.append((out, "powerpc-linux-gnu-", "clang", "-O0"))
        by_group = {}
        for path, tools, src, opt in builds:
            got, err = run([symdump, "--dwarf", path], env=env, cwd=d)
            want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--dwarf", "--tools", tools, path])
            name = os.path.basename(path)
            g_keep, g_local = split(got)
            w_keep, w_local = split(want)
            if g_keep != w_keep:
                fail("--- %s: modules, functions, variables differ\n--- ksx-symdump\n%s--- elffacts\n%s" %
                     (name, "\n".join(g_keep) + "\n", "\n".join(w_keep) + "\n"))
            if opt == "-O0" and g_local != w_local:
                fail("--- %s: locals differ\n--- ksx-symdump\n%s\n--- elffacts\n%s" %
                     (name, "\n".join(g_local), "\n".join(w_local)))
            if opt != "-O0":
                missing = sorted(set(w_local) - set(g_local))
                if missing:
                    fail("--- %s: readelf's locals not among ours:\n%s" % (name, "\n".join(missing)))
            if opt == "-O0" and src == "facts.c" and shutil.which("gdb-multiarch"):
                gdb_cross_check(path, got, fail)
            if opt == "-O0" and "wrongitem" in err:
                fail("--- %s: warnings in an -O0 load:\n%s" % (name, err))
            if src != "clang":
                by_group.setdefault((src, opt), []).append((name, got))
        # The DWARF versions give equal records (-O0: the same code).
        for (src, opt), dumps in by_group.items():
            if opt != "-O0":
                continue
            first = dumps[0]
            for other in dumps[1:]:
                if other[1] != first[1]:
                    fail("--- %s and %s differ" % (first[0], other[0]))
        # The type-index layouts and PACK.
        path = builds[0][0]
        base, _ = run([symdump, "--dwarf", path], env=env, cwd=d)
        for option in ("/NGT", "/GT", "/FGT", "/SGT", "/PACK"):
            got, _ = run([symdump, "--dwarf", "--elf", path, option], env=env, cwd=d)
            if got != base:
                fail("--- %s %s differs from the default" % (os.path.basename(path), option))
        # /RELOC .text AT its link address + 0x10000: every record and line
        # inside .text moves by 0x10000, nothing else does.
        for path in (builds[0][0], builds[-1][0]):
            sections, _ = run(["powerpc-linux-gnu-readelf", "-SW", path])
            text = re.search(r"\]\s+\.text\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
            start, size = int(text.group(1), 16), int(text.group(2), 16)
            moved = lambda out: sorted(" ".join(
                "%08x" % (int(w, 16) + 0x10000) if re.fullmatch("[0-9a-f]{8}", w) and start <= int(w, 16) < start + size
                else w for w in l.split()) for l in out.splitlines())
            for mode in ("--dwarf", "--lines"):
                base, _ = run([symdump, mode, "--elf", path], env=env, cwd=d)
                got, err = run([symdump, mode, "--elf", path, "/RELOC", ".text", "AT", "0x%x" % (start + 0x10000)],
                               env=env, cwd=d)
                if sorted(got.splitlines()) != moved(base):
                    fail("--- %s %s /RELOC: records did not move with .text:\n%s" % (
                        os.path.basename(path), mode, "\n".join(sorted(set(got.splitlines()) ^ set(moved(base))))[:3000]))
                if "wrongitem" in err:
                    fail("--- %s %s /RELOC: warnings:\n%s" % (os.path.basename(path), mode, err))
        print("%d builds compared, %d differences" % (len(builds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

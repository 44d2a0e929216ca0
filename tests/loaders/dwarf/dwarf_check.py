#!/usr/bin/env python3
"""ksx-symdump --dwarf against tools/elffacts.py --dwarf (readelf's view of
the debug information): tests/loaders/dwarf/facts.c and facts.cpp built at
test time with powerpc-linux-gnu-gcc/g++ at -O0 and -O2 with -gdwarf-2, -3,
-4 and plain -g (DWARF 5), and facts.c with clang -gdwarf-5 (ld.lld) at
-O0 and -O2.

- modules, functions, variables, named structures, classes and unions with
  their members (bit offsets and sizes, base classes) and enumerators equal
  readelf's;
- -O0: every local (register, or register + offset through the CFA rules
  of the function's FDE) equals readelf's; -O2: each of readelf's simple
  locals is one of ours (lists are ours alone);
- the DWARF versions of one source and optimisation give equal records;
- NGT, GT, FGT, SGT and PACK give the same records as the default;
- an -O0 load gives no warning;
- against gdb-multiarch, every build (C, C++, clang; -O0 and -O2): the
  functions of `info functions` are ours (C++: our linkage names
  demangled, with their parameters); our variables (linkage names
  demangled) are those of `info variables`, each at the address of gdb's
  `info address` (one without a location, clang -O2, is none of ours),
  and the static locals of `info scope`; each symbol of `info scope` at a
  function's start is ours: a frame-base local (DW_OP_fbreg N, -O0) at
  r1+N where the function starts (the call-frame address is R1 there), a
  static one a variable at gdb's address, one in a register for the whole
  function a local in that register, each register range of a location
  list a local in that register over that range; the sources of `info
  sources` are our modules (named without their extensions).

  dwarf_check.py KSX_SYMDUMP [--sample]

--sample (what ctest runs) builds a fixed few of the programs: C at -O0
with DWARF 2 and 5 (the versions compared with each other), C++ at -O2
with DWARF 4, C++ at -O0 with DWARF 3, and clang's DWARF 5 at -O0 and
-O2;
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


HEADER_EXTENSIONS = (".h", ".H", ".inl", ".hpp", ".hxx")


def gdb_declaration(decl):
    """gdb's `info functions` line as (qualified name, parameters and
    qualifiers): 'static int use(Base const&);' -> ('use', '(Base const&)')."""
    decl = decl.rstrip(";")
    paren = decl.index("(")
    return decl[:paren].split()[-1], decl[paren:]


def gdb_variable_name(decl):
    """The name in a declaration of gdb's `info variables`:
    'static int grid[3][4];' -> 'grid', 'int (shapes::Box::*method)(...);'
    -> 'method', 'int shapes::count;' -> 'shapes::count'."""
    decl = decl.rstrip(";")
    pointer = re.match(r"^[^(]*\((?:[\w:<>, ]*::)?\*+\s*(?:const\s+)?([\w:]+)\)", decl)
    if pointer:
        return pointer.group(1)
    decl = re.sub(r"(\[\d*\])+$", "", decl)
    return re.split(r"[\s*&]", decl)[-1]


def gdb_cross_check(path, got, fail, optimised):
    """Ours against gdb-multiarch's `info functions`, `info scope` and
    `info sources`."""
    functions = {}
    locals_at = {}
    ranges = {}
    variables = {}
    modules = set()
    for line in got.splitlines():
        f = line.split()
        if f[0] == "function":
            functions[f[1]] = int(f[2], 16)
        elif f[0] == "local":
            locals_at.setdefault((f[1], f[2]), {})[int(f[4], 16)] = f[3]
            ranges.setdefault((f[1], f[2]), set()).add((f[3], int(f[4], 16), int(f[5], 16)))
        elif f[0] == "variable":
            variables.setdefault(f[1], set()).add(int(f[2], 16))
        elif f[0] == "module":
            modules.add(f[1])
    # Our functions by their linkage names, demangled as gdb shows them.
    names = sorted(functions)
    demangled, _ = run(["powerpc-linux-gnu-c++filt"], input="\n".join(names) + "\n")
    ours = demangled.splitlines()
    by_address = {a: n for n, a in functions.items()}
    # Our variables by their linkage names, demangled as gdb names them.
    variable_names = sorted(variables)
    shown, _ = run(["powerpc-linux-gnu-c++filt"], input="\n".join(variable_names) + "\n")
    shown = dict(zip(shown.splitlines(), variable_names))
    cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "set width 0", "-ex", "info functions", "-ex", "info sources",
           "-ex", "info variables"]
    for demangled in sorted(shown):
        cmd += ["-ex", "info address %s" % demangled]
    for address in sorted(by_address):
        cmd += ["-ex", "info scope *0x%x" % address]
    out, _ = run(cmd + [path])
    name = os.path.basename(path)
    gdb_functions = []
    gdb_variables = set()
    gdb_addresses = {}
    statics = set()
    sources = set()
    section = None
    scope = None
    symbol = None
    for line in out.splitlines():
        if line.startswith("All defined functions"):
            section = "functions"
        elif line.startswith("All defined variables"):
            section = "variables"
        elif line.startswith("Non-debugging symbols"):
            section = None
        elif section != "scope" and re.match(r'^Symbol "(.+)" is ', line):
            m = re.match(r'^Symbol "(.+)" is static storage at address (0x[0-9a-f]+)', line)
            if m:
                gdb_addresses[m.group(1)] = int(m.group(2), 16)
        elif section == "variables" and re.match(r"^\d*:?\t", line):
            gdb_variables.add(gdb_variable_name(line.split("\t", 1)[1]))
        elif line.startswith("Scope for *0x"):
            section = "scope"
            scope = by_address.get(int(re.match(r"Scope for \*0x([0-9a-f]+)", line).group(1), 16))
            symbol = None
        elif section == "functions" and re.match(r"^\d*:?\t", line):
            decl = line.split("\t", 1)[1]
            qualified, rest = gdb_declaration(decl)
            gdb_functions.append((qualified, rest))
        elif section in ("functions", None) and line.startswith("/") and not line.endswith(":"):
            sources.update(f for f in line.split(", ") if re.search(r"\.(c|cc|cpp|cxx|C|s|S)$", f))
        elif section == "scope" and line.startswith("Symbol "):
            symbol = line.split()[1]
            static = re.search(r"static storage at address (0x[0-9a-f]+)", line)
            single = re.search(r"is a variable in \$([rf])(\d+)", line)
            if static:
                statics.add((symbol, int(static.group(1), 16)))
                if int(static.group(1), 16) not in variables.get(symbol, set()):
                    fail("--- %s: %s's static %s at %s is not one of our variables" %
                         (name, scope, symbol, static.group(1)))
                symbol = None
            elif single:
                place = "r%d" % (int(single.group(2)) + (64 if single.group(1) == "f" else 0))
                if place not in {r[0] for r in ranges.get((scope, symbol), set())}:
                    fail("--- %s: %s's %s in %s (gdb) is not among ours: %s" %
                         (name, scope, symbol, place, sorted(ranges.get((scope, symbol), set()))))
                symbol = None
        elif section == "scope" and symbol:
            # One range of a location list held in a register.
            m = re.match(r"^\s+Range 0x([0-9a-f]+)-0x([0-9a-f]+): a variable in \$([rf])(\d+)$", line)
            if m:
                want = ("r%d" % (int(m.group(4)) + (64 if m.group(3) == "f" else 0)), int(m.group(1), 16),
                        int(m.group(2), 16) - 1)
                if want not in ranges.get((scope, symbol), set()):
                    fail("--- %s: %s's %s %s 0x%x-0x%x (gdb) is not one of ours: %s" %
                         ((name, scope, symbol) + want + (sorted(ranges.get((scope, symbol), set())),)))
            elif "DW_OP_fbreg" in line and not optimised:
                # A frame-base local where the function starts (the
                # call-frame address is R1 there).
                offset = int(line.split("DW_OP_fbreg")[1].split()[0])
                place = locals_at.get((scope, symbol), {}).get(functions[scope])
                want = "r1%+d" % offset
                if place != want:
                    fail("--- %s: %s's %s at the entry: gdb DW_OP_fbreg %d (%s), ours %s" %
                         (name, scope, symbol, offset, want, place))
                symbol = None
    # gdb names C functions alone; C++ ones with their parameters, which
    # our demangled linkage names must give.
    def key(qualified, rest, mangled):
        return qualified + (rest if mangled else "")
    mangled = {o for o, n in zip(ours, names) if o != n}
    ours_keys = sorted(ours)
    gdb_keys = sorted(key(q, r, any(m.startswith(q + "(") and m[len(q):] == r for m in mangled))
                      for q, r in gdb_functions)
    if gdb_keys != ours_keys:
        fail("--- %s: functions differ from gdb's info functions\n ours %s\n gdb  %s" %
             (name, ours_keys, gdb_keys))
    # Variables: those of gdb's info variables (file scope), each at the
    # address gdb gives it, and the static locals of info scope are ours,
    # and we have no other.
    want_variables = set(statics)
    missing = sorted(gdb_variables - set(gdb_addresses))
    if missing:
        # Where gdb places the ones we lack (info variables first reads
        # the units in, as above).
        cmd = ["gdb-multiarch", "-nx", "-batch", "-ex", "info variables"]
        for v in missing:
            cmd += ["-ex", "info address %s" % v]
        more, _ = run(cmd + [path])
        for line in more.splitlines():
            if line.endswith(" is optimized out."):
                # No location (clang -O2): no variable to load.
                gdb_addresses[re.match(r'^Symbol "(.+)" is ', line).group(1)] = None
    for v in gdb_variables:
        if v not in gdb_addresses:
            fail("--- %s: gdb's variable %s is not one of ours" % (name, v))
        elif gdb_addresses[v] is not None:
            want_variables.add((v, gdb_addresses[v]))
    ours_variables = {(d, a) for d, n in shown.items() for a in variables[n]}
    if ours_variables != want_variables:
        fail("--- %s: variables differ from gdb's info variables and info scope's statics\n ours %s\n gdb  %s" %
             (name, sorted(ours_variables), sorted(want_variables)))
    # Modules: each source gdb lists is one module, named by its file name
    # without the extension.
    want_modules = set()
    for source in sources:
        base = os.path.basename(source)
        dot = base.rfind(".")
        want_modules.add(base if dot <= 0 or base[dot:] in HEADER_EXTENSIONS else base[:dot])
    if want_modules != modules:
        fail("--- %s: modules %s, gdb's info sources %s" % (name, sorted(modules), sorted(want_modules)))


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
            for opt in ("-O0", "-O2"):
                out = os.path.join(d, "clang_c%s.elf" % opt)
                run(["clang", "--target=powerpc-unknown-linux-gnu", "-fuse-ld=lld", "-gdwarf-5", opt] + flags +
                    ["-o", out, os.path.join(HERE, "facts.c")])
                # binutils read clang's DWARF 5 as well.
                builds.append((out, "powerpc-linux-gnu-", "clang", opt))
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
            if shutil.which("gdb-multiarch"):
                gdb_cross_check(path, got, fail, opt != "-O0")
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

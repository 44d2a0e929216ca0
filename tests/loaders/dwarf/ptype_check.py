#!/usr/bin/env python3
"""The DWARF reader's types against gdb-multiarch's ptype, and PACK's merge.

tests/loaders/dwarf/facts.c, alone and linked with facts_more.c (a second
unit repeating its structures and typedefs), is built with
powerpc-linux-gnu-gcc at -O0 with -gdwarf-2 and plain -g (DWARF 5), and
with clang -gdwarf-5 when it is installed. For each build:

- the type of every named structure, union, enumeration and typedef and of
  the unqualified global variables, printed by ksx-symdump --ptype from the
  loaded store, equals gdb-multiarch's `ptype` (tools/elffacts.py --ptype),
  for a plain load and for a load with /PACK and /FASTPACK (types staged
  per unit and merged); the structures and unions also equal ptype/o
  (offsets, sizes, holes, padding: ksx-symdump --ptype-offsets);
- on the two-unit program, /PACK keeps each repeated structure once (the
  plain load keeps one per unit) and its --dwarf records are otherwise
  the plain load's.

const and volatile are not among the compared names: the store's type
records keep a qualifier as a nameless alias without saying which one.

  ptype_check.py KSX_SYMDUMP

Exit 77 (skipped) when the cross compiler or gdb-multiarch is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
NAMES = ["struct point", "struct flags", "union either", "enum colour", "enum sign", "struct node", "u32", "word",
         "count_t", "grid", "nodes", "shared", "bits", "hidden"]
MORE_NAMES = ["struct segment", "segments"]
# Compared with ptype/o too (offsets, sizes, holes and padding).
OFFSET_NAMES = ["struct point", "struct flags", "union either", "struct node", "nodes", "bits"]
MORE_OFFSET_NAMES = ["struct segment"]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout, r.stderr


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    symdump = sys.argv[1]
    if not shutil.which("powerpc-linux-gnu-gcc") or not shutil.which("gdb-multiarch"):
        print("SKIP: powerpc-linux-gnu-gcc or gdb-multiarch not installed")
        return 77
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        builds = []
        for sources, names in ((["facts.c"], (NAMES, OFFSET_NAMES)),
                               (["facts.c", "facts_more.c"], (NAMES + MORE_NAMES, OFFSET_NAMES + MORE_OFFSET_NAMES))):
            paths = [os.path.join(HERE, s) for s in sources]
            for dbg in ("-gdwarf-2", "-g"):
                out = os.path.join(d, "%d_units%s.elf" % (len(sources), dbg))
                run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-O0", dbg, "-o", out] + paths)
                builds.append((out, names, len(sources)))
            if shutil.which("clang") and shutil.which("ld.lld"):
                out = os.path.join(d, "%d_units_clang.elf" % len(sources))
                run(["clang", "--target=powerpc-unknown-linux-gnu", "-fuse-ld=lld", "-gdwarf-5", "-O0"] + FLAGS +
                    ["-o", out] + paths)
                builds.append((out, names, len(sources)))
        for path, (names, offset_names), units in builds:
            name = os.path.basename(path)
            for mode, listed in (("--ptype", ",".join(names)), ("--ptype-offsets", ",".join(offset_names))):
                want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), mode, listed, path])
                for options in ([], ["/PACK"], ["/FASTPACK"]):
                    got, err = run([symdump, mode, listed, "--elf", path] + options, env=env, cwd=d)
                    if got != want:
                        fail("--- %s %s %s: differs\n--- ksx-symdump\n%s--- gdb\n%s" %
                             (name, mode, " ".join(options), got, want))
                    if "wrongitem" in err or "hashovr" in err:
                        fail("--- %s %s: warnings:\n%s" % (name, " ".join(options), err))
            if units < 2:
                continue
            plain, _ = run([symdump, "--dwarf", "--elf", path], env=env, cwd=d)
            packed, _ = run([symdump, "--dwarf", "--elf", path, "/PACK"], env=env, cwd=d)
            plain_lines, packed_lines = plain.splitlines(), packed.splitlines()
            if plain_lines.count("type struct point 8") != 2 or packed_lines.count("type struct point 8") != 1:
                fail("--- %s: struct point kept %d times plain, %d times under /PACK (want 2 and 1)" %
                     (name, plain_lines.count("type struct point 8"), packed_lines.count("type struct point 8")))
            if sorted(set(plain_lines)) != sorted(set(packed_lines)):
                fail("--- %s: /PACK records differ from the plain load's:\n%s" %
                     (name, "\n".join(sorted(set(plain_lines) ^ set(packed_lines)))))
        print("%d builds compared, %d differences" % (len(builds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Accessibility of bases, members and methods against gdb-multiarch's ptype.

tests/loaders/dwarf/access.cpp (a class and a structure with bases,
members, static members and methods of every access, virtual ones among
them) is built with powerpc-linux-gnu-g++ at -O0 with -gdwarf-2, -3, -4
and -5. g++ leaves out the accessibility where the unit's version has a
default: under DWARF 2 public members and private bases, from DWARF 3 on
what the class or structure gives. For each build the accessibility
ksx-symdump --access prints from the loaded store equals gdb's ptype
(tools/elffacts.py --access).

With clang and ld.lld installed, clang's -gdwarf-2 build is compared too:
clang leaves out what DWARF 3's defaults give in every version, so gdb
shows its private members as public; ours must equal gdb's view of the g++
build of the same source instead.

  access_check.py KSX_SYMDUMP

Exit 77 (skipped) when the cross compiler or gdb-multiarch is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
SOURCE = os.path.join(HERE, "access.cpp")
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-fno-exceptions", "-fno-rtti",
         "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
CLASSES = "Counter,Plain"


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
    if not shutil.which("powerpc-linux-gnu-g++") or not shutil.which("gdb-multiarch"):
        print("SKIP: powerpc-linux-gnu-g++ or gdb-multiarch not installed")
        return 77
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)

        def ours(path):
            got, err = run([symdump, "--access", CLASSES, "--elf", path], env=env, cwd=d)
            if "wrongitem" in err:
                fail("--- %s: warnings:\n%s" % (os.path.basename(path), err))
            return got

        reference = None
        for version in ("2", "3", "4", "5"):
            path = os.path.join(d, "gcc_dwarf%s.elf" % version)
            run(["powerpc-linux-gnu-g++"] + FLAGS + ["-O0", "-gdwarf-" + version, "-o", path, SOURCE])
            want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--access", CLASSES, path])
            if want.count("\n") < 20:
                fail("--- gcc -gdwarf-%s: gdb's ptype gave too little:\n%s" % (version, want))
            got = ours(path)
            if got != want:
                fail("--- gcc -gdwarf-%s: differs\n--- ksx-symdump\n%s--- gdb\n%s" % (version, got, want))
            reference = reference or want
        if shutil.which("clang") and shutil.which("ld.lld"):
            path = os.path.join(d, "clang_dwarf2.elf")
            run(["clang", "--target=powerpc-unknown-linux-gnu", "-fuse-ld=lld", "-gdwarf-2", "-O0"] + FLAGS +
                ["-o", path, SOURCE])
            got = ours(path)
            if got != reference:
                fail("--- clang -gdwarf-2: differs from gdb's view of the g++ build\n--- ksx-symdump\n%s--- gdb\n%s"
                     % (got, reference))
        print("accessibility compared, %d differences" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

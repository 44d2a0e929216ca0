#!/usr/bin/env python3
"""ksx-symdump against tools/elffacts.py: programs built at test time from
tests/loaders/programs/loadme.c (powerpc-linux-gnu-gcc at -O0 and -O2, with
and without -g; clang --target=powerpc and powerpcle with ld.lld) are
loaded through Data.LOAD /NOMERGE and their symbol store printed; the
sections and labels equal readelf's and nm's, and the big- and little-endian builds of
one source print the same.

  symdump_check.py KSX_SYMDUMP

Exit 77 (skipped) when the cross compiler is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "tools"))
SRC = os.path.join(HERE, "programs", "loadme.c")


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def facts(path, tools, zerosym=False):
    cmd = [sys.executable, os.path.join(TOOLS, "elffacts.py"), "--tools", tools, path]
    if zerosym:
        cmd.insert(2, "--zerosym")
    return run(cmd)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    symdump = sys.argv[1]
    if shutil.which("powerpc-linux-gnu-gcc") is None:
        print("SKIP: powerpc-linux-gnu-gcc not installed")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        gcc = ["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-ffreestanding", "-fno-builtin",
               "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
        builds = []
        for opt in ("-O0", "-O2"):
            for dbg in ([], ["-g"]):
                out = os.path.join(d, "gcc%s%s.elf" % (opt, "g" if dbg else ""))
                run(gcc + [opt] + dbg + ["-o", out, SRC])
                builds.append((out, "powerpc-linux-gnu-"))
        clang = shutil.which("clang") and shutil.which("ld.lld") and shutil.which("llvm-readelf")
        pair = []
        if clang:
            for target in ("powerpc", "powerpcle"):
                out = os.path.join(d, "clang_%s.elf" % target)
                run(["clang", "--target=%s-unknown-linux-gnu" % target, "-nostdlib", "-static", "-ffreestanding",
                     "-fno-builtin", "-fuse-ld=lld", "-O2", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none",
                     "-o", out, SRC])
                builds.append((out, "llvm-"))
                pair.append(out)
        dumps = {}
        for path, tools in builds:
            # A -g build's functions and variables take their labels unless
            # /NOMERGE (loaders.merge_vs_nm checks the merge).
            got = run([symdump, "--elf", path, "/NOMERGE"], env=env, cwd=d)
            want = facts(path, tools)
            dumps[path] = got
            if got != want:
                failures += 1
                print("--- %s: ksx-symdump\n%s--- elffacts\n%s" % (os.path.basename(path), got, want))
        # /ZEROSYM keeps the symbols at 0 too.
        path = builds[1][0]
        got = run([symdump, "--elf", path, "/ZEROSYM", "/NOMERGE"], env=env, cwd=d)
        if got != facts(path, "powerpc-linux-gnu-", zerosym=True):
            failures += 1
            print("--- /ZEROSYM differs:\n" + got)
        if len(pair) == 2 and dumps[pair[0]] != dumps[pair[1]]:
            failures += 1
            print("--- big- and little-endian builds differ:\n%s---\n%s" % (dumps[pair[0]], dumps[pair[1]]))
        print("%d builds compared, %d differences" % (len(builds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

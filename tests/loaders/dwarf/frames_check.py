#!/usr/bin/env python3
"""Call-frame rows (ksx-symdump --frames, loaded with /FRAME) against
readelf --debug-dump=frames-interp (tools/elffacts.py --frames): the
programs of tests/loaders/dwarf/lines and facts.cpp built at test time with
powerpc-linux-gnu-gcc/g++ at -O0 and -O2, with .debug_frame
(-fno-asynchronous-unwind-tables) and with gcc's default .eh_frame (C++
with exceptions: personality and LSDA augmentations), DWARF 2, 4 and 5.

- every row: the CFA and every register saved at CFA + n or held in another
  register equal readelf's;
- no -O0 load gives a warning (the entry reader warns about some -O2
  location lists).

  frames_check.py KSX_SYMDUMP [--sample]

--sample (what ctest runs) builds a fixed few: .debug_frame at -O0 with
DWARF 2 and at -O2 with DWARF 4, .eh_frame at -O0 with DWARF 5, and
facts.cpp at -O2 (personality and LSDA); tools/dwarf_sweep.sh runs every
build.

Exit 77 (skipped) when the cross compiler is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "lines")
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
# The C builds of --sample: (optimisation, unwind-table option, debug option).
SAMPLE = {("-O0", "-fno-asynchronous-unwind-tables", "-gdwarf-2"),
          ("-O2", "-fno-asynchronous-unwind-tables", "-gdwarf-4"), ("-O0", "", "-gdwarf-5")}
SAMPLE_CPP = {"-O2"}
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none",
         "-Wl,-e,main"]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout, r.stderr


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
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, KSXTMP=d)
        builds = []
        for opt in ("-O0", "-O2"):
            for tables in (["-fno-asynchronous-unwind-tables"], []):
                for dbg in ("-gdwarf-2", "-gdwarf-4", "-gdwarf-5"):
                    if sample and (opt, "".join(tables), dbg) not in SAMPLE:
                        continue
                    out = os.path.join(d, "main%s%s%s.elf" % (opt, "".join(tables), dbg))
                    run(["powerpc-linux-gnu-gcc"] + FLAGS + [opt, dbg] + tables + ["-o", out, "main.c", "other.c"],
                        cwd=SRC)
                    builds.append(out)
            if sample and opt not in SAMPLE_CPP:
                continue
            out = os.path.join(d, "facts_cpp%s.elf" % opt)
            run(["powerpc-linux-gnu-g++"] + FLAGS + [opt, "-g", "-fexceptions", "-fno-rtti",
                                                      "-Wl,--unresolved-symbols=ignore-all", "-o", out,
                                                      os.path.join(HERE, "facts.cpp")])
            builds.append(out)
        for path in builds:
            got, err = run([symdump, "--frames", path, "/FRAME"], env=env, cwd=d)
            want, _ = run([sys.executable, os.path.join(TOOLS, "elffacts.py"), "--frames", path])
            name = os.path.basename(path)
            if got != want or not got:
                failures += 1
                print("--- %s: frame rows differ\n--- ksx-symdump\n%s--- elffacts\n%s" % (name, got, want))
            if "-O0" in name and "wrongitem" in err:
                failures += 1
                print("--- %s: warnings:\n%s" % (name, err))
        print("%d builds compared, %d differences" % (len(builds), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

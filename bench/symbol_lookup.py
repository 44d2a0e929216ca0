#!/usr/bin/env python3
"""Lookups by address and by name in the symbol database beside
powerpc-linux-gnu-addr2line -f and gdb-multiarch "info symbol" on the same
file, in one run.

tools/gen_big_elf.py --lines makes a file of N sized symbols (1 M by
default) with a line table of about 1.5 M rows; kestrel_bench (the BM_ lookups) loads
it through Data.LOAD.Elf in a headless system (not timed) and times 1 M
random and 1 M ascending lookups of the symbol, the function and the line
at an address, and 1 M references resolved by name. addr2line -f answers
100,000 addresses (function and line), gdb "info symbol" 10,000; their
times per lookup include reading the file, as a user of those tools pays
it. Prints ns per lookup of each and the ratios (tool / ours: above 1 means
we are faster). Goal: every kind of ours well under 1 us per lookup. Build
the benchmark with optimisation (-DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON).

usage: symbol_lookup.py --bench PATH [--symbols N] [--work DIR]
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")

ADDR2LINE = "powerpc-linux-gnu-addr2line"
READELF = "powerpc-linux-gnu-readelf"
GDB = "gdb-multiarch"


def text_range(elf):
    """The first and last address of .text (readelf -S)."""
    out = subprocess.run([READELF, "-SW", elf], stdout=subprocess.PIPE, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.replace("[", " ").replace("]", " ").split()
        if len(f) > 5 and f[1] == ".text":
            start, size = int(f[3], 16), int(f[5], 16)
            return start, start + size - 1
    sys.exit("no .text in " + elf)


def timed(cmd, stdin_text=None):
    start = time.perf_counter()
    subprocess.run(cmd, input=stdin_text, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                   check=True)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True)
    p.add_argument("--symbols", type=int, default=1000000)
    p.add_argument("--work", default=os.path.join(os.getcwd(), "symbol-lookup-bench"))
    args = p.parse_args()
    for tool in (ADDR2LINE, GDB):
        if shutil.which(tool) is None:
            print("SKIP: %s not found" % tool)
            return 77
    rc = subprocess.run([sys.executable, os.path.join(TOOLS, "gen_big_elf.py"), "--out", args.work, "--symbols",
                         str(args.symbols), "--lines"]).returncode
    if rc != 0:
        return rc
    elf = os.path.join(args.work, "big.elf")
    env = dict(os.environ, KSX_SYMBOL_ELF=elf)
    r = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_filter=^BM_(Symbol|Function|Line|Name)"], env=env, stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("kestrel_bench (symbol lookups) failed")
    ours = {}
    for run in json.loads(r.stdout)["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit("kestrel_bench (symbol lookups): " + run.get("error_message", ""))
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6}[run.get("time_unit", "ns")]
        ours[run["name"].split("/")[0].replace("BM_", "")] = run["real_time"] * unit

    lo, hi = text_range(elf)
    rng = random.Random(130)
    addresses = ["0x%x" % rng.randint(lo, hi) for _ in range(100000)]
    addr2line = timed([ADDR2LINE, "-f", "-e", elf], "\n".join(addresses) + "\n") / len(addresses) * 1e9
    script = os.path.join(args.work, "info-symbol.gdb")
    with open(script, "w") as f:
        for a in addresses[:10000]:
            f.write("info symbol %s\n" % a)
    gdb = timed([GDB, "-batch", "-nx", "-x", script, elf]) / 10000 * 1e9

    print("%-20s %12s" % ("lookup", "ns each"))
    for name in sorted(ours):
        print("%-20s %12.1f" % (name, ours[name]))
    print("%-20s %12.1f" % ("addr2line -f", addr2line))
    print("%-20s %12.1f" % ("gdb info symbol", gdb))
    print("ratio addr2line / FunctionRandom  %.1f" % (addr2line / ours["FunctionRandom"]))
    print("ratio gdb / SymbolRandom          %.1f" % (gdb / ours["SymbolRandom"]))
    slow = [n for n, t in ours.items() if t >= 1000.0]
    print("goal (every kind under 1 us): %s" % ("met" if not slow else "missed by " + ", ".join(sorted(slow))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

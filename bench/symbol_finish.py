#!/usr/bin/env python3
"""The load finish of the symbol database (merges, sorts, names table)
beside `powerpc-linux-gnu-nm -n` on the same file, in one run.

tools/gen_big_elf.py makes a file of N sized symbols (1 M by default) with
the cross tools; tools/elf_fixture.py turns it into the feeder's rows;
kestrel_bench (BM_SymbolFinish) feeds them (not timed) and times the finish; nm -n
sorts and prints the same symbols. Prints both times and their ratio
(nm / finish: above 1 means the finish is faster). Build the benchmark with
optimisation (-DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON).

usage: symbol_finish.py --bench PATH [--symbols N] [--work DIR] [--repeat K]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
sys.path.insert(0, TOOLS)
import elf_fixture  # noqa: E402

NM = "powerpc-linux-gnu-nm"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True)
    p.add_argument("--symbols", type=int, default=1000000)
    p.add_argument("--work", default=os.path.join(os.getcwd(), "symbol-bench"))
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    if shutil.which(NM) is None:
        print("SKIP: %s not found" % NM)
        return 77
    made = elf_fixture.big_program_rows(args.work, args.symbols)
    if isinstance(made, int):
        return made
    elf, rows = made
    env = dict(os.environ, KSX_SYMBOL_ROWS=rows)
    r = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_filter=^BM_SymbolFinish"], env=env, stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("kestrel_bench (BM_SymbolFinish) failed")
    run = json.loads(r.stdout)["benchmarks"][0]
    if run.get("error_occurred"):
        sys.exit("kestrel_bench (BM_SymbolFinish): " + run.get("error_message", ""))
    finish = run["real_time"] / 1000.0  # milliseconds
    nm = None
    for _ in range(args.repeat):
        start = time.perf_counter()
        subprocess.run([NM, "-n", "--defined-only", elf], stdout=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - start
        nm = t if nm is None else min(nm, t)
    print("symbols       %d" % int(run.get("symbols", 0)))
    print("finish        %.3f s" % finish)
    print("nm -n         %.3f s" % nm)
    print("ratio         %.2f (nm / finish; goal: at least 1)" % (nm / finish))
    return 0


if __name__ == "__main__":
    sys.exit(main())

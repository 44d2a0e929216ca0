#!/usr/bin/env python3
"""Evaluates the same 100,000 source-language expressions over the value
fixture's initialised data (tests/hll/programs/values.c: member chains,
array indexes, pointer hops) as PRINT V.VALUE(...) lines in one
kestrel-headless run and as `print/x` commands of one `gdb-multiarch -batch`
run on the same ELF file, and prints the time per expression of each and
their ratio (goal: gdb / ours >= 5).

Both programs start up once per run; an empty run of each (load only) is
timed too and taken off. Each run is repeated --repeat times and the best
time kept. With --cpu the processor time (user + system) is taken instead
of the elapsed time, which varies less on a loaded machine. Build
kestrel-headless with optimisation (Release) for meaningful numbers.

usage: hll_vs_gdb.py --headless PATH [--count N] [--repeat K] [--cpu]
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import hllref  # noqa: E402  (the fixture's build)


def expressions(count, seed=46):
    r = random.Random(seed)
    shapes = [
        lambda: "list[%d].at.x" % r.randrange(3),
        lambda: "list[%d].name[%d]" % (r.randrange(3), r.randrange(6)),
        lambda: "list[0].next->next->value",
        lambda: "head->next->at.y+%d" % r.randrange(100),
        lambda: "table[%d]*%d" % (r.randrange(10), r.randrange(1, 9)),
        lambda: "grid[%d][%d]" % (r.randrange(3), r.randrange(4)),
        lambda: "ip[%d]" % r.randrange(-4, 6),
        lambda: "*(ip+%d)" % r.randrange(-4, 6),
        lambda: "w.b[%d]" % r.randrange(4),
        lambda: "origin.x+corner.y-%d" % r.randrange(50),
        lambda: "flags.d",
        lambda: "text[%d]" % r.randrange(16),
        lambda: "(&list[%d])->value" % r.randrange(3),
        lambda: "cp[%d]" % r.randrange(6),
        lambda: "sll>>%d" % r.randrange(40),
    ]
    return [r.choice(shapes)() for _ in range(count)]


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def best_time(cmd, repeat, cpu, cwd=None, env=None):
    best = None
    for _ in range(repeat):
        start = children_cpu() if cpu else time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=cwd, env=env)
        elapsed = (children_cpu() if cpu else time.perf_counter()) - start
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr[-2000:]))
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--count", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--cpu", action="store_true")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        elf = hllref.build_values(tmp)
        exprs = expressions(a.count)
        env = dict(os.environ, KSXSYS=os.path.join(HERE, "..", "share"), KSXTMP=tmp)

        def ours(name, lines):
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write("SYStem.Up\nData.LOAD.Elf %s\n" % elf)
                f.writelines("PRINT V.VALUE(%s)\n" % e for e in lines)
            return best_time([a.headless, "--keys", "--input", path], a.repeat, a.cpu, cwd=tmp, env=env)

        def theirs(name, lines):
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.writelines("print/x %s\n" % e for e in lines)
            return best_time(["gdb-multiarch", "-nx", "-batch", "-x", path, elf], a.repeat, a.cpu)

        ours_t = ours("all.cmm", exprs) - ours("empty.cmm", [])
        gdb_t = theirs("all.gdb", exprs) - theirs("empty.gdb", [])
        n = len(exprs)
        print("expressions: %d" % n)
        print("kestrel-headless: %.2f us per expression" % (ours_t / n * 1e6))
        print("gdb-multiarch:    %.2f us per expression" % (gdb_t / n * 1e6))
        print("ratio gdb / ours: %.2f (goal >= 5)" % (gdb_t / ours_t if ours_t > 0 else float("inf")))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the same script loops through kestrel-headless and through tclsh in
one run, and prints the time of each and their ratio (ours / tclsh: below 1
means we are faster).

Loops:
  while     a 1,000,000-iteration WHILE incrementing a macro
  lines     100,000 distinct assignment lines run once each
  print     100,000 PRINT lines into the message area (puts to /dev/null)
  macros N  N macros created, then 100,000 references to them (N = 1,000
            and 10,000); the cost per line at both counts is printed too, it
            should stay the same

Each case is run --repeat times and the best time is kept; start-up of both
programs is measured on an empty script and taken off. Build kestrel-headless
with optimisation (Release) for meaningful numbers. With --cpu the processor
time of each run (user + system, both programs are single-threaded) is
taken instead of the elapsed time: on a shared, loaded machine it varies far
less.

usage: script_vs_tclsh.py --headless PATH [--repeat K] [--scale F] [--cpu]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


CPU_TIME = False


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def best_time(cmd, stdin_text, repeat):
    best = None
    for _ in range(repeat):
        start = children_cpu() if CPU_TIME else time.perf_counter()
        r = subprocess.run(cmd, input=stdin_text, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = (children_cpu() if CPU_TIME else time.perf_counter()) - start
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr[-2000:]))
        best = elapsed if best is None else min(best, elapsed)
    return best


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def cases(scale):
    n_while = int(1_000_000 * scale)
    n_lines = int(100_000 * scale)
    n_print = int(100_000 * scale)
    out = []
    out.append(("while %d" % n_while,
                "&i=0\nWHILE &i<%d.\n(\n  &i=&i+1\n)\nENDDO\n" % n_while,
                "set i 0\nwhile {$i < %d} {\n  set i [expr {$i+1}]\n}\n" % n_while, None))
    out.append(("lines %d" % n_lines,
                "".join("&v=%d.\n" % k for k in range(n_lines)) + "ENDDO\n",
                "".join("set v %d\n" % k for k in range(n_lines)), None))
    out.append(("print %d" % n_print,
                "&i=0\nWHILE &i<%d.\n(\n  PRINT \"line \" &i\n  &i=&i+1\n)\nENDDO\n" % n_print,
                "set i 0\nwhile {$i < %d} {\n  puts \"line $i\"\n  set i [expr {$i+1}]\n}\n" % n_print, None))
    n_refs = int(100_000 * scale)
    for n in (1000, 10000):
        n = max(1, int(n * min(scale, 1.0)))
        ours = "".join("&m%d=%d.\n" % (k, k) for k in range(n))
        ours += "".join("&x=&m%d\n" % (k % n) for k in range(n_refs)) + "ENDDO\n"
        tcl = "".join("set m%d %d\n" % (k, k) for k in range(n))
        tcl += "".join("set x $m%d\n" % (k % n) for k in range(n_refs))
        out.append(("macros %d" % n, ours, tcl, n + n_refs))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0, help="shrink the loops (CI sample)")
    ap.add_argument("--cpu", action="store_true", help="processor time instead of elapsed time")
    a = ap.parse_args()
    global CPU_TIME
    CPU_TIME = a.cpu
    tclsh = shutil.which("tclsh")
    if not tclsh:
        sys.exit("tclsh not found (Debian package tcl)")
    work = tempfile.mkdtemp(prefix="ksx-bench-script-")
    try:
        empty_ours = os.path.join(work, "empty.cmm")
        empty_tcl = os.path.join(work, "empty.tcl")
        write(empty_ours, "ENDDO\n")
        write(empty_tcl, "")
        ours_cmd = [a.headless]
        base_ours = best_time(ours_cmd, "DO %s\nQUIT\n" % empty_ours, a.repeat)
        base_tcl = best_time([tclsh, empty_tcl], "", a.repeat)
        print("%-16s %10s %10s %8s  (%s time)" % ("loop", "kestrel s", "tclsh s", "ratio", "processor" if CPU_TIME else "elapsed"))
        per_line = {}
        for name, ours, tcl, count in cases(a.scale):
            p_ours = os.path.join(work, "case.cmm")
            p_tcl = os.path.join(work, "case.tcl")
            write(p_ours, ours)
            write(p_tcl, tcl)
            t_ours = max(1e-6, best_time(ours_cmd, "DO %s\nQUIT\n" % p_ours, a.repeat) - base_ours)
            t_tcl = max(1e-6, best_time([tclsh, p_tcl], "", a.repeat) - base_tcl)
            print("%-16s %10.3f %10.3f %8.2f" % (name, t_ours, t_tcl, t_ours / t_tcl))
            if count:
                per_line[count] = t_ours / count
        if len(per_line) == 2:
            lo, hi = sorted(per_line)
            print("cost per line with 10,000 macros over with 1,000: %.2f (goal: about 1)" % (per_line[hi] / per_line[lo]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

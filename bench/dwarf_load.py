#!/usr/bin/env python3
"""The DWARF load beside gdb on the same program, in one run.

tools/gen_dwarf_bench.py writes FILES C files (500 typedef'd structures and
20 functions each by default); they are built with powerpc-linux-gnu-gcc
-O1 -g -fno-eliminate-unused-debug-types into one program. Then
`ksx-symdump --load-time --elf` (start-up and a whole Data.LOAD.Elf in a
fresh headless system, timed by itself before any dump) and
`gdb-multiarch -batch -readnow` (start-up and every unit's full symbols)
load it. Our load runs three times: the entries alone (/NOLINES), with the
line programs (the default) and with the call-frame rows too (/FRAME, the
whole load); the phases are their differences. A fourth run prints the
records (`--dwarf`) for their counts and the peak RSS.
Prints the times, the ratio of the whole load to gdb's (goal: at least 3
times gdb's speed), the peak RSS and the processor time of each (on a
shared machine wall times stretch; run it several times), the DIE count
(readelf) and the records we made.

    python3 bench/dwarf_load.py --symdump build-release/tools/ksx-symdump [--files 300]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")


def timed(cmd, **kw):
    """Runs the command; its time, its own peak RSS (KB) and its output
    (cpu_of gives its processor time)."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, **kw)
    out = p.stdout.read()
    _pid, status, usage = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t
    if status != 0:
        sys.exit("%s failed (status %d)" % (" ".join(cmd), status))
    cpu_of[cmd[0]] = usage.ru_utime + usage.ru_stime
    return dt, usage.ru_maxrss, out


# Processor time (user + system) of the last run of each program: the
# machine may be shared, and a busy machine stretches wall time more.
cpu_of = {}


def load_time(cmd, **kw):
    """ksx-symdump's own time for start-up and the load (--load-time), the
    time of the whole run and its peak RSS (KB)."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, **kw)
    err = p.stderr.read()
    _pid, status, usage = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t
    if status != 0:
        sys.exit("%s failed (status %d)" % (" ".join(cmd), status))
    cpu_of[cmd[0]] = usage.ru_utime + usage.ru_stime
    for line in err.splitlines():
        if line.startswith("load time "):
            return float(line.split()[2]), dt, usage.ru_maxrss
    sys.exit("no load time from " + " ".join(cmd))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symdump", required=True)
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    a.symdump = os.path.abspath(a.symdump)   # the loads run in the work folder
    work = a.work or tempfile.mkdtemp(prefix="dwarf-bench-")
    src = os.path.join(work, "src")
    subprocess.run([sys.executable, os.path.join(TOOLS, "gen_dwarf_bench.py"), src, "--files", str(a.files)],
                   check=True)
    elf = os.path.join(work, "bench.elf")
    objs = []
    for name in sorted(os.listdir(src)):
        obj = os.path.join(work, name[:-2] + ".o")
        if not os.path.exists(obj):
            subprocess.run(["powerpc-linux-gnu-gcc", "-c", "-O1", "-g", "-fno-eliminate-unused-debug-types",
                            "-ffreestanding", "-o", obj, os.path.join(src, name)], check=True)
        objs.append(obj)
    subprocess.run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none", "-o", elf] + objs,
                   check=True)
    # Counted line by line: a child's peak RSS starts from this process's
    # size, which the whole dump (hundreds of MB) would have raised.
    dies = 0
    with subprocess.Popen(["powerpc-linux-gnu-readelf", "--debug-dump=info", elf], stdout=subprocess.PIPE,
                          text=True) as r:
        for line in r.stdout:
            dies += "Abbrev Number:" in line
    env = dict(os.environ, KSXTMP=work)
    # gdb first: a child's peak RSS starts from this process's own, which
    # grows once the record dump is read.
    gdb, gdb_rss, _ = timed(["gdb-multiarch", "-nx", "-batch", "-readnow", elf])
    gdb_cpu = cpu_of["gdb-multiarch"]
    entries, _, _ = load_time([a.symdump, "--load-time", "--elf", elf, "/NOLINES"], env=env, cwd=work)
    lines, _, _ = load_time([a.symdump, "--load-time", "--elf", elf], env=env, cwd=work)
    ours, whole, ours_rss = load_time([a.symdump, "--load-time", "--elf", elf, "/FRAME"], env=env, cwd=work)
    ours_cpu = cpu_of[a.symdump]
    _, dump_rss, dump = timed([a.symdump, "--elf", "--dwarf", elf, "/FRAME"], env=env, cwd=work)
    kinds = {}
    for line in dump.splitlines():
        k = line.split(" ", 1)[0]
        kinds[k] = kinds.get(k, 0) + 1
    print("program: %d files, %d DIEs, %.1f MB" % (a.files, dies, os.path.getsize(elf) / 1e6))
    print("Data.LOAD.Elf /FRAME: %.2f s (ksx-symdump's run %.2f s, which sorts and prints the records)" %
          (ours, whole))
    print("peak RSS: the load %d MB, ksx-symdump --dwarf /FRAME (load, sort and print) %d MB" %
          (ours_rss // 1024, dump_rss // 1024))
    print("  phases: entries %.2f s, lines %.2f s, frames %.2f s" % (entries, lines - entries, ours - lines))
    print("gdb -batch -readnow: %.2f s, peak RSS %d MB" % (gdb, gdb_rss // 1024))
    print("ratio (gdb / ours): %.2f   (goal: >= 3)" % (gdb / ours if ours else 0))
    print("processor time: ksx-symdump /FRAME run %.2f s (start-up, load, exit), gdb %.2f s; ratio %.2f" %
          (ours_cpu, gdb_cpu, gdb_cpu / ours_cpu if ours_cpu else 0))
    print("records: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())

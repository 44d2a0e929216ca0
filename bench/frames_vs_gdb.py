#!/usr/bin/env python3
"""The stack unwinder beside gdb's `bt` on a 1,000-deep recursion.

tests/hll/programs/recurse.c built with DEPTH=1000 (-O1, .debug_frame) is
stopped at its leaf on both sides:

  - gdb-multiarch on qemu-ppc's GDB stub (127.0.0.1): `break *bottom`,
    `continue`, then `bt` timed inside gdb (python perf_counter around it);
  - kestrel-headless on the simulator: the same stop, then the frames one
    by one, each by one call of the unwinder (Register.UP from a copied
    state: Register.COPY makes the shown frame the one the next UP starts
    from). The time is that of a run with the walk less that of the same
    run without it (start-up, load and run to the stop cancel out).

A third run logs every frame (Register.LOG) and its PCs must equal gdb's
`bt` frame for frame. Prints both times and their ratio (gdb / ours).

Usage: frames_vs_gdb.py HEADLESS [--depth N] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import ppcref  # noqa: E402
import frames_vs_gdb  # noqa: E402


def gdb_bt(elf, address):
    out = frames_vs_gdb.gdb_run(elf, [
        "set pagination off", "set backtrace limit unlimited", "set print frame-arguments none",
        "break *0x%x" % address, "continue",
        "python import time; ksx_t0 = time.perf_counter()",
        "bt",
        'python print("BT_SECONDS %.6f" % (time.perf_counter() - ksx_t0))'], timeout=600)
    pcs = []
    for line in out.splitlines():
        m = re.match(r"^#(\d+)\s+(?:0x([0-9a-f]+) in )?(\w+)", line)
        if m:
            pcs.append(int(m.group(2), 16) if m.group(2) else None)
    m = re.search(r"BT_SECONDS ([0-9.]+)", out)
    if not m:
        raise ppcref.Failure("no time from gdb:\n" + out[-2000:])
    return pcs, float(m.group(1))


def headless(binary, script):
    t0 = time.perf_counter()
    p = subprocess.run([binary, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=1800)
    return time.perf_counter() - t0, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("headless")
    ap.add_argument("--depth", type=int, default=1000)
    ap.add_argument("--keep")
    args = ap.parse_args()
    ppcref.need(ppcref.GCC, ppcref.QEMU, ppcref.GDB)
    workdir = args.keep or tempfile.mkdtemp(prefix="ksx-frames-bench-")
    os.makedirs(workdir, exist_ok=True)
    try:
        elf = frames_vs_gdb.build(workdir, "O1", True, "-DDEPTH=%d" % args.depth)
        address = ppcref.symbols(elf)["bottom"]
        start = frames_vs_gdb.gdb_start_registers(elf)
        theirs, gdb_seconds = gdb_bt(elf, address)
        frames = len(theirs)
        stop = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FRAME" % elf,
                "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
                "Break.Set 0x%X" % address, "Go", "@wait 2s"]
        walk = ["Register.UP", "Register.COPY"] * (frames - 1)
        idle = ["Register.COPY", "Register.COPY"] * (frames - 1)
        base, _ = headless(args.headless, stop + idle)
        walked, _ = headless(args.headless, stop + walk)
        ours_seconds = max(walked - base, 1e-6)
        # The frame list, logged.
        log = os.path.join(workdir, "bench_regs.log")
        logged = ["AREA.Create REGS 1000. 4.", "AREA.OPEN REGS %s" % log, "Register.LOG UISA /AREA REGS"]
        for _ in range(frames - 1):
            logged += ["Register.UP", "Register.COPY", "Register.LOG UISA /AREA REGS"]
        headless(args.headless, stop + logged + ["AREA.CLOSE REGS"])
        ours = [row.get("IP") for row in frames_vs_gdb.logged(log)]
        agree = ours[1:frames] == theirs[1:frames] and len(ours) >= frames
        print("frames: %d (gdb bt), %d (ours), lists %s" % (frames, len(ours), "agree" if agree else "DIFFER"))
        if not agree:
            for n, (a, b) in enumerate(zip(theirs, ours)):
                if n and a != b:
                    print("  first difference at frame %d: gdb %s ours %s" % (n, a, b))
                    break
        print("gdb bt:  %.3f s" % gdb_seconds)
        print("ours:    %.3f s (the walk by Register.UP, commands' own cost taken out)" % ours_seconds)
        print("ratio gdb/ours: %.1fx (goal >= 10x)" % (gdb_seconds / ours_seconds))
        return 0 if agree else 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

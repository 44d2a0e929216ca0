#!/usr/bin/env python3
"""Runs one CPU-bound PowerPC program on the simulator (ksx-simtrace --run)
and under qemu-ppc in the same run, and prints the instructions per second
of each and their ratio. The instruction count is the simulator's (both run
the same deterministic program to its exit). Build the simulator with
optimisation (RelWithDebInfo or Release) for meaningful numbers.

usage: sim_vs_qemu.py --simtrace PATH [--iterations N] [--repeat K]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best_time(cmd, repeat):
    best = None
    out = ""
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr))
        out = r.stdout
        best = elapsed if best is None else min(best, elapsed)
    return best, out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--simtrace", required=True)
    p.add_argument("--iterations", type=int, default=20000000)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    for tool in ("powerpc-linux-gnu-gcc", "qemu-ppc"):
        if shutil.which(tool) is None:
            print("SKIP: %s not found" % tool)
            return 77
    with tempfile.TemporaryDirectory(prefix="simbench.") as d:
        prog = os.path.join(d, "sim_loop")
        subprocess.run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-Wa,-mregnames",
                        "-Wl,-Ttext=0x10000000", "-DITERATIONS=%d" % args.iterations, "-o", prog,
                        os.path.join(HERE, "programs", "sim_loop.S")], check=True)
        # The simulator reports its own time; the best of the runs counts.
        sim_seconds = None
        instructions = 0
        for _ in range(args.repeat):
            r = subprocess.run([args.simtrace, "--elf", prog, "--run"], stdout=subprocess.PIPE, text=True)
            fields = dict(line.split(None, 1) for line in r.stdout.splitlines() if " " in line)
            if r.returncode != 0 or fields.get("ended") != "sc":
                sys.exit("the simulator did not run the program to its end:\n" + r.stdout)
            instructions = int(fields["instructions"])
            s = float(fields["seconds"])
            sim_seconds = s if sim_seconds is None else min(sim_seconds, s)
        qemu_seconds, _ = best_time(["qemu-ppc", "-cpu", "7400", prog], args.repeat)
    sim_ips = instructions / sim_seconds
    qemu_ips = instructions / qemu_seconds
    print("program      sim_loop.S, %d instructions" % instructions)
    print("simulator    %.1f M instructions/s (%.3f s)" % (sim_ips / 1e6, sim_seconds))
    print("qemu-ppc     %.1f M instructions/s (%.3f s, process start included)" % (qemu_ips / 1e6, qemu_seconds))
    print("ratio        simulator/qemu = %.3f" % (sim_ips / qemu_ips))
    return 0


if __name__ == "__main__":
    sys.exit(main())

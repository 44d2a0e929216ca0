#!/usr/bin/env python3
"""Runs one CPU-bound PowerPC program on the simulator and under qemu-ppc in
the same run, and prints the instructions per second of each and their
ratios.

The program (programs/sim_bench.c, or --asm programs/sim_loop.S for the
integer loop without memory traffic, or --altivec programs/sim_altivec.c for
the vector unit) is built bare-metal with the cross compiler. The simulator runs it through its target back-end (ksx-simtrace
--run: mode request, memory writes, register writes, go and status polls);
qemu-ppc runs it in its normal mode and with one instruction per
translation block (-one-insn-per-tb, -singlestep before qemu 8.1). The
checksum line every run prints must be the same. The instruction count is
the simulator's (all run the same deterministic program to its exit).
Build the simulator with optimisation (Release) for meaningful numbers.

usage: sim_vs_qemu.py --simtrace PATH [--rounds N] [--repeat K] [--asm | --altivec]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CRT0 = """    .section .text.start,"ax"
    .globl _start
_start:
    bl main
    li r0,1
    li r3,0
    sc
"""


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


def checksum_line(text):
    for line in text.splitlines():
        if line.startswith("checksum "):
            return line
    return None


def one_insn_option():
    help_text = subprocess.run(["qemu-ppc", "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True).stdout
    return "-one-insn-per-tb" if "-one-insn-per-tb" in help_text else "-singlestep"


def build(d, args):
    prog = os.path.join(d, "bench_prog")
    base = ["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-Wa,-mregnames", "-Wl,-Ttext=0x10000000",
            "-Wl,--build-id=none"]
    if args.asm:
        subprocess.run(base + ["-DITERATIONS=%d" % args.iterations, "-o", prog,
                               os.path.join(HERE, "programs", "sim_loop.S")], check=True)
        return prog, "sim_loop.S"
    crt0 = os.path.join(d, "crt0.S")
    with open(crt0, "w") as f:
        f.write(CRT0)
    if args.altivec:
        rounds = args.rounds if args.rounds != 14000 else 40000
        subprocess.run(base + ["-O2", "-ffreestanding", "-fno-builtin", "-mcpu=7400", "-maltivec",
                               "-DROUNDS=%d" % rounds, "-o", prog, crt0,
                               os.path.join(HERE, "programs", "sim_altivec.c")], check=True)
        return prog, "sim_altivec.c (ROUNDS=%d)" % rounds
    subprocess.run(base + ["-O2", "-ffreestanding", "-fno-builtin", "-mcpu=7400", "-mno-altivec",
                           "-DROUNDS=%d" % args.rounds, "-o", prog, crt0,
                           os.path.join(HERE, "programs", "sim_bench.c")], check=True)
    return prog, "sim_bench.c (ROUNDS=%d)" % args.rounds


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--simtrace", required=True)
    p.add_argument("--rounds", type=int, default=14000)
    p.add_argument("--asm", action="store_true", help="the integer loop of sim_loop.S instead")
    p.add_argument("--altivec", action="store_true", help="the vector program of sim_altivec.c instead")
    p.add_argument("--iterations", type=int, default=20000000)
    p.add_argument("--repeat", type=int, default=2)
    args = p.parse_args()
    for tool in ("powerpc-linux-gnu-gcc", "qemu-ppc"):
        if shutil.which(tool) is None:
            print("SKIP: %s not found" % tool)
            return 77
    with tempfile.TemporaryDirectory(prefix="simbench.") as d:
        prog, name = build(d, args)
        # The simulator reports its own time; the best of the runs counts.
        sim_seconds = None
        instructions = 0
        sim_sum = None
        for _ in range(args.repeat):
            r = subprocess.run([args.simtrace, "--elf", prog, "--run"], stdout=subprocess.PIPE, text=True)
            fields = dict(line.split(None, 1) for line in r.stdout.splitlines() if " " in line)
            if r.returncode != 0 or fields.get("ended") != "sc":
                sys.exit("the simulator did not run the program to its end:\n" + r.stdout)
            instructions = int(fields["instructions"])
            s = float(fields["seconds"])
            sim_seconds = s if sim_seconds is None else min(sim_seconds, s)
            sim_sum = checksum_line(r.stdout)
        qemu_seconds, qemu_out = best_time(["qemu-ppc", "-cpu", "7400", prog], args.repeat)
        one = one_insn_option()
        single_seconds, single_out = best_time(["qemu-ppc", "-cpu", "7400", one, prog], 1)
    sums = {sim_sum, checksum_line(qemu_out), checksum_line(single_out)}
    if len(sums) != 1:
        sys.exit("checksums differ: simulator %r, qemu %r, qemu %s %r" %
                 (sim_sum, checksum_line(qemu_out), one, checksum_line(single_out)))
    sim_ips = instructions / sim_seconds
    qemu_ips = instructions / qemu_seconds
    single_ips = instructions / single_seconds
    print("program      %s, %d instructions, %s" % (name, instructions, sim_sum or "no checksum"))
    print("simulator    %.1f M instructions/s (%.3f s, back-end go and status polls)" % (sim_ips / 1e6, sim_seconds))
    print("qemu-ppc     %.1f M instructions/s (%.3f s, process start included)" % (qemu_ips / 1e6, qemu_seconds))
    print("qemu-ppc %s %.1f M instructions/s (%.3f s)" % (one, single_ips / 1e6, single_seconds))
    print("ratio        simulator/qemu = %.3f (goal 0.3)" % (sim_ips / qemu_ips))
    print("ratio        simulator/qemu %s = %.2f (goal 3)" % (one, sim_ips / single_ips))
    return 0


if __name__ == "__main__":
    sys.exit(main())

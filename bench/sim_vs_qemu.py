#!/usr/bin/env python3
"""Runs CPU-bound PowerPC programs on the simulator and under qemu-ppc in
the same run, and prints the instructions per second of each and their
ratios.

By default three programs run, each with its own ratio: programs/sim_bench.c
(integer loops with loads and stores, calls, a sort), programs/sim_float.c
(double and single floating point: multiply-adds, divisions, conversions),
programs/sim_calls.c (calls through function pointers and LR, a switch
through a jump table, recursion) and programs/sim_system.c (the system
words user code runs: barriers, cache-block touches and flushes, icbi,
time-base reads). --asm programs/sim_loop.S runs the integer
loop without memory traffic alone, --altivec programs/sim_altivec.c the
vector unit alone. --vle runs programs/sim_vle.S (VLE code on the e200
core, which qemu-ppc does not run) on the simulator twice, with compiled
blocks and on the VLE records alone (KESTREL_SIM_COMPILE=0): the checksum
and the instruction count must agree, and the ratio is the two speeds'. --cpu 440 runs the
programs on the PPC440 instead of the 7400 (both simulated caches on, as from
the core's reset, so that every fetch and data access goes through the cache
models; qemu-ppc as its 440epx, the programs built for the 440 with its
floating-point unit). --cpu 440 --tlb runs them on the simulator with the
PPC440's TLB translating: the start-up code writes three 256 MB entries
(the vectors' space, the program's, the stack's) before main, so that
every fetch and data access goes through the TLB as under an operating
system; qemu-ppc, whose user mode has no MMU (and runs no tlbwe), runs
the same program built without that start-up. --tlb4k maps the
program's first 192 KB (its code) with 48 entries of 4 KB ahead of the
same three, as an operating system maps its pages. Each is built bare-metal with the cross compiler. The
simulator runs it through its target back-end (ksx-simtrace --run: mode
request, memory writes, register writes, go and status polls); qemu-ppc
runs it in its normal mode, and sim_bench.c also with one instruction per
translation block (-one-insn-per-tb, -singlestep before qemu 8.1). The
checksum line every run prints must be the same. The instruction count is
the simulator's (all run the same deterministic program to its exit).
Build the simulator with optimisation (Release) for meaningful numbers, and
measure on a quiet core (taskset).

usage: sim_vs_qemu.py --simtrace PATH [--rounds N] [--repeat K] [--cpu 7400|440 [--tlb | --tlb4k]]
                     [--asm | --altivec | --vle | --only NAME]
"""
import argparse
import os
import resource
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


def crt0_tlb(first_entry, small_pages):
    """The start-up of --tlb (small_pages 0) and --tlb4k: three entries of
    256 MB from first_entry on, each entry's words 1 and 2 (RPN, the access
    permissions UX UW UR SX SW SR) before word 0 (EPN, V, SIZE 256 MB), so
    that the entry that maps the code is complete when it becomes valid;
    then entries 0 .. small_pages-1 of 4 KB each (V, SIZE 4 KB) mapping
    0x10000000 on to itself: being earlier, they are the ones that map the
    program's code."""
    text = """    .section .text.start,"ax"
    .globl _start
_start:
"""
    for k, high in enumerate(("0x1000", "0x0000", "0x7000")):
        text += "    li r3,%d\n    lis r5,%s\n    bl 1f\n" % (first_entry + k, high)
    if small_pages:
        text += """    li r3,0
    lis r5,0x1000
2:  li r6,0x3F
    tlbwe r5,r3,1
    tlbwe r6,r3,2
    ori r4,r5,0x210
    tlbwe r4,r3,0
    addi r5,r5,0x1000
    addi r3,r3,1
    cmpwi r3,%d
    blt 2b
""" % small_pages
    return text + """    isync
    bl main
    li r0,1
    li r3,0
    sc
1:  li r6,0x3F
    tlbwe r5,r3,1
    tlbwe r6,r3,2
    ori r4,r5,0x290
    tlbwe r4,r3,0
    isync
    blr
"""


CRT0_TLB = crt0_tlb(0, 0)
CRT0_TLB4K = crt0_tlb(61, 48)


def child_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def best_time(cmd, repeat):
    """The best wall time and the best CPU time of `repeat` runs, and the output."""
    best = None
    best_cpu = None
    out = ""
    for _ in range(repeat):
        cpu = child_cpu()
        start = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        cpu = child_cpu() - cpu
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr))
        out = r.stdout
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best, best_cpu, out


def checksum_line(text):
    for line in text.splitlines():
        if line.startswith("checksum "):
            return line
    return None


def one_insn_option():
    help_text = subprocess.run(["qemu-ppc", "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True).stdout
    return "-one-insn-per-tb" if "-one-insn-per-tb" in help_text else "-singlestep"


# The core of the run (--cpu): the simulator's name, qemu-ppc's and the
# cross compiler's.
CPUS = {"7400": ("7400", "7400", "7400"), "440": ("440", "440epx", "440fp")}
CPU = CPUS["7400"]


# The C programs of the default run: file, default rounds, goal of the ratio
# to qemu-ppc's normal mode.
PROGRAMS = [("sim_bench.c", 14000, 1.0), ("sim_float.c", 3000, 0.7), ("sim_calls.c", 40000, 0.7),
            ("sim_system.c", 200000, 0.7)]


def build_c(d, source, rounds, extra, start=CRT0, suffix=""):
    prog = os.path.join(d, source.replace(".c", "") + suffix)
    crt0 = os.path.join(d, "crt0%s.S" % suffix)
    with open(crt0, "w") as f:
        f.write(start)
    subprocess.run(BASE + ["-O2", "-ffreestanding", "-fno-builtin", "-mcpu=" + CPU[2]] + extra +
                   ["-DROUNDS=%d" % rounds, "-o", prog, crt0, os.path.join(HERE, "programs", source)], check=True)
    return prog, "%s (ROUNDS=%d)" % (source, rounds)


# The program the simulator runs of each built for qemu-ppc (--tlb: the
# same with the TLB's start-up).
SIM_PROGRAM = {}


BASE = ["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-Wa,-mregnames", "-Wl,-Ttext=0x10000000",
        "-Wl,--build-id=none"]


def builds(d, args):
    """(program, name, goal, with the one-instruction run) for each program of the run."""
    if args.asm:
        prog = os.path.join(d, "sim_loop")
        subprocess.run(BASE + ["-DITERATIONS=%d" % args.iterations, "-o", prog,
                               os.path.join(HERE, "programs", "sim_loop.S")], check=True)
        return [(prog, "sim_loop.S", 1.0, True)]
    if args.altivec:
        rounds = args.rounds if args.rounds else 40000
        prog, name = build_c(d, "sim_altivec.c", rounds, ["-maltivec"])
        return [(prog, name, 1.0, True)]
    out = []
    for source, rounds, goal in PROGRAMS:
        if args.only and args.only != source:
            continue
        prog, name = build_c(d, source, args.rounds or rounds, ["-mno-altivec"])
        if args.tlb:
            SIM_PROGRAM[prog] = build_c(d, source, args.rounds or rounds, ["-mno-altivec"], CRT0_TLB, "_tlb")[0]
            name += ", TLB on in the simulator"
        elif args.tlb4k:
            SIM_PROGRAM[prog] = build_c(d, source, args.rounds or rounds, ["-mno-altivec"], CRT0_TLB4K, "_tlb4k")[0]
            name += ", TLB on in the simulator, code in 4 KB pages"
        out.append((prog, name, goal, source == "sim_bench.c"))
    return out


def run_one(args, prog, name, goal, single_step):
    # The simulator reports its own time; the best of the runs counts.
    sim_seconds = None
    sim_cpu = None
    instructions = 0
    sim_sum = None
    for _ in range(args.repeat):
        cpu = child_cpu()
        r = subprocess.run([args.simtrace, "--elf", SIM_PROGRAM.get(prog, prog), "--run", "--cpu", CPU[0]],
                           stdout=subprocess.PIPE, text=True)
        cpu = child_cpu() - cpu
        sim_cpu = cpu if sim_cpu is None else min(sim_cpu, cpu)
        fields = dict(line.split(None, 1) for line in r.stdout.splitlines() if " " in line)
        if r.returncode != 0 or fields.get("ended") != "sc":
            sys.exit("the simulator did not run the program to its end:\n" + r.stdout)
        instructions = int(fields["instructions"])
        s = float(fields["seconds"])
        sim_seconds = s if sim_seconds is None else min(sim_seconds, s)
        sim_sum = checksum_line(r.stdout)
    qemu_seconds, qemu_cpu, qemu_out = best_time(["qemu-ppc", "-cpu", CPU[1], prog], args.repeat)
    sums = {sim_sum, checksum_line(qemu_out)}
    one = one_insn_option()
    if single_step:
        single_seconds, _, single_out = best_time(["qemu-ppc", "-cpu", CPU[1], one, prog], 1)
        sums.add(checksum_line(single_out))
    if len(sums) != 1:
        sys.exit("%s: checksums differ: %r" % (name, sums))
    sim_ips = instructions / sim_seconds
    qemu_ips = instructions / qemu_seconds
    print("program      %s, %d instructions, %s, cpu %s" % (name, instructions, sim_sum or "no checksum", CPU[0]))
    print("simulator    %.1f M instructions/s (%.3f s, back-end go and status polls)" % (sim_ips / 1e6, sim_seconds))
    print("qemu-ppc     %.1f M instructions/s (%.3f s, process start included)" % (qemu_ips / 1e6, qemu_seconds))
    if single_step:
        single_ips = instructions / single_seconds
        print("qemu-ppc %s %.1f M instructions/s (%.3f s)" % (one, single_ips / 1e6, single_seconds))
    print("ratio        simulator/qemu = %.3f (goal %.1f)" % (sim_ips / qemu_ips, goal))
    # Whole processes' CPU time (the simulator's with its ELF load and set-up,
    # qemu's with its start): steadier than wall time on a shared machine.
    print("ratio        simulator/qemu CPU time = %.3f (%.3f s against %.3f s)" %
          (qemu_cpu / sim_cpu, sim_cpu, qemu_cpu))
    if single_step:
        print("ratio        simulator/qemu %s = %.2f (goal 3)" % (one, sim_ips / single_ips))
    sys.stdout.flush()


def sim_run(args, prog, cpu, env=None):
    """The best seconds of `repeat` simulator runs, the instruction count and the checksum line."""
    seconds = None
    instructions = 0
    checksum = None
    for _ in range(args.repeat):
        r = subprocess.run([args.simtrace, "--elf", prog, "--run", "--cpu", cpu], stdout=subprocess.PIPE, text=True,
                           env=env)
        fields = dict(line.split(None, 1) for line in r.stdout.splitlines() if " " in line)
        if r.returncode != 0 or fields.get("ended") != "sc":
            sys.exit("the simulator did not run the program to its end:\n" + r.stdout)
        instructions = int(fields["instructions"])
        s = float(fields["seconds"])
        seconds = s if seconds is None else min(seconds, s)
        checksum = checksum_line(r.stdout)
        blocks = fields.get("blocks", "")
    return seconds, instructions, checksum, blocks


def run_vle(args, d):
    prog = os.path.join(d, "sim_vle")
    subprocess.run(BASE + ["-Wa,-mvle", "-DITERATIONS=%d" % args.iterations, "-o", prog,
                           os.path.join(HERE, "programs", "sim_vle.S")], check=True)
    compiled = sim_run(args, prog, "e200")
    records = sim_run(args, prog, "e200", dict(os.environ, KESTREL_SIM_COMPILE="0"))
    if compiled[1:3] != records[1:3]:
        sys.exit("sim_vle.S: compiled and on the records differ: %r against %r" % (compiled[1:3], records[1:3]))
    if not compiled[2]:
        sys.exit("sim_vle.S printed no checksum")
    n = compiled[1]
    print("program      sim_vle.S (ITERATIONS=%d), %d instructions, %s" % (args.iterations, n, compiled[2]))
    print("compiled     %.1f M instructions/s (%.3f s, blocks %s)" % (n / compiled[0] / 1e6, compiled[0], compiled[3]))
    print("records      %.1f M instructions/s (%.3f s)" % (n / records[0] / 1e6, records[0]))
    print("ratio        compiled/records = %.2f" % (records[0] / compiled[0]))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--simtrace", required=True)
    p.add_argument("--rounds", type=int, default=0, help="ROUNDS of the C programs (0: each its own)")
    p.add_argument("--asm", action="store_true", help="the integer loop of sim_loop.S alone")
    p.add_argument("--altivec", action="store_true", help="the vector program of sim_altivec.c alone")
    p.add_argument("--vle", action="store_true", help="the VLE loop of sim_vle.S, compiled against the records")
    p.add_argument("--only", help="one of the default programs alone (sim_bench.c, sim_float.c, sim_calls.c, sim_system.c)")
    p.add_argument("--iterations", type=int, default=20000000)
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--cpu", default="7400", choices=sorted(CPUS), help="the core (440: its caches on)")
    p.add_argument("--tlb", action="store_true", help="--cpu 440: the C programs with TLB entries mapping them")
    p.add_argument("--tlb4k", action="store_true", help="--cpu 440: as --tlb, the code in 4 KB entries")
    args = p.parse_args()
    if args.tlb and args.tlb4k:
        sys.exit("--tlb or --tlb4k")
    if (args.tlb or args.tlb4k) and (args.cpu != "440" or args.asm or args.altivec or args.vle):
        sys.exit("--tlb and --tlb4k run the C programs with --cpu 440")
    global CPU
    CPU = CPUS[args.cpu]
    if args.cpu != "7400" and (args.altivec or args.vle):
        sys.exit("--cpu %s runs the C programs and --asm only" % args.cpu)
    if args.vle:
        if shutil.which("powerpc-linux-gnu-gcc") is None:
            print("SKIP: powerpc-linux-gnu-gcc not found")
            return 77
        with tempfile.TemporaryDirectory(prefix="simbench.") as d:
            run_vle(args, d)
        return 0
    for tool in ("powerpc-linux-gnu-gcc", "qemu-ppc"):
        if shutil.which(tool) is None:
            print("SKIP: %s not found" % tool)
            return 77
    with tempfile.TemporaryDirectory(prefix="simbench.") as d:
        for prog, name, goal, single_step in builds(d, args):
            run_one(args, prog, name, goal, single_step)
    return 0


if __name__ == "__main__":
    sys.exit(main())

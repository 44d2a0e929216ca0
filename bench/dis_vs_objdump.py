#!/usr/bin/env python3
"""The disassembler beside objdump on the same code, in one run.

Both disassemble the executable sections of the cross toolchain's
libc.so.6, libm.so.6, libasan.so.8 and libubsan.so.1: ksx-dis renders every
instruction's plain and symbolic texts at width 100 with the files' dynamic
symbols behind the symbol service, and once more in analysis mode (flow
class and branch target, no text); `powerpc-linux-gnu-objdump -d` writes its
listing to /dev/null. Prints both times, instructions per second, the ratio
(goal: at least 10 times objdump's rate) and the analysis-mode rate.

    python3 bench/dis_vs_objdump.py --ksx-dis build-release/tools/ksx-dis
"""
import argparse
import os
import subprocess
import sys
import time

LIBS = ["libc.so.6", "libm.so.6", "libasan.so.8", "libubsan.so.1"]


def library(name):
    path = subprocess.run(["powerpc-linux-gnu-gcc", "-print-file-name=" + name], capture_output=True,
                          text=True).stdout.strip()
    if not os.path.isabs(path) or not os.path.exists(path):
        sys.exit("not found: %s (install the PowerPC cross toolchain: tools/install-deps.sh)" % name)
    return os.path.realpath(path)


def ours(ksx_dis, files, analysis, repeat):
    cmd = [ksx_dis, "--set", "603", "--width", "100", "--repeat", str(repeat), "--elf"] + files
    if analysis:
        cmd.append("--analysis")
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    fields = dict(line.split() for line in out.splitlines())
    return int(fields["instructions"]) // repeat, float(fields["seconds"]) / repeat


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ksx-dis", required=True)
    ap.add_argument("--repeat", type=int, default=3, help="our passes over the code (the time is per pass)")
    args = ap.parse_args()
    files = [library(n) for n in LIBS]
    size = sum(os.path.getsize(f) for f in files)

    t0 = time.perf_counter()
    with open(os.devnull, "w") as null:
        subprocess.run(["powerpc-linux-gnu-objdump", "-d"] + files, stdout=null, check=True)
    objdump_s = time.perf_counter() - t0

    count, ours_s = ours(args.ksx_dis, files, False, args.repeat)
    _, analysis_s = ours(args.ksx_dis, files, True, args.repeat)
    print("files            %s (%.1f MB)" % (" ".join(LIBS), size / 1e6))
    print("instructions     %d" % count)
    print("objdump -d       %.3f s  %12.0f instructions/s" % (objdump_s, count / objdump_s))
    print("ksx-dis width100 %.3f s  %12.0f instructions/s" % (ours_s, count / ours_s))
    print("ksx-dis analysis %.3f s  %12.0f instructions/s" % (analysis_s, count / analysis_s))
    print("ratio            %.1fx objdump (goal >= 10x)" % (objdump_s / ours_s))


if __name__ == "__main__":
    main()

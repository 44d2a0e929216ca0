#!/usr/bin/env python3
"""HLL Step.Over against gdb-multiarch's `next`, on the example program.

gdb-multiarch drives build/examples/demo.elf under `qemu-ppc -g <port>`:
`break demo.c:20`, `continue`, then `next` three times; the lines of the
stops are the reference (20, then the for's increment 18, then 19, 20).
kestrel-headless loads the same program on the simulator with every
record of a line kept (/MultiLine), sets \\demo\\20, goes, and steps over
three times: the lines must be gdb's. A further record of the line stepped
from (the code after area() returns, the loop's condition) does not end
the step.

    step_over_lines.py KESTREL_HEADLESS BUILD_DIR

Exit status 77 (skipped) without the example program, qemu-ppc or
gdb-multiarch."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from qemu_stub import free_port, wait_listening

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
STEPS = 3


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def gdb_lines(elf):
    port = free_port()
    qemu = subprocess.Popen(["qemu-ppc", "-g", str(port), elf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, time.monotonic() + 30):
            fail("qemu-ppc did not listen on %d" % port)
        cmd = ["gdb-multiarch", "-q", "-batch", "-ex", "target remote 127.0.0.1:%d" % port,
               "-ex", "break demo.c:20", "-ex", "continue"]
        for _ in range(STEPS):
            cmd += ["-ex", "next", "-ex", "info line *$pc"]
        p = subprocess.run(cmd + [elf], capture_output=True, text=True, timeout=120)
    finally:
        qemu.kill()
        qemu.wait()
    lines = [int(n) for n in re.findall(r'^Line (\d+) of "[^"]*demo\.c"', p.stdout, re.M)]
    if len(lines) != STEPS:
        fail("gdb-multiarch gave %s\n%s%s" % (lines, p.stdout, p.stderr[-2000:]))
    return [20] + lines


def kestrel_lines(binary, elf):
    probe = 'PRINT "at " %Decimal Y.SOURCELINE(R(PC))'
    script = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf %s /MultiLine" % elf, "Mode.Hll",
              "Break.Set \\demo\\20", "Go", "WAIT !STATE.RUN() 20s", probe, "Break.Delete /All"]
    for _ in range(STEPS):
        script += ["Step.Over", "WAIT !STATE.RUN() 20s", probe]
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "tmp"), 0o700)
        with open(os.path.join(work, "config.ksx"), "w") as f:
            f.write("QXI=\nSIM\n")
        with open(os.path.join(work, "steps.cmm"), "w") as f:
            f.write("\n".join(script) + "\n")
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
        for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(k, None)
        p = subprocess.run([binary, "--keys", "-c", "config.ksx", "steps.cmm"], stdin=subprocess.DEVNULL, cwd=work,
                           env=env, capture_output=True, text=True, timeout=240)
    errors = [l for l in p.stdout.splitlines() if l.startswith("#")]
    if p.returncode != 0 or errors:
        fail("kestrel-headless: status %d, %s\n%s%s" % (p.returncode, errors, p.stdout, p.stderr[-2000:]))
    return [int(n) for n in re.findall(r"^at (\d+)$", p.stdout, re.M)]


def main(binary, build):
    elf = os.path.join(os.path.abspath(build), "examples", "demo.elf")
    if not os.path.exists(elf) or not shutil.which("qemu-ppc") or not shutil.which("gdb-multiarch"):
        print("SKIP: needs the example program, qemu-ppc and gdb-multiarch")
        return 77
    reference = gdb_lines(elf)
    ours = kestrel_lines(os.path.abspath(binary), elf)
    if ours != reference:
        fail("Step.Over stops at lines %s, gdb's next at %s" % (ours, reference))
    print("ok", ours)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/env python3
"""The README's walk-through "Debugging a program", run as it stands.

Takes the section's fenced blocks: a ```ksx block is a configuration, the
```cmm block after it the commands typed on it. The first pair runs on the
simulator, the second against qemu-ppc's GDB stub (port 1234 of the text
becomes a free port). Each pair runs kestrel-headless in a folder where
build/ is the build tree, so build/examples/demo.elf is the example program
the build made; the commands run as a script, in which after every Go and
Step the test waits for the stop and prints the line of the program counter
and total_area; then it dumps the screen. Checks: no command fails (no message key in the output), the
stops are the lines the walk-through promises, the global changes, and the
windows it opens are there with the frames of the recursion.

    readme_walkthrough.py KESTREL_HEADLESS BUILD_DIR

Exit status 77 (skipped) without the cross compiler (no example program) or,
for the GDB part only, without qemu-ppc (the simulator part still runs)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from qemu_stub import free_port, wait_listening

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
RUNS = re.compile(r"^(Go|Step|Step\.Over)\b", re.I)
PROBE = 'PRINT "at " %Decimal Y.SOURCELINE(R(PC)) " " %Decimal V.VALUE(total_area)'


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def section_blocks():
    text = open(os.path.join(TREE, "README.md"), encoding="utf-8").read()
    start = text.index("\n## Debugging a program\n")
    end = text.find("\n## ", start + 1)
    body = text[start:end if end >= 0 else len(text)]
    return re.findall(r"^```(\w+)\n(.*?)^```$", body, re.M | re.S)


def commands(block):
    return [l.strip() for l in block.splitlines() if l.strip() and not l.strip().startswith(";")]


def run(binary, work, config, lines):
    with open(os.path.join(work, "config.ksx"), "w") as f:
        f.write(config)
    typed = []
    for c in lines:
        typed.append(c)
        if RUNS.match(c):
            typed += ["WAIT !STATE.RUN() 20s", PROBE]
    # The lines run as the start-up script (a typed WAIT lets the next
    # typed line in before the stop); the dump is typed after it.
    with open(os.path.join(work, "walk.cmm"), "w") as f:
        f.write("\n".join(typed) + "\n")
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
    env.pop("KSXCONFIG", None)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.run([binary, "--keys", "-c", "config.ksx", "walk.cmm"], input="@dump\n", cwd=work, env=env,
                       capture_output=True, text=True, timeout=240)
    out = p.stdout
    if p.returncode != 0:
        fail("exit status %d\n%s%s" % (p.returncode, out, p.stderr[-2000:]))
    # With --keys a failing command shows its message key.
    errors = [l for l in out.splitlines() if l.startswith("#")]
    if errors:
        fail("commands failed: %s\n%s" % (errors, out))
    stops = [(int(a), int(b)) for a, b in re.findall(r"^at (\d+) (\d+)$", out, re.M)]
    return out, stops


def window(out, title):
    """The lines of the last dump's window with this title."""
    m = list(re.finditer(r'^window \d+ "%s" \d+x\d+\n((?:  .*\n)*)' % re.escape(title), out, re.M))
    if not m:
        fail("no window %r\n%s" % (title, out))
    return [l[3:] for l in m[-1].group(1).splitlines() if l.startswith("  |")]


def main(binary, build):
    binary = os.path.abspath(binary)
    blocks = section_blocks()
    kinds = [k for k, _ in blocks]
    if kinds != ["ksx", "cmm", "ksx", "cmm"]:
        fail("the section's blocks are %s, not a configuration and commands twice" % kinds)
    elf = os.path.join(build, "examples", "demo.elf")
    if not os.path.exists(elf):
        if shutil.which("powerpc-linux-gnu-gcc"):
            fail("no %s: the build made no example program" % elf)
        print("SKIP: no cross compiler, no example program")
        return 77
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.abspath(build), os.path.join(work, "build"))
        os.mkdir(os.path.join(work, "tmp"), 0o700)

        # The simulator: line 20 with total_area 0; over it (the call adds
        # 6) and over 19; into area(); line 20 again (6 + 16); factorial
        # twice.
        out, stops = run(binary, work, blocks[0][1], commands(blocks[1][1]))
        lines = [s[0] for s in stops]
        if lines[:3] != [20, 19, 20] or lines[4:] != [20, 11, 11] or [s[1] for s in stops[:5]] != [0, 6, 6, 6, 22]:
            fail("simulator stops %s\n%s" % (stops, out))
        if not 5 <= lines[3] <= 6:
            fail("Step did not enter area(): %s\n%s" % (stops, out))
        for title in ("B::Data.List - shapes.c", "B::Var.Watch total_area", "B::Var.View shapes", "B::Var.Local",
                      "B::Break.List"):
            window(out, title)
        frames = window(out, "B::Var.Frame /Locals /Caller")
        if sum(1 for l in frames if re.match(r"-\d+ \.factorial\(", l)) != 2 or not any("main()" in l for l in frames):
            fail("no recursion in the frame window: %s" % frames)

        if not shutil.which("qemu-ppc"):
            print("SKIP: the GDB part: qemu-ppc not installed")
            return 77
        port = free_port()
        qemu = subprocess.Popen(["qemu-ppc", "-g", str(port), elf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            if not wait_listening(port, time.monotonic() + 30):
                fail("qemu-ppc did not listen on %d" % port)
            config = blocks[2][1].replace("1234", str(port))
            out, stops = run(binary, work, config, commands(blocks[3][1]))
        finally:
            qemu.kill()
            qemu.wait()
        # Over 20 and 19 as on the simulator, then Go from the breakpoint's
        # address: past it once, to its next pass (6 + 16).
        if stops != [(20, 0), (19, 6), (20, 6), (20, 22)]:
            fail("qemu stops %s\n%s" % (stops, out))
        frames = window(out, "B::Var.Frame /Locals /Caller")
        if not any("main()" in l for l in frames) or not any("i = 2" in l for l in frames):
            fail("frame window on qemu: %s" % frames)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

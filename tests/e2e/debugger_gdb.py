#!/usr/bin/env python3
"""The debugger as a device, end to end, against gdb-multiarch on qemu-ppc.

Builds the breakpoint target (tests/debug/programs/bp_go.c: main calls
callee five times, callee calls leaf) behind a start-up that sets a stack,
calls main and ends in `b .` at `final`, with the cross compiler. A is the
`bl` to leaf inside callee (from objdump), the other addresses come from nm.

gdb-multiarch drives the program under `qemu-ppc -cpu 7400 -g <socket>`:
the stop at `break *A`, `stepi` into leaf with $lr there, and the next stop
at A followed by `nexti`.

kestrel-headless runs on a configuration with QXI= SIM and a script that
installs ON handlers and waits; the typed lines then
- show the state line before SYStem.Up ("system down", "R ");
- set SYStem.CPU 7400, SYStem.Up, Data.LOAD.Elf, Break.Set A, Go, WAIT:
  "stopped at breakpoint", "UP", "MIX " and A in the address text;
- Step (gdb's stepi and $lr), Go.Return then Step (the $lr at leaf's entry),
  Go to A again and Step.Over on the bl (gdb's nexti);
- ON PBREAKAT A prints "at" at A, ON PBREAK "other" after a Step
  elsewhere; the handler then names A in decimal, and the next stop at A
  runs the new handler (the same event); ON SYSUP / SYSDOWN fire on Up and
  Down (the simulator has no StandBy);
- a last Go after Break.Delete runs into the final `b .`: "running".

    debugger_gdb.py KESTREL_HEADLESS [--keep DIR]

Exit status 77 (skipped) when a needed outside tool is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
PROGRAM = os.path.join(TREE, "tests", "debug", "programs", "bp_go.c")
TOOLS = ["powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm", "powerpc-linux-gnu-objdump", "qemu-ppc", "gdb-multiarch"]

CRT0 = """    .section .text.start,"ax"
    .globl _start
_start:
    lis r1, stack_top@ha
    addi r1, r1, stack_top@l
    bl main
    .globl final
final:
    b final
    .bss
    .align 4
    .space 8192
stack_top:
    .space 64
"""

SCRIPT = """; Handlers of the debugger's ON events; the typed lines run while the
; script waits.
ON PBREAKAT 0x{a:X} GOSUB at_a
ON PBREAK GOSUB other
ON SYSUP GOSUB up
ON SYSDOWN GOSUB down
STOP
; After CONTinue: A in decimal names the same event, so its handler takes
; the place of the first.
ON PBREAKAT {a}. GOSUB at_decimal
STOP
at_a:
  PRINT "event at"
  RETURN
at_decimal:
  PRINT "event at (decimal)"
  RETURN
other:
  PRINT "event other"
  RETURN
up:
  PRINT "event sysup"
  RETURN
down:
  PRINT "event sysdown"
  RETURN
"""


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        fail("%s: status %d\n%s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def build(work):
    crt0 = os.path.join(work, "crt0.S")
    with open(crt0, "w") as f:
        f.write(CRT0)
    elf = os.path.join(work, "bp_go.elf")
    run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-fno-pic", "-Wa,-mregnames", "-Wl,-Ttext=0x10000000",
         "-Wl,--build-id=none", "-g", "-O2", "-ffreestanding", "-fno-builtin", "-mcpu=7400", "-mno-altivec", "-o", elf,
         crt0, PROGRAM])
    symbols = {}
    for line in run(["powerpc-linux-gnu-nm", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    # A: the bl to leaf inside callee.
    dis = run(["powerpc-linux-gnu-objdump", "-d", elf])
    body = dis[dis.index("<callee>:"):]
    m = re.search(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*bl\s+[0-9a-f]+ <leaf>", body, re.M)
    if not m:
        fail("no bl to leaf in callee:\n" + body[:2000])
    symbols["A"] = int(m.group(1), 16)
    return elf, symbols


def unix_listening(path):
    """Whether a Unix socket bound to path listens (/proc/net/unix: the
    flag 0x10000 marks a listening socket)."""
    try:
        with open("/proc/net/unix") as f:
            rows = f.read().splitlines()[1:]
    except OSError:
        return os.path.exists(path)
    for row in rows:
        cols = row.split()
        if len(cols) >= 8 and cols[7] == path and int(cols[3], 16) & 0x10000:
            return True
    return False


def gdb_reference(work, elf, a):
    """PCs and LR as gdb-multiarch sees them on qemu-ppc."""
    sock = os.path.join(work, "stub.sock")
    if os.path.exists(sock):
        os.remove(sock)
    qemu = subprocess.Popen(["qemu-ppc", "-cpu", "7400", "-g", sock, elf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        # The stub takes one connection only: no probing. The kernel's list
        # of Unix sockets tells when it listens (30 s at most: qemu starts
        # slowly on a loaded machine).
        for _ in range(1500):
            if unix_listening(sock):
                break
            time.sleep(0.02)
        def show(name):
            return "printf \"REF " + name + " %x %x\\n\", $pc, $lr"
        cmds = ["set architecture powerpc:common", "target remote " + sock, "break *0x%x" % a,
                "continue", show("at"),
                "stepi", show("stepi"),
                "continue", show("again"),
                "nexti", show("nexti"),
                "kill"]
        args = ["gdb-multiarch", "-nx", "-batch"]
        for c in cmds:
            args += ["-ex", c]
        p = subprocess.run(args + [elf], capture_output=True, text=True, timeout=120)
    finally:
        qemu.kill()
        qemu.wait()
    ref = {}
    for m in re.finditer(r"^REF (\w+) ([0-9a-f]+) ([0-9a-f]+)$", p.stdout, re.M):
        ref[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    if len(ref) != 4:
        fail("gdb-multiarch gave %s\n%s%s" % (ref, p.stdout[-2000:], p.stderr[-2000:]))
    return ref


def kestrel(binary, work, elf, a):
    with open(os.path.join(work, "config.ksx"), "w") as f:
        f.write("QXI=\nSIM\n")
    with open(os.path.join(work, "events.cmm"), "w") as f:
        f.write(SCRIPT.format(a=a))
    # Each check point: a mark (the events of the lines before it precede
    # it), then the screen.
    def point(name):
        return ['PRINT "mark %s"' % name, "@dump"]
    lines = (point("before")
             + ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf, "Break.Set 0x%X" % a, "Go",
                "WAIT !RUN()"] + point("at")
             + ["Step"] + point("stepi")
             + ["Go.Return", "WAIT !RUN()", "Step"] + point("return")
             + ["CONTinue", "Go", "WAIT !RUN()"] + point("again")
             + ["Step.Over", "WAIT !RUN()"] + point("nexti")
             + ["Break.Delete", "Go"] + point("running")
             + ["SYStem.Down", 'PRINT "mark down"'])
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
    env.pop("KSXCONFIG", None)
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    p = subprocess.run([binary, "--keys", "-c", "config.ksx", "events.cmm"], input="\n".join(lines) + "\n",
                       cwd=work, env=env, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        fail("kestrel-headless: status %d\n%s\n%s" % (p.returncode, p.stdout[-3000:], p.stderr[-2000:]))
    return p.stdout


def sections(out):
    """Per mark: the events printed since the mark before it, and the
    lines after it (its screen)."""
    events, after = {}, {}
    since, name = [], None
    for line in out.split("\n"):
        m = re.match(r"^mark (\w+)$", line)
        if m:
            name = m.group(1)
            events[name] = [l for l in since if l.startswith("event ")]
            after[name] = []
            since = []
            continue
        since.append(line)
        if name:
            after[name].append(line)
    return events, after


def status(part):
    for line in part:
        if line.startswith("status: "):
            return [f.strip() for f in line[8:].split(" | ")]
    return None


def status_pc(fields):
    m = re.match(r"^SP:0x([0-9A-F]+)\b", fields[0]) if fields else None
    return int(m.group(1), 16) if m else None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + " ".join(missing))
        sys.exit(SKIP)
    work = keep or tempfile.mkdtemp(prefix="ksx-dbg-gdb-")
    os.makedirs(work, exist_ok=True)
    try:
        elf, sym = build(work)
        a = sym["A"]
        ref = gdb_reference(work, elf, a)
        out = kestrel(binary, work, elf, a)
        events, screen = sections(out)
        errors = []

        def check(what, ok, got):
            if not ok:
                errors.append("%s: got %r" % (what, got))

        for name in ("before", "at", "stepi", "return", "again", "nexti", "running", "down"):
            if name not in events:
                fail("no mark %s in the output:\n%s" % (name, out[-4000:]))
        before = status(screen["before"])
        check("state before SYStem.Up", before and before[0] == "system down" and before[-1] == "R", before)
        at = status(screen["at"])
        check("state at A", at and "stopped at breakpoint" in at and at[-1] == "UP" and "MIX" in at, at)
        check("PC at A (gdb %x)" % ref["at"][0], status_pc(at) == ref["at"][0] == a, at)
        check("SYSUP on Up, then PBREAKAT A", events["at"][-2:] == ["event sysup", "event at"], events["at"])
        stepi = status(screen["stepi"])
        check("Step = stepi (gdb %x)" % ref["stepi"][0], status_pc(stepi) == ref["stepi"][0], stepi)
        check("PBREAK after the Step", events["stepi"] == ["event other"], events["stepi"])
        ret = status(screen["return"])
        check("Go.Return + Step = $lr at leaf's entry (gdb %x)" % ref["stepi"][1],
              status_pc(ret) == ref["stepi"][1], ret)
        again = status(screen["again"])
        check("the second stop at A", status_pc(again) == ref["again"][0] == a, again)
        check("PBREAKAT A in decimal", events["again"] == ["event at (decimal)"], events["again"])
        nexti = status(screen["nexti"])
        check("Step.Over = nexti (gdb %x)" % ref["nexti"][0], status_pc(nexti) == ref["nexti"][0], nexti)
        running = status(screen["running"])
        check("a Go into the final b .", running and running[0] == "running", running)
        check("no SYSUP or SYSDOWN while up",
              not any(e.startswith("event sys") for n in ("stepi", "return", "again", "nexti", "running")
                      for e in events[n]), events)
        check("SYSDOWN on Down", "event sysdown" in events["down"], events["down"])
        if errors:
            print("\n".join("FAIL " + e for e in errors))
            print("--- output\n" + out[-6000:])
            sys.exit(1)
        print("debugger_gdb: all checks passed (A=0x%X, leaf=0x%X)" % (a, sym["leaf"]))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

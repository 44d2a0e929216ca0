#!/usr/bin/env python3
"""Register.UP against gdb-multiarch's frames under qemu-ppc.

Builds tests/hll/programs/recurse.c (main -> descend(5) -> ... -> bottom)
at -O0 and -O1 with call-frame information in .debug_frame, and a copy of
each without it (`objcopy --remove-section=.debug_frame`, so the unwinder
falls back to the prologue analysis). Each ELF is stopped twice, at the
leaf's first instruction and in the leaf's body:

  - gdb-multiarch on qemu-ppc's GDB stub (127.0.0.1): `break *ADDR`,
    `continue`, then for every frame n `frame n` with $pc, $r1, $r31 and
    the "frame at" address of `info frame`;
  - kestrel-headless on the simulator: Data.LOAD.Elf /FRAME, R1 and R31 set
    to the values qemu starts the program with, Break.Set ADDR, Go, then
    Register.UP once per frame, each frame's registers logged by
    Register.LOG into an area written to a file.

The program is also stopped at the edges of descend's frame: after its
stack pointer moved, one instruction before its return (with call-frame
rows) and at the return.

Every frame gdb shows must have the same PC, R1 and R31 in Register.UP n,
R1 of frame n must equal gdb's "frame at" of frame n-1, and going further
up must end in "#emu_noframe". The variable n of each frame (bottom's and
descend's parameter) read after Register.UP n must equal gdb's `print n`
in `frame n` wherever gdb has a value, and `descend\n` read in the leaf
(the nearest descend frame, found by the unwinder) gdb's n of frame 1;
not at -O0 without .debug_frame, where the locals are relative to the
call-frame address and the loader has no rows to place them by.
Then Register.DOWN, Register.SWAP and Register.COPY are checked on the
same stop: DOWN from frame 2 shows frame 1, SWAP shows the real registers
and SWAP again frame 1, COPY keeps it. Register.SkipLine +-n and
Register.SkipFunc 1 from the leaf's body land on the rows of
`readelf --debug-dump=decodedline` (and outside the leaf for SkipFunc).
Var.Frame /Args /Caller at the leaf's body lists gdb's `bt`: the same
functions numbered from 0, each argument's value, and for every outer
frame the source line gdb names as the last of the call's lines; after
Register.UP the list starts at frame 1; Var.Local shows the leaf's
arguments with gdb's values.

A GNU C nested function (tests/hll/programs/nested.c) called from a
deeper frame of its enclosing function reads that function's local through
its static link: `scale` in the nested function and in the two frames above
must equal gdb's `print scale` there, at -O0 and -O1.

Usage: frames_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "recurse.c")
OBJCOPY = "powerpc-linux-gnu-objcopy"
READELF = "powerpc-linux-gnu-readelf"
CFLAGS = "-g -fno-asynchronous-unwind-tables"
# Register.UP steps tried beyond gdb's last frame before "#emu_noframe"
# must have come.
EXTRA_UPS = 4


def build(workdir, opt, keep_frames, defines=""):
    name = "recurse_%s%s" % (opt, "" if keep_frames else "_nodf")
    elf = os.path.join(workdir, name + ".elf")
    sub = os.path.join(workdir, name)
    os.makedirs(sub, exist_ok=True)
    ppcref.build(SRC, elf, workdir=sub, cflags=("-" + opt,) + tuple(CFLAGS.split()) + tuple(defines.split()))
    if not keep_frames:
        ppcref.run([OBJCOPY, "--remove-section=.debug_frame", elf])
    return elf


def gdb_run(elf, commands, timeout=120, cpu="7400"):
    """gdb-multiarch's output for the commands on the ELF under qemu-ppc -cpu CPU."""
    ppcref.need(ppcref.QEMU, ppcref.GDB)
    for _ in range(3):
        port = ppcref.free_port()
        cmds = ["-ex", "set tcp connect-timeout 20", "-ex", "target remote 127.0.0.1:%d" % port]
        for c in commands:
            cmds += ["-ex", c]
        cmds += ["-ex", "kill"]
        q = subprocess.Popen([ppcref.QEMU, "-cpu", cpu, "-g", str(port), elf], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            g = subprocess.run([ppcref.GDB, "-nx", "-batch"] + cmds + [elf], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=timeout)
        finally:
            if q.poll() is None:
                q.kill()
            q.wait()
        if "Remote connection closed" not in g.stdout and "Connection refused" not in g.stdout:
            return g.stdout
    raise ppcref.Failure("gdb-multiarch got no answer from qemu's stub:\n" + g.stdout)


def gdb_start_registers(elf):
    out = gdb_run(elf, ['printf "S %x %x\\n", $r1, $r31'])
    m = re.search(r"^S ([0-9a-f]+) ([0-9a-f]+)$", out, re.M)
    if not m:
        raise ppcref.Failure("no start registers from gdb:\n" + out)
    return int(m.group(1), 16), int(m.group(2), 16)


def gdb_frames(elf, address, depth):
    """[(pc, r1, r31, frame_at)] of frames 0..depth-1 at the stop."""
    cmds = ["break *0x%x" % address, "continue"]
    for n in range(depth):
        cmds += ["frame %d" % n, 'printf "F %d %%x %%x %%x\\n", $pc, $r1, $r31' % n, "info frame",
                 'printf "V %d %%d\\n", n' % n]
    out = gdb_run(elf, cmds)
    frames = {}
    current = None
    missing = set()
    values = {}
    for line in out.splitlines():
        m = re.match(r"^V (\d+) (-?\d+)$", line)
        if m:
            values[int(m.group(1))] = int(m.group(2))
            continue
        m = re.search(r"No frame at level (\d+)", line)
        if m:
            missing.add(int(m.group(1)))
            continue
        m = re.match(r"^F (\d+) ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)$", line)
        if m:
            current = int(m.group(1))
            frames[current] = [int(m.group(i), 16) for i in (2, 3, 4)] + [None]
            continue
        m = re.match(r"^Stack level (\d+), frame at 0x([0-9a-f]+)", line)
        if m and int(m.group(1)) in frames:
            frames[int(m.group(1))][3] = int(m.group(2), 16)
    shown = [n for n in sorted(frames) if n not in missing]
    # Frames are listed from 0 without a gap up to gdb's outermost.
    shown = [n for i, n in enumerate(shown) if n == i]
    return [tuple(frames[n]) for n in shown], out, values


def logged(path):
    """The register lines of the log file: {name: value} each."""
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            if "R1=" not in line:
                continue
            rows.append({k: int(v, 16) for k, v in re.findall(r"(\w+)=([0-9A-F]{8})", line)})
    return rows


def ours(headless, elf, address, start, ups, workdir, extra=()):
    """Register.LOG lines after the stop and after each Register.UP, then
    after the extra commands; and the headless output followed by the
    log (which holds the PRINT lines)."""
    log = os.path.join(workdir, "regs_%x_%s.log" % (address, os.path.basename(elf)))
    if os.path.exists(log):
        os.remove(log)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FRAME" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Break.Set 0x%X" % address, "Go", "@wait 2s",
              "AREA.Create REGS 1000. 4.", "AREA.OPEN REGS %s" % log,
              "Register.LOG UISA /AREA REGS"]
    script += ['PRINT "Q " %Decimal V.VALUE(descend\\n)', 'PRINT "V0 " %Decimal V.VALUE(n)']
    for k in range(ups):
        script += ["Register.UP", "Register.LOG UISA /AREA REGS", 'PRINT "V%d " %%Decimal V.VALUE(n)' % (k + 1)]
    for c in extra:
        script += [c, "Register.LOG UISA /AREA REGS"]
    script += ["AREA.CLOSE REGS"]
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=180)
    # PRINT writes into the open area, so the printed values are in the log.
    text = open(log).read() if os.path.exists(log) else ""
    return logged(log), p.stdout + p.stderr + text


def stops(elf):
    """The leaf's first instruction and the first address of its last line
    (after its prologue)."""
    syms = ppcref.symbols(elf)
    entry = syms["bottom"]
    out = gdb_run(elf, ["info line recurse.c:13"])
    m = re.search(r"starts at address 0x([0-9a-f]+)", out)
    body = int(m.group(1), 16) if m else entry + 4
    return [("entry", entry), ("body", body)]


def edge_stops(elf):
    """Stops at the edges of descend's frame: just after its stack pointer
    moved (the first call: descend and main), at its return and, with
    call-frame rows, one instruction before (the innermost descend, after
    bottom returned). (label, address, frames gdb must show)."""
    syms = ppcref.symbols(elf)
    lo, hi = function_range(elf, "descend")
    text = ppcref.disassembly(elf)
    ret = max(a for a in text if lo <= a <= hi and text[a].startswith("blr"))
    out = [("prologue", syms["descend"] + 4, 2), ("return", ret, 7)]
    if "_nodf" not in os.path.basename(elf):
        out.append(("epilogue", ret - 4, 7))
    return out


def compare_one(headless, elf, workdir):
    failures = 0
    start = gdb_start_registers(elf)
    # The leaf's stops also compare the variable n of every frame; at the
    # frame's edges n may not be stored yet (or any more): frames only.
    for label, address, least in [s + (7,) for s in stops(elf)] + edge_stops(elf):
        theirs, gdb_out, values = gdb_frames(elf, address, 12)
        if len(theirs) < least:
            print("FAIL %s %s: gdb showed %d frames\n%s" % (os.path.basename(elf), label, len(theirs), gdb_out))
            failures += 1
            continue
        rows, out = ours(headless, elf, address, start, len(theirs) - 1 + EXTRA_UPS, workdir)
        name = "%s at %s (0x%x)" % (os.path.basename(elf), label, address)
        if len(rows) < len(theirs):
            print("FAIL %s: %d frames logged, gdb has %d\n%s" % (name, len(rows), len(theirs), out[-3000:]))
            failures += 1
            continue
        for n, (pc, r1, r31, _) in enumerate(theirs):
            got = (rows[n].get("IP"), rows[n].get("R1"), rows[n].get("R31"))
            if got != (pc, r1, r31):
                failures += 1
                print("DIFF %s frame %d: gdb pc=%x r1=%x r31=%x, ours pc=%s r1=%s r31=%s" %
                      (name, n, pc, r1, r31, *("%x" % v if v is not None else "-" for v in got)))
            if n > 0 and theirs[n - 1][3] is not None and rows[n].get("R1") != theirs[n - 1][3]:
                failures += 1
                print("DIFF %s frame %d: R1 %x is not gdb's frame at %x of frame %d" %
                      (name, n, rows[n].get("R1"), theirs[n - 1][3], n - 1))
        if label in ("entry", "body"):
            failures += compare_values(name, values, out)
        if "#emu_noframe" not in out:
            failures += 1
            print("FAIL %s: no #emu_noframe within %d frames past gdb's last\n%s" % (name, EXTRA_UPS, out[-2000:]))
    return failures


def printed(out):
    """The PRINT lines "Vk value" and "Q value" of the headless output."""
    got = {}
    for line in out.splitlines():
        m = re.match(r"^(V\d+|Q) (-?\d+)\.?$", line.strip())
        if m:
            got[m.group(1)] = int(m.group(2))
    return got


def compare_values(name, values, out):
    got = printed(out)
    failures = 0
    for n, value in sorted(values.items()):
        if got.get("V%d" % n) != value:
            failures += 1
            print("DIFF %s frame %d: gdb n=%d, ours %s" % (name, n, value, got.get("V%d" % n)))
    if 1 in values and got.get("Q") != values[1]:
        failures += 1
        print("DIFF %s: descend\\n in the leaf %s, gdb's n of frame 1 is %d" % (name, got.get("Q"), values[1]))
    if not values:
        failures += 1
        print("FAIL %s: gdb printed no n" % name)
    return failures


def line_rows(elf):
    """The addresses of the line-number rows of recurse.c, in order."""
    out = ppcref.run([READELF, "--debug-dump=decodedline", elf])
    rows = set()
    for line in (out.stdout if hasattr(out, "stdout") else out).splitlines():
        m = re.match(r"^recurse\.c\s+(\d+)\s+(0x[0-9a-f]+)", line)
        if m:
            rows.add(int(m.group(2), 16))
    return sorted(rows)


def function_range(elf, name):
    out = ppcref.run([ppcref.NM, "-S", elf])
    for line in (out.stdout if hasattr(out, "stdout") else out).splitlines():
        f = line.split()
        if len(f) == 4 and f[3] == name:
            start = int(f[0], 16)
            return start, start + int(f[1], 16) - 1
    raise ppcref.Failure("no size of %s" % name)


def compare_skips(headless, elf, workdir):
    """SkipLine and SkipFunc from the leaf's body against readelf's rows."""
    start = gdb_start_registers(elf)
    address = stops(elf)[1][1]
    rows = line_rows(elf)
    at = max(i for i, a in enumerate(rows) if a <= address)
    lo, hi = function_range(elf, "bottom")
    moves = [("Register.SkipLine 1", rows[at + 1]), ("Register.SkipLine 2", rows[at + 2]),
             ("Register.SkipLine -1", rows[at - 1]),
             ("Register.SkipFunc 1", next(a for a in rows[at + 1:] if a < lo or a > hi))]
    extra = []
    for command, _ in moves:
        extra += [command, "Register.SWAP"]
    logged_rows, out = ours(headless, elf, address, start, 0, workdir, extra)
    # Logged: the stop, then per move the moved PC and the PC swapped back.
    failures = 0
    if len(logged_rows) != 1 + 2 * len(moves):
        print("FAIL skips: %d lines logged\n%s" % (len(logged_rows), out[-2000:]))
        return 1
    for i, (command, want) in enumerate(moves):
        moved, back = logged_rows[1 + 2 * i], logged_rows[2 + 2 * i]
        if moved.get("IP") != want or back.get("IP") != address:
            failures += 1
            print("DIFF %s: PC %s (readelf row 0x%x), after SWAP %s" %
                  (command, hex(moved.get("IP", 0)), want, hex(back.get("IP", 0))))
    return failures


def compare_moves(headless, elf, workdir):
    """DOWN, SWAP, COPY on the leaf's body stop."""
    start = gdb_start_registers(elf)
    address = stops(elf)[1][1]
    theirs, _, _ = gdb_frames(elf, address, 3)
    extra = ["Register.DOWN", "Register.SWAP", "Register.SWAP", "Register.COPY", "Register.UP"]
    rows, out = ours(headless, elf, address, start, 2, workdir, extra)
    # Logged: frame 0, UP 1, UP 2, DOWN, SWAP, SWAP, COPY, UP.
    want = [0, 1, 2, 1, 0, 1, 1, 2]
    if len(rows) != len(want):
        print("FAIL moves: %d lines logged, want %d\n%s" % (len(rows), len(want), out[-2000:]))
        return 1
    failures = 0
    for i, n in enumerate(want):
        got = (rows[i].get("IP"), rows[i].get("R1"), rows[i].get("R31"))
        if got != theirs[n][:3]:
            failures += 1
            print("DIFF moves step %d (%s): want frame %d %s, got %s" %
                  (i, (["stop", "UP", "UP"] + extra)[i], n, [hex(v) for v in theirs[n][:3]],
                   [hex(v) if v is not None else "-" for v in got]))
    return failures


def frame_window(out):
    """The frames of the last Var.Frame window in a @dump: [(number, name,
    {argument: value}, caller source line or None)]."""
    at = out.rfind('"B::Var.Frame')
    frames = []
    for line in out[at:].splitlines()[1:]:
        if not line.startswith("  |"):
            break
        fixed, _, text = line[3:].partition(".")
        m = re.match(r"^-(\d+)\s*$", fixed)
        if m:
            frames.append([int(m.group(1)), text, None])
        elif frames and text.startswith("end of frame"):
            break
        elif frames and frames[-1][1].endswith(")"):
            frames[-1][2] = text.strip()  # the last caller line
        elif frames:
            frames[-1][1] += " " + text.strip()
    shown = []
    for number, text, source in frames:
        # The name before its arguments (a template's may hold blanks), or
        # before " (asm)".
        name = text.split("(")[0].strip()
        args = dict(re.findall(r"(\w+) = (-?\w+)", text))
        shown.append((number, name, args, source))
    return shown


def gdb_backtrace(elf, address):
    """gdb's bt at the stop: [(name, {argument: value}, source line)]."""
    out = gdb_run(elf, ["break *0x%x" % address, "continue", "bt"])
    with open(SRC) as f:
        source = f.read().splitlines()
    frames = []
    for line in out.splitlines():
        m = re.match(r"^#(\d+)\s+(?:0x[0-9a-f]+ in )?(\w+) \(([^)]*)\)(?: at \S+:(\d+))?", line)
        if m:
            args = dict(re.findall(r"(\w+)=(?:\w+@entry=)?(-?\w+)", m.group(3)))
            text = source[int(m.group(4)) - 1].strip() if m.group(4) else None
            frames.append((m.group(2), args, text))
    return frames, out


def compare_frame_window(headless, elf, workdir):
    """Var.Frame /Args /Caller in the leaf's body: gdb's bt functions in
    order, each argument's value where gdb has one, and every outer frame's
    caller line is the source line gdb names for the frame."""
    start = gdb_start_registers(elf)
    address = stops(elf)[1][1]
    theirs, gdb_out = gdb_backtrace(elf, address)
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FRAME" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Break.Set 0x%X" % address, "Go", "@wait 2s", "WinPOS 0. 0. 60. 40.", "Var.Frame /Args /Caller", "@dump",
              "WinPOS 0. 0. 60. 10.", "Var.Local", "@dump", "Register.UP", "@dump"]
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=180)
    first_dump = p.stdout[:p.stdout.find('"B::Var.Local')]
    ours_shown = frame_window(first_dump)
    name = "Var.Frame %s" % os.path.basename(elf)
    # Register.UP once: the list starts at frame 1; the Local window shows
    # the leaf's arguments.
    after_up = frame_window(p.stdout)
    local = re.search(r'"B::Var.Local" \S+\n((?:  \|.*\n)+)', p.stdout)
    local_text = " ".join(l[3:].strip() for l in local.group(1).splitlines()) if local else ""
    if len(theirs) < 7 or len(ours_shown) < len(theirs):
        print("FAIL %s: %d frames shown, gdb has %d\n%s\n%s" % (name, len(ours_shown), len(theirs), p.stdout[-3000:],
                                                                gdb_out))
        return 1
    failures = 0
    if not after_up or after_up[0][:2] != (1, theirs[1][0]):
        failures += 1
        print("DIFF %s after Register.UP: first frame %s, want -01 %s" % (name, after_up[:1], theirs[1][0]))
    want_local = "%s(" % theirs[0][0]
    local_args = dict(re.findall(r"(\w+) = (-?\w+)", local_text))
    if not local_text.startswith(want_local) or any(
            re.match(r"^-?\d+$", v) and local_args.get(a) != v for a, v in theirs[0][1].items()):
        failures += 1
        print("DIFF Var.Local %s: %r, gdb's frame 0 %s %s" % (os.path.basename(elf), local_text, *theirs[0][:2]))
    for n, (fn, args, text) in enumerate(theirs):
        number, got_fn, got_args, got_text = ours_shown[n]
        if number != n or got_fn != fn:
            failures += 1
            print("DIFF %s frame %d: gdb %s, ours -%02d %s" % (name, n, fn, number, got_fn))
        for arg, value in args.items():
            if re.match(r"^-?\d+$", value) and got_args.get(arg) != value:
                failures += 1
                print("DIFF %s frame %d: gdb %s=%s, ours %s" % (name, n, arg, value, got_args.get(arg)))
        if n > 0 and text is not None and got_text != text:
            failures += 1
            print("DIFF %s frame %d: gdb's line %r, ours %r" % (name, n, text, got_text))
    return failures


NESTED = os.path.join(HERE, "..", "tests", "hll", "programs", "nested.c")


def nested_stop(elf):
    """The first row of the line `sink = t;` in nested.c (inside inner)."""
    with open(NESTED) as f:
        line = next(i for i, text in enumerate(f, 1) if "sink = t;" in text)
    out = ppcref.run([READELF, "--debug-dump=decodedline", elf])
    for row in (out.stdout if hasattr(out, "stdout") else out).splitlines():
        m = re.match(r"^nested\.c\s+(\d+)\s+(0x[0-9a-f]+)", row)
        if m and int(m.group(1)) == line:
            return int(m.group(2), 16)
    raise ppcref.Failure("no line row of `sink = t;` in %s" % elf)


def compare_nested(headless, workdir):
    """A nested function's view of its enclosing function's local: `scale`
    in inner (called from a deeper outer frame than its own) and in the
    two outer frames above it, against gdb's `print scale` in frames 0, 1
    and 2."""
    failures = 0
    for opt in ("O0", "O1"):
        sub = os.path.join(workdir, "nested_" + opt)
        os.makedirs(sub, exist_ok=True)
        elf = os.path.join(sub, "nested.elf")
        ppcref.build(NESTED, elf, workdir=sub, cflags=("-" + opt,) + tuple(CFLAGS.split()), libs=("-lgcc",))
        address = nested_stop(elf)
        out = gdb_run(elf, ["break *0x%x" % address, "continue", 'printf "G0 %d\\n", scale', "up",
                            'printf "G1 %d\\n", scale', "up", 'printf "G2 %d\\n", scale'])
        theirs = dict(re.findall(r"^(G\d) (-?\d+)$", out, re.M))
        start = gdb_start_registers(elf)
        script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FRAME" % elf,
                  "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
                  "Break.Set 0x%X" % address, "Go", "@wait 2s", 'PRINT "G0 " %Decimal V.VALUE(scale)',
                  "Register.UP", 'PRINT "G1 " %Decimal V.VALUE(scale)', "Register.UP",
                  'PRINT "G2 " %Decimal V.VALUE(scale)']
        p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=180)
        ours_ = dict(re.findall(r"^(G\d) (-?\d+)\.?$", p.stdout, re.M))
        if len(theirs) != 3:
            failures += 1
            print("FAIL nested %s: gdb printed %r" % (opt, theirs))
            continue
        for k in sorted(theirs):
            if ours_.get(k) != theirs[k]:
                failures += 1
                print("DIFF nested %s %s: gdb scale=%s, ours %s" % (opt, k, theirs[k], ours_.get(k)))
    return failures


def differences(args, workdir):
    failures = 0
    for opt in ("O0", "O1"):
        for keep in (True, False):
            elf = build(workdir, opt, keep)
            failures += compare_one(args.headless, elf, workdir)
    failures += compare_moves(args.headless, build(workdir, "O1", True), workdir)
    failures += compare_skips(args.headless, build(workdir, "O0", True), workdir)
    for opt in ("O0", "O1"):
        failures += compare_frame_window(args.headless, build(workdir, opt, True), workdir)
    failures += compare_nested(args.headless, workdir)
    return failures


def main():
    tools = (ppcref.GCC, OBJCOPY, READELF, ppcref.NM, ppcref.QEMU, ppcref.GDB)
    return ppcref.check_main("frames_vs_gdb", tools, differences)


if __name__ == "__main__":
    sys.exit(main())

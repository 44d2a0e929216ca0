#!/usr/bin/env python3
"""The loader's call-frame rows against gdb-multiarch's `info frame`.

Builds tests/hll/programs/recurse.c with tools/ppcref.py three calls deep
(main -> descend(2) -> descend(1) -> descend(0) -> bottom) at -O0 and -O1,
with its call-frame information in .debug_frame
(-fno-asynchronous-unwind-tables) and in .eh_frame (the compiler's
default). Each program is stopped under qemu-ppc's GDB stub (on a Unix
socket) in descend and in bottom: at the function's first instruction,
after its prologue (gdb's breakpoint on the function), at its call or
store in the body, one instruction before its return and at the return.
gdb gives, for frame 0, `info frame` (the frame address, the registers it
saves and where) and the registers, and the registers of frame 1 (the
caller's, restored from the saved places).

ksx-symdump --frame-at (Data.LOAD.Elf /FRAME, then the rule set the frame
records give at the address, through frame_rules_at_address and
frame_interpret) must give, on those registers:

  - the call-frame address: CFA register + offset equals gdb's
    "frame at";
  - every register gdb shows saved ("rN at A") saved at CFA + (A - CFA),
    and no other register saved in memory;
  - the return address: saved at gdb's "pc at" address when gdb has one,
    else held in LR, whose value is gdb's "saved pc".

With KESTREL_HEADLESS the same program is also stopped on the simulator:
kestrel-headless loads it (Data.LOAD.Elf /FRAME), starts it with qemu's
R1 and R31, runs it to the address (Go till) and evaluates the rule set
there on the simulator's own registers and memory (the expressions
R(...) and Data.Long(...)); then Register.UP unwinds the frame. There

  - the call-frame address minus R1 equals gdb's "frame at" minus its r1
    (and, started alike, the addresses themselves are equal);
  - every saved register's slot (CFA + offset) holds gdb's value of that
    register in frame 1, and the unwound register equals it;
  - the saved PC (the word in its slot, or LR) is gdb's "saved pc", and
    so is the PC after Register.UP, whose R1 is the call-frame address.

Usage: frame_info_vs_gdb.py KSX_SYMDUMP [KESTREL_HEADLESS] [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402


SRC = os.path.join(HERE, "..", "tests", "hll", "programs", "recurse.c")
BUILDS = [("O0", "-fno-asynchronous-unwind-tables"), ("O0", ""), ("O1", "-fno-asynchronous-unwind-tables"),
          ("O1", "")]


def gdb_run(elf, commands, timeout=120, cpu="7400"):
    """gdb-multiarch's output for the commands on the ELF under qemu-ppc
    -cpu CPU, its GDB stub on a Unix socket."""
    ppcref.need(ppcref.QEMU, ppcref.GDB)
    out = ""
    for _ in range(3):
        with tempfile.TemporaryDirectory(prefix="frame-info-stub-") as d:
            sock = os.path.join(d, "stub.sock")
            q = subprocess.Popen([ppcref.QEMU, "-cpu", cpu, "-g", sock, elf], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                for _ in range(100):
                    if os.path.exists(sock) or q.poll() is not None:
                        break
                    time.sleep(0.05)
                cmds = ["-ex", "target remote " + sock]
                for c in commands:
                    cmds += ["-ex", c]
                cmds += ["-ex", "kill"]
                g = subprocess.run([ppcref.GDB, "-nx", "-batch"] + cmds + [elf], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=timeout)
                out = g.stdout
            finally:
                if q.poll() is None:
                    q.kill()
                q.wait()
        if "Remote connection closed" not in out and "No such file" not in out and "Connection refused" not in out:
            return out
    raise ppcref.Failure("gdb-multiarch got no answer from qemu's stub:\n" + out)


def stops(elf):
    """(label, address) of the stops in descend and bottom."""
    syms = ppcref.symbols(elf)
    text = ppcref.disassembly(elf)
    out = gdb_run(elf, ["break descend", "break bottom"])
    after = {}
    for m in re.finditer(r"Breakpoint (\d+) at 0x([0-9a-f]+)", out):
        after["descend" if m.group(1) == "1" else "bottom"] = int(m.group(2), 16)
    found = []
    for name in ("descend", "bottom"):
        lo = syms[name]
        hi = min(a for a in syms.values() if a > lo) if any(a > lo for a in syms.values()) else max(text) + 4
        body = sorted(a for a in text if lo <= a < hi)
        ret = max(a for a in body if text[a].startswith("blr"))
        mid = [a for a in body if text[a].startswith(("bl ", "stw ")) and after.get(name, lo) <= a < ret]
        found += [(name + " entry", lo), (name + " after prologue", after.get(name, lo + 4)),
                  (name + " before return", ret - 4), (name + " return", ret)]
        if mid:
            found.append((name + " body", mid[0]))
    return found


def gdb_frame(elf, address):
    """{'cfa', 'saved': {reg: address}, 'pc_at', 'saved_pc', 'regs': {n: value}, 'caller': {n: value},
    'start': (r1, r31)} at the stop."""
    out = gdb_run(elf, ['printf "START %x %x\\n", $r1, $r31', "break *0x%x" % address, "continue", "info frame",
                        "info registers", 'printf "=== caller\\n"', "frame 1", "info registers"])
    out, _, caller_out = out.partition("=== caller\n")
    start = re.search(r"^START ([0-9a-f]+) ([0-9a-f]+)$", out, re.M)
    m = re.search(r"Stack level 0, frame at 0x([0-9a-f]+)", out)
    pc = re.search(r"saved pc = 0x([0-9a-f]+)", out)
    if not m or not pc:
        raise ppcref.Failure("no info frame at 0x%x:\n%s" % (address, out))
    saved = {}
    pc_at = None
    block = out.split("Saved registers:", 1)
    if len(block) == 2:
        for name, at in re.findall(r"(\w+) at 0x([0-9a-f]+)", block[1].split("\n\n")[0]):
            if name in ("pc", "lr"):
                pc_at = int(at, 16)
            elif re.fullmatch(r"[rf]\d+", name):
                n = int(name[1:]) + (32 if name[0] == "f" else 0)
                saved[n] = int(at, 16)
    regs = {}
    for name, value in re.findall(r"^(r\d+|lr)\s+0x([0-9a-f]+)", out, re.M):
        regs[name] = int(value, 16)
    caller = {}
    for name, value in re.findall(r"^(r\d+|lr|pc)\s+0x([0-9a-f]+)", caller_out, re.M):
        caller[name] = int(value, 16)
    return {"cfa": int(m.group(1), 16), "saved": saved, "pc_at": pc_at, "saved_pc": int(pc.group(1), 16),
            "regs": regs, "caller": caller, "start": (int(start.group(1), 16), int(start.group(2), 16)) if start
            else None}


def our_rules(symdump, elf, addresses):
    """{address: (cfa register, offset, {reg: rule})} from ksx-symdump --frame-at."""
    out = subprocess.run([symdump, "--frame-at", ",".join("0x%x" % a for a in addresses), "--elf", elf, "/FRAME"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rules = {}
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) < 3 or f[0] != "frame-at":
            continue
        m = re.fullmatch(r"cfa=r(\d+)([+-]\d+)", f[2])
        if not m:
            continue
        regs = {}
        for item in f[3:]:
            name, rule = item.split("=", 1)
            regs[name] = rule
        rules[int(f[1], 16)] = (int(m.group(1)), int(m.group(2)), regs)
    return rules, out.stdout + out.stderr


def simulator_frame(headless, elf, address, start, rule, workdir):
    """The rule set evaluated at the stop on the simulator: {'pc', 'r1',
    'cfa', 'slots': {reg: word in its slot}, 'saved_pc', 'up': {'pc', 'r1',
    reg: value}} and the headless output."""
    cfa_reg, cfa_off, regs = rule
    offset = lambda v: "%s0x%x" % ("-" if v < 0 else "+", abs(v))
    cfa = "(ADDRESS.OFFSET(R(R%d))%s)" % (cfa_reg, offset(cfa_off))
    saved = {}
    for reg, r in regs.items():
        m, c = re.fullmatch(r"r(\d+)", reg), re.fullmatch(r"c([+-]\d+)", r)
        if m and c:
            saved[int(m.group(1))] = int(c.group(1))
    script = ["SYStem.CPU MPC7400", "SYStem.Up", "Data.LOAD.Elf %s /FRAME" % elf,
              "Register.Set R1 0x%X" % start[0], "Register.Set R31 0x%X" % start[1],
              "Go 0x%X" % address, "WAIT !STATE.RUN() 10s",
              'PRINT %%Hex "STOP " ADDRESS.OFFSET(R(IP)) " " ADDRESS.OFFSET(R(R1)) " " %s' % cfa]
    for n, off in sorted(saved.items()):
        script.append('PRINT %%Hex "SLOT %d " Data.Long(D:%s%s)' % (n, cfa, offset(off)))
    ra = re.fullmatch(r"c([+-]\d+)", regs.get("ra", ""))
    held = re.fullmatch(r"r(\d+)", regs.get("ra", ""))
    if ra:
        script.append('PRINT %%Hex "RA " Data.Long(D:%s%s)' % (cfa, offset(int(ra.group(1)))))
    else:
        script.append('PRINT %%Hex "RA " ADDRESS.OFFSET(R(%s))' % ("R" + held.group(1) if held else "LR"))
    script.append("Register.UP")
    script.append('PRINT %%Hex "UP " ADDRESS.OFFSET(R(IP)) " " ADDRESS.OFFSET(R(R1))%s' %
                  "".join(' " " ADDRESS.OFFSET(R(R%d))' % n for n in sorted(saved)))
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=180, cwd=workdir,
                       env=dict(os.environ, KSXTMP=workdir))
    out = p.stdout + p.stderr
    got = {"slots": {}}
    for line in out.splitlines():
        f = line.split()
        if not f:
            continue
        try:
            if f[0] == "STOP" and len(f) == 4:
                got["pc"], got["r1"], got["cfa"] = (int(x, 16) for x in f[1:])
            elif f[0] == "SLOT" and len(f) == 3:
                got["slots"][int(f[1])] = int(f[2], 16)
            elif f[0] == "RA" and len(f) == 2:
                got["saved_pc"] = int(f[1], 16)
            elif f[0] == "UP" and len(f) == 3 + len(saved):
                got["up"] = {"pc": int(f[1], 16), "r1": int(f[2], 16)}
                got["up"].update({n: int(x, 16) for n, x in zip(sorted(saved), f[3:])})
        except ValueError:
            pass
    return got, out


def compare_simulator(sim, gdb, rule):
    """The problems of the simulator's evaluation against gdb's frame."""
    problems = []
    if any(k not in sim for k in ("pc", "cfa", "saved_pc", "up")):
        return ["the simulator did not stop there or printed no frame"]
    if gdb["regs"].get("r1") is None:
        return ["gdb showed no r1"]
    if sim["cfa"] - sim["r1"] != gdb["cfa"] - gdb["regs"]["r1"]:
        problems.append("CFA - r1 %d, gdb's %d" % (sim["cfa"] - sim["r1"], gdb["cfa"] - gdb["regs"]["r1"]))
    if sim["cfa"] != gdb["cfa"]:
        problems.append("CFA 0x%x, gdb's frame at 0x%x" % (sim["cfa"], gdb["cfa"]))
    for n, word in sorted(sim["slots"].items()):
        want = gdb["caller"].get("r%d" % n)
        if word != want:
            problems.append("r%d's slot holds 0x%x, gdb's r%d of frame 1 %s" % (n, word, n,
                                                                                "?" if want is None else hex(want)))
        if sim["up"].get(n) != word:
            problems.append("r%d after Register.UP 0x%x, its slot 0x%x" % (n, sim["up"].get(n, 0), word))
    if sim["saved_pc"] != gdb["saved_pc"]:
        problems.append("saved pc 0x%x, gdb's 0x%x" % (sim["saved_pc"], gdb["saved_pc"]))
    if sim["up"]["pc"] != gdb["saved_pc"] or sim["up"]["r1"] != sim["cfa"]:
        problems.append("Register.UP: pc 0x%x r1 0x%x, want gdb's saved pc 0x%x and the CFA 0x%x" %
                        (sim["up"]["pc"], sim["up"]["r1"], gdb["saved_pc"], sim["cfa"]))
    return problems


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if len(args) not in (1, 2):
        print(__doc__)
        return 2
    symdump = args[0]
    headless = args[1] if len(args) == 2 else None
    ppcref.need(ppcref.QEMU, ppcref.GDB, "powerpc-linux-gnu-gcc")
    failures = 0
    compared = 0
    simulated = 0
    workdir = keep or tempfile.mkdtemp(prefix="frame-info-")
    for opt, unwind in BUILDS:
        name = "recurse3_%s%s" % (opt, "_df" if unwind else "_eh")
        elf = os.path.join(workdir, name + ".elf")
        sub = os.path.join(workdir, name)
        os.makedirs(sub, exist_ok=True)
        ppcref.build(SRC, elf, workdir=sub, cflags=("-" + opt, "-g", "-DDEPTH=2") + tuple(unwind.split()))
        where = stops(elf)
        rules, text = our_rules(symdump, elf, [a for _, a in where])
        for label, address in where:
            gdb = gdb_frame(elf, address)
            ours = rules.get(address)
            what = "%s %s (0x%x)" % (name, label, address)
            if not ours:
                print("%s: no rule set from ksx-symdump:\n%s" % (what, text[-1500:]))
                failures += 1
                continue
            compared += 1
            cfa_reg, cfa_off, regs = ours
            base = gdb["regs"].get("r%d" % cfa_reg)
            problems = []
            if base is None or base + cfa_off != gdb["cfa"]:
                problems.append("CFA r%d%+d = %s, gdb's frame at 0x%x (r1 0x%x)" %
                                (cfa_reg, cfa_off, "?" if base is None else "0x%x" % (base + cfa_off), gdb["cfa"],
                                 gdb["regs"].get("r1", 0)))
            saved_ours = {}
            for reg, rule in regs.items():
                m = re.fullmatch(r"r(\d+)", reg)
                c = re.fullmatch(r"c([+-]\d+)", rule)
                if m and c:
                    saved_ours[int(m.group(1))] = int(c.group(1))
            saved_gdb = {n: at - gdb["cfa"] for n, at in gdb["saved"].items()}
            if saved_ours != saved_gdb:
                problems.append("saved registers (CFA offsets) ours %s, gdb %s" % (sorted(saved_ours.items()),
                                                                                   sorted(saved_gdb.items())))
            ra = regs.get("ra")
            c = re.fullmatch(r"c([+-]\d+)", ra or "")
            if gdb["pc_at"] is not None:
                if not c or gdb["cfa"] + int(c.group(1)) != gdb["pc_at"]:
                    problems.append("return address ours %s, gdb's pc at 0x%x" % (ra, gdb["pc_at"]))
            else:
                if c:
                    problems.append("return address ours saved at %s, gdb's in LR" % ra)
                elif gdb["regs"].get("lr") != gdb["saved_pc"]:
                    problems.append("gdb's saved pc 0x%x is not LR" % gdb["saved_pc"])
            if headless and gdb["start"]:
                sim, out = simulator_frame(headless, elf, address, gdb["start"], ours, sub)
                sim_problems = compare_simulator(sim, gdb, ours)
                if sim_problems:
                    problems += ["simulator: " + p for p in sim_problems]
                    problems.append("headless output: " + out[-1500:])
                else:
                    simulated += 1
            elif headless:
                problems.append("gdb gave no start registers")
            if problems:
                failures += 1
                print("%s:\n  %s\n  ours: cfa=r%d%+d %s" % (what, "\n  ".join(problems), cfa_reg, cfa_off,
                                                             " ".join("%s=%s" % kv for kv in sorted(regs.items()))))
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    print("frame_info_vs_gdb: %d stops compared, %d on the simulator, %d differences" % (compared, simulated,
                                                                                         failures))
    return 1 if failures or not compared or (headless and not simulated) else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The simulated cores' caches seen by the debugger, end to end, on the
MPC7400 (HID0, L2CR), the MPC8540 (e500, L1CSR0/L1CSR1), the PPC405 (DCCR,
ICCR), the MPC860 (IC_CST, DC_CST and the cache SPRs), the MPC5554 (e200,
L1CSR0) and the PPC440GP.

Builds tests/debug/programs/cache_loop.c once per family (CACHE_6XX,
CACHE_E500, CACHE_4XX, CACHE_8XX, CACHE_E200, CACHE_440) behind a start-up that sets a stack, calls main and
ends in `b final`, with the cross compiler. The program switches its caches
on and stores 3 * i into the global `counter` for i = 1 .. 20. For each CPU
kestrel-headless loads it, runs it to a breakpoint on `final`, and then:
- 7400 and 8540: memory (D:) still holds 0 while the write-back data cache
  (DC:) holds 60, in Data.Long and in a Data.dump of the line each;
  CACHE.DC.VALID() and TAG() name counter's line in one way of its set
  (and no other way names it), CACHE.IC.TAG() names the line of step() in
  its set; with SYStem.Option ICREAD the code is read through the
  instruction cache and is still the compiled instruction; on the 8540
  CACHE.DUMP DC marks counter's line valid and dirty; on both the
  second-level cache's control (the 7400's L2CR, the 8540's memory-mapped
  L2CTL) reads as the program set it and the L2CACHE column of a Data.dump
  names the second-level cache's way that holds counter's line;
- 405D (the debug port reads through the core; DCCR makes the first 128 MB
  cacheable): with DCFREEZE on D: is read through the data cache's image
  (60), as is DC:; with DCFREEZE off data caching is switched off for the
  read (DCCR reads 0) and D: shows memory's 0; a Data.Set with DCFREEZE
  on goes into the cached line, which the DCACHE column shows dirty with
  the new bytes, before and after the next Go;
- 860 (the debug port reads through the core): with DCREAD on D: shows the
  cached 60 and NC: memory's 0; the NC: read switched the data cache off
  (DC_CST reads 0), the next Go puts it back on (0x80000000) before the
  run; with DCREAD off D: shows memory's 0; DC: shows 60 (the line read
  with the cache on); CACHE.DC.TAG() names counter's line;
- 5554 (one cache for fetches and data, the debugger's instruction cache;
  the program keeps data out of ways 0-3): D: memory's 0, IC: 60, counter's
  line in one of ways 4-7, step()'s line cached, ICREAD reads the code;
- 440GP (caches on from reset, the debug port reads through the core):
  D: and DC: 60, the tags as on the 7400.

    sim_caches.py KESTREL_HEADLESS [--keep DIR]

Exit status 77 (skipped) when the cross compiler is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from debugger_gdb import CRT0, fail, run

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
SHARE = os.path.join(TREE, "share")
PROGRAM = os.path.join(TREE, "tests", "debug", "programs", "cache_loop.c")
TOOLS = ["powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm", "powerpc-linux-gnu-objdump"]
# A typed WAIT does not wait: the sessions wait for each stop with this
# script (written into the work folder).
STOPPED = "DO stopped.cmm"

# CPU, program variant, data cache (line bytes, ways, sets), instruction
# cache (line bytes, ways, sets): the geometry of the CPU's caches.
FAMILIES = [
    ("7400", "CACHE_6XX", (32, 8, 128), (32, 8, 128)),
    ("8540", "CACHE_E500", (32, 8, 128), (32, 8, 128)),
    ("405D", "CACHE_4XX", (32, 2, 256), (32, 2, 256)),
    ("860", "CACHE_8XX", (16, 2, 128), (16, 2, 128)),
    ("5554", "CACHE_E200", None, (32, 8, 128)),
    ("440GP", "CACHE_440", (32, 64, 16), (32, 64, 16)),
]
# The second-level caches: CPU, (line bytes, ways, sets).
LEVEL2 = {"7400": (32, 8, 1024), "8540": (32, 8, 1024)}
# Where the second-level cache is switched and what the program leaves
# there: the 7400's L2CR (L2E, L2I as written), the e500's memory-mapped
# L2CTL (L2E; the invalidation over, L2I reads clear).
LEVEL2_CONTROL = {"7400": ("SPR:1017.", 0x80200000), "8540": ("D:0xFF720000", 0x80000000)}


def build(work, variant):
    crt0 = os.path.join(work, "crt0.S")
    with open(crt0, "w") as f:
        f.write(CRT0)
    elf = os.path.join(work, "cache_%s.elf" % variant)
    run(["powerpc-linux-gnu-gcc", "-nostdlib", "-static", "-fno-pic", "-Wa,-mregnames", "-Wl,-Ttext=0x100000",
         "-Wl,--build-id=none", "-g", "-O1", "-ffreestanding", "-fno-builtin", "-mcpu=powerpc", "-msoft-float",
         "-D" + variant, "-o", elf, crt0, PROGRAM])
    symbols = {}
    for line in run(["powerpc-linux-gnu-nm", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    words = {}
    for m in re.finditer(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} ){4})", run(["powerpc-linux-gnu-objdump", "-d", elf]),
                         re.M):
        words[int(m.group(1), 16)] = int(m.group(2).replace(" ", ""), 16)
    return elf, symbols, words


def set_of(address, geometry):
    line, _, sets = geometry
    return (address // line) % sets


def script(cpu, elf, sym, dgeo, igeo):
    counter, step = sym["counter"], sym["step"]
    lines = ["SYStem.Down", "SYStem.CPU " + cpu, "SYStem.Up", "Data.LOAD.Elf " + elf,
             "Register.Set PC 0x%X" % sym["_start"], "Break.Set 0x%X" % sym["final"], "Go", STOPPED]
    # The e200's one cache is the debugger's instruction cache.
    cache, geo = ("IC", igeo) if dgeo is None else ("DC", dgeo)
    dset, iset = set_of(counter, geo), set_of(step, igeo)
    tags = []
    for way in range(geo[1]):
        tags += ["PRINT CACHE.%s.VALID(%d.,%d.)" % (cache, dset, way),
                 "PRINT CACHE.%s.TAG(%d.,%d.)" % (cache, dset, way)]
    itags = ["PRINT CACHE.IC.TAG(%d.,%d.)" % (iset, way) for way in range(igeo[1])]
    if cpu == "5554":
        lines += ['PRINT "mark 5554 values"',
                  "PRINT %%Hex Data.Long(D:0x%X)" % counter, "PRINT %%Hex Data.Long(IC:0x%X)" % counter]
        lines += ['PRINT "mark 5554 tags"'] + tags + ['PRINT "mark 5554 itags"'] + itags
        lines += ['PRINT "mark 5554 icread"', "SYStem.Option ICREAD ON",
                  "PRINT %%Hex Data.Long(P:0x%X)" % step, "SYStem.Option ICREAD OFF"]
    elif cpu == "440GP":
        lines += ['PRINT "mark 440GP values"',
                  "PRINT %%Hex Data.Long(D:0x%X)" % counter, "PRINT %%Hex Data.Long(DC:0x%X)" % counter]
        lines += ['PRINT "mark 440GP tags"'] + tags + ['PRINT "mark 440GP itags"'] + itags
        lines += ['PRINT "mark 440GP icread"', "SYStem.Option ICREAD ON",
                  "PRINT %%Hex Data.Long(P:0x%X)" % step, "SYStem.Option ICREAD OFF"]
    elif cpu == "405D":
        lines += ['PRINT "mark 405D values"',
                  "PRINT %%Hex Data.Long(D:0x%X)" % counter, "PRINT %%Hex Data.Long(DC:0x%X)" % counter,
                  "SYStem.Option DCFREEZE OFF", "PRINT %%Hex Data.Long(D:0x%X)" % counter,
                  "PRINT %Hex Data.Long(SPR:1018.)", "SYStem.Option DCFREEZE ON"]
        lines += ['PRINT "mark 405D tags"'] + tags
        # A write with the data cache frozen goes into the image's line,
        # which becomes dirty, and into the core's line.
        lines += ['PRINT "mark 405D frozen"', "Data.Set D:0x%X %%Long 0x1234" % counter,
                  "PRINT %%Hex Data.Long(DC:0x%X)" % counter,
                  "WinCLEAR", "Data.dump DC:0x%X--0x%X /DCACHE" % (counter, counter + 15),
                  'PRINT "mark 405D frozenwin"', "@dump", "WinCLEAR", "Go", STOPPED,
                  "Data.dump DC:0x%X--0x%X /DCACHE" % (counter, counter + 15),
                  'PRINT "mark 405D aftergo"', "@dump", "WinCLEAR"]
    elif cpu != "860":
        lines += ['PRINT "mark %s values"' % cpu,
                  "PRINT %%Hex Data.Long(D:0x%X)" % counter, "PRINT %%Hex Data.Long(DC:0x%X)" % counter]
        lines += ['PRINT "mark %s tags"' % cpu] + tags + ['PRINT "mark %s itags"' % cpu] + itags
        if cpu in LEVEL2:
            lines += ['PRINT "mark %s level2"' % cpu, "PRINT %%Hex Data.Long(%s)" % LEVEL2_CONTROL[cpu][0]]
        lines += ['PRINT "mark %s icread"' % cpu, "SYStem.Option ICREAD ON",
                  "PRINT %%Hex Data.Long(P:0x%X)" % step, "SYStem.Option ICREAD OFF"]
        lines += ["WinCLEAR", "Data.dump D:0x%X--0x%X" % (counter, counter + 15),
                  "Data.dump DC:0x%X--0x%X" % (counter, counter + 15)]
        if cpu == "8540":
            lines += ["CACHE.DUMP DC"]
        if cpu in LEVEL2:
            lines += ["Data.dump D:0x%X--0x%X /L2CACHE" % (counter, counter + 15)]
        lines += ['PRINT "mark %s windows"' % cpu, "@dump", "WinCLEAR"]
    else:
        lines += ['PRINT "mark 860 values"',
                  "PRINT %%Hex Data.Long(D:0x%X)" % counter, "PRINT %%Hex Data.Long(NC:0x%X)" % counter,
                  "PRINT %Hex Data.Long(SPR:568.)", "Go", STOPPED, "PRINT %Hex Data.Long(SPR:568.)",
                  "SYStem.Option DCREAD OFF", "PRINT %%Hex Data.Long(D:0x%X)" % counter,
                  "PRINT %%Hex Data.Long(DC:0x%X)" % counter, "SYStem.Option DCREAD ON"]
        lines += ['PRINT "mark 860 tags"'] + tags
    lines += ["Break.Delete"]
    return lines


def sections(out):
    parts, name = {}, None
    for line in out.split("\n"):
        m = re.match(r"^mark (\S+ \S+)$", line)
        if m:
            name = m.group(1)
            parts[name] = []
            continue
        if m is None and line == "mark end":
            name = None
        if name:
            parts[name].append(line)
    return parts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + " ".join(missing))
        sys.exit(SKIP)
    work = keep or tempfile.mkdtemp(prefix="ksx-caches-")
    os.makedirs(work, exist_ok=True)
    try:
        built = {}
        lines = []
        for cpu, variant, dgeo, igeo in FAMILIES:
            built[cpu] = build(work, variant)
            elf, sym, _ = built[cpu]
            lines += script(cpu, elf, sym, dgeo, igeo)
        lines += ['PRINT "mark end"']
        with open(os.path.join(work, "config.ksx"), "w") as f:
            f.write("QXI=\nSIM\n")
        with open(os.path.join(work, "stopped.cmm"), "w") as f:
            f.write("WAIT !RUN() 20s\nENDDO\n")
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
        env.pop("KSXCONFIG", None)
        os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
        p = subprocess.run([binary, "--keys", "-c", "config.ksx"], input="\n".join(lines) + "\n", cwd=work, env=env,
                           capture_output=True, text=True, timeout=300)
        out = p.stdout
        if keep:
            with open(os.path.join(work, "out.txt"), "w") as f:
                f.write(out)
        if p.returncode != 0:
            fail("kestrel-headless: status %d\n%s\n%s" % (p.returncode, out[-3000:], p.stderr[-2000:]))
        parts = sections(out)
        errors = []

        def check(what, ok, got):
            if not ok:
                errors.append("%s: got %r" % (what, got))

        def hexes(part):
            return [int(l, 16) & 0xFFFFFFFF for l in part if re.fullmatch(r"0x[0-9A-F]+", l.strip())]

        for cpu, _, dgeo, igeo in FAMILIES:
            _, sym, words = built[cpu]
            counter, step = sym["counter"], sym["step"]
            values = parts.get(cpu + " values")
            tags = parts.get(cpu + " tags")
            if values is None or tags is None:
                fail("no marks for %s in the output:\n%s" % (cpu, out[-4000:]))
            pairs = [(tags[i].strip(), tags[i + 1].strip()) for i in range(0, len(tags) - 1, 2)]
            holding = [v for v, t in pairs if t.startswith("0x") and int(t, 16) & 0xFFFFFFFF == counter]
            check(cpu + ": one way of the set holds counter's line, valid", holding == ["TRUE"], pairs)
            v = hexes(values)
            if cpu == "405D":
                check("405D: D: through the image 60, DC: 60, D: without DCFREEZE 0 with DCCR 0", v == [60, 60, 0, 0],
                      values)
                frozen = hexes(parts.get("405D frozen", []))
                check("405D: the frozen write reads back from the data cache", frozen == [0x1234], frozen)
                for part in ("frozenwin", "aftergo"):
                    row = [l for l in parts.get("405D " + part, []) if re.search(r"\bDC:%08X\b" % counter, l)]
                    check("405D: the written line is dirty and holds the bytes (%s)" % part,
                          row and re.search(r"dirtway \d\d .* 00001234 ", row[0]), row)
            elif cpu == "5554":
                # One cache: memory 0, the cache 60; data kept out of ways 0-3.
                check("5554: memory 0, the unified cache 60", v == [0, 60], values)
                ways = [w for w, (_, t) in enumerate(pairs) if t.startswith("0x") and int(t, 16) & 0xFFFFFFFF == counter]
                check("5554: counter's line in a way that data may fill (4-7)", ways and ways[0] >= 4, pairs)
                itags = hexes(parts.get(cpu + " itags", []))
                check(cpu + ": the cache holds step()'s line", (step & ~(igeo[0] - 1)) in itags, itags)
                icread = hexes(parts.get(cpu + " icread", []))
                check(cpu + ": the code read through the cache", icread == [words[step]], icread)
            elif cpu != "860":
                # The PPC440's debug port reads through the core: D: is the
                # cached 60 too.
                check(cpu + ": memory as the debugger reads it, the data cache 60",
                      v == ([60, 60] if cpu == "440GP" else [0, 60]), values)
                itags = hexes(parts.get(cpu + " itags", []))
                check(cpu + ": the instruction cache holds step()'s line", (step & ~(igeo[0] - 1)) in itags, itags)
                icread = hexes(parts.get(cpu + " icread", []))
                check(cpu + ": the code read through the instruction cache", icread == [words[step]], icread)
                if cpu in LEVEL2:
                    l2cr = hexes(parts.get(cpu + " level2", []))
                    check(cpu + ": the second-level cache's control as the program set it",
                          l2cr == [LEVEL2_CONTROL[cpu][1]], l2cr)
                    win = parts.get(cpu + " windows", [])
                    row = [l for l in win if re.search(r"\bL2:%08X\b" % counter, l)]
                    check(cpu + ": the second-level cache holds counter's line", row and re.search(r"way \d\d ", row[0]),
                          row)
                if cpu == "440GP":
                    continue
                win = parts.get(cpu + " windows", [])
                memory_row = [l for l in win if re.search(r"\bD:%08X\b" % counter, l)]
                cache_row = [l for l in win if re.search(r"\bDC:%08X\b" % counter, l)]
                check(cpu + ": Data.dump of memory shows 0", memory_row and "00000000 00000000" in memory_row[0],
                      memory_row)
                check(cpu + ": Data.dump through the data cache shows 60",
                      cache_row and re.search(r"\. 0000003C ", cache_row[0]), cache_row)
                if cpu == "8540":
                    line = [l for l in win if re.search(r"ADC:0x%X\s" % counter, l)]
                    check("8540: CACHE.DUMP DC shows the line valid and dirty",
                          line and re.search(r"\bV\s+-\s+D\b", line[0]), line)
            else:
                check("860: D: 60 with DCREAD, NC: 0, DC_CST off, on after Go, D: 0 without DCREAD, DC: 60",
                      v == [60, 0, 0, 0x80000000, 0, 60], values)
        if "end" not in out:
            errors.append("the run did not reach its end")
        if errors:
            print("\n".join("FAIL " + e for e in errors))
            print("--- output\n" + out[-8000:])
            sys.exit(1)
        print("sim_caches: all checks passed (%d families)" % len(FAMILIES))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compressed code run on the simulated MPC5xx cores, checked against the
same program run uncompressed on the same core:

- second generation (MPC533, a vocabulary from tools/ccomp_pack.py): a
  loop, a call and a return, so the core follows relative branches in
  stream positions and the link register holds a compressed address;
- first generation (MPC555 and MPC553, the system's own table set): the
  same loop, call and return; the tool starts each branch target with a
  sync marker, which the branch's displacement points to; and code without
  branches.

The second-generation program is entered from plain code (rfi with
MSR[DCMPEN]), so the core switches from plain to compressed fetching.

A breakpoint inside an instruction is refused. With on-chip breakpoints
(MPC533 and MPC555) the same stops come from the instruction comparators,
which compare compressed addresses; Break.List names CMPA and CMPB, and
the stream's first word is still the packed one. Data.View names an
instruction of the program by the label and its index ("prog+3i"). Each program runs twice: compressed (MSR[DCMPEN] on, the PC at the packed
program's compressed address) and plain (the words themselves, DCMPEN
off). Both runs Go to a breakpoint, Step twice, Go to a second breakpoint
and Step once; at each point the PC (as an instruction of the program),
the registers and the link register must agree, the register window's IP
and the state line show the compressed PC, and the list window opened at
the stop shows the same instructions as the plain one (branch targets at
their compressed positions), the PC's row marked.

    compressed_run.py KESTREL_HEADLESS"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
TOOL = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "ccomp_pack.py"))
CODE = 0x1000

# (words, first breakpoint, second breakpoint) as instruction indexes.
LOOP_AND_CALL = ([
    0x38600000,  # li r3,0
    0x38800010,  # li r4,16
    0x7C632214,  # loop: add r3,r3,r4
    0x3884FFFF,  # subi r4,r4,1
    0x2C040000,  # cmpwi r4,0
    0x4082FFF4,  # bne loop
    0x3CA01234,  # lis r5,0x1234
    0x60A55678,  # ori r5,r5,0x5678
    0x48000009,  # bl sub
    0x48000010,  # b done
    0x38C00007,  # sub: li r6,7
    0x7CC63214,  # add r6,r6,r6
    0x4E800020,  # blr
    0x7CE62A14,  # done: add r7,r6,r5
    0x48000000,  # b done+4
], 6, 13)
STRAIGHT = ([
    0x38600005,  # li r3,5
    0x38800010,  # li r4,16
    0x7C632214,  # add r3,r3,r4
    0x3884FFFF,  # subi r4,r4,1
    0x3CA01234,  # lis r5,0x1234
    0x60A55678,  # ori r5,r5,0x5678
    0x38C00007,  # li r6,7
    0x7CC62A14,  # add r6,r6,r5
    0x38E00003,  # li r7,3
    0x7CE73A14,  # add r7,r7,r7
    0x7D073214,  # add r8,r7,r6
    0x60000000,  # nop
    0x60000000,  # nop
], 5, 10)
ENTRY = 0x2000


def enter_compressed(address):
    """Plain code that enters compressed code at `address`: SRR0 the
    address, SRR1 DCMPEN, rfi."""
    return [0x3C000000 | (address >> 16), 0x60000000 | (address & 0xFFFF), 0x7C1A03A6, 0x38000004, 0x7C1B03A6,
            0x4C000064]


REGISTERS = ["R3", "R4", "R5", "R6", "R7", "R8", "LR"]
POINTS = ["go1", "step1", "step2", "go2", "step3"]


# A typed WAIT does not wait: the sessions wait for a stop with this script.
STOPPED = "DO stopped.cmm"


def write_stopped(cwd):
    with open(os.path.join(cwd, "stopped.cmm"), "w") as f:
        f.write("WAIT !STATE.RUN() 5s\nENDDO\n")


def run(binary, lines, cwd):
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"))
    env.pop("KSXCONFIG", None)
    os.makedirs(os.path.join(cwd, "tmp"), exist_ok=True)
    write_stopped(cwd)
    p = subprocess.run([binary, "--keys"], input=("\n".join(lines) + "\n").encode(), cwd=cwd, env=env,
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        sys.exit("FAIL the run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    return p.stdout.decode(errors="replace").split("\n")


def pack(cwd, words, *args):
    open(os.path.join(cwd, "prog.txt"), "w").write("".join("%08X\n" % w for w in words))
    p = subprocess.run([sys.executable, TOOL] + list(args[:1]) + ["prog.txt"] + list(args[1:]), cwd=cwd,
                       capture_output=True, text=True, check=True)
    return [(int(a, 16), int(w, 16)) for a, w in (l.split() for l in p.stdout.split("\n") if l.strip())]


def window(out, title):
    """The rows of the last window whose title holds `title`."""
    found, rows, inside = [], [], False
    for line in out:
        if line.startswith("window "):
            if inside:
                found.append(rows)
            inside, rows = title in line, []
            continue
        if inside:
            if line.startswith("  |"):
                rows.append(line[3:])
            else:
                found.append(rows)
                inside = False
    if inside:
        found.append(rows)
    return found[-1] if found else []


def list_rows(rows):
    """(address, word, text) of the code rows of a list window."""
    got = []
    for r in rows:
        m = re.match(r"^.{9}(.).\s*(?:CP|SP|P):(?:[0-9A-F]+:)?([0-9A-F]+)\.([0-9A-F]{8})\s+(?:\w+:\s+)?(.*)$", r)
        if m:
            got.append((int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip(), m.group(1) == "P"))
    return got


def session(cpu, start, bp1, bp2, setup):
    lines = ["SYStem.CPU " + cpu, "SYStem.Option CCOMP ON", "SYStem.Up"] + setup
    lines += ["Register.Set PC 0x%X" % start, "Break.Set %s" % bp1, "Go", STOPPED]
    regs = " ".join('" " ADDRESS.OFFSET(R(%s))' % r for r in REGISTERS)

    def point(name):
        return ['PRINT "%s " ADDRESS.OFFSET(R(PC)) %s' % (name, regs)]
    lines += point("go1") + ["Data.List", "@dump", "WinCLEAR", "Register.view", "@dump", "WinCLEAR"]
    lines += ["Step"] + point("step1") + ["Step"] + point("step2")
    lines += ["Break.Set %s" % bp2, "Go", STOPPED] + point("go2")
    lines += ["Step"] + point("step3")
    return lines


def points(out):
    got = {}
    for line in out:
        parts = line.split()
        if parts and parts[0] in POINTS and len(parts) == 2 + len(REGISTERS):
            got[parts[0]] = [int(v, 16) for v in parts[1:]]
    return got


def main(binary):
    failures = []
    cases = [
        ("vocab", "MPC533", LOOP_AND_CALL, ["vocab", "--code", "c.bin", "--voc", "c.voc"], 2),
        ("first2", "MPC555", LOOP_AND_CALL, ["first", "--code", "c.bin", "--variant", "2"], 1),
        ("first1", "MPC553", LOOP_AND_CALL, ["first", "--code", "c.bin", "--variant", "1"], 1),
        ("first2 straight", "MPC555", STRAIGHT, ["first", "--code", "c.bin", "--variant", "2"], 1),
        ("first1 straight", "MPC553", STRAIGHT, ["first", "--code", "c.bin", "--variant", "1"], 1),
    ]
    with tempfile.TemporaryDirectory() as cwd:
        for name, cpu, (words, i1, i2), args, generation in cases:
            rows = pack(cwd, words, *args)
            base = (CODE << 10) if generation == 1 else CODE * 4
            compressed = [base + o for o, _ in rows]
            native = [CODE + 4 * i for i in range(len(words))]
            setup = ["Data.LOAD.Binary c.bin P:0x%X" % CODE, "sYmbol.NEW.Label prog CP:0x%X" % base,
                     "Register.Set MSR 0x4"]
            start = compressed[0]
            if generation == 2:
                setup.append("SYStem.LOADVOC c.voc")
                # Entered from plain code: rfi to the program with DCMPEN.
                setup += ["Register.Set MSR 0", "Data.Set P:0x%X %%Long %s" % (ENTRY, " ".join(
                    "0x%08X" % w for w in enter_compressed(start)))]
                start = ENTRY
            # A breakpoint inside an instruction is refused (its code would
            # change the instruction the core decodes).
            setup += ["Break.Set CP:0x%X" % (compressed[i1] + 2), 'PRINT "inside refused"']
            # The symbol formatter counts instructions from a label in
            # compressed code: the view of an instruction's address names it
            # as the label plus its index.
            view = ["WinPOS 0. 0. 120. 4.", "Data.View CP:0x%X" % compressed[3], "@dump", "WinCLEAR"]
            packed_out = run(binary, session(cpu, start, "CP:0x%X" % compressed[i1],
                                             "CP:0x%X" % compressed[i2], setup + view), cwd)
            if not any(re.search(r"CP:\S*%08X .*\\prog\+3i\s*$" % compressed[3], l) for l in packed_out):
                failures.append("%s: Data.View does not name CP:0x%X prog+3i: %s" % (
                    name, compressed[3], [l for l in packed_out if "prog" in l][:4]))
            plain_setup = ["Data.Set P:0x%X %%Long %s" % (CODE, " ".join("0x%08X" % w for w in words)),
                           "sYmbol.NEW.Label prog P:0x%X" % CODE, "Register.Set MSR 0"]
            plain_out = run(binary, session(cpu, native[0], "P:0x%X" % native[i1], "P:0x%X" % native[i2],
                                            plain_setup), cwd)
            got, want = points(packed_out), points(plain_out)
            if sorted(got) != sorted(POINTS) or sorted(want) != sorted(POINTS):
                failures.append("%s: stops compressed %s, plain %s" % (name, sorted(got), sorted(want)))
                continue
            for p in POINTS:
                # The PC and LR as instruction indexes of the program.
                pc_c = compressed.index(got[p][0]) if got[p][0] in compressed else -1
                pc_n = native.index(want[p][0]) if want[p][0] in native else -2
                lr_c, lr_n = got[p][-1], want[p][-1]
                lr_c = compressed.index(lr_c) if lr_c in compressed else ("none" if lr_c == 0 else "0x%X" % lr_c)
                lr_n = native.index(lr_n) if lr_n in native else ("none" if lr_n == 0 else "0x%X" % lr_n)
                if pc_c != pc_n or got[p][1:-1] != want[p][1:-1] or lr_c != lr_n:
                    failures.append("%s %s: compressed pc %s regs %s lr %s, plain pc %s regs %s lr %s" % (
                        name, p, pc_c, [hex(v) for v in got[p][1:-1]], lr_c, pc_n,
                        [hex(v) for v in want[p][1:-1]], lr_n))
            # The same stops with on-chip breakpoints: the instruction
            # comparators compare the compressed addresses the core fetches
            # from, and the stream stays as packed.
            if name in ("vocab", "first2"):
                onchip_out = run(binary, session(cpu, start, "CP:0x%X /Onchip" % compressed[i1],
                                                 "CP:0x%X /Onchip" % compressed[i2], setup) +
                                 ["Break.List /Onchip", "@dump", 'PRINT "word " %%Hex Data.Long(P:0x%X)' % CODE],
                                 cwd)
                if points(onchip_out) != got:
                    failures.append("%s /Onchip: stops %s, with breakpoint code %s" % (name, points(onchip_out), got))
                regs = " ".join(window(onchip_out, "Break.List"))
                if "CMPA" not in regs or "CMPB" not in regs:
                    failures.append("%s /Onchip: Break.List %s" % (name, regs))
                with open(os.path.join(cwd, "c.bin"), "rb") as f:
                    first_word = int.from_bytes(f.read(4), "big")
                if "word 0x%X" % first_word not in [l.strip() for l in onchip_out]:
                    failures.append("%s /Onchip: the stream changed: %s" % (name, [l for l in onchip_out if
                                                                                  l.startswith("word ")]))
            refused = packed_out.index("inside refused") if "inside refused" in packed_out else 0
            if "#emu_errdecomp" not in packed_out[:refused]:
                failures.append("%s: a breakpoint inside an instruction was taken" % name)
            # The state line and the register window at the first stop show
            # the compressed PC.
            status = [l for l in packed_out if l.startswith("status: ")]
            if not any(re.match(r"status: CP:(0x[0-9A-F]+:)?0x%X " % compressed[i1], l) for l in status):
                failures.append("%s: no state line with CP:0x%X" % (name, compressed[i1]))
            regwin = " ".join(window(packed_out, "Register.view"))
            m = re.search(r"\bIP\s+([0-9A-F]+)", regwin)
            if not m or int(m.group(1), 16) != compressed[i1]:
                failures.append("%s: register window IP %s" % (name, m.group(1) if m else None))
            # The list at the first stop: the program's rows from the PC on,
            # the PC row marked, the same instructions as the plain list.
            listed_c = list_rows(window(packed_out, "Data.List"))
            listed_n = list_rows(window(plain_out, "Data.List"))
            by_address_c = {a: (w, t, pc) for a, w, t, pc in listed_c}
            by_address_n = {a: (w, t, pc) for a, w, t, pc in listed_n}
            for i in range(i1, len(words)):
                c, n = by_address_c.get(compressed[i]), by_address_n.get(native[i])
                if not c or not n:
                    failures.append("%s: instruction %d not listed (compressed %s, plain %s)" % (name, i, c, n))
                    break
                if c[0] != rows[i][1] or c[2] != (i == i1):
                    failures.append("%s: row %d %s, packed word %08X" % (name, i, c, rows[i][1]))
                mnemonic_c, _, ops_c = c[1].partition(" ")
                mnemonic_n, _, ops_n = n[1].partition(" ")
                if (words[i] >> 26) in (16, 18):
                    # Branch targets: the same instruction of the program.
                    t_c = int(ops_c.split(";")[0].split(",")[-1].strip(), 16)
                    t_n = int(ops_n.split(";")[0].split(",")[-1].strip(), 16)
                    ok = mnemonic_c == mnemonic_n and t_c in compressed and t_n in native and \
                        compressed.index(t_c) == native.index(t_n)
                else:
                    ok = c[1] == n[1]
                if not ok:
                    failures.append("%s: instruction %d listed '%s', plain '%s'" % (name, i, c[1], n[1]))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

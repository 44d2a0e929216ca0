#!/usr/bin/env python3
"""The flow trace of compressed code on the simulated MPC533 (second
generation, a vocabulary from tools/ccomp_pack.py) through the analyser's
eight-pin Nexus port (trace type 256): a loop, a call and a return,
entered from plain code by rfi.

The program first runs in single steps, printing the PC before each step
(the program's own trace); then it runs again from the entry with the
analyser armed up to a breakpoint, ANALYZER.FLOWPROCESS decodes the
recording, and the flow list (List.ADDRESS List.CODE List.Asm with
/FlowTrace) is printed. Its executed instructions must be the step trace,
address for address (compressed addresses in the program), with no flow
error; each compressed instruction's word must be the packed one, and each
branch's target the compressed address of the right instruction. CTS
replays the recording: at its end the PC is the last
executed instruction and the link register the compressed address after
the call, and Step.Back walks the step trace backwards. The recording is
made and checked again with SYStem.Option PTSM OFF (the sync messages'
other form), which is locked while the system is up.

    compressed_flow.py KESTREL_HEADLESS"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
TOOL = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "ccomp_pack.py"))
CODE = 0x1000
ENTRY = 0x2000
WORDS = [
    0x38600000,  # li r3,0
    0x38800005,  # li r4,5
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
]
DONE = 13
CALL = 8


def enter_compressed(address):
    """Plain code that enters compressed code at `address`: SRR0 the
    address, SRR1 DCMPEN, rfi."""
    return [0x3C000000 | (address >> 16), 0x60000000 | (address & 0xFFFF), 0x7C1A03A6, 0x38000004, 0x7C1B03A6,
            0x4C000064]


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def main(binary):
    with tempfile.TemporaryDirectory() as work:
        open(os.path.join(work, "prog.txt"), "w").write("".join("%08X\n" % w for w in WORDS))
        p = subprocess.run([sys.executable, TOOL, "vocab", "prog.txt", "--code", "c.bin", "--voc", "c.voc"],
                           cwd=work, capture_output=True, text=True, check=True)
        packed = [(int(a, 16), int(w, 16)) for a, w in (l.split() for l in p.stdout.split("\n") if l.strip())]
        compressed = [CODE * 4 + o for o, _ in packed]
        entry_words = enter_compressed(compressed[0])
        plain = [ENTRY + 4 * i for i in range(len(entry_words))]
        setup = ["SYStem.Option CCOMP ON", "SYStem.Up", "Data.LOAD.Binary c.bin P:0x%X" % CODE,
                 "SYStem.LOADVOC c.voc",
                 "Data.Set P:0x%X %%Long %s" % (ENTRY, " ".join("0x%08X" % w for w in entry_words))]
        start = ["Register.Set MSR 0", "Register.Set PC 0x%X" % ENTRY]
        for i in (3, 4, 5, 6, 7):
            start.append("Register.Set R%d 0" % i)
        done = "CP:0x%X" % compressed[DONE]
        with open(os.path.join(work, "steps.cmm"), "w") as f:
            f.write("WHILE ADDRESS.OFFSET(R(PC))!=0x%X\n(\n  PRINT \"step \" ADDRESS.OFFSET(R(PC))\n  Step\n)\n"
                    "ENDDO\n" % compressed[DONE])
        # A typed WAIT does not wait: the run waits for its stop in a script.
        with open(os.path.join(work, "stopped.cmm"), "w") as f:
            f.write("WAIT !STATE.RUN() 10s\nENDDO\n")
        lines = ["SYStem.CPU MPC533"] + setup + start + ["DO steps.cmm"]
        runs = ["flow"]
        lines += start + [
            "Break.Set " + done, "ANALYZER.Init", "ANALYZER.Arm", "Go", "DO stopped.cmm",
            "Break.Delete /ALL", "ANALYZER.FLOWPROCESS", 'PRINT "flow records " A.RECORDS() " errors " A.FLOW.ERRORS()',
            "DO flow.cmm"]
        # A printed page holds 24 lines: three records of at most six
        # instructions a file, from the newest on.
        with open(os.path.join(work, "flow.cmm"), "w") as f:
            f.write("&r=-1\n&p=100.\nWHILE &r>=-A.RECORDS()\n(\n  PRinTer.FILE flow&p.lst\n"
                    "  WinPrint.ANALYZER.List (&r-2.)--(&r) List.ADDRESS List.CODE List.Asm /FlowTrace\n"
                    "  &r=&r-3.\n  &p=&p+1.\n)\nENDDO\n")
        # Again with the sync messages in the PTSM OFF form (the address
        # after the TCODE in the first packet, no instruction count), which
        # the option selects only while the system is down.
        runs.append("flowoff")
        lines += ["SYStem.Down", 'PRINT "ptsm set"', "SYStem.Option PTSM OFF", 'PRINT "ptsm taken"'] + setup + [
            "SYStem.Option PTSM ON", 'PRINT "ptsm up"'] + start + [
            "Break.Set " + done, "ANALYZER.Init", "ANALYZER.Arm", "Go", "DO stopped.cmm",
            "Break.Delete /ALL", "ANALYZER.FLOWPROCESS",
            'PRINT "flowoff records " A.RECORDS() " errors " A.FLOW.ERRORS()', "DO flowoff.cmm"]
        with open(os.path.join(work, "flowoff.cmm"), "w") as f:
            f.write(open(os.path.join(work, "flow.cmm")).read().replace("flow&p", "flowoff&p"))
        lines += ["CTS.PROCESS",
                  'PRINT "cts end " ADDRESS.OFFSET(R(PC)) " lr " ADDRESS.OFFSET(R(LR))',
                  "Step.Back", 'PRINT "cts back " ADDRESS.OFFSET(R(PC))',
                  "Step.Back", 'PRINT "cts back " ADDRESS.OFFSET(R(PC))', 'PRINT "finished"']
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"), KSX_DEBUG_CABLE="2")
        env.pop("KSXCONFIG", None)
        os.makedirs(env["KSXTMP"], exist_ok=True)
        r = subprocess.run([binary, "--keys"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                           cwd=work, env=env, timeout=300)
        if "finished" not in r.stdout:
            fail("the run did not finish:\n" + r.stdout[-3000:] + r.stderr[-2000:])
        out_lines = r.stdout.split("\n")
        if "ptsm set" not in out_lines or "ptsm up" not in out_lines:
            fail("no PTSM marks:\n" + r.stdout[-3000:])
        taken = out_lines[out_lines.index("ptsm set") + 1:out_lines.index("ptsm taken")]
        if any(l.startswith("#") for l in taken):
            fail("SYStem.Option PTSM OFF refused: %s" % taken)
        # While the system is up the option is locked.
        if not any("lockcomm" in l for l in out_lines[out_lines.index("ptsm taken"):out_lines.index("ptsm up")]):
            fail("SYStem.Option PTSM is not locked while the system is up")
        steps = [int(m.group(1), 16) for m in re.finditer(r"^step (0x[0-9A-Fa-f]+)$", r.stdout, re.M)]
        if not steps or steps[0] != ENTRY or compressed[CALL] not in steps:
            fail("step trace %s" % [hex(s) for s in steps])
        # The flow starts with the recording: the entry's plain code, then
        # the compressed program up to the breakpoint.
        names = {a: ("plain", i) for i, a in enumerate(plain)}
        names.update({a: ("compressed", i) for i, a in enumerate(compressed)})
        for name in runs:
            m = re.search(r"^%s records (\S+) errors (\S+)$" % name, r.stdout, re.M)
            if not m or int(m.group(2), 16) != 0:
                fail("%s: %s" % (name, m.group(0) if m else "no flow"))
            # A page may run on past its records: each record's rows are
            # taken once.
            by_record = {}
            pages = sorted(f for f in os.listdir(work) if re.match(r"^%s\d+\.*lst$" % name, f))
            text = "".join(open(os.path.join(work, f), errors="replace").read() for f in pages)
            record = None
            for line in text.split("\n"):
                head = re.match(r"^(-\d+) *\|", line)
                if head:
                    record = int(head.group(1))
                    fresh = record not in by_record
                    if fresh:
                        by_record[record] = []
                    continue
                row = re.match(r"^\s*\|\s+\S\s+([0-9A-F]{8}) ([0-9A-F]{8}) (\S+)\s*(.*)$", line)
                if row and record is not None and fresh:
                    by_record[record].append((int(row.group(1), 16), int(row.group(2), 16), row.group(3),
                                              row.group(4).strip()))
            listed = [row for n in sorted(by_record) for row in by_record[n]]
            addresses = [a for a, _, _, _ in listed]
            if addresses != steps:
                fail("%s: flow %s, steps %s\n%s" % (name, [hex(a) for a in addresses], [hex(s) for s in steps],
                                                         text[:6000]))
            for a, word, mnemonic, operands in listed:
                kind, i = names[a]
                want = packed[i][1] if kind == "compressed" else entry_words[i]
                if word != want:
                    fail("%s: %s instruction %d listed %08X, %08X" % (name, kind, i, word, want))
                if kind == "compressed" and (WORDS[i] >> 26) in (16, 18):
                    target = int(operands.split()[0].split(",")[-1], 16)
                    displacement = WORDS[i] & (0x3FFFFFC if WORDS[i] >> 26 == 18 else 0xFFFC)
                    if displacement & (0x2000000 if WORDS[i] >> 26 == 18 else 0x8000):
                        displacement -= 0x4000000 if WORDS[i] >> 26 == 18 else 0x10000
                    j = i + displacement // 4
                    if target != compressed[j]:
                        fail("%s: branch %d to %s, instruction %d is at 0x%X" % (name, i, operands, j,
                                                                                    compressed[j]))
        # CTS: the end of the recording is the last instruction executed,
        # after the call; stepping back walks the steps backwards.
        m = re.search(r"^cts end (\S+) lr (\S+)", r.stdout, re.M)
        if not m or int(m.group(1), 16) != steps[-1] or int(m.group(2), 16) != compressed[CALL + 1]:
            fail("CTS end %s, want pc 0x%X lr 0x%X" % (m.group(0) if m else None, steps[-1], compressed[CALL + 1]))
        back = [int(v, 16) for v in re.findall(r"^cts back (\S+)$", r.stdout, re.M)]
        if back != [steps[-2], steps[-3]]:
            fail("CTS Step.Back %s, want %s" % ([hex(b) for b in back], [hex(steps[-2]), hex(steps[-3])]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

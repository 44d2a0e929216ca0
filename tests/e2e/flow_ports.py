#!/usr/bin/env python3
"""The flow decoders fed by the simulated probe's trace ports, one core
family a row: the cross-compiled program flowloop.c (a loop with a call and
a taken branch) first runs in single steps on the simulator, which prints
the program counter before each step (the program's own trace); then it
runs again from its start with the analyser armed up to the label "done",
ANALYZER.FLOWPROCESS decodes the recording, and the flow list (List.ADDRESS
List.CODE List.Asm with /FlowTrace) is printed page by page. The executed
instructions of the list must be the step trace, address for address, with
no flow error, and each instruction's word and mnemonic must be the one
powerpc-linux-gnu-objdump shows at that address. The recording saved with
/FlowTrace and loaded again lists the same instructions, and saved plainly
and loaded again the same records.

    flow_ports.py KESTREL_HEADLESS

Exit status 77 (skipped) without the cross compiler, its nm or objdump."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
# Records a printed page holds: a window prints 24 lines, and a PPC440
# record may carry six instructions; the records' own list, a line each.
PAGE = 3
RECORDS_PAGE = 20

# (name, CPU, settings before SYStem.Up, entry)
FAMILIES = [
    ("queue status (MPC860)", "860", [], "_start"),
    ("queue status (MPC555)", "555", [], "_start"),
    ("show cycles (MPC860, CLOCKX2)", "860", ["SYStem.Option CLOCKX2 ON"], "_start"),
    ("trace status (PPC403GA)", "403GA", [], "_start"),
    ("trace status (PPC405GP)", "405GP", [], "_start"),
    # The opening synchronisation covers an mtlr and an mtctr.
    ("trace status (PPC405GP), LR and CTR moved first", "405GP", [], "moves"),
    ("trace status (PPC403GA), LR and CTR moved first", "403GA", [], "moves"),
    ("trace status (PPC440GP)", "440GP", [], "_start"),
    ("trace status (PPC440GP), LR and CTR moved first", "440GP", [], "moves"),
    # An mtmsr and a system call with its return before the loop.
    ("trace status (PPC440GP), mtmsr and a system call first", "440GP", [], "exceptions"),
]


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def symbol(elf, name):
    out = subprocess.run(["powerpc-linux-gnu-nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    fail("no symbol " + name)


def objdump_code(elf):
    """Address -> (word, mnemonic) of every instruction objdump shows."""
    out = subprocess.run(["powerpc-linux-gnu-objdump", "-d", elf], capture_output=True, text=True, check=True).stdout
    code = {}
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} ){3}[0-9a-f]{2})\s+(\S+)", line)
        if m:
            code[int(m.group(1), 16)] = (int(m.group(2).replace(" ", ""), 16), m.group(3))
    return code


def run_family(binary, work, cpu, settings, entry, done):
    with open(os.path.join(work, "steps.cmm"), "w") as f:
        f.write("; The program counter before each step, up to done.\n"
                "&n=0\n"
                "WHILE ADDRESS.OFFSET(R(PC))!=0x%X\n"
                "(\n"
                "  PRINT \"step \" ADDRESS.OFFSET(R(PC))\n"
                "  Step\n"
                "  &n=&n+1\n"
                "  IF &n>2000.\n"
                "    ENDDO\n"
                ")\n"
                "ENDDO\n" % done)
    # A typed WAIT does not wait: the run waits for its stop in a script.
    with open(os.path.join(work, "stopped.cmm"), "w") as f:
        f.write("WAIT !STATE.RUN() 60s\nENDDO\n")
    # The flow list and the recorded records, live; the same from the saved
    # recordings after ANALYZER.LOAD (the flow as saved with /FlowTrace,
    # the records as saved plainly).
    lines = ["SYStem.CPU " + cpu] + settings + [
        "SYStem.Up", "Data.LOAD.Elf flowloop.elf", "Register.Set PC " + entry, "Register.Set R1 0x30000",
        "DO steps.cmm", "Register.Set PC " + entry, "Register.Set R1 0x30000", "Break.Set done",
        "ANALYZER.Init", "ANALYZER.Arm", "Go", "DO stopped.cmm", "ANALYZER.FLOWPROCESS",
        'PRINT "records " A.RECORDS() " errors " A.FLOW.ERRORS()',
        "DO flow.cmm", "DO records.cmm",
        "ANALYZER.SAVE flow.ad /FlowTrace", "ANALYZER.SAVE records.ad",
        "ANALYZER.LOAD flow.ad", "DO flowfile.cmm", "ANALYZER.LOAD records.ad", "DO recordsfile.cmm",
        'PRINT "finished"']
    for script, prefix, page, columns in (
            ("flow", "flow", PAGE, "List.ADDRESS List.CODE List.Asm FAddress CYcle /FlowTrace"),
            ("flowfile", "ffile", PAGE, "List.ADDRESS List.CODE List.Asm FAddress CYcle /FILE"),
            ("records", "rec", RECORDS_PAGE, "Address CYcle Data"),
            ("recordsfile", "rfile", RECORDS_PAGE, "Address CYcle Data /FILE")):
        with open(os.path.join(work, script + ".cmm"), "w") as f:
            f.write("; %d records a page, a file each, from the newest on.\n"
                    "&r=-1\n"
                    "&p=100.\n"
                    "WHILE &r>=-A.RECORDS()\n"
                    "(\n"
                    "  PRinTer.FILE %s&p.lst\n"
                    "  WinPrint.ANALYZER.List (&r-%d.)--(&r) %s\n"
                    "  &r=&r-%d.\n"
                    "  &p=&p+1.\n"
                    ")\n"
                    "ENDDO\n" % (page, prefix, page - 1, columns, page))
    # The simulated probe on the core's trace status port.
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"), KSX_TRACE_PORT="status")
    os.makedirs(env["KSXTMP"], mode=0o700, exist_ok=True)
    for old in os.listdir(work):
        if old.endswith(".lst"):
            os.remove(os.path.join(work, old))
    r = subprocess.run([binary], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=work, env=env,
                       timeout=300)
    if "finished" not in r.stdout:
        fail("the run did not finish:\n" + r.stdout + r.stderr)
    steps = [int(m.group(1), 16) for m in re.finditer(r"^step (0x[0-9A-Fa-f]+)$", r.stdout, re.M)]
    m = re.search(r"^records (\d+) errors (\S+)$", r.stdout, re.M)
    if not m:
        fail("no record count:\n" + r.stdout)
    return steps, int(m.group(1)), int(m.group(2), 0), r.stdout


def pages(work, prefix):
    """The printed pages' text, in page order."""
    return "".join(open(os.path.join(work, n), encoding="utf-8", errors="replace").read()
                   for n in sorted(n for n in os.listdir(work) if n.startswith(prefix + "1") and n.endswith(".lst")))


def flow_list(work, prefix="flow"):
    """The executed instructions of the printed pages in record order:
    (record, address, word, mnemonic), each once."""
    seen = {}
    for name in sorted(n for n in os.listdir(work) if n.startswith(prefix + "1") and n.endswith(".lst")):
        record = None
        index = 0
        for line in open(os.path.join(work, name), encoding="utf-8", errors="replace"):
            head = re.match(r"([-+]\d+)\s*\|", line)
            if head:
                record, index = int(head.group(1)), 0
                continue
            ins = re.match(r"\s*\|\s*\S?\s*([0-9A-F]{8}) ([0-9A-F]{8}) (\S+)", line)
            if ins and record is not None:
                seen[(record, index)] = (int(ins.group(1), 16), int(ins.group(2), 16), ins.group(3))
                index += 1
    return [v for _, v in sorted(seen.items())]


def main():
    binary = os.path.abspath(sys.argv[1])
    if not all(shutil.which(t) for t in ("powerpc-linux-gnu-gcc", "powerpc-linux-gnu-nm",
                                         "powerpc-linux-gnu-objdump")):
        print("skipped: cross compiler, nm or objdump missing")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as work:
        b = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "flowloop"])
        if b.returncode == 77:
            sys.exit(77)
        if b.returncode:
            fail("the program was not built")
        elf = os.path.join(work, "flowloop.elf")
        done = symbol(elf, "done")
        code = objdump_code(elf)
        for name, cpu, settings, entry in FAMILIES:
            steps, records, errors, out = run_family(binary, work, cpu, settings, entry, done)
            if len(steps) < 50 or steps[-1] + 4 != done:
                fail("%s: the step trace has %d steps:\n%s" % (name, len(steps), out))
            flow = flow_list(work)
            if errors:
                fail("%s: %d flow errors" % (name, errors))
            got = [a for a, _, _ in flow]
            if got != steps:
                fail("%s: the flow list's %d instructions are not the %d steps:\nflow  %s\nsteps %s" %
                     (name, len(got), len(steps), " ".join("%X" % a for a in got),
                      " ".join("%X" % a for a in steps)))
            for address, word, mnemonic in flow:
                want_word, want_mnemonic = code.get(address, (None, None))
                if word != want_word or mnemonic != want_mnemonic:
                    fail("%s: at 0x%X the list shows %08X %s, objdump %s %s" %
                         (name, address, word, mnemonic, want_word and "%08X" % want_word, want_mnemonic))
            if flow_list(work, "ffile") != flow:
                fail("%s: the flow list of the saved recording is not the live one:\n%s" %
                     (name, pages(work, "ffile")))
            live, saved = pages(work, "rec"), pages(work, "rfile")
            if not live or live != saved:
                fail("%s: the records of the saved recording are not the live ones:\n%s\n---\n%s" %
                     (name, live, saved))
            print("ok: %s: %d records, %d instructions as stepped, the same after SAVE and LOAD" %
                  (name, records, len(flow)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Dravonel probe's program flow on the simulator: the cross-compiled
program flowloop.c (a loop with a call and a taken branch) first runs in
single steps, which print the program counter before each step (the
program's own trace); then it runs again from its start with the simulated
Dravonel probe armed on the core's bus up to the label "done". The probe's
pods A and B carry the address and pod E's channel E0 the strobe of a fetch
that starts a run; the DisConfig table makes those samples flow cycles, and
the KORDIAN flow (I.Mode FlowTrace, I.List /FlowTrace) walks the code from
each. The listed instructions must be the step trace, address for address,
up to "done" (a walked run cannot know where the break cut it, so the last
run may go on to the loop's branch), with no flow error, and each
instruction's word and mnemonic must be the one powerpc-linux-gnu-objdump
shows at that address.

    flow_dravonel.py KESTREL_HEADLESS

Exit status 77 (skipped) without the cross compiler, its nm or objdump."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import flow_ports

HERE = os.path.dirname(os.path.abspath(__file__))
# Records a printed page holds: a run may have eight instructions.
PAGE = 2
ADDRESS_CHANNELS = " ".join(["k.A%d" % i for i in range(16)] + ["k.B%d" % i for i in range(16)])


def run(binary, work, done):
    with open(os.path.join(work, "steps.cmm"), "w") as f:
        f.write("&n=0\n"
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
    with open(os.path.join(work, "flow.cmm"), "w") as f:
        f.write("&r=-1\n"
                "&p=100.\n"
                "WHILE &r>=-I.RECORDS()\n"
                "(\n"
                "  PRinTer.FILE flow&p.lst\n"
                "  WinPrint.I.List (&r-%d.)--(&r) List.ADDRESS List.CODE List.Asm /FlowTrace\n"
                "  &r=&r-%d.\n"
                "  &p=&p+1.\n"
                ")\n"
                "ENDDO\n" % (PAGE - 1, PAGE))
    lines = ["SYStem.CPU 860", "SYStem.Up", "Data.LOAD.Elf flowloop.elf",
             "Register.Set PC _start", "Register.Set R1 0x30000", "DO steps.cmm",
             "Register.Set PC _start", "Register.Set R1 0x30000", "Break.Set done",
             "NAME.WORD AD " + ADDRESS_CHANNELS,
             "I.DisConfig.CYcle FL FLOW STROBE k.E0 HIGH ADDRESS W.AD",
             "I.Mode FlowTrace", "I.Init", "I.Arm", "Go", "DO stopped.cmm",
             'PRINT "records " I.RECORDS() " errors " A.FLOW.ERRORS()',
             "DO flow.cmm", 'PRINT "finished"']
    env = dict(os.environ, KSXSYS=flow_ports.SHARE, KSXTMP=os.path.join(work, "tmp"), KSX_DRAVONEL_PROBE="1000")
    os.makedirs(env["KSXTMP"], mode=0o700, exist_ok=True)
    r = subprocess.run([binary], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=work, env=env,
                       timeout=300)
    if "finished" not in r.stdout:
        flow_ports.fail("the run did not finish:\n" + r.stdout + r.stderr)
    steps = [int(m.group(1), 16) for m in re.finditer(r"^step (0x[0-9A-Fa-f]+)$", r.stdout, re.M)]
    m = re.search(r"^records (\d+) errors (\S+)$", r.stdout, re.M)
    if not m:
        flow_ports.fail("no record count:\n" + r.stdout)
    return steps, int(m.group(1)), int(m.group(2), 0)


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
            flow_ports.fail("the program was not built")
        elf = os.path.join(work, "flowloop.elf")
        done = flow_ports.symbol(elf, "done")
        code = flow_ports.objdump_code(elf)
        steps, records, errors = run(binary, work, done)
        if len(steps) < 50 or steps[-1] + 4 != done:
            flow_ports.fail("the step trace has %d steps" % len(steps))
        if errors:
            flow_ports.fail("%d flow errors" % errors)
        flow = flow_ports.flow_list(work)
        got = [a for a, _, _ in flow]
        # Up to "done" the steps; from there on the last run's straight line
        # to the loop's branch.
        cut = got.index(done) if done in got else len(got)
        tail = got[cut:]
        if got[:cut] != steps or any(a != done + 4 * i for i, a in enumerate(tail)) or len(tail) > 3:
            flow_ports.fail("the flow list's %d instructions are not the %d steps:\nflow  %s\nsteps %s" %
                            (len(got), len(steps), " ".join("%X" % a for a in got), " ".join("%X" % a for a in steps)))
        for address, word, mnemonic in flow:
            want_word, want_mnemonic = code.get(address, (None, None))
            if word != want_word or mnemonic != want_mnemonic:
                flow_ports.fail("at 0x%X the list shows %08X %s, objdump %s %s" %
                                (address, word, mnemonic, want_word and "%08X" % want_word, want_mnemonic))
        print("ok: Dravonel flow: %d records, %d instructions as stepped" % (records, cut))
    return 0


if __name__ == "__main__":
    sys.exit(main())

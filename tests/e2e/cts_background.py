#!/usr/bin/env python3
"""Background processing of a windowed CTS source: a recording of more than a
million records (a counted loop on the simulator, recorded by ONCHIP) is
moved to a record in its middle. CTS processes only a window around it at
first, so the replayed registers that the loop set before the window are
not known, the state window shows the window's share and the progress of
the background processing, and the commands work meanwhile. The idle polls
then widen the processing until it covers the whole recording: the same
register becomes known, with the value the loop's own count gives for that
record, and a step back goes on from there.

The wait for the background processing ends on its result (the register
known, asked every half second), within an overall bound; the answers to
those questions are not compared.

    cts_background.py KESTREL_HEADLESS"""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

# 0x4000 li r3,0; lis r4,4; mtctr r4
# 0x400C loop: addi r3,r3,1; stw r3,0x5000(0); bdnz loop
# 0x4018 b .
PROGRAM = """Data.Set 0x4000 %Long 0x38600000 0x3C800004 0x7C8903A6 0x38630001 0x90605000 0x4200FFF8 0x48000000
Data.Set 0x5000 %Long 0
Register.Set MSR 0
Register.Set PC 0x4000
ENDDO
"""
RUN = """Go
WAIT !STATE.RUN() 100s
ENDDO
"""
LOOP_START = 3          # records before the loop: li, lis, mtctr
PER_ITERATION = 4       # fetches of addi, stw, bdnz and the write of stw
TARGET = -600000


def fail(text, out=""):
    print("FAIL " + text)
    if out:
        print(out)
    sys.exit(1)


def main(binary):
    commands = [
        "SYStem.CPU 5554",
        "SYStem.Up",
        "DO prog.cmm",
        "Break.Set 0x4018",
        "Onchip.SIZE 4000000.",
        "Onchip.Init",
        "Onchip.Arm",
        "DO run.cmm",
        'PRINT "recorded " ADDRESS.OFFSET(R(PC)) " " O.RECORDS()',
        "Break.Delete /ALL",
        "CTS.GOTO %d." % TARGET,
        'PRINT "goto " ADDRESS.OFFSET(R(PC)) " " ADDRESS.OFFSET(R(R4))',
        "WINPOS 0. 0. 80. 4.",
        "CTS.STATE",
        'PRINT "state"',
        "@dump",
        "Step.Back",
        'PRINT "Step.Back " ADDRESS.OFFSET(R(PC))',
        "DO until_known.cmm",
        'PRINT "known " ADDRESS.OFFSET(R(PC)) " r3 " ADDRESS.OFFSET(R(R3))',
        "Step.Back",
        'PRINT "Step.Back " ADDRESS.OFFSET(R(PC)) " r3 " ADDRESS.OFFSET(R(R3))',
        "CTS.GOTO %d." % (TARGET - 4000),
        'PRINT "goto " ADDRESS.OFFSET(R(PC)) " r3 " ADDRESS.OFFSET(R(R3))',
    ]
    before, after = commands[:commands.index("DO until_known.cmm")], commands[commands.index("DO until_known.cmm") + 1:]
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        for name, text in (("prog.cmm", PROGRAM), ("run.cmm", RUN)):
            with open(os.path.join(cwd, name), "w") as f:
                f.write(text)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd, env=env)
        got = []
        reader = threading.Thread(target=lambda: got.extend(iter(proc.stdout.readline, b"")), daemon=True)
        reader.start()

        def send(lines):
            proc.stdin.write(("\n".join(lines) + "\n").encode())
            proc.stdin.flush()

        send(before)
        # Asks until the replayed state knows R3: the idle polls between the
        # questions do the background processing.
        deadline = time.monotonic() + 120
        complete = False
        n = 0
        while time.monotonic() < deadline and not complete:
            n += 1
            send(['PRINT "poll %d " ADDRESS.OFFSET(R(R3))' % n])
            time.sleep(0.5)
            complete = any(re.match(rb"poll \d+ 0x", l) for l in got)
        if not complete:
            send(['PRINT "background processing did not complete"'])
        send(after)
        proc.stdin.close()
        proc.wait(timeout=150)
        reader.join(timeout=10)
    out = b"".join(l for l in got if not re.match(rb"(poll \d+ |register R3 not known)", l)).decode("utf-8", "replace")
    class _P:
        returncode = proc.returncode
    proc = _P()
    if proc.returncode != 0:
        fail("exit status %d" % proc.returncode, out)
    lines = out.split("\n")
    recorded = [l for l in lines if l.startswith("recorded ")]
    m = re.match(r"recorded 0x4018 (\d+)$", recorded[0] if recorded else "")
    if not m:
        fail("the loop was not recorded", out)
    records = int(m.group(1))
    if records < 1000000:
        fail("the recording holds %d records, fewer than a million" % records)
    first = -records

    def loop_state(record):
        # The instruction a record holds and R3 after the loop's count
        # before it (records of one iteration: addi, stw, its write, bdnz).
        index = record - first - LOOP_START
        iteration, slot = divmod(index, PER_ITERATION)
        address = [0x400C, 0x4010, 0x4010, 0x4014][slot]
        return address, iteration + (1 if slot > 0 else 0)

    address, _ = loop_state(TARGET)
    # The window starts after the loop set R4: the replay does not know it.
    if "\nstate\n" not in out:
        fail("no state window", out)
    head, state = out.split("\nstate\n", 1)
    if "register R4 not known in the replayed state" not in head or "\ngoto " in head:
        fail("R4 is not reported unknown in the window", out)
    # The state panel: the progress bar (in 200ths) and the share shown.
    m = re.search(r'control \d+ 8 "" \[state \d+ \d+-(\d+)\]\n.*?"shown: (\d+(\.\d+)?)%"', state, re.S)
    if not m:
        fail("the state window shows no progress and share while the source is processed in a window", out)
    if not 0 < float(m.group(2)) < 25:
        fail("the window's share is %s%%" % m.group(2), out)
    if "Step.Back 0x%X" % (address - 4) not in lines:
        fail("a step back while the background processing runs", out)
    if "background processing did not complete" in out:
        fail("the background processing did not complete", out)
    # The step back moved CTS one instruction back from the target record.
    back, count = loop_state(TARGET - 1)
    want = "known 0x%X r3 0x%X" % (back, count)
    if want not in lines:
        fail("expected '%s' once the whole recording is processed" % want, out)
    # The loop's branch before it: R3 as the record's own count.
    if "Step.Back 0x%X r3 0x%X" % (0x4014, count) not in lines:
        fail("the step back after the background processing", out)
    far, far_count = loop_state(TARGET - 4000)
    if "goto 0x%X r3 0x%X" % (far, far_count) not in lines:
        fail("a move far back after the background processing", out)
    print("%d records; the background processing completed" % records)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

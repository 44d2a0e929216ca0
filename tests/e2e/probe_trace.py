#!/usr/bin/env python3
"""The trace module's records over the probe link:

  probe_trace.py KESTREL_HEADLESS PROBE_EMU

ksx-probe-emu --trace-module 21 carries a trace module on its module bus,
whose recorder watches the simulated target's bus. kestrel-headless with a
QXI= section naming the emulator's Ethernet link (and then its USB link)
finds the module in the
adapter's device list, arms it, steps the target and lists the recording:
the records (addresses, cycles, data) and their count are those of the same
session on SIM, whose simulated trace module sits in the program. The
records come over the link in blocks of 128 (a list of fewer records
costs one upload request, and drawing them again none), and the module bus's diagnostic access to the trace module (TR:) goes to
the adapter's module-memory requests, not to the module's own requests,
which number their memory accesses the other way round. A module A
(--trace-module 18), which keeps each record in four 5-byte entries, gives
the same list over the Ethernet link; its entries come through the block
cache, 128 entries (32 records) a request.

The trace hardware's second request channel (--trace-channel, a second
controller module behind the probe controller) keeps its own records and
sends them in compressed blocks of 512. Over the Ethernet link with WARP
the list asks for one streamed upload, whose 16 blocks come as stream
messages behind its reply; with NOWARP, and over the USB link, the same
list takes the blocks by plain requests and no stream is sent. Both lists are the ones on SIM. With
stream datagrams reordered or dropped (--stream-faults) the list is still
the one on SIM: a stream that lost a datagram is asked for again, and when
every stream fails the uploads fall back to single blocks, so the list
never shows records that did not arrive.

In LEASH mode the second channel's recorder keeps to the SIZE the host's
set-up sent it (message 81): when the recording is full the probe stops it
and the target, and the status poll's trace status byte tells the host,
whose analyser breaks (no counter is polled on this path). The records, the
stop's PC and the registers are those of the same session on SIM; with
AutoTEST and AutoInit the host restarts the target after each such stop
(one go request a stop) until a breakpoint holds it, with the SIM's
registers and the records of the last recording.

The second channel's recorder also keeps the HT recording by the HT mode
the set-up carries: TRACE, SELECTIVE, PRESTORE and OFF give, listed with
/HT after the upload, the records of the same session on SIM, and the HT
state panel the same records-used count. Without a trigger program every
cycle is sampled: SELECTIVE and PRESTORE keep every cycle like TRACE, on
SIM as over the link.

The trigger program goes to the second channel's recorder at each arm (its
two tables as word-coded messages 83, its setup block as message 84; the
on-chip unit's level images and counter set-up go at each compile, as the
compiler's own messages 83 and 84, or at the analyser's start for a program
compiled before it), and
the recorder there runs it as the simulated analyser does: with a program
that samples only the stores, SELECTIVE keeps the stores and PRESTORE the
stores and the cycle before each; the analyser's own recording keeps what a
program samples, from the level it has reached, ends at its trace break and
stops the target at its program break, with the records, counts and stop
of the same sessions on SIM. (With the probe controller the host compiles
the program for the on-chip trigger unit, on SIM for the bus analyzer: the
same text, run by the one evaluator both recorders share.) A program is
sent once while it stays the same. The on-chip unit's analyser trigger,
which does not break the program, ends the recording over the link TDELAY
records after the first store: those are the first records of the whole
recording on SIM. A probe that refuses the compiler's downloads gives the
emulator error, and the compile goes on.

Analyzer.SOURCE A lists the probe's own upload over the second channel:
the analyser's records, with the breakpoint marks completed on the host."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

# A loop of four instructions with a call of a routine that stores a word:
# every step fetches, the store writes.
SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x480000FD 0x38630001 0x4BFFFFF8
Data.Set 0x1100 %Long 0x38800002 0x90800200 0x4E800020
Register.Set PC 0x1000
Analyzer.Arm
Step 40.
Analyzer.OFF
PRINT "records=" A.RECORDS()
WINPOS 0. 0. 100. 12.
A.List Address CYcle Data
@dump
Data.Set 0x2000 %Long 0
@dump
"""


def run(binary, work, qxi, script, **extra):
    config = os.path.join(work, "trace.ksx")
    with open(config, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(qxi) + "\n")
    p = subprocess.run([binary, "-c", config], input=script, cwd=work, env=pl.environment(work, **extra),
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def uploads(emulator):
    return len(re.findall(r"^trace module request 11$", emulator.log_text(), re.M))


def stream_lines(emulator):
    return re.findall(r"^trace channel stream (\d+) blocks$", emulator.log_text(), re.M)


def list_lines(screen):
    return [line for line in screen.splitlines() if line.startswith("  |") or line.startswith("records=")]


def second_channel(binary, emu_program, work, reference):
    # (what, QXI lines beyond the node, emulator faults, streams wanted)
    cases = [("WARP", [], [], True),
             ("NOWARP", ["NOWARP"], [], False),
             ("reordered stream datagrams", [], ["--stream-faults", "--reorder", "0.3", "--seed", "3"], True),
             ("dropped stream datagrams", [], ["--stream-faults", "--drop", "0.5", "--seed", "2"], True),
             ("every stream datagram dropped", [], ["--stream-faults", "--drop", "1"], True),
             ("the USB link", None, [], False)]
    usb = os.path.join(work, "usb-channel.sock")
    for what, qxi, faults, streams in cases:
        options = faults if qxi is not None else ["--usb", usb]
        emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", *options, cpu="7400")
        try:
            if qxi is None:
                got = run(binary, work, ["USB"], SESSION, KSX_USB_PROBE=usb)
            else:
                got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port] + qxi, SESSION)
            log = emulator.log_text()
            streamed = stream_lines(emulator)
        finally:
            emulator.stop()
        if "trace channel request 80" not in log:
            pl.fail("second channel, %s: no upload went through the second channel:\n%s" % (what, log[-3000:]))
        if streams and not streamed:
            pl.fail("second channel, %s: the upload sent no stream:\n%s" % (what, log[-3000:]))
        if not streams and streamed:
            pl.fail("second channel, %s: the upload streamed:\n%s" % (what, log[-3000:]))
        # A list that lost all its streams took long enough for the
        # message line to be cleared: its records are what counts.
        same = list_lines(got) == list_lines(reference) if faults else got == reference
        if not same:
            pl.fail("second channel, %s: the recording differs from the one on SIM\n--- SIM\n%s\n--- link\n%s"
                    % (what, reference, got))
        if what == "WARP" and streamed != ["16"]:
            pl.fail("second channel, WARP: the list took streams %s, not one of 16 blocks:\n%s" % (streamed, log[-3000:]))
        if what == "every stream datagram dropped" and "2" not in streamed:
            pl.fail("second channel: the lost streams did not shrink to 2 blocks before the plain uploads: %s"
                    % streamed)


# The link's go and break request codes.
LINK_GO, LINK_BREAK = 44, 45

# A counting loop (r3 from 0 to 40), then a branch to itself: SIZE 16 is
# filled long before the loop ends.
LEASH_SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x38630001 0x2C030028 0x4082FFF8 0x48000000
Register.Set PC 0x1000
Analyzer.Mode.Leash
Analyzer.SIZE 16.
Go
WAIT !STATE.RUN() 5s
WAIT 10ms
PRINT "leash: run " STATE.RUN() " records " A.RECORDS() " pc " ADDRESS.OFFSET(R(PC)) " r3 " ADDRESS.OFFSET(R(R3))
WINPOS 0. 0. 100. 18.
Analyzer.List Address CYcle Data
@dump
Analyzer.AutoTEST ON
Analyzer.AutoInit ON
Break.Set 0x1010
Register.Set PC 0x1000
Go
DO follow.cmm
PRINT "autotest: run " STATE.RUN() " records " A.RECORDS() " pc " ADDRESS.OFFSET(R(PC)) " r3 " ADDRESS.OFFSET(R(R3))
@dump
"""

# Every stop of a full recording is followed by a restart until the
# breakpoint holds the target.
LEASH_FOLLOW = """&stops=0
WAIT !STATE.RUN() 5s
WHILE ADDRESS.OFFSET(R(PC))!=0x1010&&&stops<100.
(
  WAIT 10ms
  WAIT !STATE.RUN() 5s
  &stops=&stops+1
)
ENDDO
"""


def leash_lines(screen):
    # The PRINT lines and the listed cycles without their record numbers.
    out = []
    for line in screen.splitlines():
        if line.startswith("leash:") or line.startswith("autotest:"):
            out.append(line)
        m = re.match(r"^  \|[-+]\d+ +\. +(P:\S+ .*)$", line)
        if m:
            out.append(m.group(1).rstrip())
    return out


def leash_over_link(binary, emu_program, work):
    with open(os.path.join(work, "follow.cmm"), "w") as f:
        f.write(LEASH_FOLLOW)
    reference = run(binary, work, ["SIM"], LEASH_SESSION)
    want = leash_lines(reference)
    if "leash: run FALSE records 16 pc 0x100C r3 0x5" not in want:
        pl.fail("LEASH on SIM did not stop at SIZE:\n" + reference)
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], LEASH_SESSION)
        log = emulator.log_text()
    finally:
        emulator.stop()
    # Both recordings, their lengths and rows: a beat (the core fetches 64
    # bits a transfer) is kept whole where a recording fills on its first
    # word, and every restart fetches anew, so the restarts on SIM and over
    # the link fall at the same places of the loop.
    if leash_lines(got) != want:
        pl.fail("LEASH over the second channel differs from SIM\n--- SIM\n%s\n--- link\n%s" % (reference, got))
    if len(re.findall(r"^trace channel request 81$", log, re.M)) < 2:
        pl.fail("LEASH: the recorder's set-up did not go to the second channel:\n" + log[-3000:])
    # The host sent no break: the probe stopped the target each time. The
    # AutoTEST run's recordings hold about five passes of the loop each, so
    # the target was restarted several times before the breakpoint held it.
    if re.search(r" code %d$" % LINK_BREAK, log, re.M):
        pl.fail("LEASH: the host broke the target itself:\n" + log[-3000:])
    gos = len(re.findall(r" code %d$" % LINK_GO, log, re.M))
    if gos < 4:
        pl.fail("LEASH: %d go requests, not the first two and the restarts:\n%s" % (gos, log[-3000:]))


# A loop storing 1 to 5 at 0x200, then a breakpoint: each HT mode lists
# its recording, and the HT panel counts it.
HT_SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x38630001 0x90600200 0x2C030005 0x4082FFF4 0x48000000
Break.Set 0x1014
"""
for mode in ("TRACE", "SELECTIVE", "PRESTORE", "OFF"):
    HT_SESSION += """Analyzer.Mode.HT %s
Register.Set PC 0x1000
Analyzer.Arm
Go
WAIT !STATE.RUN() 5s
PRINT "ht %s: records " A.RECORDS()
WINPOS 0. 0. 100. 32.
Analyzer.List Address CYcle Data /HT
@dump
WinCLEAR
WINPOS 0. 0. 70. 5.
Analyzer.state /HT
@dump
WinCLEAR
""" % (mode, mode)


def ht_lines(screen):
    return [line.rstrip() for line in screen.splitlines()
            if line.startswith("  |") or line.startswith("ht ") or line.startswith("  control")]


def ht_over_link(binary, emu_program, work):
    reference = run(binary, work, ["SIM"], HT_SESSION)
    want = ht_lines(reference)
    # On SIM every mode but OFF keeps the 31 cycles up to the breakpoint
    # (the 7400's fetches are 64-bit beats, each word on its own row).
    if (want.count('  control 6 7 "" [state 0 "31."]') != 3 or '  control 6 7 "" [state 0 "0."]' not in want
            or want.count("  |-0031 .  P:00001000 fetch   38600000") != 3
            or want.count("  |-0027 .  D:00000200 wr-long 00000001") != 3):
        pl.fail("HT on SIM did not keep its recordings:\n" + reference)
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], HT_SESSION)
        log = emulator.log_text()
    finally:
        emulator.stop()
    if ht_lines(got) != want:
        pl.fail("HT over the second channel differs from SIM\n--- SIM\n%s\n--- link\n%s" % (reference, got))
    if "trace channel request 80" not in log:
        pl.fail("HT: the recording was not uploaded over the second channel:\n" + log[-3000:])


# The HT session's loop with trigger programs: SELECTIVE and PRESTORE
# under a program that samples the stores, then the analyser's recording
# under programs that sample by level, trigger and break the program.
PROGRAMS = {
    "writes.ts": "ADDRESS AB 0x200\n\nSample IF AB\n",
    "levels.ts": "ADDRESS AB 0x200\n\nSTART:\n Sample IF AB\n GOTO ALL IF AB\nALL:\n Sample\n",
    "stop.ts": "ADDRESS AB 0x200\n\nSample\nBREAK.TRACE IF AB\n",
    "break.ts": "ADDRESS AB 0x200\n\nSample\nBREAK.PROGRAM IF AB\n",
}
PROGRAM_SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x38630001 0x90600200 0x2C030005 0x4082FFF4 0x48000000
Break.Set 0x1014
Analyzer.ReProgram writes.ts
"""
for mode in ("SELECTIVE", "PRESTORE"):
    PROGRAM_SESSION += """Analyzer.Mode.HT %s
Register.Set PC 0x1000
Analyzer.Arm
Go
WAIT !STATE.RUN() 5s
PRINT "ht %s: records " A.RECORDS()
WINPOS 0. 0. 100. 14.
Analyzer.List Address CYcle Data /HT
@dump
WinCLEAR
""" % (mode, mode)
PROGRAM_SESSION += "Analyzer.Mode.HT OFF\n"
# Each program's recording over two goes (the program break stops the
# target at the first store).
for program in ("writes.ts", "levels.ts", "stop.ts", "break.ts"):
    PROGRAM_SESSION += """Analyzer.ReProgram %s
Register.Set PC 0x1000
Analyzer.Arm
Go
WAIT !STATE.RUN() 5s
Go
WAIT !STATE.RUN() 5s
PRINT "program %s: records " A.RECORDS() " at " ADDRESS.OFFSET(R(PC))
WINPOS 0. 0. 100. 34.
Analyzer.List Address CYcle Data
@dump
WinCLEAR
""" % (program, program)


def program_lines(screen):
    return [line.rstrip() for line in screen.splitlines()
            if line.startswith("  |") or line.startswith("ht ") or line.startswith("program ")]


def programs_over_link(binary, emu_program, work):
    for name, text in PROGRAMS.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    reference = run(binary, work, ["SIM"], PROGRAM_SESSION)
    want = program_lines(reference)
    # On SIM the program decides: SELECTIVE keeps the five stores, PRESTORE
    # them and the fetch before each; the stores-only recording holds five,
    # the second level all from the first store on, the recording ended at
    # the first store what came before it, and the program break stops the
    # target at the first store of each go.
    if ("ht SELECTIVE: records 5" not in want or want.count("  |-0005 .  D:00000200 wr-long 00000001") < 2
            or "  |-0010 .  P:00001008 fetch   2C030005" not in want
            or "program writes.ts: records 5 at 0x1014" not in want
            or "program levels.ts: records 27 at 0x1014" not in want
            or "program stop.ts: records 7 at 0x1014" not in want
            or "program break.ts: records 11 at 0x100C" not in want):
        pl.fail("the trigger programs on SIM did not decide the recordings:\n" + reference)
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], PROGRAM_SESSION)
        log = emulator.log_text()
    finally:
        emulator.stop()
    if program_lines(got) != want:
        pl.fail("trigger programs over the second channel differ from SIM\n--- SIM\n%s\n--- link\n%s"
                % (reference, got))
    # The arm's download (the header table, 83, then the block, 84) went
    # once: the four programs share their header (one hit line on 0x200, no
    # message type), so it is not sent again. What tells them apart, the
    # level images and counter set-up, went with each compile as the
    # compiler's own messages 83 and 84, the images first, and the recorder
    # there ran each (the recordings above differ program by program).
    taken = re.findall(r"^trace channel program (taken|refused) kind (\d+)$", log, re.M)
    if taken != [("taken", "2")] or "trace channel table 2 at 0" not in log:
        pl.fail("trigger programs: the arm's download went %s, not once for the four programs:\n%s"
                % (taken, log[-3000:]))
    downloads = re.findall(r"^trace channel on-chip (images flag \d|counter setup)( refused)?$", log, re.M)
    pairs = [downloads[i:i + 2] for i in range(0, len(downloads), 2)]
    # The session compiles five times (writes twice, levels, stop, break).
    if (len(pairs) < 5 or any(pair != [("images flag 0", ""), ("counter setup", "")] for pair in pairs)):
        pl.fail("trigger programs: the compiler's downloads are not each compile's images then set-up, "
                "all taken:\n%s" % downloads)


# The analyser's trigger over the link: the on-chip unit's TRIGGER.ZEMBAL
# (the bus analyzer has no trigger that does not break the program, so SIM
# gives the whole recording to compare with) ends the recording TDELAY
# records after the first store; the target runs on to the breakpoint.
TRIGGER_SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x38630001 0x90600200 0x2C030005 0x4082FFF4 0x48000000
Break.Set 0x1014
@PROGRAM@
Register.Set PC 0x1000
Analyzer.Arm
Go
WAIT !STATE.RUN() 5s
PRINT "trigger: records " A.RECORDS() " at " ADDRESS.OFFSET(R(PC))
WINPOS 0. 0. 100. 34.
Analyzer.List Address CYcle Data
@dump
"""


def record_rows(screen):
    # The rows' columns after the record number, the oldest first.
    return [re.sub(r"[.]", " ", line[9:]).rstrip() for line in screen.splitlines() if re.match(r"  \|-\d{4}", line)]


def trigger_over_link(binary, emu_program, work):
    with open(os.path.join(work, "ztrigger.ts"), "w") as f:
        f.write("ADDRESS AB 0x200\n\nSample\nTRIGGER.ZEMBAL IF AB\n")
    whole = record_rows(run(binary, work, ["SIM"], TRIGGER_SESSION.replace("@PROGRAM@", "")))
    # The first store is the fifth cycle (two fetches of 64-bit beats before it).
    if len(whole) != 31 or "D:00000200 wr-long 00000001" not in whole[4]:
        pl.fail("the recording on SIM is not the loop's 31 cycles:\n%s" % "\n".join(whole))
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port],
                  TRIGGER_SESSION.replace("@PROGRAM@", "Analyzer.TDelay 4.\nAnalyzer.ReProgram ztrigger.ts"))
    finally:
        emulator.stop()
    if "trigger: records 9 at 0x1014" not in got or record_rows(got) != whole[:9]:
        pl.fail("the trigger over the second channel did not end the recording 4 records after the first store\n"
                "--- SIM, every cycle\n%s\n--- link\n%s" % ("\n".join(whole), got))


# Source A, the probe's own upload over the second channel: the records of
# the recording with the breakpoint marks completed on the host (the write
# at the Alpha breakpoint's address is marked).
SOURCE_A_SESSION = """SYStem.CPU 7400
SYStem.Up
Data.Set 0x1000 %Long 0x38600000 0x480000FD 0x38630001 0x4BFFFFF8
Data.Set 0x1100 %Long 0x38800002 0x90800200 0x4E800020
Register.Set PC 0x1000
Break.Set 0x200 /Alpha
Analyzer.Arm
Step 6.
Analyzer.OFF
Analyzer.SOURCE A
PRINT "source A: records " A.RECORDS()
WINPOS 0. 0. 80. 10.
Analyzer.List Address CYcle mark
@dump
WinCLEAR
Analyzer.SOURCE OFF
PRINT "source off: records " A.RECORDS()
WINPOS 0. 0. 80. 10.
Analyzer.List Address CYcle mark
@dump
"""


def source_rows(screen, title):
    # The rows of the list that follows the PRINT line starting with title.
    rows, seen = [], False
    for line in screen.splitlines():
        if line.startswith(title):
            seen = True
            rows.append(line)
        elif seen and re.match(r"^  \|[-+]\d+ ", line):
            rows.append(re.sub(r"[.]", " ", line).rstrip())
        elif seen and line.startswith(("source ", "window 1")):
            break
    return rows


def source_a_over_link(binary, emu_program, work):
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], SOURCE_A_SESSION)
        log = emulator.log_text()
    finally:
        emulator.stop()
    a, plain = source_rows(got, "source A:"), source_rows(got, "source off:")
    if not a or a[0] != "source A: records 9" or len(a) != 10 or plain[0] != "source off: records 9":
        pl.fail("source A over the link did not list the recording:\n" + got)
    if [r.split()[:3] for r in a[1:]] != [r.split()[:3] for r in plain[1:]]:
        pl.fail("source A lists other records than the analyser's own list:\n" + got)
    marked = [r for r in a[1:] if r.endswith("A---")]
    if len(marked) != 1 or "D:00000200 wr-long" not in marked[0]:
        pl.fail("source A: the Alpha breakpoint's write is not the one marked:\n" + got)
    if "trace channel request 80" not in log:
        pl.fail("source A: the records did not come over the second channel:\n" + log[-3000:])


# The on-chip compiler's downloads refused by the probe (a planted fault):
# each refusal is the emulator error, shown in the message line, and the
# compile goes on to its end (the next line runs).
REFUSED_SESSION = """SYStem.CPU 7400
SYStem.Up
Analyzer.Mode.HT OFF
Analyzer.ReProgram writes.ts
@dump
PRINT "compiled"
"""


def download_refused(binary, emu_program, work):
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--trace-channel", "--trigger-download-faults",
                           cpu="7400")
    try:
        got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], REFUSED_SESSION)
        log = emulator.log_text()
    finally:
        emulator.stop()
    refused = re.findall(r"^trace channel on-chip (images flag 0|counter setup) refused$", log, re.M)
    if ("message: emulator decompression error" not in got or not re.search(r"^compiled$", got, re.M)
            or refused[:2] != ["images flag 0", "counter setup"]):
        pl.fail("the refused on-chip downloads are not the emulator error of a compile that goes on:\n%s\n%s"
                % (got, refused))


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        reference = run(binary, work, ["SIM"], SESSION)
        m = re.search(r"^records=(\S+)$", reference, re.M)
        if not m or m.group(1) in ("0", "0."):
            pl.fail("the session on SIM records nothing:\n" + reference)
        usb = os.path.join(work, "usb.sock")
        links = [("the Ethernet link", [], None), ("the USB link", ["--usb", usb], usb)]
        for what, options, usb_path in links:
            emulator = pl.Emulator(emu_program, work, "--trace-module", "21", *options, cpu="7400")
            try:
                if usb_path:
                    qxi, extra = ["USB"], {"KSX_USB_PROBE": usb_path}
                else:
                    qxi, extra = ["NODE=127.0.0.1", "PORT=%d" % emulator.port], {}
                got = run(binary, work, qxi, SESSION, **extra)
                if got != reference:
                    pl.fail("%s: the recording differs from the one on SIM\n--- SIM\n%s\n--- link\n%s"
                         % (what, reference, got))
                if uploads(emulator) != 1:
                    pl.fail("%s: the list of the first records took %d uploads, not one:\n%s"
                         % (what, uploads(emulator), emulator.log_text()[-3000:]))
                # The module bus's diagnostic access to the trace module is
                # the adapter's module-memory request (function 0).
                run(binary, work, qxi, "BUSGET TR:0x40\n", **extra)
                if not re.search(r"^request mode \d function 0 length \d+ code 13$", emulator.log_text(), re.M):
                    pl.fail("%s: TR: did not go to the adapter's module-memory read:\n%s"
                         % (what, emulator.log_text()[-3000:]))
            finally:
                emulator.stop()
        emulator = pl.Emulator(emu_program, work, "--trace-module", "18", cpu="7400")
        try:
            got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port], SESSION)
            if got != reference:
                pl.fail("module A: the recording differs from the one on SIM\n--- SIM\n%s\n--- module A\n%s"
                        % (reference, got))
            # Each block of 32 records is asked for once at most, however
            # often the list is drawn.
            blocks = (int(float(m.group(1).rstrip("."))) + 31) // 32
            if not 1 <= uploads(emulator) <= blocks:
                pl.fail("module A: the list took %d uploads for a recording of %d blocks:\n%s"
                        % (uploads(emulator), blocks, emulator.log_text()[-3000:]))
            if not re.search(r"^trace module request 2$", emulator.log_text(), re.M):
                pl.fail("module A: its counter was not read:\n" + emulator.log_text()[-3000:])
        finally:
            emulator.stop()
        second_channel(binary, emu_program, work, reference)
        leash_over_link(binary, emu_program, work)
        ht_over_link(binary, emu_program, work)
        programs_over_link(binary, emu_program, work)
        trigger_over_link(binary, emu_program, work)
        source_a_over_link(binary, emu_program, work)
        download_refused(binary, emu_program, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

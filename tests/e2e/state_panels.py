#!/usr/bin/env python3
"""The state windows of the trace methods (alone and through Trace) and the
FDX channel window are panels: kestrel-headless opens each one alone,
@dump lists its controls,
and a press or an entered text on one control runs the command it names,
which changes the setting: the control's own state in the next @dump, and,
where the method has a STOre item, the line STOre writes for it.

    state_panels.py KESTREL_HEADLESS"""
import os
import re
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

# One row a window: its name, the lines that open it, controls it must list
# (number, kind, label, and optionally the state it shows), the control
# operated (number, entered text or None for a press), the control whose
# state shows the setting (number, state before, state after), and what
# else must show: ("STOre", ITEM, LINE), the line STOre writes for the
# item afterwards; ("message", KEY), the error a refused entry gives; or
# None.
CASES = [
    ("fdx channel", ["sYmbol.NEW.Function fdxbuf D:0x3000--0x30FF", "FDX.InChannel fdxbuf"],
     [(1, 2, "DISableChannel"), (2, 2, "ENableChannel"), (4, 3, "CLEAR"),
      (6, 9, "BufferE,BufferC,BufferS,DCC,DCC3,DCC4D,DCC8,DCC7", '0 "BufferE"'),
      (8, 7, "", '0 "0x3000--0x30FF  \\\\User\\Global\\fdxbuf"'), (12, 8, ""), (18, 8, ""),
      (22, 1, "File"), (24, 3, "browse..."), (26, 1, "Pipe"), (28, 3, "browse..."), (29, 3, "CLOSE")],
     (1, None), (1, "0", "1"), None),
    ("fdx channel file", ["FDX.InChannel 0x3000--0x30FF"], [], (23, "in.txt"), (22, "0", "1"), None),
    ("fdx channel block", ["FDX.InChannel 0x3000--0x30FF"], [], (25, "64."), (25, '0 "1."', '0 "64."'), None),
    ("fdx channel block too large", ["FDX.InChannel 0x3000--0x30FF"], [], (25, "5000."),
     (25, '0 "1."', '0 "1."'), ("message", "##cbf_valtoolarge")),
    ("fdx state", ["FDX"],
     [(1, 2, "DISable "), (4, 2, "trigger "), (7, 3, "RESet  "), (10, 3, "List"), (11, 1, "AutoArm "),
      (16, 8, ""), (18, 6, ""), (22, 9, "BufferE,BufferC,BufferS,DCC,DCC3,DCC4D,DCC8,DCC7"),
      (26, 1, "Compress "), (31, 2, "OFF   ")],
     (25, None), (25, "0", "1"), ("STOre", "FDX", "FDX.MODE STACK")),
    ("logger state", ["LOGGER"],
     [(1, 2, "DISable "), (5, 2, "break  "), (8, 3, "Init"), (12, 1, "AutoInit "), (15, 8, ""),
      (18, 6, ""), (19, 5, "ADDRESS"), (24, 1, "Create  "), (26, 1, "FlowTrace"), (29, 2, "Up    ")],
     (24, None), (24, "0", "1"), ("STOre", "LOGGER", "LOGGER.MODE CREATE ON")),
    ("onchip state", ["Onchip"],
     [(1, 2, "DISable"), (2, 2, "OFF"), (7, 3, "RESet"), (13, 1, "AutoTEST"), (15, 8, ""), (18, 6, ""),
      (22, 2, "Leash"), (23, 1, "FlowTrace"), (24, 4, "TDelay"), (26, 4, "ACCESS"), (28, 4, "CLOCK")],
     (23, None), (23, "0", "1"), ("STOre", "ONCHIP", "ONCHIP.MODE FLOWTRACE ON")),
    ("onchip access", ["Onchip"], [], (27, "E:0"), (27, '0 ""', '0 "E:"'), None),
    # The drop-down's entries are classes alone (the rows run in one session).
    ("onchip access vm", ["Onchip"], [], (27, "VM:"), (27, '0 "E:"', '0 "VM:"'), None),
    ("onchip access class alone", ["Onchip"], [], (27, "E:"), (27, '0 "VM:"', '0 "E:"'), None),
    ("art state", ["ART"],
     [(1, 2, "DISable "), (3, 2, "Arm   "), (9, 3, "TEST   "), (11, 1, "AutoArm "), (15, 8, ""),
      (18, 6, ""), (20, 2, "Fifo   "), (21, 2, "Stack  ")],
     (21, None), (21, "0", "1"), None),
    ("art size", ["ART"], [], (18, "512."), (18, '0 "256."', '0 "512."'), None),
    ("snooper state", ["SNOOPer"],
     [(1, 2, "DISable "), (7, 3, "RESet  "), (11, 1, "AutoArm "), (18, 6, ""), (22, 2, "Fifo   "),
      (24, 1, "Changes "), (27, 2, "PC    "), (31, 2, "Program "), (36, 6, ""), (38, 6, "")],
     (23, None), (23, "0", "1"), None),
    ("snooper tout", ["SNOOPer"], [], (32, None), (32, "0", "1"), None),
    ("analyzer state", ["Analyzer"],
     [(1, 2, "DISable "), (11, 1, "AutoArm "), (14, 1, "PC    "), (19, 6, ""), (21, 2, "Fifo   "),
      (24, 2, "BusTrace "), (29, 1, "SLAVE  "), (32, 6, "")],
     (22, None), (22, "0", "1"), None),
    ("la state", ["LA"],
     [(1, 2, "DISable "), (7, 3, "RESet  "), (11, 1, "AutoArm "), (16, 7, ""), (18, 6, ""), (20, 2, "Fifo   ")],
     (21, None), (21, "0", "1"), None),
    ("trace state la", ["Trace.METHOD LA", "Trace"], [(9, 2, "LA", "1")], (30, None), (30, "0", "1"), None),
    ("trace state snooper", ["Trace.METHOD SNOOPer", "Trace"], [(4, 2, "SNOOPer", "1"), (32, 2, "Fifo   ")],
     (43, None), (43, "0", "1"), None),
    # Through Trace: the choice of method, then the current method's panel.
    ("trace state", ["Trace.METHOD Onchip", "Trace"],
     [(0, 4, "METHOD"), (1, 2, "Analyzer", "0"), (6, 2, "Onchip", "1"), (7, 2, "Kordian"), (10, 4, "state"),
      (12, 2, "OFF"), (33, 1, "FlowTrace")],
     (3, None), (3, "0", "1"), None),
    ("trace state onchip mode", ["Trace.METHOD Onchip", "Trace"], [], (31, None), (31, "0", "1"),
     ("STOre", "ONCHIP", "ONCHIP.MODE STACK")),
    # The analyser's own panel below the choice (its Stack is on from the
    # analyser's row above).
    ("trace state analyzer", ["Trace.METHOD ANALYZER", "Trace"],
     [(1, 2, "Analyzer", "1"), (6, 2, "Onchip", "0"), (10, 4, "   state"), (21, 1, "AutoArm "),
      (32, 2, "Stack  ", "1")],
     (31, None), (31, "0", "1"), None),
]

CONTROL = re.compile(r'^  control (\d+) (\d+) "(.*?)"(?: \[state (.*)\])?$')


def dumps_of(text):
    """The controls of window 0 in each @dump, in order: {number: (kind, label, state)}."""
    out, current, window = [], None, None
    for line in text.split("\n"):
        if line.startswith("message:"):
            current = {}
            out.append(current)
            window = None
        elif line.startswith("window "):
            window = int(line.split()[1])
        elif current is not None and window == 0:
            m = CONTROL.match(line)
            if m:
                current[int(m.group(1))] = (int(m.group(2)), m.group(3), m.group(4))
    return out


def main(binary):
    lines = ["SYStem.Up"]
    for i, (_, opener, _, press, _, check) in enumerate(CASES):
        lines += ["WinCLEAR"] + opener + ["@wait 50ms", "@dump"]
        number, text = press
        lines.append("@control 0 %d" % number + (" =" + text if text is not None else ""))
        lines += ["@wait 50ms", "@dump"]
        if check and check[0] == "STOre":
            lines.append("STOre store%d.cmm %s" % (i, check[1]))
    failures = 0
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        with open(os.path.join(cwd, "in.txt"), "w") as f:
            f.write("text the target reads\n")
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        proc = subprocess.run([binary, "--keys"], input=("\n".join(lines) + "\n").encode(), cwd=cwd, env=env,
                              capture_output=True, timeout=120)
        stdout = proc.stdout.decode(errors="replace")
        dumps = dumps_of(stdout)
        if proc.returncode != 0 or len(dumps) != 2 * len(CASES):
            print("FAIL the run: status %d, %d dumps\n%s" % (proc.returncode, len(dumps), stdout))
            return 1
        for i, (name, _, listed, _, (watched, before, after), check) in enumerate(CASES):
            first, second = dumps[2 * i], dumps[2 * i + 1]
            for number, kind, label, *state in listed:
                got = first.get(number)
                if not got or got[0] != kind or got[1] != label or (state and got[2] != state[0]):
                    print("FAIL %s: control %d is %r, expected kind %d %r %r" % (name, number, got, kind, label, state))
                    failures += 1
            for dump, want, when in ((first, before, "before"), (second, after, "after")):
                got = dump.get(watched)
                if not got or got[2] != want:
                    print("FAIL %s: control %d %s the press has state %r, expected %r" %
                          (name, watched, when, got and got[2], want))
                    failures += 1
            if check and check[0] == "STOre":
                path = os.path.join(cwd, "store%d.cmm" % i)
                written = [l.strip() for l in open(path).read().split("\n")] if os.path.exists(path) else []
                if check[2] not in written:
                    print("FAIL %s: STOre %s wrote %r, expected the line %r" % (name, check[1], written, check[2]))
                    failures += 1
            if check and check[0] == "message" and check[1] not in stdout.split("\n"):
                print("FAIL %s: no message %s" % (name, check[1]))
                failures += 1
    print("state_panels: %s" % ("ok" if not failures else "%d failure(s)" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))

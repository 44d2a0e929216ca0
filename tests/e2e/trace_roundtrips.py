#!/usr/bin/env python3
"""Every trace source's recording written and read back lists the same
records with every column: for each source a recording is made on the
simulator, listed, saved (or exported), loaded (or imported) into the
source's file side and listed again with the same columns and range; the
two lists must agree row by row.

    trace_roundtrips.py KESTREL_HEADLESS"""
import os
import subprocess
import re
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

PROGRAM = [
    "SYStem.CPU 7400",
    "SYStem.Up",
    # A counter stored to 0x200 in a loop, through a call.
    "Data.Set 0x1000 %Long 0x38600000 0x480000FD 0x38630001 0x4BFFFFF8",
    "Data.Set 0x1100 %Long 0x90600200 0x80800200 0x4E800020",
    "Register.Set PC 0x1000",
]

# (name, recording commands, live list, write, read, file list)
CASES = [
    ("analyzer SAVE/LOAD",
     ["Analyzer.Arm", "Step 12.", "Analyzer.OFF"],
     "Analyzer.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.)",
     "Analyzer.SAVE a.ad", "Analyzer.LOAD a.ad",
     "Analyzer.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    ("analyzer EXPORT/LA.IMPORT",
     ["Analyzer.Arm", "Step 12.", "Analyzer.OFF"],
     "Analyzer.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.)",
     "Analyzer.EXPORT a.ex", "LA.IMPORT a.ex",
     "LA.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    ("onchip SAVE/LOAD",
     ["Onchip.Arm", "Step 12.", "Onchip.OFF"],
     "Onchip.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.)",
     "Onchip.SAVE o.ad", "Onchip.LOAD o.ad",
     "Onchip.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    ("snooper SAVE/LOAD",
     ["SNOOP.SIZE 100.", "SNOOP.SELect %Long D:0x200", "SNOOP.Rate 1ms", "SNOOP.Arm", "Go", "@wait 200ms",
      "Break"],
     "SNOOP.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.)",
     "SNOOP.SAVE s.ad", "SNOOP.LOAD s.ad",
     "SNOOP.List Address CYcle Data TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    ("dorvak SAVE/LOAD",
     ["DIAG 0x1108", "DK.A", "Step 12.", "DK.OFF"],
     "DK.List Dorvak.00 Dorvak.03 Dorvak.CLK TIme.Back TIme.Zero (-12.)--(-1.)",
     "DK.SAVE d.ad", "DK.LOAD d.ad",
     "DK.List Dorvak.00 Dorvak.03 Dorvak.CLK TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    # Lines driven by PORT.SET between steps; p.40 and p.41 are recorded
    # only because they are selected, p.42 is not (its column stays blank).
    ("port SAVE/LOAD",
     ["PORT.SELect p.40 p.41", "PORT.Arm", "PORT.SET p.8 HIGH p.40 HIGH", "Step 4.", "PORT.SET p.8 LOW p.41 HIGH",
      "Step 4.", "PORT.SET p.40 LOW p.42 HIGH", "Step 4.", "PORT.OFF"],
     "PORT.List p.8 p.40 p.41 p.42 TIme.Back TIme.Zero (-12.)--(-1.)",
     "PORT.SAVE p.ad /PACK", "PORT.LOAD p.ad",
     "PORT.List p.8 p.40 p.41 p.42 TIme.Back TIme.Zero (-12.)--(-1.) /FILE"),
    ("art SAVE/LOAD",
     ["Trace.METHOD ART", "Step 12."],
     "ART.List Address CYcle Data (-12.)--(-1.)",
     "ART.SAVE r.ad", "ART.LOAD r.ad",
     "ART.List Address CYcle Data (-12.)--(-1.) /FILE"),
]


def run(binary, lines, cwd):
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"))
    env.pop("KSXCONFIG", None)
    os.makedirs(os.path.join(cwd, "tmp"), exist_ok=True)
    p = subprocess.run([binary, "--keys"], input=("\n".join(lines) + "\n").encode(), cwd=cwd, env=env,
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        sys.exit("FAIL the run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    return p.stdout.decode(errors="replace").split("\n")


# The binary export keeps an address's offset but not its access class:
# the imported records come back in the importer's class, and a zero
# interval in the importer's resolution.
OFFSET_ONLY = {"analyzer EXPORT/LA.IMPORT"}


def offsets_only(row):
    # A zero interval shows the source's resolution: the analyser's
    # "<0.100us", the imported file's "0.001us".
    row = re.sub(r"  <0\.100us|   0\.001us", "      zero", row)
    return re.sub(r"[ A-Z]{3}:([0-9A-F]{8})", r"    \1", row)


def windows(out):
    """The rows of every window in the order the dumps show them."""
    found, rows = [], None
    for line in out:
        if line.startswith("window "):
            rows = []
            found.append((line, rows))
        elif rows is not None and line.startswith("  |"):
            rows.append(line[3:].rstrip())
        else:
            rows = None
    return found


def main(binary):
    failures = 0
    for name, record, live, write, read, back in CASES:
        with tempfile.TemporaryDirectory() as cwd:
            lines = PROGRAM + record + ["WINPOS 0. 0. 100. 12.", live, "@dump", "WinCLEAR", write, read,
                                        "WINPOS 0. 0. 100. 12.", back, "@dump"]
            out = run(binary, lines, cwd)
            keys = [l for l in out if l.startswith("#")]
            shown = windows(out)
            if keys or len(shown) != 2:
                failures += 1
                print("FAIL %s: messages %s, %d windows" % (name, keys, len(shown)))
                continue
            a, b = shown[0][1], shown[1][1]
            if name in OFFSET_ONLY:
                a, b = [offsets_only(r) for r in a], [offsets_only(r) for r in b]
            # Twelve records, each with something behind its number.
            rows = [r for r in a if len(r) > 8 and r[8:].strip()]
            if len(rows) != 12 or a != b:
                failures += 1
                print("FAIL %s\n--- live\n%s\n--- read back\n%s" % (name, "\n".join(a), "\n".join(b)))
            else:
                print("ok %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

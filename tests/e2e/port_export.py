#!/usr/bin/env python3
"""PORT.EXPORT of a recording on the simulator: the binary export holds one
32-byte record per recorded sample, behind the export magic and the
header, with the lines in its first sample word and the selected channels
in its second, agreeing with what PORT.List shows of the same records; with
channel items it writes the VHDL test bench of those channels.

    port_export.py KESTREL_HEADLESS"""
import os
import struct
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

LINES = [
    "SYStem.Up",
    "PORT.SELect p.40",
    "PORT.Arm",
    "PORT.SET p.8 HIGH p.40 HIGH",
    "Step 2.",
    "PORT.SET p.8 LOW",
    "Step 2.",
    "PORT.SET p.40 LOW p.9 HIGH",
    "Step 2.",
    "PORT.OFF",
    "PRINT \"records=\" P.RECORDS()",
    "WINPOS 0. 0. 60. 30.",
    "PORT.List p.8 p.9 p.40",
    "@dump",
    "PORT.EXPORT p.ex",
    "PORT.EXPORT p.vhd p.8 p.40",
]


def magic(text):
    return text.encode().ljust(30, b" ") + b"\x1a\x00"


def main(binary):
    with tempfile.TemporaryDirectory() as cwd:
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=cwd)
        env.pop("KSXCONFIG", None)
        p = subprocess.run([binary, "--keys"], input=("\n".join(LINES) + "\n").encode(), cwd=cwd, env=env,
                           capture_output=True, timeout=300)
        out = p.stdout.decode(errors="replace").split("\n")
        if p.returncode != 0 or any(l.startswith("#") for l in out):
            sys.exit("FAIL the run: status %d\n%s" % (p.returncode, "\n".join(out)))
        count = int([l for l in out if l.startswith("records=")][0][len("records="):].rstrip("."))
        rows = [l[3:] for l in out if l.startswith("  |-")]
        rows = [r for r in rows if r.strip()]
        if count < 4 or len(rows) != count:
            sys.exit("FAIL %d records, %d listed\n%s" % (count, len(rows), "\n".join(out)))
        data = open(os.path.join(cwd, "p.ex"), "rb").read()
        failures = []
        if data[:32] != magic("kestrel analyzer export data"):
            failures.append("magic %r" % data[:32])
        size_word, n, last = struct.unpack_from("<IIi", data, 40)
        if size_word & 0xFF != 32 or n != count or last != -1:
            failures.append("header: record size %d, count %d, last %d" % (size_word & 0xFF, n, last))
        if len(data) != 64 + 32 * count:
            failures.append("%d bytes for %d records" % (len(data), count))
        previous = None
        for i in range(min(count, (len(data) - 64) // 32)):
            lines, selected, ns = struct.unpack_from("<IIQ", data, 64 + 32 * i + 16)
            # The names behind the record number (the blank SPARE column
            # prints a point before the first).
            row = [w.lstrip(".") for w in rows[i].split()[1:]]
            shown = ("p.8" in row, "p.9" in row, "p.40" in row)
            # p.40 is the selection's first channel: bit 0 of the second word.
            got = (bool(lines >> 8 & 1), bool(lines >> 9 & 1), bool(selected & 1))
            if shown != got:
                failures.append("record %d: listed %s, exported %s" % (i, shown, got))
            if previous is not None and ns < previous:
                failures.append("record %d: time %d before %d" % (i, ns, previous))
            previous = ns
        vhdl = open(os.path.join(cwd, "p.vhd")).read().split("\n")
        for want in ["entity testbench is", "\tP_8 : out std_logic;", "\tP_40 : out std_logic", "\t\tP_8 <= '1';",
                     "\t\tP_8 <= '0';", "\t\tP_40 <= '1';", "\t\tP_40 <= '0';", "end test;"]:
            if want not in vhdl:
                failures.append("VHDL without %r" % want)
        if failures:
            print("FAIL\n" + "\n".join(failures) + "\n" + "\n".join(out))
            return 1
        print("ok %d records exported" % count)
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

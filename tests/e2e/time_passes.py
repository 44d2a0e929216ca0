#!/usr/bin/env python3
"""Time passes in a headless batch run while no input line is read: an
'ON TIME 0.1s' handler of a halted script fires about ten times during
'@wait 1s' (at least five here, for loaded machines), and the run still
ends at the end of its input.

    time_passes.py KESTREL_HEADLESS"""
import os
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

TICKER = """arm:
ON TIME 0.1s GOTO tick
STOP
tick:
  PRINT "tick"
  GOTO arm
"""


def main(binary):
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        with open(os.path.join(cwd, "ticker.cmm"), "w") as f:
            f.write(TICKER)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        proc = subprocess.run([binary, "--keys"], input=b'DO ticker.cmm\n@wait 1s\nPRINT "done"\n', cwd=cwd,
                              env=env, capture_output=True, timeout=60)
    lines = proc.stdout.decode().split("\n")
    ticks = lines.count("tick")
    print("%d ticks during @wait 1s" % ticks)
    if proc.returncode != 0 or "done" not in lines:
        print("FAIL the run: status %d, output %r" % (proc.returncode, proc.stdout))
        return 1
    if not 5 <= ticks <= 12:
        print("FAIL expected about ten ticks")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))

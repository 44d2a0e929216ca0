#!/usr/bin/env python3
"""WAIT in a headless run waits as long as it says: a script with 'WAIT 0.3s'
takes at least 0.3 s, and not much more than a run whose WAIT is 1 ms (the
start-up of the program is the same in both). On a loaded machine one run's
start-up can take seconds longer than another's, so the upper bound compares
the quickest of a few runs of each. The same holds with the simulated target
up, stopped or running, while typed lines wait behind the script: they are
no user break, and they run after it.

    wait_timing.py KESTREL_HEADLESS"""
import os
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))


# The script's lines before its WAIT in each setting.
SETTINGS = {
    "alone": "",
    "stopped": "SYStem.Up\nData.Set 0x1000 %Long 0x48000000\nRegister.Set PC 0x1000\n",
    "running": "SYStem.Up\nData.Set 0x1000 %Long 0x48000000\nRegister.Set PC 0x1000\nGo\n",
}
TYPED = b'PRINT "typed 1"\nPRINT "typed 2"\nPRINT "typed 3"\n'


def run(binary, wait, setting="alone"):
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        with open(os.path.join(cwd, "w.cmm"), "w") as f:
            f.write(SETTINGS[setting] + "WAIT %s\nPRINT \"waited\"\n" % wait)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        start = time.monotonic()
        typed = TYPED if setting != "alone" else b""
        proc = subprocess.run([binary, "w.cmm"], input=typed, cwd=cwd, env=env, capture_output=True, timeout=60)
        elapsed = time.monotonic() - start
        want = "waited\n" + typed.decode().replace(
            'PRINT "', "").replace('"', "")
        if proc.returncode != 0 or proc.stdout.decode() != want:
            sys.exit("unexpected run: status %d, output %r" % (proc.returncode, proc.stdout))
        return elapsed


def check(binary, setting):
    base = run(binary, "0.001s", setting)
    waited = run(binary, "0.3s", setting)
    print("%s: WAIT 1ms run %.3f s, WAIT 0.3s run %.3f s" % (setting, base, waited))
    if waited < 0.3:
        print("WAIT 0.3s ended too early")
        return 1
    for _ in range(3):
        if waited - base <= 1.5:
            return 0
        base = min(base, run(binary, "0.001s", setting))
        again = run(binary, "0.3s", setting)
        if again < 0.3:
            print("WAIT 0.3s ended too early (%.3f s)" % again)
            return 1
        waited = min(waited, again)
        print("again: quickest WAIT 1ms run %.3f s, quickest WAIT 0.3s run %.3f s" % (base, waited))
    print("WAIT 0.3s took far too long")
    return 1


def main(binary):
    failed = 0
    for setting in SETTINGS:
        failed |= check(binary, setting)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

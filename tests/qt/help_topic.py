#!/usr/bin/env python3
"""The help opens the manual at the topic: with a viewer command that takes
the named destination ("%d"), kestrel starts the viewer with the topic's
destination and the manual, as separate arguments, for a context help
(HELP HELP) and an index entry (HELP.Index Data.dump). A search of the help
(a find bookmark shown from the Bookmarks tab's menu) goes to a viewer that
takes the search text ("%s") as one argument, blanks and all. The viewer
here writes down what it was given, one file per call.

    help_topic.py KESTREL"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "e2e", "help_panel.dir")
# Seconds allowed for the program to start and the viewer to run.
SECONDS = 60

VIEWER = """#!/bin/sh
name=$(printf '%s' "$1" | tr -c 'A-Za-z0-9_' '_')
printf '%s\\n' "$@" > "call.$$"
mv "call.$$" "viewer-$name.txt"
"""

# The calls: the file the viewer writes, and its arguments (@CWD@ the
# fixture's folder; a bookmark keeps its manual as it was given).
CALLS = {
    "viewer-__named_dest_d_help.txt": ["--named-dest=d_help", "@CWD@/pdf/ide_user.pdf"],
    "viewer-__named_dest_d_data_dump.txt": ["--named-dest=d_data_dump", "@CWD@/pdf/ide_user.pdf"],
    "viewer-__find_Simulator_for_PowerPC.txt": ["--find=Simulator for PowerPC", "pdf/ppc_sim.pdf"],
}

INPUT = """HELP HELP
HELP.Index Data.dump
HELP.Bookmark.ADD.Find pdf/ppc_sim.pdf "Simulator for PowerPC" "sim find" "The simulator"
WinPOS 0. 0. 100. 10.
HELP.Bookmark
@rclick 0 3 1
@menu Show
"""


def main(program):
    with tempfile.TemporaryDirectory() as cwd:
        shutil.copytree(FIXTURE, cwd, dirs_exist_ok=True)  # links followed
        viewer = os.path.join(cwd, "viewer.sh")
        with open(viewer, "w") as f:
            f.write(VIEWER)
        os.chmod(viewer, 0o755)
        env = dict(os.environ, KSXSYS=cwd, KSXHELP=os.path.join(cwd, "pdf") + "/", KSXTMP=cwd,
                   KSX_PDF_VIEWER=viewer + " --named-dest=%d --find=%s %f")
        env.pop("KSXCONFIG", None)
        proc = subprocess.Popen([program, "--input", "/dev/stdin"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        proc.stdin.write(INPUT.encode())
        proc.stdin.flush()
        end = time.monotonic() + SECONDS
        paths = [os.path.join(cwd, f) for f in CALLS]
        while time.monotonic() < end and not all(os.path.exists(p) for p in paths):
            time.sleep(0.05)
        try:
            out = proc.communicate(timeout=SECONDS)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            proc.kill()
            out = proc.communicate()[0].decode("utf-8", "replace")
            print("kestrel did not end")
            return 1
        ok = True
        for name, (argument, manual) in CALLS.items():
            path = os.path.join(cwd, name)
            want = [argument, manual.replace("@CWD@", cwd), ""]
            got = open(path).read().split("\n") if os.path.exists(path) else None
            if got != want:
                ok = False
                print("viewer call %s: expected %r, got %r" % (argument, want, got))
        if not ok:
            print(out)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

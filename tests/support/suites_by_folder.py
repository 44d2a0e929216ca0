#!/usr/bin/env python3
"""The unit-test program's suites by the folder of tests/ that declares
them (the TEST and TEST_F lines of its files).

  suites_by_folder.py --run PROGRAM TESTS_DIR FOLDER
      runs PROGRAM on the suites of FOLDER (GoogleTest's shard variables
      pass through): one folder's CTest entries
  suites_by_folder.py PROGRAM TESTS_DIR
      checks that every suite the program lists belongs to exactly one
      folder: a suite that two folders declare would run twice, one that no
      folder's TEST lines name would never run"""
import os
import re
import subprocess
import sys

DECL = re.compile(r"^[ \t]*TEST(_F)?\([ \t]*([A-Za-z0-9_]+)", re.M)


def suites_by_folder(tests_dir):
    folders = {}
    for name in sorted(os.listdir(tests_dir)):
        d = os.path.join(tests_dir, name)
        if not os.path.isdir(d) or name in ("fuzz", "qt"):
            continue
        for f in sorted(os.listdir(d)):
            if f.endswith(".cpp"):
                with open(os.path.join(d, f), encoding="utf-8", errors="replace") as src:
                    for m in DECL.finditer(src.read()):
                        folders.setdefault(name, []).append(m.group(2))
    return {name: sorted(set(s)) for name, s in folders.items()}


def check(program, tests_dir):
    owners = {}
    for folder, suites in suites_by_folder(tests_dir).items():
        for s in suites:
            owners.setdefault(s, []).append(folder)
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True, check=True).stdout
    listed = [line[:-1] for line in out.splitlines() if line and not line.startswith(" ") and line.endswith(".")]
    bad = ["%s: %s" % (s, ", ".join(owners.get(s, [])) or "no folder's TEST lines name it")
           for s in listed if len(owners.get(s, [])) != 1]
    if not listed:
        bad.append("the program lists no tests")
    for line in bad:
        print(line)
    return 1 if bad else 0


def run(program, tests_dir, folder):
    suites = suites_by_folder(tests_dir).get(folder)
    if not suites:
        print("no test suites in tests/%s" % folder)
        return 1
    os.execv(program, [program, "--gtest_filter=" + ":".join(s + ".*" for s in suites)])


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--run":
        sys.exit(run(*sys.argv[2:]))
    if len(sys.argv) == 3:
        sys.exit(check(*sys.argv[1:]))
    sys.exit(__doc__)

#!/usr/bin/env python3
"""Fails when a committed file holds a folder of the machine it was made on.

Compilers write the folder they ran in into debug information (DW_AT_comp_dir,
stabs N_SO, file names), and expected outputs that show such names copy them.
A file that holds one depends on that machine and tells about it. This looks
at every file git tracks, text and binary alike, for:
  - paths under the folders where builds and checkouts live on a machine
    (/home, /root, /tmp, /var/tmp, /work, /Users, /mnt, /media);
  - the absolute path of this checkout.
Paths that tests use as made-up data are listed below with their reason;
a temporary-file template (ending in XXXXXX) is code, not a folder.

  check_machine_paths.py SOURCE_ROOT   check the committed files
  check_machine_paths.py --self-test   show that planted paths are caught

Exit codes: 0 clean, 1 machine paths found, 77 not a git checkout."""
import os
import re
import subprocess
import sys

ROOTS = r"/(?:home|root|tmp|var/tmp|work|Users|mnt|media)/[A-Za-z0-9_.+-]+"

# Made-up paths that tests feed the system as data.
ALLOWED = {
    "/home/build": "the build machine of a program, in source path translation tests",
    "/home/builder": "a folder that only begins like /home/build, in the same tests",
    "/home/someone": "a user's home folder in the host file driver tests",
    "/home/u": "a user's home folder in the file chooser tests",
    "/work/src": "a source folder in the stabs reader and file chooser tests",
    "/tmp/x.cmm": "a file a chooser or a dropped URL names",
    "/tmp/a.cmm": "a file a dropped URL names",
    "/tmp/left.txt": "an editor buffer's file name",
    "/tmp/ksx-1": "a configured temporary folder in the host file driver tests",
}


def findings(data, own):
    """The machine paths in the bytes of one file."""
    text = data.decode("latin-1")
    found = []
    for m in re.finditer(ROOTS, text):
        path = m.group(0)
        if path in ALLOWED or path.endswith("XXXXXX"):
            continue
        found.append(path)
    for p in own:
        if p in text:
            found.append(p)
    return found


def committed_files(root):
    r = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if r.returncode != 0:
        return None
    return [f for f in r.stdout.decode("utf-8", "surrogateescape").split("\0") if f]


def check(root):
    files = committed_files(root)
    if files is None:
        print("SKIP: %s is not a git checkout" % root)
        return 77
    here = os.path.realpath(root)
    own = [here] if here.count("/") >= 2 else []
    bad = 0
    for name in files:
        path = os.path.join(root, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        for p in sorted(set(findings(data, own))):
            print("%s: %s" % (name, p))
            bad += 1
    if bad:
        print("%d machine path(s) in committed files: build fixtures with -fdebug-prefix-map or at test time" % bad)
        return 1
    print("no machine paths in %d committed files" % len(files))
    return 0


def self_test():
    # The planted paths are put together here, so that this file holds none.
    tmp, work, home = "/" + "tmp/s22bsym", "/" + "work/wt", "/" + "home/alice"
    elf = b"\x7fELF\x01\x02\x01" + b"\0" * 9 + tmp.encode() + b"\0prog.cpp\0"
    cases = [
        (elf, [tmp], []),
        (b"DW_AT_comp_dir " + work.encode() + b"/x/tests/e2e\n", [work], []),
        (b"  |" + home.encode() + b"/src/a.c\n", [home], []),
        (b'char path[] = "/tmp/kestrel_traceXXXXXX";\n', [], []),
        (b'spath "/home/build" "/src"\n', [], []),
        (b"comp_dir /src/kestrel\n", [], []),
        (b"N_SO /opt/ci/checkout/a.c\n", ["/opt/ci/checkout"], ["/opt/ci/checkout"]),
    ]
    ok = True
    for data, want, own in cases:
        got = findings(data, own)
        if got != want:
            print("planted %r: found %r, expected %r" % (data[:40], got, want))
            ok = False
    print("self-test " + ("passed" if ok else "failed"))
    return 0 if ok else 1


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) != 1:
        sys.stdout.write(__doc__)
        return 2
    return check(argv[0])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

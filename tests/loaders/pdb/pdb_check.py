#!/usr/bin/env python3
"""The program-database and Borland readers of the EXE loader against what
tools/gen_pdb.py wrote (at build time, into FIXTURES): every file of its
facts loads (ksx-symdump --exe) under the format name its kind gives and
with the functions, locals, variables, types, members, enumerators and
line records of the generator's program, and without those it names as
absent; every damaged file gives the
message damaged.txt names for it, as the error that ends the load or as a
warning of a load that ends "with warnings".

  pdb_check.py KSX_SYMDUMP FIXTURES
"""
import os
import shutil
import subprocess
import sys
import tempfile

FORMATS = {"prog_ds.pdb": "PDB", "prog_jg.pdb": "PDB", "tsrv.pdb": "PDB", "rsds.exe": "EXE/PDB",
           "nb10.exe": "EXE/PDB", "ts09.exe": "EXE/PDB", "bc.exe": "EXE32/BC5"}


def symdump(tool, cwd, *args):
    r = subprocess.run([tool, "--exe"] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    return r.stdout.splitlines(), r.stderr.splitlines()


def key_of(line):
    """Locals are compared without their live range."""
    words = line.split()
    return " ".join(words[:4]) if words and words[0] == "local" else line


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    tool, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(os.path.join(fixtures, "facts.txt")):
        print("no fixtures in %s: build the target pdb_fixtures" % fixtures)
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as work:
        # The executables find their databases beside them and in the
        # current directory, as a user's would.
        for name in os.listdir(fixtures):
            shutil.copy(os.path.join(fixtures, name), work)
        expected = {}
        for line in open(os.path.join(work, "facts.txt")).read().splitlines():
            file, fact = line.split(" ", 1)
            expected.setdefault(file, []).append(fact)
        for file, facts in sorted(expected.items()):
            records, messages = symdump(tool, work, "--dwarf", file)
            lines, _ = symdump(tool, work, "--lines", file)
            got = set(key_of(l) for l in records + lines)
            for fact in facts:
                if fact.startswith("!"):
                    if key_of(fact[1:]) in got:
                        failures.append("%s: unexpected %s" % (file, fact[1:]))
                elif key_of(fact) not in got:
                    failures.append("%s: missing %s" % (file, fact))
            loaded = "file '%s' (%s) loaded." % (os.path.join(work, file), FORMATS[file])
            if loaded not in messages:
                failures.append("%s: no line %r in %s" % (file, loaded, messages[-3:]))
        for line in open(os.path.join(work, "damaged.txt")).read().splitlines():
            file, key = line.split()
            _, messages = symdump(tool, work, "--dwarf", file)
            if key not in messages:
                failures.append("%s: no message %s in %s" % (file, key, messages[-3:]))
            warning = key != "#load_wrongitem"
            ended = any(m.startswith("file '") and m.endswith("loaded with warnings.") for m in messages)
            if warning != ended:
                failures.append("%s: %s" % (file, "did not finish with warnings" if warning else
                                            "finished although the message is an error"))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

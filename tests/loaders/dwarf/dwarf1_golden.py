#!/usr/bin/env python3
"""The DWARF 1 reader's edge rows as golden files: each fixture that
tools/gen_dwarf1.py writes (its cases "basic" and "edges", big- and
little-endian, and two units of one name below) is loaded with ksx-symdump
and what the load holds -- records (--dwarf), lines plain and with
/INCLUDE, the functions' frame descriptions plain and under /GHS and
/GHILLS, types printed (--ptype) and the load line -- equals
tests/loaders/dwarf/dwarf1_FIXTURE.golden, our reading of the rows
(padding and misplaced tag bytes, a 5,000-character name, vendor address
forms and attributes, an entry the reader does not know, 0x4E800020 words
in .line, source information naming a header, vendor frame values,
"struct " names in C units, units repeated under one name).

  dwarf1_golden.py KSX_SYMDUMP            compare with the golden files
  dwarf1_golden.py KSX_SYMDUMP --write    write the golden files
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools", "gen_dwarf1.py"))

# Three units named rep.c: the second starts where the first ends (one
# module over both), the third lies beyond a gap (a module of its own under
# the same name).
REPEAT = {
    "text": 0x10000, "data": 0x20000,
    "units": [
        {"name": "rep.c", "comp_dir": "/src", "language": "C89", "low": 0x10000, "high": 0x10010,
         "lines": [(1, 0x10000), (2, 0x10008)],
         "entries": [
             {"tag": "global_subroutine", "name": "first", "type": "int", "low": 0x10000, "high": 0x10010},
             {"tag": "global_variable", "name": "one", "type": "int", "addr": 0x20000},
         ]},
        {"name": "rep.c", "comp_dir": "/src", "language": "C89", "low": 0x10010, "high": 0x10020,
         "lines": [(4, 0x10010)],
         "entries": [
             {"tag": "global_subroutine", "name": "adjacent", "type": "void", "low": 0x10010, "high": 0x10020},
         ]},
        {"name": "rep.c", "comp_dir": "/src", "language": "C89", "low": 0x10040, "high": 0x10050,
         "lines": [(7, 0x10040), (8, 0x10048)],
         "entries": [
             {"tag": "subroutine", "name": "second", "low": 0x10040, "high": 0x10050},
             {"tag": "global_variable", "name": "two", "type": "char", "addr": 0x20004},
         ]},
    ],
}

# Fixture -> (generator arguments, names printed with --ptype).
FIXTURES = {
    "basic": (["basic"], ["origin", "table", "cursor", "shade", "counter", "calls", "struct point", "union word"]),
    "edges": (["edges"], ["shifted", "on_event", "vendor", "hidden"]),
    "repeat": (None, ["one", "two", "adjacent"]),
}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def outcome(symdump, fixture, d):
    args, ptype = FIXTURES[fixture]
    text = []
    for little in (False, True):
        tag = fixture + ("-le" if little else "-be")
        elf = os.path.join(d, tag + ".elf")
        extra = ["--little"] if little else []
        if args is None:
            desc = os.path.join(d, fixture + ".json")
            with open(desc, "w") as f:
                json.dump(REPEAT, f)
            r = run([sys.executable, GEN, "--describe", desc, elf] + extra)
        else:
            r = run([sys.executable, GEN] + args + [elf] + extra)
        if r.returncode:
            raise SystemExit("%s: generator failed: %s" % (tag, r.stderr))
        for what in (["--dwarf"], ["--lines"], ["--lines", "/INCLUDE"], ["--function-frames"],
                     ["--function-frames", "/GHS"], ["--function-frames", "/GHILLS"],
                     ["--ptype", ",".join(ptype)]):
            cmd = [symdump, "--elf"] + what[:1] + (what[1:] if what[0] == "--ptype" else []) + [elf] + \
                  ([] if what[0] == "--ptype" else what[1:])
            r = run(cmd)
            load = [l for l in r.stderr.splitlines() if l.startswith("file ") or "#" in l or "warning" in l.lower()]
            load = [l.replace(elf, tag + ".elf") for l in load]
            text.append("== %s %s (exit %d)" % (tag, " ".join(what), r.returncode))
            text += [l[:160] for l in r.stdout.splitlines()] + ["load: " + l for l in load]
    return "\n".join(text) + "\n"


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--write"):
        print(__doc__)
        return 2
    symdump = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for fixture in FIXTURES:
            golden = os.path.join(HERE, "dwarf1_%s.golden" % fixture)
            text = outcome(symdump, fixture, d)
            if len(sys.argv) == 3:
                with open(golden, "w") as f:
                    f.write(text)
                print("wrote %s" % golden)
                continue
            with open(golden) as f:
                want = f.read()
            if text != want:
                failures += 1
                got, had = text.splitlines(), want.splitlines()
                print("FAIL %s: differs from %s" % (fixture, golden))
                print("  only in the load:   %s" % [l for l in got if l not in had][:20])
                print("  only in the golden: %s" % [l for l in had if l not in got][:20])
    print("dwarf1_golden: %s" % ("%d fixture(s) differ" % failures if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

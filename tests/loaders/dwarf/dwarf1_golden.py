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
import struct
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


def vendor(little):
    """Vendor fundamental types (one the reader does not know), a vendor
    linkage-name attribute, and the location shapes the generator's plain
    forms do not write, as raw attributes in the file's byte order."""
    e = "<" if little else ">"
    word = lambda v: list(struct.pack(e + "I", v))
    op_reg, op_basereg, op_addr, op_const, op_deref4, op_add = 1, 2, 3, 4, 6, 7
    fund = lambda code: [(0x0055, 5, code)]                       # AT_fund_type, data2
    loc = lambda b: [(0x0023, 3, b)]                               # AT_location, block2
    local = lambda name, block, **k: dict({"tag": "local_variable", "name": name, "type": "int",
                                           "extra": loc(block)}, **k)
    return {
        "text": 0x10000, "data": 0x20000,
        "units": [{
            "name": "vend.c", "comp_dir": "/src", "language": "C", "low": 0x10000, "high": 0x10040,
            "lines": [(1, 0x10000), (2, 0x10010)],
            "entries": [
                {"tag": "global_variable", "name": "ll", "addr": 0x20000, "extra": fund(0x8000)},
                {"tag": "global_variable", "name": "ull", "addr": 0x20008, "extra": fund(0x8001)},
                {"tag": "global_variable", "name": "opaque", "addr": 0x20010, "extra": fund(0xB020)},
                {"tag": "global_variable", "name": "lng", "addr": 0x20014, "extra": fund(0xB204)},
                {"tag": "global_variable", "name": "odd", "addr": 0x20018, "extra": fund(0x9999)},
                {"tag": "global_subroutine", "name": "linked", "type": "int", "low": 0x10000, "high": 0x10040,
                 "extra": [(0x0508, 8, "linked_by_vendor")],
                 "children": [
                     local("indirect", [op_addr] + word(0x20020) + [op_deref4]),
                     local("plus", [op_addr] + word(0x20024) + [op_add]),
                     local("pair", [op_reg] + word(3) + [op_reg] + word(4)),
                     local("based", [op_basereg] + word(31) + [op_deref4]),
                     local("based_ind", [op_basereg] + word(1) + [op_const] + word(16) + [op_add, op_deref4]),
                     local("via", [op_basereg] + word(9)),
                     local("fpr", [op_reg] + word(40)),
                     local("lr", [op_reg] + word(108)),
                     local("ctr", [op_reg] + word(66)),
                     local("high", [op_reg] + word(1200)),
                     {"tag": "formal_parameter", "name": "arg", "type": "int", "extra": loc([op_reg] + word(9))},
                     {"tag": "formal_parameter", "name": "arg10", "type": "int",
                      "extra": loc([op_reg] + word(10))},
                 ]},
            ],
        }],
    }


# One structure name in a C unit and in a C++ unit ("struct x" and "x"),
# and structures, unions and classes without a name.
def x_in(name, language, low, var):
    return {"name": name, "comp_dir": "/src", "language": language, "low": low, "high": low + 0x10,
            "lines": [(1, low)],
            "entries": [
                {"tag": "structure_type", "id": var + "x", "name": "x", "byte_size": 4, "children": [
                    {"tag": "member", "name": "v", "type": "int", "offset": 0}]},
                {"tag": "structure_type", "id": var + "s", "byte_size": 4, "children": [
                    {"tag": "member", "name": "s", "type": "int", "offset": 0}]},
                {"tag": "union_type", "id": var + "u", "byte_size": 4, "children": [
                    {"tag": "member", "name": "u", "type": "int", "offset": 0}]},
                {"tag": "class_type", "id": var + "c", "byte_size": 4, "children": [
                    {"tag": "member", "name": "c", "type": "int", "offset": 0}]},
                {"tag": "global_variable", "name": var, "type": "@" + var + "x", "addr": 0x20000 + (low & 0xF0)},
                {"tag": "global_variable", "name": var + "_s", "type": "@" + var + "s", "addr": 0x20004 + (low & 0xF0)},
                {"tag": "global_variable", "name": var + "_u", "type": "@" + var + "u", "addr": 0x20008 + (low & 0xF0)},
                {"tag": "global_variable", "name": var + "_c", "type": "@" + var + "c", "addr": 0x2000c + (low & 0xF0)},
            ]}


NAMES = {"text": 0x10000, "data": 0x20000,
         "units": [x_in("x.c", "C89", 0x10000, "cx"), x_in("x.cc", "C++", 0x10010, "px")]}


# Units whose addresses are in the vendor forms: a class byte (form 9, a
# class byte heading the line table and source-information pairs from byte
# 22) and VLE (form 10), each with a header's rows.
def form_unit(name, form, low):
    return {"name": name, "comp_dir": "/src", "language": "C", "low": low, "high": low + 0x40,
            "addr_form": form,
            "lines": [(name, 1, low), (name, 2, low + 8), ("inc.h", 30, low + 0x10), (name, 3, low + 0x20)],
            "stray": [2],
            "entries": [
                {"tag": "global_subroutine", "name": name.split(".")[0] + "_fn", "low": low, "high": low + 0x40,
                 "addr_form": form},
            ]}


FORMS = {"text": 0x10000, "data": 0x20000,
         "units": [form_unit("classed.c", "class", 0x10000), form_unit("vle.c", "vle", 0x10040)]}


# Pointers to members (to a data member, to a method, one without its
# class, one to a method whose type comes after it) and a set type in a C++ unit, with a .debug_macinfo section beside
# them: the macro lists are read for the units of .debug_info only, so a
# DWARF 1 file loaded with /MACRO has none.
MEMBERS = {
    "text": 0x10000, "data": 0x20000,
    "units": [{
        "name": "mem.cc", "comp_dir": "/src", "language": "C++", "low": 0x10000, "high": 0x10020,
        "lines": [(1, 0x10000), (2, 0x10010)],
        "entries": [
            {"tag": "class_type", "id": "k", "name": "K", "byte_size": 8, "children": [
                {"tag": "member", "name": "a", "type": "int", "offset": 0},
                {"tag": "member", "name": "b", "type": "int", "offset": 4}]},
            {"tag": "subroutine_type", "id": "method", "type": "int"},
            {"tag": "ptr_to_member_type", "id": "pdm", "type": "int", "containing": "@k"},
            {"tag": "ptr_to_member_type", "id": "pmf", "type": "@method", "containing": "@k"},
            {"tag": "ptr_to_member_type", "id": "loose", "type": "char"},
            {"tag": "ptr_to_member_type", "id": "ahead", "type": "@later", "containing": "@k"},
            {"tag": "subroutine_type", "id": "later", "type": "char"},
            {"tag": "set_type", "id": "bits", "type": "char", "byte_size": 4},
            {"tag": "global_variable", "name": "to_data", "type": "@pdm", "addr": 0x20000},
            {"tag": "global_variable", "name": "to_method", "type": "@pmf", "addr": 0x20004},
            {"tag": "global_variable", "name": "to_nothing", "type": "@loose", "addr": 0x20008},
            {"tag": "global_variable", "name": "flags", "type": "@bits", "addr": 0x2000c},
            {"tag": "global_variable", "name": "to_later", "type": "@ahead", "addr": 0x20010},
            {"tag": "global_subroutine", "name": "main", "type": "int", "low": 0x10000, "high": 0x10020},
        ],
    }],
    "macinfo": [(3, 0, 1), (1, 1, "ONE 1"), (1, 2, "EMPTY "), (1, 3, "NOBLANK"), (2, 4, "ONE"), (4, 0, "")],
}


# Fixture -> (generator arguments, names printed with --ptype).
FIXTURES = {
    "basic": (["basic"], ["origin", "table", "cursor", "shade", "counter", "calls", "struct point", "union word"]),
    "edges": (["edges"], ["shifted", "on_event", "vendor", "hidden"]),
    "repeat": (REPEAT, ["one", "two", "adjacent"]),
    "vendor": (vendor, ["ll", "ull", "opaque", "lng", "odd", "indirect"]),
    "forms": (FORMS, ["classed_fn", "vle_fn"]),
    "names": (NAMES, ["cx", "cx_s", "cx_u", "cx_c", "px", "px_s", "px_u", "px_c"]),
    "members": (MEMBERS, ["to_data", "to_method", "to_nothing", "flags", "to_later"]),
}
# Runs of some fixtures besides the common ones.
MORE = {"members": [["--macros", "/MACRO"], ["--dwarf", "/MACRO"]]}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def outcome(symdump, fixture, d):
    args, ptype = FIXTURES[fixture]
    text = []
    for little in (False, True):
        tag = fixture + ("-le" if little else "-be")
        elf = os.path.join(d, tag + ".elf")
        extra = ["--little"] if little else []
        if not isinstance(args, list):
            desc = os.path.join(d, tag + ".json")
            with open(desc, "w") as f:
                json.dump(args(little) if callable(args) else args, f)
            r = run([sys.executable, GEN, "--describe", desc, elf] + extra)
        else:
            r = run([sys.executable, GEN] + args + [elf] + extra)
        if r.returncode:
            raise SystemExit("%s: generator failed: %s" % (tag, r.stderr))
        for what in [["--dwarf"], ["--lines"], ["--lines", "/INCLUDE"], ["--function-frames"],
                     ["--function-frames", "/GHS"], ["--function-frames", "/GHILLS"],
                     ["--ptype", ",".join(ptype)]] + MORE.get(fixture, []):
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

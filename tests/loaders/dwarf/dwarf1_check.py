#!/usr/bin/env python3
"""The DWARF 1 reader against what tools/gen_dwarf1.py wrote: for each case
of the generator (big- and little-endian) the file is loaded with
ksx-symdump and

- its records (--dwarf: modules, functions, variables, structures with
  their members, enumerators, register and frame locals with their live
  ranges) equal the generator's facts;
- its line records (--lines) equal the generator's rows, and with /INCLUDE
  those of the files the source information names;
- the generator's assembler source of the same program (--asm), assembled
  and linked by the cross binutils, loads with the same records and lines;
- /PACK and /FASTPACK (types staged per unit and merged) give the same
  records, and keep the types two units repeat once;
- the load reports "ELF/DWARF" and no warning;
- with /RELOC .text AT another address every record and line inside .text
  moves by the displacement and nothing else does;
- each function's frame description (--function-frames) holds the vendor
  frame values of its entry under /GHS and /GHILLS, and nothing else.

Then malformed files made by cutting and patching the generated ones end
the load with "#load_wrongitem" (or load with a "#load_wwrongitem"
warning where the entry can be dropped), never otherwise.

  dwarf1_check.py KSX_SYMDUMP
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools", "gen_dwarf1.py"))


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read(path):
    with open(path) as f:
        return f.read().splitlines()


def section(elf, name):
    """(offset, size) of a section of a generated file."""
    e = "<" if elf[5] == 1 else ">"
    shoff, = struct.unpack_from(e + "I", elf, 32)
    shnum, shstrndx = struct.unpack_from(e + "HH", elf, 48)
    sh = lambda i: struct.unpack_from(e + "IIIIIIIIII", elf, shoff + 40 * i)
    names = sh(shstrndx)
    for i in range(1, shnum):
        h = sh(i)
        at = names[4] + h[0]
        if elf[at:elf.index(b"\0", at)].decode() == name:
            return h[4], h[5]
    raise KeyError(name)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    symdump = sys.argv[1]
    failures = 0

    def fail(msg):
        nonlocal failures
        failures += 1
        print(msg)

    def compare(what, ours, theirs):
        if ours != theirs:
            missing = sorted(set(theirs) - set(ours))
            extra = sorted(set(ours) - set(theirs))
            fail("%s: differs\n  missing: %s\n  extra:   %s" % (what, missing[:20], extra[:20]))

    cases = run([sys.executable, GEN, "--list"]).stdout.split()
    if not cases:
        fail("gen_dwarf1.py names no cases")
    with tempfile.TemporaryDirectory() as d:
        env_out = {}
        for case in cases:
            for little in (False, True):
                tag = case + ("-le" if little else "-be")
                elf = os.path.join(d, tag + ".elf")
                facts, lines, inc = (os.path.join(d, tag + x) for x in (".facts", ".lines", ".inc"))
                extra = ["--little"] if little else []
                r = run([sys.executable, GEN, case, elf, "--facts", facts, "--lines", lines] + extra)
                r2 = run([sys.executable, GEN, case, elf + ".2", "--lines", inc, "--include"] + extra)
                if r.returncode or r2.returncode:
                    fail("%s: generator failed: %s%s" % (tag, r.stderr, r2.stderr))
                    continue
                with open(elf, "rb") as f1, open(elf + ".2", "rb") as f2:
                    if f1.read() != f2.read():
                        fail("%s: the generator is not deterministic" % tag)
                dump = run([symdump, "--dwarf", elf])
                if dump.returncode:
                    fail("%s: ksx-symdump failed: %s" % (tag, dump.stderr[-2000:]))
                    continue
                compare(tag + " records", dump.stdout.splitlines(), read(facts))
                if "ELF/DWARF" not in dump.stderr or "warning" in dump.stderr.lower():
                    fail("%s: load line: %s" % (tag, dump.stderr.strip()[-400:]))
                dump = run([symdump, "--lines", elf])
                compare(tag + " lines", dump.stdout.splitlines(), read(lines))
                dump = run([symdump, "--lines", elf, "/INCLUDE"])
                compare(tag + " lines /INCLUDE", dump.stdout.splitlines(), read(inc))
                # PACK / FASTPACK stage each unit's types and merge them:
                # the same records.
                for option in ("/PACK", "/FASTPACK"):
                    dump = run([symdump, "--elf", "--dwarf", elf, option])
                    compare(tag + " records " + option, sorted(set(dump.stdout.splitlines())), sorted(set(read(facts))))
                    if "warning" in dump.stderr.lower():
                        fail("%s %s: load line: %s" % (tag, option, dump.stderr.strip()[-400:]))
                env_out[tag] = elf
                # The same program as assembler source: the cross assembler
                # resolves the references, the link places the sections;
                # the linked file loads with the same records and lines.
                if not little and shutil.which("powerpc-linux-gnu-as") and shutil.which("powerpc-linux-gnu-ld"):
                    src, obj, linked = (os.path.join(d, tag + x) for x in (".S", ".o", ".ld.elf"))
                    r = run([sys.executable, GEN, case, elf + ".3", "--asm", src])
                    shown = json.loads(run([sys.executable, GEN, "--show", case]).stdout)
                    steps = [["powerpc-linux-gnu-as", "-o", obj, src],
                             ["powerpc-linux-gnu-ld", "-Ttext", hex(shown["text"]), "-Tdata", hex(shown["data"]),
                              "-e", hex(shown["text"]), "-o", linked, obj]]
                    for step in steps:
                        r = r if r.returncode else run(step)
                    if r.returncode:
                        fail("%s: assembling the generated source failed: %s" % (tag, r.stderr[-1500:]))
                    else:
                        dump = run([symdump, "--dwarf", linked])
                        compare(tag + " assembled records", dump.stdout.splitlines(), read(facts))
                        if "ELF/DWARF" not in dump.stderr or "warning" in dump.stderr.lower():
                            fail("%s assembled: load line: %s" % (tag, dump.stderr.strip()[-400:]))
                        dump = run([symdump, "--lines", linked])
                        compare(tag + " assembled lines", dump.stdout.splitlines(), read(lines))
                # .text (0x10000 up to the last unit's end) placed 0x20000 higher.
                text_end = max(int(l.split()[-1], 16) for l in read(facts) if l.startswith("module "))
                moved = lambda lines: sorted(" ".join(
                    "%08x" % (int(w, 16) + 0x20000) if re.fullmatch("[0-9a-f]{8}", w) and 0x10000 <= int(w, 16) <= text_end else w
                    for w in l.split()) for l in lines)
                dump = run([symdump, "--elf", "--dwarf", elf, "/RELOC", ".text", "AT", "0x30000"])
                compare(tag + " records /RELOC", dump.stdout.splitlines(), moved(read(facts)))
                dump = run([symdump, "--elf", "--lines", elf, "/RELOC", ".text", "AT", "0x30000"])
                compare(tag + " lines /RELOC", dump.stdout.splitlines(), moved(read(lines)))

        # Frame descriptions: R0-R12 unknown after unwinding, a standard
        # frame; under GHS and GHILLS "tail" takes its two vendor frame
        # values (saved registers without bit 0, frame size), the others
        # have none; GHILLS adds flag 0x800, frame register 39 and mode 1.
        for option, flags, settings, values in (("", "00000200", "1 -1", False),
                                                ("/GHS", "00000200", "1 -1", True),
                                                ("/GHILLS", "00000a00", "39 1", True)):
            saved, size = ("e0000000", "00000030") if values else ("00000000", "00000000")
            want = sorted(["function-frame classed 00000000 00001fff %s 00000000" % flags,
                           "function-frame plain_vle 00000000 00001fff %s 00000000" % flags,
                           "function-frame tail %s 00001fff %s %s" % (saved, flags, size)])
            want.append("frame-settings " + settings)
            dump = run([symdump, "--function-frames", "--elf", env_out["edges-be"]] + ([option] if option else []))
            if dump.stdout.splitlines() != want:
                fail("edges-be %s frame descriptions:\n%s--- want\n%s" %
                     (option or "plain", dump.stdout, "\n".join(want)))

        # Malformed files: (what, section, patch) -> expected key.
        with open(env_out["basic-be"], "rb") as f:
            good = bytearray(f.read())
        debug_at, debug_size = section(good, ".debug")
        line_at, line_size = section(good, ".line")

        def patched(changes):
            b = bytearray(good)
            for at, data in changes:
                b[at:at + len(data)] = data
            return b

        # The first entry after the unit entry: the struct "point".
        unit_length, = struct.unpack_from(">I", good, debug_at)
        first = debug_at + unit_length
        hostile = [
            ("entry length 2", patched([(first, struct.pack(">I", 2))]), "#load_wrongitem"),
            ("entry past the section", patched([(first, struct.pack(">I", debug_size * 2))]), "#load_wrongitem"),
            ("name without its NUL", patched([(debug_at + 6 + 6 + 2, b"x" * (unit_length - 14))]),
             "#load_wrongitem"),
            ("line table past .line", patched([(line_at, struct.pack(">I", line_size + 100))]), "#load_wrongitem"),
            ("section cut in an entry", good[:debug_at + debug_size - 7] + bytes(7) + good[debug_at + debug_size:],
             None),
        ]
        for what, data, key in hostile:
            path = os.path.join(d, "bad.elf")
            with open(path, "wb") as f:
                f.write(data)
            # Plain, and with the types staged (a load that ends inside a
            # unit leaves its stage to the load's end).
            for option in ([], ["/PACK"]):
                r = run([symdump, "--dwarf", "--elf", path] + option)
                out = r.stdout + r.stderr
                if r.returncode < 0 or "AddressSanitizer" in out or "runtime error" in out:
                    fail("%s %s: crashed: %s" % (what, option, out[-1500:]))
                elif key and key not in out:
                    fail("%s %s: expected %s, got: %s" % (what, option, key, out.strip()[-400:]))
        # Two C units repeating a structure that points to itself, a
        # typedef of it and an enumeration: /PACK and /FASTPACK keep each
        # type once (a plain load one per unit), the other records stay.
        def unit(name, low, var):
            return {"name": name, "comp_dir": "/src", "language": "C89", "low": low, "high": low + 0x10,
                    "lines": [(1, low)], "entries": [
                        {"tag": "structure_type", "id": var + "pt", "name": "point", "byte_size": 8, "children": [
                            {"tag": "member", "name": "x", "type": "int", "offset": 0},
                            {"tag": "member", "name": "next", "type": "*@" + var + "pt", "offset": 4},
                        ]},
                        {"tag": "typedef", "id": var + "pt_t", "name": "point_t", "type": "@" + var + "pt"},
                        {"tag": "enumeration_type", "id": var + "mode", "name": "mode", "byte_size": 4,
                         "values": [("OFF", 0), ("ON", 1)]},
                        {"tag": "global_variable", "name": var, "type": "@" + var + "pt_t", "addr": 0x20000 + (low & 0xFF)},
                        {"tag": "global_variable", "name": var + "_mode", "type": "@" + var + "mode",
                         "addr": 0x20008 + (low & 0xFF)},
                        {"tag": "global_subroutine", "name": var + "_fn", "type": "*@" + var + "pt", "low": low, "high": low + 0x10,
                         "children": [{"tag": "formal_parameter", "name": "p", "type": "*@" + var + "pt_t", "reg": 3}]},
                    ]}
        twice = {"text": 0x10000, "data": 0x20000,
                 "units": [unit("one.c", 0x10000, "first"), unit("two.c", 0x10020, "second")]}
        desc = os.path.join(d, "twice.json")
        with open(desc, "w") as f:
            json.dump(twice, f)
        elf = os.path.join(d, "twice.elf")
        r = run([sys.executable, GEN, "--describe", desc, elf])
        if r.returncode != 0:
            fail("twice: generator failed: %s" % r.stderr)
        else:
            plain = run([symdump, "--dwarf", elf]).stdout.splitlines()
            for option in ("/PACK", "/FASTPACK"):
                packed = run([symdump, "--elf", "--dwarf", elf, option]).stdout.splitlines()
                for line in ("type struct point 8", "enumerator enum mode ON 1"):
                    if plain.count(line) != 2 or packed.count(line) != 1:
                        fail("twice %s: %r kept %d times plain, %d times packed (want 2 and 1)" %
                             (option, line, plain.count(line), packed.count(line)))
                if sorted(set(plain)) != sorted(set(packed)):
                    fail("twice %s: records differ from the plain load's:\n%s" %
                         (option, "\n".join(sorted(set(plain) ^ set(packed)))))
        # C++ classes: methods with their virtual-table slots; a table
        # pointer placed by a virtual method's block where no "__vptr" is
        # becomes a hidden member; a static member finds the symbol its
        # linkage name names; a virtual base gets its hidden object and
        # pointer members; under /CFRONT a 'P' member names a virtual base
        # (decoded when the type is completed).
        slot = [4, 0, 0, 0, 0, 7, 6, 4, 0, 0, 0, 8, 7]   # {CONST 0, ADD, DEREF4, CONST 8, ADD}
        classes = {
            "text": 0x10000, "data": 0x20000,
            "units": [{
                "name": "cls.cc", "comp_dir": "/src", "language": "C++", "low": 0x10000, "high": 0x10010,
                "lines": [(1, 0x10000)],
                "entries": [
                    {"tag": "structure_type", "id": "base", "name": "Base", "byte_size": 4, "children": [
                        {"tag": "member", "name": "id", "type": "int", "offset": 0},
                    ]},
                    {"tag": "class_type", "id": "shape", "name": "Shape", "byte_size": 12, "children": [
                        {"tag": "member", "name": "area_", "type": "int", "offset": 4},
                        {"tag": "member", "name": "PBase", "type": "*@base", "offset": 8},
                        {"tag": "global_subroutine", "name": "draw", "linkage": "draw__5ShapeFv", "type": "int",
                         "extra": [(0x0303, 3, slot)]},
                        {"tag": "global_subroutine", "name": "size", "type": "int",
                         "extra": [(0x0268, 8, "")]},
                    ]},
                    {"tag": "class_type", "id": "ring", "name": "Ring", "byte_size": 12, "children": [
                        {"tag": "inheritance", "type": "@base", "offset": 8, "extra": [(0x0308, 8, "")]},
                        {"tag": "member", "name": "r", "type": "int", "offset": 0},
                    ]},
                    {"tag": "structure_type", "id": "tally", "name": "Tally", "byte_size": 4, "children": [
                        {"tag": "member", "name": "n", "type": "int", "offset": 0},
                        {"tag": "member", "name": "total", "type": "int", "linkage": "total__5Tally"},
                    ]},
                    {"tag": "global_variable", "name": "total__5Tally", "type": "int", "addr": 0x20020},
                    {"tag": "enumeration_type", "id": "mode", "name": "mode", "byte_size": 4,
                     "values": [("on__5Shape", 1), ("off", 0)]},
                    {"tag": "global_subroutine", "name": "paint", "type": "int", "low": 0x10000, "high": 0x10010,
                     "children": [
                         {"tag": "formal_parameter", "name": "__1how", "type": "@mode", "reg": 3},
                         {"tag": "local_variable", "name": "_2_7left", "type": "int", "reg": 30},
                         {"tag": "local_variable", "name": "__12", "type": "int", "reg": 29},
                         {"tag": "local_variable", "name": "_x1", "type": "int", "reg": 28},
                     ]},
                    {"tag": "global_variable", "name": "s", "type": "@shape", "addr": 0x20000},
                    {"tag": "global_variable", "name": "ring", "type": "@ring", "addr": 0x20010},
                ],
            }],
        }
        desc = os.path.join(d, "classes.json")
        with open(desc, "w") as f:
            json.dump(classes, f)
        elf = os.path.join(d, "classes.elf")
        r = run([sys.executable, GEN, "--describe", desc, elf])
        if r.returncode != 0:
            fail("classes: generator failed: %s" % r.stderr)
        else:
            plain = run([symdump, "--dwarf", elf]).stdout.splitlines()
            want = ["method Shape 000 draw public virtual 2", "method Shape 001 size protected - -",
                    "member Shape 002 __vptr 0 0",
                    # A virtual base: its object where the entry places it,
                    # its pointer behind the class's last member (the entry
                    # names the pointer member it is linked to).
                    "member Ring 000 <base> virtual@__P_Base 0", "member Ring 002 __O_Base 64 0",
                    "member Ring 003 __P_Base 32 0",
                    # A static member (a linkage name) at its symbol.
                    "member Tally 001 total static@00020020 0"]
            for line in want:
                if line not in plain:
                    fail("classes: no %r in %s" % (line, [l for l in plain if "Shape" in l]))
            cfront = run([symdump, "--elf", "--dwarf", elf, "/CFRONT"]).stdout.splitlines()
            if "member Shape 000 <base> virtual@@Base 0" not in cfront:
                fail("classes /CFRONT: 'PBase' names no virtual base: %s" % [l for l in cfront if "Shape" in l])
            # The finish's cfront passes: locals lose "_<digits>" and
            # "_<digits>_<digits>" prefixes (a bare prefix and other names
            # stay), enumerators their "__" tails; plain loads keep both.
            names = lambda lines: sorted(l.split()[2] for l in lines if l.startswith("local paint "))
            enums = lambda lines: sorted(l.split()[-2] for l in lines if l.startswith("enumerator mode "))
            for what, lines, want_locals, want_enums in (
                    ("plain", plain, ["__12", "__1how", "_2_7left", "_x1", "return"], ["off", "on__5Shape"]),
                    ("/CFRONT", cfront, ["__12", "_x1", "how", "left", "return"], ["off", "on"])):
                if names(lines) != sorted(want_locals) or enums(lines) != sorted(want_enums):
                    fail("classes %s: locals %s, enumerators %s" % (what, names(lines), enums(lines)))
    print("dwarf1_check: %s" % ("%d failure(s)" % failures if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Hostile input for the DWARF reader: every load ends with a key or a load.

Programs built at test time (powerpc-linux-gnu-gcc/g++: facts.c at -O2 with
plain -g, facts.cpp at -O0 with -gdwarf-2) are spoilt three ways and each
spoilt file is loaded by one kestrel-headless run (Data.LOAD.Elf, a PRINT
marker after each load):

- cut: the file cut at evenly spaced places (60 in the ctest sample, 500
  with --all);
- noise: random bytes written over each debug section (seeded: 3 copies per
  section in the sample, 20 with --all);
- loops: .debug_abbrev and .debug_info replaced (objcopy --update-section)
  by written units: a DIE whose sibling is itself, a chain of
  DW_FORM_indirect, abbreviation code 9,999,999 (loads) and an unknown one,
  unit lengths that wrap (32 and 64 bits), a block4 length of 0xFFFFFFFF,
  600 nested blocks, a typedef of itself used by a variable.

Macros: facts.c at -O0 with -g3, -gdwarf-2 -gstrict-dwarf (.debug_macinfo)
and -gdwarf-5 (.debug_macro), loaded with /MACRO: noise in the macro
section and in .debug_str (the strp defines' strings); and .debug_macro
replaced by written tables: an import of itself, an import beyond the
section, an unknown opcode, a define string without its end, 10,000
start_file marks without ends (their outcomes are checked too).

Each load must reach its marker; the run must end by itself, exit 0 and
leave no sanitizer report; the written units whose outcome is fixed are
checked for it ("loaded" or "#load_wrongitem").

  hostile_check.py KESTREL_HEADLESS [--all]

Exit 77 (skipped) when the cross compiler is missing."""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
MACRO_SECTIONS = (".debug_macinfo", ".debug_macro", ".debug_str")
DEBUG_SECTIONS = (".debug_info", ".debug_abbrev", ".debug_str", ".debug_loc", ".debug_loclists", ".debug_ranges",
                  ".debug_rnglists", ".debug_line", ".debug_line_str", ".debug_str_offsets", ".debug_addr",
                  ".debug_frame", ".eh_frame")


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def sections(data):
    """Name -> (file offset, size) of a 32-bit big-endian ELF file."""
    shoff, = struct.unpack(">I", data[32:36])
    shentsize, shnum, shstrndx = struct.unpack(">HHH", data[46:52])
    heads = [struct.unpack(">IIIIIIIIII", data[shoff + i * shentsize:shoff + i * shentsize + 40]) for i in range(shnum)]
    strs = heads[shstrndx][4]
    out = {}
    for h in heads:
        end = data.index(b"\0", strs + h[0])
        out[data[strs + h[0]:end].decode()] = (h[4], h[5])
    return out


def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def cstr(s):
    return s.encode() + b"\0"


# Abbreviations of the written units (DWARF 4, big-endian).
A_CU, A_BASE, A_VAR_INDIRECT, A_BLOCK, A_VAR_BLOCK4, A_TYPEDEF, A_VAR_ADDR = 1, 2, 3, 4, 5, 6, 7
A_BIG = 9999999


def abbrevs():
    def entry(code, tag, children, attrs):
        b = uleb(code) + uleb(tag) + bytes([children])
        for name, form in attrs:
            b += uleb(name) + uleb(form)
        return b + b"\0\0"
    return (entry(A_CU, 0x11, 1, [(0x03, 0x08)]) +
            entry(A_BASE, 0x24, 0, [(0x03, 0x08), (0x0b, 0x0b), (0x01, 0x13)]) +
            entry(A_VAR_INDIRECT, 0x34, 0, [(0x03, 0x08), (0x1c, 0x16)]) +
            entry(A_BLOCK, 0x0b, 1, []) +
            entry(A_VAR_BLOCK4, 0x34, 0, [(0x03, 0x08), (0x02, 0x04)]) +
            entry(A_TYPEDEF, 0x16, 0, [(0x03, 0x08), (0x49, 0x13)]) +
            entry(A_VAR_ADDR, 0x34, 0, [(0x03, 0x08), (0x49, 0x13), (0x02, 0x18)]) +
            entry(A_BIG, 0x24, 0, [(0x03, 0x08), (0x0b, 0x0b), (0x01, 0x13)]) + b"\0")


def unit(body):
    """A version-4 unit around the entries (the header is 11 bytes)."""
    return struct.pack(">IHIB", 7 + len(body), 4, 0, 4) + body


def cu(rest):
    return uleb(A_CU) + cstr("w.c") + rest + b"\0"


def loop_cases():
    """(name, .debug_info, expected outcome or None)."""
    cases = []
    head = 11 + len(uleb(A_CU) + cstr("w.c"))
    cases.append(("sibling to itself", unit(cu(uleb(A_BASE) + cstr("int") + b"\x04" + struct.pack(">I", head))),
                  "loaded"))
    chain = uleb(A_VAR_INDIRECT) + cstr("v") + bytes([0x16]) * 200 + bytes([0x0b, 1])
    cases.append(("indirect chain", unit(cu(chain)), "#load_wrongitem"))
    big = uleb(A_BIG) + cstr("big") + b"\x04" + struct.pack(">I", 0)
    cases.append(("code 9,999,999", unit(cu(big)), "loaded"))
    cases.append(("unknown code", unit(cu(uleb(A_BIG - 1))), "#load_wrongitem"))
    body = cu(b"")
    cases.append(("32-bit length wraps", struct.pack(">IHIB", 0xFFFFFFF0, 4, 0, 4) + body, None))
    cases.append(("64-bit length wraps", struct.pack(">IQHQB", 0xFFFFFFFF, 0xFFFFFFFFFFFFFFF0, 4, 0, 4) + body, None))
    cases.append(("block4 of 0xFFFFFFFF bytes",
                  unit(cu(uleb(A_VAR_BLOCK4) + cstr("b") + struct.pack(">I", 0xFFFFFFFF))), "#load_wrongitem"))
    cases.append(("600 nested blocks", unit(cu(uleb(A_BLOCK) * 600 + b"\0" * 600)), "#load_wrongitem"))
    own = head
    selfish = uleb(A_TYPEDEF) + cstr("t") + struct.pack(">I", own)
    selfish += uleb(A_VAR_ADDR) + cstr("x") + struct.pack(">I", own) + bytes([5, 0x03]) + struct.pack(">I", 0x10020000)
    cases.append(("typedef of itself", unit(cu(selfish)), None))
    return cases


def macro_cases():
    """(name, .debug_macro, expected outcome) written tables (version 5, a
    line offset); an import is read once."""
    head = struct.pack(">HBI", 5, 2, 0)
    return [("macro import of itself", head + b"\x07" + struct.pack(">I", 0) + b"\0", "loaded"),
            ("macro import beyond the section", head + b"\x07" + struct.pack(">I", 0xFFFFFFF0) + b"\0",
             "#load_wrongitem"),
            ("unknown macro opcode", head + b"\x01\x01A 1\0\xee\x05\0", "#load_wrongitem"),
            ("macro define without its end", head + b"\x01\x01ABC", "#load_wrongitem"),
            ("10,000 start_file marks", head + b"\x03\x00\x01" * 10000 + b"\0", "loaded")]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    every = "--all" in sys.argv
    if len(args) != 1:
        print(__doc__)
        return 2
    headless = args[0]
    for tool in ("powerpc-linux-gnu-gcc", "powerpc-linux-gnu-g++", "powerpc-linux-gnu-objcopy"):
        if not shutil.which(tool):
            print("SKIP: %s not installed" % tool)
            return 77
    cuts, noise = (500, 20) if every else (60, 3)
    rng = random.Random(40)
    with tempfile.TemporaryDirectory() as d:
        c_elf = os.path.join(d, "c.elf")
        cpp_elf = os.path.join(d, "cpp.elf")
        run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-O2", "-g", "-o", c_elf, os.path.join(HERE, "facts.c")])
        run(["powerpc-linux-gnu-g++", "-fno-exceptions", "-fno-rtti"] + FLAGS +
            ["-O0", "-gdwarf-2", "-o", cpp_elf, os.path.join(HERE, "facts.cpp")])
        loads = []   # (path, what, expected, load options)
        for src in (c_elf, cpp_elf):
            data = open(src, "rb").read()
            base = os.path.basename(src)
            for k in range(cuts):
                at = 1 + k * (len(data) - 1) // cuts
                path = os.path.join(d, "%s.cut%d" % (base, at))
                open(path, "wb").write(data[:at])
                loads.append((path, "%s cut at %d" % (base, at), None, ""))
            for name, (off, size) in sorted(sections(data).items()):
                if name not in DEBUG_SECTIONS or size == 0:
                    continue
                for k in range(noise):
                    spoilt = bytearray(data)
                    for _ in range(16):
                        spoilt[off + rng.randrange(size)] = rng.randrange(256)
                    path = os.path.join(d, "%s%s.noise%d" % (base, name, k))
                    open(path, "wb").write(spoilt)
                    loads.append((path, "%s: noise %d in %s" % (base, k, name), None, ""))
        abbrev_file = os.path.join(d, "abbrev.bin")
        open(abbrev_file, "wb").write(abbrevs())
        for k, (what, info, expected) in enumerate(loop_cases()):
            info_file = os.path.join(d, "info%d.bin" % k)
            open(info_file, "wb").write(info)
            path = os.path.join(d, "loop%d.elf" % k)
            run(["powerpc-linux-gnu-objcopy", "--update-section", ".debug_abbrev=" + abbrev_file,
                 "--update-section", ".debug_info=" + info_file, "--remove-section", ".debug_line",
                 "--remove-section", ".debug_loclists", "--remove-section", ".debug_rnglists", c_elf, path])
            loads.append((path, what, expected, ""))
        # Macros (/MACRO): noise in the macro sections, written tables.
        macro_elfs = []
        for dbg in (["-gdwarf-2", "-gstrict-dwarf"], ["-gdwarf-5"]):
            path = os.path.join(d, "macros%s.elf" % "".join(dbg))
            run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-O0", "-g3"] + dbg + ["-o", path, os.path.join(HERE, "facts.c")])
            macro_elfs.append(path)
            data = open(path, "rb").read()
            for name, (off, size) in sorted(sections(data).items()):
                if name not in MACRO_SECTIONS or size == 0:
                    continue
                for k in range(noise):
                    spoilt = bytearray(data)
                    for _ in range(16):
                        spoilt[off + rng.randrange(size)] = rng.randrange(256)
                    spoilt_path = "%s%s.noise%d" % (path, name, k)
                    open(spoilt_path, "wb").write(spoilt)
                    loads.append((spoilt_path, "%s: noise %d in %s" % (os.path.basename(path), k, name), None,
                                  "/MACRO"))
        for k, (what, table, expected) in enumerate(macro_cases()):
            table_file = os.path.join(d, "macro%d.bin" % k)
            open(table_file, "wb").write(table)
            path = os.path.join(d, "macro%d.elf" % k)
            run(["powerpc-linux-gnu-objcopy", "--update-section", ".debug_macro=" + table_file, macro_elfs[-1],
                 path])
            loads.append((path, what, expected, "/MACRO"))
        script = ["SYStem.Up"]
        for i, (path, _, _, options) in enumerate(loads):
            script.append(('Data.LOAD.Elf "%s" %s' % (path, options)).strip())
            script.append('PRINT "@@%d"' % i)
        env = dict(os.environ, KSXTMP=d, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
                   UBSAN_OPTIONS="print_stacktrace=1")
        try:
            r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env, timeout=900 if every else 240)
        except subprocess.TimeoutExpired:
            print("FAIL: the run did not end")
            return 1
        failures = 0
        if r.returncode != 0:
            print("FAIL: exit %d" % r.returncode)
            failures += 1
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"):
            if marker in r.stderr or marker in r.stdout:
                print("FAIL: sanitizer report:\n" + (r.stderr + r.stdout)[-4000:])
                failures += 1
                break
        # The output of each load: the lines before its marker.
        outcome = {}
        lines = []
        for line in r.stdout.splitlines():
            if line.startswith("@@"):
                outcome[int(line[2:])] = lines
                lines = []
            else:
                lines.append(line)
        for i, (path, what, expected, _) in enumerate(loads):
            if i not in outcome:
                print("FAIL: %s: the load did not end" % what)
                failures += 1
                continue
            out = outcome[i]
            if path.endswith(".elf") and ("loop" in os.path.basename(path) or "macro" in os.path.basename(path)):
                print("%s: %s" % (what, " ".join("loaded" if " loaded" in l else l for l in out
                                                   if l.startswith("#") or " loaded" in l)))
            ended = any(" loaded" in l for l in out) or any(l.startswith("#") for l in out)
            if not ended:
                print("FAIL: %s: neither a load nor a key: %s" % (what, out))
                failures += 1
            if expected == "loaded" and not any(" loaded" in l for l in out):
                print("FAIL: %s: expected a load, got %s" % (what, out))
                failures += 1
            elif expected and expected != "loaded" and expected not in out:
                print("FAIL: %s: expected %s, got %s" % (what, expected, out))
                failures += 1
        print("%d loads, %d failures" % (len(loads), failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Edge rows of the DWARF reader from real programs: each case patches a few
bytes of a powerpc-linux-gnu-gcc program (tests/loaders/dwarf/facts.c, -O0
-gdwarf-2) and says how kestrel-headless's Data.LOAD.Elf ends on it: the
message keys it shows and whether the program loaded. The outcomes are our
reading of the rows, kept in tests/loaders/dwarf/gen_dwarf.golden.

  gen_dwarf.py KESTREL_HEADLESS            compare with the golden file
  gen_dwarf.py KESTREL_HEADLESS --write    write the golden file
  gen_dwarf.py --out DIR                   only write the patched programs

Exit 77 (skipped) when the cross compiler is missing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DWARF_TESTS = os.path.join(HERE, "..", "tests", "loaders", "dwarf")
GOLDEN = os.path.join(DWARF_TESTS, "gen_dwarf.golden")
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none",
         "-O0", "-gdwarf-2"]

TAG_STRUCTURE, TAG_ENUMERATION, TAG_LEXICAL_BLOCK = 0x13, 0x04, 0x0b
TAG_VARIABLE, TAG_BASE, TAG_COMPILE_UNIT = 0x34, 0x24, 0x11
AT_NAME, AT_TYPE, AT_BASE_TYPES = 0x03, 0x49, 0x35
FORM_REF4 = 0x13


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


def uleb(data, p):
    """Value and the position after it."""
    v, shift = 0, 0
    while True:
        b = data[p]
        p += 1
        v |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return v, p


class Abbrev:
    def __init__(self, code, tag, tag_at, children_at, attrs):
        self.code, self.tag, self.tag_at, self.children_at, self.attrs = code, tag, tag_at, children_at, attrs


def abbrevs(data, start, size):
    """The first table: code -> Abbrev (positions are file offsets; attrs
    are (name, name position, form))."""
    out = {}
    p, end = start, start + size
    while p < end:
        code, p = uleb(data, p)
        if code == 0:
            break
        tag_at = p
        tag, p = uleb(data, p)
        children_at = p
        p += 1
        attrs = []
        while True:
            at = p
            name, p = uleb(data, p)
            form, p = uleb(data, p)
            if name == 0 and form == 0:
                break
            attrs.append((name, at, form))
        out[code] = Abbrev(code, tag, tag_at, children_at, attrs)
    return out


def form_size(data, p, form):
    """Bytes of a DWARF 2 attribute value of a 32-bit unit."""
    fixed = {0x01: 4, 0x05: 2, 0x06: 4, 0x07: 8, 0x0b: 1, 0x0c: 1, 0x0e: 4, 0x10: 4, 0x11: 1, 0x12: 2, 0x13: 4,
             0x14: 8}
    if form in fixed:
        return fixed[form]
    if form == 0x08:
        return data.index(b"\0", p) - p + 1
    if form in (0x0d, 0x0f, 0x15):
        return uleb(data, p)[1] - p
    if form == 0x0a:
        n = data[p]
        return 1 + n
    if form == 0x03:
        n, = struct.unpack(">H", data[p:p + 2])
        return 2 + n
    if form == 0x09:
        n, q = uleb(data, p)
        return q - p + n
    raise ValueError("form 0x%x" % form)


def first_typed_variable(data, info, table):
    """File offset of the DW_AT_type value (ref4) of the first variable
    entry of the first unit."""
    off, _ = info
    p = off + 11
    end = off + 4 + struct.unpack(">I", data[off:off + 4])[0]
    while p < end:
        code, p = uleb(data, p)
        if code == 0:
            continue
        a = table[code]
        for name, _, form in a.attrs:
            if a.tag == TAG_VARIABLE and name == AT_TYPE and form == FORM_REF4:
                return p
            p += form_size(data, p, form)
    raise ValueError("no typed variable")


def by_tag(table, tag):
    return next(a for a in sorted(table.values(), key=lambda a: a.code) if a.tag == tag)


def cases(data):
    """(name, patched bytes) of each edge row."""
    secs = sections(data)
    info = secs[".debug_info"]
    ab_off, ab_size = secs[".debug_abbrev"]
    table = abbrevs(data, ab_off, ab_size)

    def patched(*edits):
        b = bytearray(data)
        for at, raw in edits:
            b[at:at + len(raw)] = raw
        return bytes(b)

    unit = info[0]
    var_type = first_typed_variable(data, info, table)
    cu_name = next(at for name, at, _ in by_tag(table, TAG_COMPILE_UNIT).attrs if name == AT_NAME)
    return [
        ("as built", data),
        ("children on a variable", patched((by_tag(table, TAG_VARIABLE).children_at, b"\1"))),
        ("children on a base type", patched((by_tag(table, TAG_BASE).children_at, b"\1"))),
        ("unit version 9", patched((unit + 4, struct.pack(">H", 9)))),
        ("address size 8", patched((unit + 10, b"\x08"))),
        ("address size 2", patched((unit + 10, b"\x02"))),
        ("address size 3", patched((unit + 10, b"\x03"))),
        ("abbreviation offset beyond its section", patched((unit + 6, struct.pack(">I", ab_size)))),
        ("DW_AT_base_types on the unit", patched((cu_name, bytes([AT_BASE_TYPES])))),
        ("members outside a structure", patched((by_tag(table, TAG_STRUCTURE).tag_at, bytes([TAG_LEXICAL_BLOCK])))),
        ("enumerators outside an enumeration",
         patched((by_tag(table, TAG_ENUMERATION).tag_at, bytes([TAG_LEXICAL_BLOCK])))),
        ("a type 14 bytes before the unit", patched((var_type, struct.pack(">I", 0xFFFFFFF2)))),
        ("a type before the section", patched((var_type, struct.pack(">I", 0xFFFFFF00)))),
        ("a type before the section /GLOBTYPES", patched((var_type, struct.pack(">I", 0xFFFFFF00)))),
        ("a type 14 bytes before the unit /GLOBTYPES", patched((var_type, struct.pack(">I", 0xFFFFFFF2)))),
    ]


def outcomes(headless, paths, names, tmp):
    """The keys and load lines of each load, by index (a name ending in an
    option loads with it)."""
    script = ["SYStem.Up"]
    for i, (path, name) in enumerate(zip(paths, names)):
        option = name.split()[-1] if name.split()[-1].startswith("/") else ""
        script += [('Data.LOAD.Elf "%s" %s' % (path, option)).rstrip(), 'PRINT "@@%d"' % i]
    env = dict(os.environ, KSXTMP=tmp, ASAN_OPTIONS="detect_leaks=0")
    r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, env=env, timeout=300)
    if r.returncode != 0 or "runtime error:" in r.stderr or "AddressSanitizer" in r.stderr:
        raise RuntimeError("kestrel-headless failed (%d):\n%s" % (r.returncode, r.stderr[-3000:]))
    out, lines = {}, []
    for line in r.stdout.splitlines():
        if line.startswith("@@"):
            out[int(line[2:])] = lines
            lines = []
        elif line.startswith("#") or " loaded" in line:
            lines.append(line.split(") ", 1)[-1] if " loaded" in line else line)
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    write = "--write" in sys.argv
    out_dir = None
    if "--out" in sys.argv:
        out_dir = sys.argv[sys.argv.index("--out") + 1]
        args = [a for a in args if a != out_dir]
    if not out_dir and len(args) != 1:
        print(__doc__)
        return 2
    if not shutil.which("powerpc-linux-gnu-gcc"):
        print("SKIP: powerpc-linux-gnu-gcc not installed")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        elf = os.path.join(tmp, "facts.elf")
        subprocess.run(["powerpc-linux-gnu-gcc"] + FLAGS + ["-o", elf, os.path.join(DWARF_TESTS, "facts.c")],
                       check=True)
        data = open(elf, "rb").read()
        rows = cases(data)
        where = out_dir or tmp
        os.makedirs(where, exist_ok=True)
        paths = []
        for i, (_, b) in enumerate(rows):
            paths.append(os.path.join(where, "edge%02d.elf" % i))
            open(paths[-1], "wb").write(b)
        if out_dir:
            for path, (name, _) in zip(paths, rows):
                print("%s: %s" % (os.path.basename(path), name))
            return 0
        got = outcomes(args[0], paths, [name for name, _ in rows], tmp)
        text = "".join("%s: %s\n" % (name, " | ".join(got.get(i, ["(no end)"]))) for i, (name, _) in enumerate(rows))
    if write:
        open(GOLDEN, "w").write(text)
        print(text, end="")
        return 0
    want = open(GOLDEN).read()
    if text != want:
        print("FAIL: the outcomes differ from %s\n--- got\n%s--- golden\n%s" % (GOLDEN, text, want))
        return 1
    print(text, end="")
    print("%d edge rows as golden" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())

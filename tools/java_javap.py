#!/usr/bin/env python3
"""The Java byte-code decoder against javap.

Writes a Java class whose methods hold tableswitch at each alignment,
lookupswitch, wide loads, stores and iinc, goto, jsr-free branches,
invokeinterface, multianewarray, newarray, ldc and sipush; compiles it with
javac; takes the Code bytes of every method out of the class file; decodes
each method with `ksx-dis --vm` at an address of the same alignment; and
compares every instruction with `javap -c`: offset, mnemonic, operand
values and branch targets as code offsets.

    java_javap.py --ksx-dis PATH [--keep DIR]
    java_javap.py --headless PATH [--keep DIR]

With --headless the Code bytes go into the simulator's memory (each method
at an address of the class file's alignment) and the rows of Data.ListJava
windows over them are compared instead.

Exit 0 when every instruction agrees, 1 on a difference, 77 (skipped)
when javac or javap is missing.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

BASE = 0x10000  # a multiple of 4, so switch padding is as in the class file

# javap's names for the wide forms and the newarray types.
WIDE_NAMES = {"iload", "lload", "fload", "dload", "aload", "istore", "lstore", "fstore", "dstore", "astore", "ret"}
ARRAY_TYPES = {"boolean": 4, "char": 5, "float": 6, "double": 7, "byte": 8, "short": 9, "int": 10, "long": 11}
BRANCHES = {"ifeq", "ifne", "iflt", "ifge", "ifgt", "ifle", "if_icmpeq", "if_icmpne", "if_icmplt", "if_icmpge",
            "if_icmpgt", "if_icmple", "if_acmpeq", "if_acmpne", "goto", "jsr", "ifnull", "ifnonnull", "goto_w",
            "jsr_w", "tableswitch", "lookupswitch"}


def java_source():
    """The test class; each switch method puts its switch at another offset."""
    lines = ["public class KsxSample {",
             "  interface Fn { int apply(int a, int b); }",
             "  static Object keep;"]
    prefixes = ["", "int b = a; a = b;", "a += 1;", "a = a + 1;", "a--; int b = a; a = b;",
                "a = a * 3;", "a = a + 100;", "a = a ^ 5; a = a + 2;", "long l = a; a = (int) l;"]
    for i, p in enumerate(prefixes):
        lines += ["  static int tsw%d(int a) {" % i, "    " + p,
                  "    switch (a) { case 0: return 11; case 1: return 22; case 2: return 33; case 3: return 44;",
                  "      case 4: return 55; default: return -1; }", "  }",
                  "  static int lsw%d(int a) {" % i, "    " + p,
                  "    switch (a) { case -100000: return 1; case 7: return 2; case 1000: return 3; default: return 4; }",
                  "  }"]
    # More than 255 locals: wide loads, stores and iinc.
    decl = " ".join("int v%d = a + %d;" % (k, k) for k in range(260))
    lines += ["  static long wide(int a) {", "    " + decl,
              "    v259 += 1000; v258 -= 3; v257++;",
              "    long w = v259; double d = v258; float f = v257; Object o = keep;",
              "    keep = o; return w + (long) d + (long) f + v0 + v256 + v259;", "  }"]
    lines += ["  static int calls(Fn fn, int a) {",
              "    int s = 0;",
              "    for (int i = 0; i < a; i++) { s += fn.apply(i, 1000); if (s > 30000) break; }",
              "    int[][] m = new int[a][3]; long[][][] n = new long[2][a][4]; byte[] bs = new byte[5];",
              "    keep = \"text\"; keep = m; keep = n; keep = bs;",
              "    short sh = (short) (s + 32000); s += -129;",
              "    while (s < 0) { s += 12345678; }",
              "    return s + sh + (a == 0 ? 1 : 2);",
              "  }",
              "}"]
    return "\n".join(lines) + "\n"


def class_methods(path):
    """(name, code bytes) of every method with a Code attribute."""
    data = open(path, "rb").read()
    pos = 8
    (count,) = struct.unpack_from(">H", data, pos)
    pos += 2
    utf8 = {}
    i = 1
    while i < count:
        tag = data[pos]
        pos += 1
        if tag == 1:
            (n,) = struct.unpack_from(">H", data, pos)
            utf8[i] = data[pos + 2:pos + 2 + n].decode("utf-8", "replace")
            pos += 2 + n
        elif tag in (3, 4, 9, 10, 11, 12, 17, 18):
            pos += 4
        elif tag in (5, 6):
            pos += 8
            i += 1
        elif tag in (7, 8, 16, 19, 20):
            pos += 2
        elif tag == 15:
            pos += 3
        else:
            raise SystemExit("unknown constant tag %d" % tag)
        i += 1
    pos += 6
    (interfaces,) = struct.unpack_from(">H", data, pos)
    pos += 2 + 2 * interfaces

    def members(pos):
        (n,) = struct.unpack_from(">H", data, pos)
        pos += 2
        out = []
        for _ in range(n):
            _, name, _, attrs = struct.unpack_from(">HHHH", data, pos)
            pos += 8
            code = None
            for _ in range(attrs):
                aname, alen = struct.unpack_from(">HI", data, pos)
                if utf8.get(aname) == "Code":
                    (clen,) = struct.unpack_from(">I", data, pos + 6 + 4)
                    code = data[pos + 6 + 8:pos + 6 + 8 + clen]
                pos += 6 + alen
            out.append((utf8[name], code))
        return pos, out

    pos, _ = members(pos)
    pos, methods = members(pos)
    return [(n, c) for n, c in methods if c is not None]


def javap_methods(javap_text):
    """{method name: [(offset, mnemonic, [values])]} from javap -c."""
    out = {}
    current = None
    lines = javap_text.splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        k += 1
        m = re.match(r"^  \S.*?(\w+|<init>|<clinit>)\(.*\);$", line) or re.match(r"^  static \{\};$", line)
        if m:
            current = m.group(1) if m.groups() else "<clinit>"
            out[current] = []
            continue
        m = re.match(r"^\s+(\d+): (\w+)\s*(.*)$", line)
        if not m or current is None:
            continue
        offset, mnemonic, rest = int(m.group(1)), m.group(2), m.group(3)
        if mnemonic in ("tableswitch", "lookupswitch"):
            bounds = re.search(r"// (-?\d+) to (-?\d+)", rest) if mnemonic == "tableswitch" else None
            pairs = re.search(r"// (\d+)", rest) if mnemonic == "lookupswitch" else None
            default = None
            while k < len(lines) and lines[k].strip() != "}":
                d = re.match(r"^\s+default: (\d+)", lines[k])
                if d:
                    default = int(d.group(1))
                k += 1
            k += 1
            values = [default] + ([int(bounds.group(1)), int(bounds.group(2))] if bounds else [int(pairs.group(1))])
        else:
            rest = rest.split("//")[0].strip()
            if mnemonic == "newarray":
                values = [ARRAY_TYPES[rest]]
            else:
                values = [int(v) for v in re.findall(r"-?\d+", rest.replace("#", ""))]
        out[current].append((offset, mnemonic, values))
    return out


def parse_number(text):
    neg = text.startswith("-")
    if neg:
        text = text[1:]
    v = int(text, 16) if text.startswith("0x") else int(text)
    return -v if neg else v


def ours(ksx_dis, code, work):
    path = os.path.join(work, "code.bin")
    with open(path, "wb") as f:
        f.write(code)
    text = subprocess.run([ksx_dis, "--vm", path, "--base", hex(BASE)], check=True, capture_output=True,
                          text=True).stdout
    rows = []
    for line in text.splitlines():
        offset, length, mnemonic, operands, flow, target = line.split("\t")
        parts = mnemonic.split(" ")
        values = [parse_number(v) for v in operands.split(",")] if operands else []
        if parts[0] == "wide":
            # javap names the wide forms after the modified opcode
            mnemonic = parts[1] + "_w" if len(parts) > 1 else "iinc_w"
        if mnemonic in BRANCHES and values:
            values[0] = (values[0] - BASE) & 0xFFFFFFFF
        rows.append((int(offset), mnemonic, values, int(length)))
    return rows


# A list row: mark cell, address column, separator, then code bytes (10),
# label (10) and the instruction (a 19-column mnemonic field).
LIST_ROW = re.compile(r"^  \|(.{10}) +[A-Z]*:([0-9A-F]{8}).(.*)$")


def listed(headless, methods, reference, work):
    """{method: rows as ours() gives them} from Data.ListJava windows, one
    window per 20 instructions of each method."""
    script = ["SYStem.Up"]
    bases = {}
    windows = []
    base = BASE
    for name, code in methods:
        bases[name] = base
        for i in range(0, len(code), 16):
            chunk = code[i:i + 16]
            script.append("Data.Set P:0x%X %%Byte %s" % (base + i, " ".join("0x%02X" % b for b in chunk)))
        want = reference.get("KsxSample" if name == "<init>" else name) or []
        starts = [off for off, _, _ in want][::20] or [0]
        for k, first in enumerate(starts):
            last = starts[k + 1] if k + 1 < len(starts) else len(code)
            windows.append((name, base + first, base + last - 1))
        base = (base + len(code) + 0x100) & ~0xFF
    for _, first, last in windows:
        script.append("Data.ListJava P:0x%X--0x%X" % (first, last))
    script.append("@dump")
    r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", capture_output=True, text=True,
                       cwd=work, timeout=300)
    out = r.stdout[r.stdout.rfind("message:"):]
    rows_of = {}
    owner = {}
    for name, first, last in windows:
        for a in range(first, last + 1):
            owner[a] = name
    for line in out.splitlines():
        m = LIST_ROW.match(line)
        if not m:
            continue
        address = int(m.group(2), 16)
        name = owner.get(address)
        if name is None:
            continue
        plain = m.group(3)[20:].split(";", 1)[0]
        mnemonic = plain[:19].strip()
        operands = plain[19:].strip()
        parts = mnemonic.split(" ")
        values = [parse_number(v) for v in operands.split(",")] if operands else []
        if parts[0] == "wide":
            mnemonic = parts[1] + "_w" if len(parts) > 1 else "iinc_w"
        if mnemonic in BRANCHES and values:
            values[0] = (values[0] - bases[name]) & 0xFFFFFFFF
        rows_of.setdefault(name, []).append((address - bases[name], mnemonic, values, 0))
    return rows_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ksx-dis")
    ap.add_argument("--headless")
    ap.add_argument("--keep")
    args = ap.parse_args()
    if not args.ksx_dis and not args.headless:
        ap.error("give --ksx-dis or --headless")
    if not shutil.which("javac") or not shutil.which("javap"):
        print("javac/javap not installed: skipped")
        return 77
    work = args.keep or tempfile.mkdtemp(prefix="ksx-javap-")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "KsxSample.java"), "w") as f:
        f.write(java_source())
    subprocess.run(["javac", "-source", "8", "-target", "8", "-nowarn", "KsxSample.java"], cwd=work, check=True,
                   capture_output=True)
    reference = javap_methods(subprocess.run(["javap", "-c", "-p", "KsxSample.class"], cwd=work, check=True,
                                             capture_output=True, text=True).stdout)
    failures = 0
    compared = 0
    seen = set()
    alignments = set()
    methods = class_methods(os.path.join(work, "KsxSample.class"))
    from_list = listed(os.path.abspath(args.headless), methods, reference, work) if args.headless else None
    for name, code in methods:
        want = reference.get("KsxSample" if name == "<init>" else name)
        if want is None:
            print("javap shows no method %s" % name)
            failures += 1
            continue
        got = from_list.get(name, []) if from_list is not None else ours(args.ksx_dis, code, work)
        if len(got) != len(want):
            print("%s: %d instructions, javap %d" % (name, len(got), len(want)))
            failures += 1
        for (goff, gm, gv, glen), (woff, wm, wv) in zip(got, want):
            compared += 1
            seen.add(wm)
            if wm == "tableswitch":
                alignments.add(woff & 3)
            if (goff, gm, gv) != (woff, wm, wv):
                print("%s: ours %d %s %s, javap %d %s %s" % (name, goff, gm, gv, woff, wm, wv))
                failures += 1
    needed = {"tableswitch", "lookupswitch", "iload_w", "istore_w", "iinc_w", "goto", "invokeinterface",
              "multianewarray", "ldc", "sipush", "newarray", "bipush", "lload_w", "dstore_w"}
    missing = needed - seen
    if missing:
        print("the sample lacks %s" % sorted(missing))
        failures += 1
    if alignments != {0, 1, 2, 3}:
        print("tableswitch only at alignments %s" % sorted(alignments))
        failures += 1
    print("%d instructions compared, %d differences" % (compared, failures))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Data.ListAsm against powerpc-linux-gnu-objdump on a cross-compiled program.

Builds tests/lists/programs/list_demo.c with powerpc-linux-gnu-gcc (-O2,
-mcpu=7400), loads it into the simulator with Data.LOAD.Elf under
SYStem.CPU 7400 and opens Data.ListAsm on each function (a window sized to
the function's rows). Every row of the window's @dump must equal the line of
`objdump -d -M 7400` at the same address: code bytes, the label of the
address (the function's name at its first row), the mnemonic and the
operand values (registers, numbers, branch targets), through the
disassembler's table of known differences (tests/disasm/
objdump_differences.tsv). The same with SETUP.DIS ,,,,,, Generic against
`-M raw`.

Usage: list_vs_objdump.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dis_objdump  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "lists", "programs", "list_demo.c")
GCC = "powerpc-linux-gnu-gcc"
OBJDUMP = "powerpc-linux-gnu-objdump"
NM = "powerpc-linux-gnu-nm"
TEXT = 0x10000

# A row of the window: mark cell, address column, separator, then the row
# text (code bytes, label, instruction).
ROW = re.compile(r"^  \|(.{10}) +[A-Z]*:([0-9A-F]{8}).(.*)$")


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode:
        sys.exit("%s failed: %s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def functions(elf):
    """(name, address, size) of the text symbols with a size."""
    out = []
    for line in run([NM, "-S", "--defined-only", elf]).splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tT":
            out.append((f[3], int(f[0], 16), int(f[1], 16)))
    return sorted(out, key=lambda x: x[1])


def objdump_rows(elf, raw):
    opts = ["-M", "7400"] + (["-M", "raw"] if raw else [])
    by_addr = {}
    line_re = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
    for line in run([OBJDUMP, "-d"] + opts + [elf]).splitlines():
        m = line_re.match(line)
        if not m:
            continue
        text = m.group(3).strip()
        parts = text.split(None, 1)
        mnem = parts[0] if parts else ""
        ops = parts[1] if len(parts) > 1 else ""
        # A branch target is a bare hexadecimal address before its symbol.
        ops = re.sub(r"(^|,)([0-9a-f]+)\s*<[^>]*>", lambda t: t.group(1) + "0x" + t.group(2), ops)
        defined = mnem not in (".long", ".short", ".word", ".byte", "")
        by_addr[int(m.group(1), 16)] = (
            m.group(2).replace(" ", "").upper(),
            dis_objdump.Decoded(defined, mnem.rstrip("+-"), dis_objdump.operand_values(ops) if defined else [], 4,
                                text))
    return by_addr


def list_rows(headless, elf, funcs, generic, workdir):
    """{address: (mark, code bytes, label, Decoded)} of the list windows."""
    script = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf]
    if generic:
        script.append("SETUP.DIS ,,,,,, Generic")
    # A window per 16 rows of each function: the rows a window shows in
    # the harness's screen.
    for name, addr, size in funcs:
        for a in range(addr, addr + size, 64):
            script.append("Data.ListAsm 0x%X--0x%X" % (a, min(a + 64, addr + size) - 1))
    script.append("@dump")
    r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", capture_output=True, text=True,
                       cwd=workdir, timeout=120)
    if r.returncode:
        sys.exit("kestrel-headless failed (%d): %s" % (r.returncode, r.stderr))
    rows = {}
    # Only the last dump: the windows after every one is open and sized.
    text = r.stdout[r.stdout.rfind("message:"):]
    for line in text.splitlines():
        m = ROW.match(line)
        if not m:
            continue
        addr = int(m.group(2), 16)
        body = m.group(3)
        code = body[0:10].strip()
        label = body[10:20].strip()
        insn = body[20:]
        insn = insn.split("; ", 1)[0].strip()
        parts = insn.split(None, 1)
        mnem = parts[0] if parts else ""
        ops = parts[1] if len(parts) > 1 else ""
        defined = bool(mnem) and mnem != "??????????"
        rows[addr] = (m.group(1), code, label, dis_objdump.Decoded(
            defined, mnem, dis_objdump.operand_values(ops) if defined else [], 4, insn))
    return rows, r.stdout


def compare(headless, elf, funcs, generic, workdir):
    diffs = dis_objdump.load_diffs()
    diffs = [d for d in diffs if not d[0].startswith("llvm:")]
    set_name = "generic" if generic else "7400"
    theirs = objdump_rows(elf, generic)
    ours, raw_out = list_rows(headless, elf, funcs, generic, workdir)
    bad, known, count = [], 0, 0
    starts = {addr: name for name, addr, _ in funcs}
    for name, addr, size in funcs:
        for a in range(addr, addr + size, 4):
            count += 1
            if a not in ours:
                bad.append("%08X (%s): no row in the list" % (a, name))
                continue
            mark, code, label, o = ours[a]
            code_t, t = theirs[a]
            if code != code_t:
                bad.append("%08X: code %s, objdump %s" % (a, code, code_t))
            want_label = starts.get(a)
            if want_label and not label.startswith(want_label[:8]):
                bad.append("%08X: label %r, expected %s" % (a, label, want_label))
            if not want_label and label:
                bad.append("%08X: label %r where no symbol starts" % (a, label))
            if o.key() == t.key():
                continue
            word = int(code_t, 16)
            if any(dis_objdump.row_matches(r, set_name, word, t, o) for r in diffs if r[4] not in dis_objdump.SPECIAL):
                known += 1
                continue
            if dis_objdump.optional_operands(diffs, set_name, word, t, o):
                known += 1
                continue
            bad.append("%08X: objdump %r | list %r" % (a, t.text, o.text))
    return count, known, bad, raw_out


def window_rows(out, number):
    """The rows (address, text) of window NUMBER in the last @dump of out,
    and the number of lines the window shows."""
    text = out[out.rfind("message:"):]
    rows, inside, lines = [], False, 0
    for line in text.splitlines():
        if line.startswith("window "):
            inside = line.startswith("window %d " % number)
            continue
        if inside and line.startswith("  |"):
            lines += 1
            m = ROW.match(line)
            if m:
                rows.append((int(m.group(2), 16), m.group(3)))
    return rows, lines


def margins(h, head_percent=20, bottom_percent=40):
    """The rows from the head margin to h minus the bottom margin."""
    bottom, head = h * bottom_percent // 100, h * head_percent // 100
    while head + bottom >= max(h, 1) and (head or bottom):
        if head:
            head -= 1
        else:
            bottom -= 1
    return head, h - bottom


def run_checks(headless, elf, funcs, workdir):
    """Data.List after the load follows the program counter (placed at the
    head margin); Go Till There on the row of main's first call stops at the
    called function, which the list then shows at the same row."""
    addr = {n: a for n, a, _ in funcs}
    size = {n: z for n, _, z in funcs}
    theirs = objdump_rows(elf, False)
    call = next(a for a in range(addr["main"], addr["main"] + size["main"], 4)
                if theirs[a][1].mnemonic == "bl")
    target = theirs[call][1].values[0]
    row = (call - addr["main"]) // 4
    script = ["SYStem.CPU 7400", "SYStem.Up", "Data.LOAD.Elf " + elf, "Register.RELOAD", "Data.List", "@dump",
              "Data.ListAsm 0x%X--0x%X" % (addr["main"], addr["main"] + 63),
              "@item 620B 0001 0006 0000 0000",
              "@item 620B 0001 0002 0040 %04X" % (row * 16 + 8),
              "@item 6208 0001 00CA",
              "@wait 500ms", "@dump"]
    r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", capture_output=True, text=True,
                       cwd=workdir, timeout=120)
    bad = []
    first = r.stdout[:r.stdout.rfind("message:")]
    for what, out, want in (("the entry", first, addr.get("_start")), ("Go Till There's target", r.stdout, target)):
        rows, h = window_rows(out, 0)
        low, high = margins(h)
        at = [i for i, (a, _) in enumerate(rows) if a == want]
        if len(at) != 1 or not low <= at[0] <= high:
            bad.append("%s %X: at rows %s of %d, not between the margins %d and %d (call at %X)"
                       % (what, want, at, h, low, high, call))
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("headless")
    ap.add_argument("--keep")
    args = ap.parse_args()
    args.headless = os.path.abspath(args.headless)
    for tool in (GCC, OBJDUMP, NM):
        if not shutil.which(tool):
            print("%s missing: skipped" % tool)
            return 77
    workdir = args.keep or tempfile.mkdtemp(prefix="ksx-list-")
    os.makedirs(workdir, exist_ok=True)
    try:
        elf = os.path.join(workdir, "list_demo.elf")
        run([GCC, "-O2", "-mcpu=7400", "-mno-altivec", "-ffreestanding", "-fno-builtin", "-nostdlib", "-static",
             "-Wl,-Ttext=0x%x" % TEXT, "-Wl,--build-id=none", "-o", elf, SRC])
        funcs = functions(elf)
        if not any(n == "classify" for n, _, _ in funcs):
            print("no classify in %s" % elf)
            return 1
        failed = False
        for generic in (False, True):
            count, known, bad, raw_out = compare(args.headless, elf, funcs, generic, workdir)
            what = "Generic/-M raw" if generic else "7400"
            print("%s: %d rows, %d known differences, %d unknown" % (what, count, known, len(bad)))
            for b in bad[:40]:
                print("  " + b)
            if bad:
                failed = True
                if args.keep:
                    with open(os.path.join(workdir, "out-%s.txt" % ("generic" if generic else "7400")), "w") as f:
                        f.write(raw_out)
        bad = run_checks(args.headless, elf, funcs, workdir)
        print("Go Till There: %s" % ("ok" if not bad else "failed"))
        for b in bad:
            print("  " + b)
        failed = failed or bool(bad)
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

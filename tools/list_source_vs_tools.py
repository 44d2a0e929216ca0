#!/usr/bin/env python3
"""The mixed, source and grep list windows against binutils and grep.

Builds tests/lists/programs/list_demo.c with powerpc-linux-gnu-gcc -O0
-gdwarf-2, loads it into the simulator with Data.LOAD.Elf and checks, through
the windows' @dump rows of kestrel-headless:

- Data.ListMix over each function: before the code row of every address
  where `objdump -d -l` prints a file:line, the row above is that line, and
  every line row of the window names the line objdump gives its address;
  a line row's text is `sed -n Np` of the source (tabs at every eighth
  column).
- Data.ListHll at every address of `readelf --debug-dump=decodedline`: the
  window's first row is that row's line, the rows below it the following
  lines of the file with their text; its title names the file.
- Data.GREP with and without /Word and /Case, and with the text, switch and
  mask set in its panel: the hits (line numbers and
  texts) equal `grep -ni`, `grep -niw` and `grep -n` over the source.
- Data.ListMix /SOrder: the lines of the file in order from the start's
  line, each followed by the code rows of its line records in address order.
- Data.ListHll, a click on a name and event 3: over a variable the field
  with its value line (its bytes set at the address `nm` gives), over a
  function none.
- tests/lists/programs/list_vle.S (fixed-length code in .text, VLE code in
  an "axv" section) on an e200: Data.ListAsm under DisMode AUTO against
  `objdump -d -M e200z4`, and under DisMode FLE the "//////////" row of a
  program counter inside a word.

Usage: list_source_vs_tools.py HEADLESS [--keep DIR]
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
READELF = "powerpc-linux-gnu-readelf"
NM = "powerpc-linux-gnu-nm"
TEXT = 0x10000

# A code row: mark cells, address column, separator, row text.
CODE_ROW = re.compile(r"^  \|.{10} +[A-Z]*:([0-9A-F]{8}).(.*)$")
# A source row: blank mark cells, the line number in the address column.
LINE_ROW = re.compile(r"^  \| {11} *([0-9]+).(.*)$")
GREP_WORDS = ["SINK", "acc", "Int", "return"]
# The width of the harness's windows: longer source lines are cut there.
WIDTH = 80


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode not in (0, 1) or (r.returncode == 1 and cmd[0] != "grep"):
        sys.exit("%s failed: %s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def source_lines(path):
    """The lines of the source as the windows show them (tabs expanded)."""
    with open(path) as f:
        return [line.rstrip("\n").expandtabs(8).rstrip() for line in f]


def functions(elf):
    out = []
    for line in run([NM, "-S", "--defined-only", elf]).splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tT":
            out.append((f[3], int(f[0], 16), int(f[1], 16)))
    return sorted(out, key=lambda x: x[1])


def objdump_lines(elf):
    """{address: line} where objdump -d -l prints a file:line, and the line
    of every instruction address."""
    starts, of_address, line = {}, {}, None
    insn = re.compile(r"^\s*([0-9a-f]+):\t")
    for text in run([OBJDUMP, "-d", "-l", elf]).splitlines():
        m = re.match(r"^\S*list_demo\.c:([0-9]+)( \(discriminator [0-9]+\))?$", text)
        if m:
            # A new discriminator of the same line is no new line (the
            # symbol store keeps no discriminators).
            if m.group(2) and int(m.group(1)) == line:
                continue
            line = int(m.group(1))
            starts[None] = line  # the next instruction starts the group
            continue
        m = insn.match(text)
        if m:
            a = int(m.group(1), 16)
            if None in starts:
                starts[a] = starts.pop(None)
            of_address[a] = line
    starts.pop(None, None)
    return starts, of_address


def readelf_rows(elf):
    """(line, address) of the decoded line rows of the source."""
    rows = []
    for text in run([READELF, "--debug-dump=decodedline", elf]).splitlines():
        f = text.split()
        if len(f) >= 3 and f[0] == "list_demo.c" and f[1].isdigit() and f[2].startswith("0x"):
            rows.append((int(f[1]), int(f[2], 16)))
    return rows


def headless_run(headless, elf, commands, workdir, cpu="7400", before=()):
    script = ["SYStem.CPU " + cpu] + list(before) + ["SYStem.Up", "Data.LOAD.Elf " + elf] + commands + ["@dump"]
    r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", capture_output=True, text=True,
                       cwd=workdir, timeout=120)
    if r.returncode:
        sys.exit("kestrel-headless failed (%d): %s" % (r.returncode, r.stderr))
    return r.stdout


def windows(out):
    """{title: [row]} of the last @dump; a row is ("code", address, text) or
    ("line", number, text)."""
    text = out[out.rfind("message:"):]
    result, rows = {}, None
    for line in text.splitlines():
        m = re.match(r'^window [0-9]+ "(.*)" ', line)
        if m:
            rows = result.setdefault(m.group(1), [])
            continue
        if rows is None or not line.startswith("  |"):
            continue
        m = CODE_ROW.match(line)
        if m:
            rows.append(("code", int(m.group(1), 16), m.group(2)))
            continue
        m = LINE_ROW.match(line)
        if m:
            # The text as far as the window shows it, and whether it reaches
            # the edge (the last two columns are the scroll bar's).
            text = m.group(2).rstrip()
            rows.append(("line", int(m.group(1)), text, len(line) >= 3 + WIDTH - 2))
    return result


def window(wins, command):
    """The rows of the window of a command (a window over a source file has
    " - " and the file's name after its command)."""
    for title, rows in wins.items():
        if title.endswith("::" + command) or ("::" + command + " - ") in title:
            return rows
    return None


def check_text(bad, where, number, text, src, cut=False):
    want = src[number - 1] if 0 < number <= len(src) else None
    if text != want and not (cut and want and want.startswith(text)):
        bad.append("%s: line %d shows %r, sed -n %dp gives %r" % (where, number, text, number, want))


def check_mix(headless, elf, funcs, src, workdir):
    starts, of_address = objdump_lines(elf)
    commands = []
    for _, addr, size in funcs:
        for a in range(addr, addr + size, 40):
            commands.append("Data.ListMix 0x%X--0x%X" % (a, min(a + 40, addr + size) - 1))
    wins = windows(headless_run(headless, elf, commands, workdir))
    bad, groups = [], 0
    for command in commands:
        rows = window(wins, command)
        if rows is None:
            bad.append("%s: no window" % command)
            continue
        for i, row in enumerate(rows):
            if row[0] == "line":
                check_text(bad, command, row[1], row[2], src, row[3])
                # A group of line rows: consecutive lines (those the line
                # record covers), the last one objdump's line of the code.
                nxt = rows[i + 1] if i + 1 < len(rows) else None
                if nxt and nxt[0] == "line" and nxt[1] != row[1] + 1:
                    bad.append("%s: line %d followed by line %d" % (command, row[1], nxt[1]))
                if nxt and nxt[0] == "code" and of_address.get(nxt[1]) != row[1]:
                    bad.append("%s: line %d before %X, objdump gives line %s" % (command, row[1], nxt[1],
                                                                               of_address.get(nxt[1])))
                continue
            if row[1] in starts:
                groups += 1
                above = rows[i - 1] if i else None
                if not above or above[0] != "line" or above[1] != starts[row[1]]:
                    bad.append("%s: above %X %r, objdump prints line %d" % (command, row[1], above,
                                                                          starts[row[1]]))
    return groups, bad


def check_hll(headless, elf, src, workdir):
    rows = readelf_rows(elf)
    at = {}
    for line, addr in rows:
        at.setdefault(addr, []).append(line)
    commands = ["Data.ListHll 0x%X" % a for a in sorted(at)]
    wins = windows(headless_run(headless, elf, commands, workdir))
    bad = []
    # Each window names the file it shows after its command.
    for command in commands:
        if not any(t.endswith("::%s - list_demo.c" % command) for t in wins):
            bad.append("%s: no title naming list_demo.c in %s" % (command, sorted(wins)[:3]))
    for command, addr in zip(commands, sorted(at)):
        shown = window(wins, command)
        lines = [r for r in (shown or []) if r[0] == "line"]
        if not lines:
            bad.append("%s: no lines" % command)
            continue
        # The row of the address: the first of the lines that start there.
        if lines[0][1] != at[addr][0]:
            bad.append("%s: first line %d, readelf %s" % (command, lines[0][1], at[addr]))
        for k, r in enumerate(lines):
            if r[1] != lines[0][1] + k:
                bad.append("%s: row %d shows line %d" % (command, k, r[1]))
                break
            check_text(bad, command, r[1], r[2], src, r[3])
    return len(rows), bad


def check_grep(headless, elf, src_path, src, workdir):
    cases = []
    for word in GREP_WORDS:
        for opts, grep_flags in (("", "-ni"), (" /Word", "-niw"), (" /Case", "-n"), (" /Word /Case", "-nw")):
            cases.append(('Data.GREP "%s" "list_demo.c"%s' % (word, opts), ["grep", grep_flags, word, src_path]))
    wins = windows(headless_run(headless, elf, [c for c, _ in cases], workdir))
    bad, hits = [], 0
    for command, grep in cases:
        want = []
        for line in run(grep).splitlines():
            n, _, text = line.partition(":")
            want.append((int(n), text.expandtabs(8).rstrip()))
        shown = window(wins, command)
        if shown is None:
            bad.append("%s: no window" % command)
            continue
        got = [(r[1], r[2]) for r in shown if r[0] == "line"]
        hits += len(want)
        # Lines longer than the window show as far as it reaches.
        cut = [r[3] for r in shown if r[0] == "line"]
        if len(got) == len(want):
            got = [(n, w if c and w.startswith(t) else t) for (n, t), (_, w), c in zip(got, want, cut)]
        if got != want:
            bad.append("%s: %s, %s gives %s" % (command, got, " ".join(grep[:3]), want))
    return hits, bad


def item_text(window, element, text):
    """@item of a panel element's new text (0x6211): the text and its NUL
    in words of two characters, the first in the low byte."""
    data = text.encode() + b"\0"
    if len(data) % 2:
        data += b"\0"
    words = ["%02X%02X" % (data[i + 1], data[i]) for i in range(0, len(data), 2)]
    return "@item 6211 %04X %04X 0000 %04X %s" % (window, len(text) + 1, element, " ".join(words))


def check_grep_panel(headless, elf, src_path, workdir):
    """The grep window's panel: a search for nothing, then the text, the
    Word switch and the mask set in the panel and Search pressed (elements
    0 text, 1 Search, 2 Word, 3 Case, 5 mask) give grep -niw's lines."""
    word = GREP_WORDS[1]
    command = 'Data.GREP "nothing_at_all"'
    steps = [command, item_text(0, 0, word), "@item 620A 0000 0002", item_text(0, 5, "list_demo.c"),
             "@item 620A 0000 0001"]
    out = headless_run(headless, elf, steps, workdir)
    shown = window(windows(out), command)
    want = []
    for line in run(["grep", "-niw", word, src_path]).splitlines():
        n, _, text = line.partition(":")
        want.append(int(n))
    got = [r[1] for r in (shown or []) if r[0] == "line"]
    bad = [] if shown is not None and got == want else ["panel search: lines %s, grep -niw gives %s" % (got, want)]
    if 'control 2 1 "Word" [state 1]' not in out:
        bad.append("panel search: the Word switch is not shown on")
    return len(want), bad


def window_lines(out, command):
    """The cell lines of the command's window in the last @dump, and the
    lines after them (its edit field)."""
    text = out[out.rfind("message:"):]
    cells, extra, inside = [], [], False
    for line in text.splitlines():
        m = re.match(r'^window [0-9]+ "(.*)" ', line)
        if m:
            inside = m.group(1).endswith("::" + command) or ("::" + command + " - ") in m.group(1)
            continue
        if inside and line.startswith("  |"):
            cells.append(line[3:])
        elif inside:
            extra.append(line)
    return cells, extra


def check_probe(headless, elf, workdir):
    """Event 3 over an expression of a Data.ListHll row (a click on it, then
    the hover item): a variable gives the field with its value line, read at
    the address nm gives it (set there first); a function gives no field.
    Cells of the headless screen are 8 by 16 pixels."""
    syms = {}
    for line in run([NM, "--defined-only", elf]).splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16)
    command = "Data.ListHll main"
    cells, _ = window_lines(headless_run(headless, elf, [command], workdir), command)
    cases = (("sink = total;", "sink", ["Data.Set D:0x%X %%Long 0x1234" % syms["sink"]], "sink = 4660"),
             ("fsink = scale(", "scale", [], None))
    bad = []
    for row_text, word, before, want in cases:
        y = next((k for k, c in enumerate(cells) if row_text in c), None)
        if y is None:
            bad.append("%s: no row %r in %s" % (command, row_text, cells))
            continue
        x = cells[y].index(row_text) + cells[y][cells[y].index(row_text):].index(word) + 1
        item = "@item 620B 0000 %%04X %04X %04X" % (x * 8, y * 16)
        out = headless_run(headless, elf, before + [command, item % 2, item % 3], workdir)
        _, extra = window_lines(out, command)
        fields = [e for e in extra if e.startswith("  edit ")]
        got = re.match(r'^  edit [0-9]+,[0-9]+ "(.*)"$', fields[0]).group(1) if fields else None
        if got != want:
            bad.append("%s: event 3 over %r gives the field %r, expected %r" % (command, word, got, want))
    return len(cases), bad


def check_source_order(headless, elf, funcs, src, workdir):
    """/SOrder: from the start's line the file's lines in order, each
    followed by the code of its line rows; /TOrder: the rows follow the
    addresses."""
    rows = readelf_rows(elf)
    addr = {n: a for n, a, _ in funcs}
    size = {n: z for n, _, z in funcs}
    start = addr["sum_to"]
    end = start + size["sum_to"] - 1
    commands = ["Data.ListMix 0x%X--0x%X /SOrder" % (start, end), "Data.ListMix 0x%X--0x%X /TOrder" % (start, end)]
    wins = windows(headless_run(headless, elf, commands, workdir))
    bad = []
    sorder, torder = window(wins, commands[0]), window(wins, commands[1])
    if not sorder or not torder:
        return 0, ["no /SOrder or /TOrder window"]
    # The line rows of /SOrder are consecutive lines; the code after line n
    # is the code of its readelf rows, in address order.
    lines = [r[1] for r in sorder if r[0] == "line"]
    if lines != list(range(lines[0], lines[0] + len(lines))):
        bad.append("/SOrder lines %s are not consecutive" % lines)
    first_line = next((ln for ln, a in rows if a == start), None)
    if lines and lines[0] != first_line:
        bad.append("/SOrder starts at line %d, the start's line is %s" % (lines[0], first_line))
    bounds = sorted(set(a for _, a in rows))
    line_at = {}
    for ln, a in rows:
        line_at[a] = ln
    current = None
    for r in sorder:
        if r[0] == "line":
            current = r[1]
            continue
        # The line of the code row: the readelf row at or below it.
        below = [b for b in bounds if b <= r[1]]
        owner = line_at[below[-1]] if below else None
        if owner != current:
            bad.append("/SOrder: code %X under line %s, readelf gives line %s" % (r[1], current, owner))
    codes = [r[1] for r in torder if r[0] == "code"]
    if codes != sorted(codes):
        bad.append("/TOrder code rows are not in address order")
    # /SOrder differs from /TOrder where a loop's condition sits after its
    # body.
    if [r[:2] for r in sorder] == [r[:2] for r in torder]:
        bad.append("/SOrder and /TOrder show the same rows")
    return len(sorder), bad


VLE_SRC = os.path.join(HERE, "..", "tests", "lists", "programs", "list_vle.S")
AS = "powerpc-linux-gnu-as"
LD = "powerpc-linux-gnu-ld"


def check_vle(headless, workdir):
    """An e200 program with fixed-length code in .text and VLE code in an
    "axv" section: under DisMode AUTO the rows of both equal objdump -d
    -M e200z4 (boundaries, mnemonics, operand values); under DisMode FLE a
    program counter in the middle of a word cuts the row before it
    ("//////////")."""
    obj = os.path.join(workdir, "list_vle.o")
    elf = os.path.join(workdir, "list_vle.elf")
    run([AS, "-mvle", "-o", obj, VLE_SRC])
    run([LD, "-Ttext=0x10000", "--section-start=.text_vle=0x11000", "-o", elf, obj])
    theirs = {}
    line_re = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
    for text in run([OBJDUMP, "-d", "-M", "e200z4", elf]).splitlines():
        m = line_re.match(text)
        if m:
            # A branch target is a bare hexadecimal address before its symbol.
            text = re.sub(r"(^|\s|,)([0-9a-f]+)\s*<[^>]*>", lambda t: t.group(1) + "0x" + t.group(2), m.group(3))
            insn = text.split(None, 1)
            theirs[int(m.group(1), 16)] = (m.group(2).replace(" ", "").upper(), insn[0],
                                           dis_objdump.operand_values(insn[1] if len(insn) > 1 else ""))
    ranges = [(0x10000, 0x1000B), (0x11000, 0x11013)]
    commands = ["Data.ListAsm 0x%X--0x%X" % r for r in ranges]
    out = headless_run(headless, elf, commands, workdir, cpu="MPC5554", before=["SYStem.Option.DisMode AUTO"])
    wins = windows(out)
    bad, count = [], 0
    for command in commands:
        rows = [r for r in (window(wins, command) or []) if r[0] == "code"]
        got = {}
        for _, addr, text in rows:
            code, insn = text[:10].strip(), text[20:].split(";")[0].split(None, 1)
            got[addr] = (code, insn[0] if insn else "", dis_objdump.operand_values(insn[1] if len(insn) > 1 else ""))
        lo, hi = ranges[commands.index(command)]
        want = {a: t for a, t in theirs.items() if lo <= a <= hi}
        count += len(want)
        if sorted(got) != sorted(want):
            bad.append("%s: rows at %s, objdump at %s" % (command, [hex(a) for a in sorted(got)],
                                                           [hex(a) for a in sorted(want)]))
            continue
        for a in sorted(want):
            if got[a] != want[a]:
                bad.append("%s: %X %s, objdump %s" % (command, a, got[a], want[a]))
    # Fixed-length decoding with the program counter inside a word.
    out = headless_run(headless, elf, ["Register.Set PC 0x11006", "Data.List"], workdir, cpu="MPC5554",
                       before=["SYStem.Option.DisMode FLE"])
    rows = [r for r in (window(windows(out), "Data.List") or []) if r[0] == "code"]
    cut = [r for r in rows if r[1] == 0x11004]
    after = [r for r in rows if r[1] == 0x11006]
    if not cut or "//////////" not in cut[0][2] or not after:
        bad.append("DisMode FLE, PC 0x11006: rows %s" % [(hex(a), t) for _, a, t in rows[:8]])
    return count, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("headless")
    ap.add_argument("--keep")
    args = ap.parse_args()
    args.headless = os.path.abspath(args.headless)
    for tool in (GCC, OBJDUMP, READELF, NM, AS, LD, "grep"):
        if not shutil.which(tool):
            print("%s missing: skipped" % tool)
            return 77
    workdir = args.keep or tempfile.mkdtemp(prefix="ksx-listsrc-")
    os.makedirs(workdir, exist_ok=True)
    try:
        src_path = os.path.join(workdir, "list_demo.c")
        shutil.copyfile(SRC, src_path)
        elf = os.path.join(workdir, "list_demo.elf")
        run([GCC, "-O0", "-gdwarf-2", "-mcpu=7400", "-mno-altivec", "-ffreestanding", "-fno-builtin", "-nostdlib",
             "-static", "-Wl,-Ttext=0x%x" % TEXT, "-Wl,--build-id=none", "-o", elf, src_path], cwd=workdir)
        funcs = functions(elf)
        src = source_lines(src_path)
        failed = False
        for what, (count, bad) in (
                ("Data.ListMix/objdump -d -l", check_mix(args.headless, elf, funcs, src, workdir)),
                ("Data.ListHll/readelf decodedline", check_hll(args.headless, elf, src, workdir)),
                ("Data.GREP/grep", check_grep(args.headless, elf, src_path, src, workdir)),
                ("Data.GREP panel/grep -niw", check_grep_panel(args.headless, elf, src_path, workdir)),
                ("Data.ListMix /SOrder", check_source_order(args.headless, elf, funcs, src, workdir)),
                ("Data.ListHll event 3/nm", check_probe(args.headless, elf, workdir)),
                ("VLE under DisMode AUTO/objdump -M e200z4", check_vle(args.headless, workdir))):
            print("%s: %d compared, %d differences" % (what, count, len(bad)))
            for b in bad[:30]:
                print("  " + b)
            failed = failed or bool(bad) or count == 0
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

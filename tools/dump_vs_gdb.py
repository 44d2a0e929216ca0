#!/usr/bin/env python3
"""Data.dump against gdb-multiarch and a python rendering.

Builds tests/data/programs/fill_array.S with the cross compiler, writes its
sections into the simulator's memory with a Data.Set script made from
`objcopy -O binary`, dumps text and data with /Byte, /Word, /Long /LE, /Quad,
/TByte, /Decimal, /DecimalU and /NoHex in kestrel-headless, and checks:
  - every dumped line equals the rendering of the same bytes in python
    (struct for the decimals);
  - the bytes equal those gdb-multiarch reads (x/Nxb) from the same ELF under
    qemu-ppc's GDB stub on 127.0.0.1;
  - after the program is loaded with Data.LOAD.Elf and run with Go to a
    breakpoint at its loop (Break.Set), the dump of the filled array equals
    gdb's bytes after `break *ksx_loop` and `continue` under qemu, and
    3*i+1 for every i.

Usage: dump_vs_gdb.py HEADLESS [--keep DIR]
Exit codes: 0 match, 1 difference, 77 a needed outside tool is missing.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppcref  # noqa: E402

SRC = os.path.join(HERE, "..", "tests", "data", "programs", "fill_array.S")
OBJCOPY = "powerpc-linux-gnu-objcopy"
OBJDUMP = "powerpc-linux-gnu-objdump"

# (options, unit size, little-endian, mode) of the dumps compared; mode
# "hex", "s" signed decimal, "u" unsigned decimal, "chars" no hex part. The
# lines stay within the 80 columns the headless screen shows.
FORMATS = [
    ("/Byte /WIDTH 8.", 1, False, "hex"),
    ("/Word /WIDTH 4.", 2, False, "hex"),
    ("/Long /LE /WIDTH 4.", 4, True, "hex"),
    ("/Quad /WIDTH 2.", 8, False, "hex"),
    ("/TByte /WIDTH 4. /NoOrient", 3, False, "hex"),
    ("/Word /Decimal /WIDTH 4.", 2, False, "s"),
    ("/Long /DecimalU /WIDTH 2.", 4, False, "u"),
    ("/Byte /Decimal /WIDTH 8.", 1, False, "s"),
    ("/NoHex /WIDTH 16.", 1, False, "chars"),
]
DIGITS = {1: 3, 2: 5, 3: 8, 4: 10, 6: 15, 8: 20}


def sections(elf):
    """(name, address, size) of the loaded sections."""
    out = []
    for line in ppcref.run([OBJDUMP, "-h", elf]).splitlines():
        m = re.match(r"\s*\d+\s+(\.\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m and m.group(1) in (".text", ".data"):
            out.append((m.group(1), int(m.group(3), 16), int(m.group(2), 16)))
    return out


def image(elf, name, workdir):
    path = os.path.join(workdir, name.strip(".") + ".bin")
    ppcref.run([OBJCOPY, "-O", "binary", "--only-section=" + name, elf, path])
    with open(path, "rb") as f:
        return f.read()


def set_script(address, data):
    lines = []
    for i in range(0, len(data), 16):
        chunk = data[i:i + 16]
        lines.append("Data.Set D:0x%X %%Byte %s" % (address + i, " ".join("0x%02X" % b for b in chunk)))
    return lines


def unit_value(chunk, le):
    return int.from_bytes(chunk, "little" if le else "big")


def render(data, start, end, size, le, mode, per_line, orient=True):
    """The cells of each line of a range dump of [start, end] from data
    (indexed from start); with orient lines start at multiples of the line
    size, else at the range start."""
    line_bytes = size * per_line
    first = start - start % line_bytes if orient else start
    lines = []
    at = first
    while at <= end:
        cells = ""
        for u in range(per_line):
            a = at + u * size
            inside = a >= start and a + size - 1 <= end
            if mode == "chars":
                break
            if mode == "hex":
                width = 2 * size + 1
            else:
                width = DIGITS[size] + (2 if mode == "s" else 1)
            if not inside:
                cells += " " * width
                continue
            chunk = data[a - start:a - start + size]
            v = unit_value(chunk, le)
            if mode == "hex":
                cells += " " + "".join("%02X" % b for b in (reversed(chunk) if le else chunk))
            else:
                if mode == "s":
                    fmt = {1: ">b", 2: ">h", 4: ">i", 8: ">q"}[size]
                    v = struct.unpack(fmt, v.to_bytes(size, "big"))[0]
                    text = "%21d" % v
                else:
                    text = "%20d" % v
                cells += " " + text[-(width - 1):]
        if mode != "chars":
            cells += " "
        for i in range(line_bytes):
            a = at + i
            if a < start or a > end:
                cells += " "
            else:
                b = data[a - start]
                cells += chr(b) if 32 <= b < 127 else "."
        lines.append((at, cells.rstrip()))
        at += line_bytes
    return lines


def dump_lines(output):
    """Window title -> [(address, cells)] of every window of the last @dump."""
    windows = {}
    current = None
    for line in output.splitlines():
        m = re.match(r'window \d+ "B::(.*)" \d+x\d+', line)
        if m:
            current = windows.setdefault(m.group(1), [])
            current.clear()
            continue
        m = re.match(r"  \|\s+D:([0-9A-F]{8}) (.)(.*)$", line)
        if m and current is not None:
            current.append((int(m.group(1), 16), m.group(3).rstrip()))
    return windows


def gdb_bytes(elf, ranges, workdir, before=()):
    """The bytes of each range that gdb reads through qemu's stub, after
    the gdb commands `before` (a breakpoint and continue)."""
    ppcref.need(ppcref.QEMU, ppcref.GDB)
    for _ in range(3):
        port = ppcref.free_port()
        cmds = ["-ex", "set tcp connect-timeout 20", "-ex", "target remote 127.0.0.1:%d" % port]
        for c in before:
            cmds += ["-ex", c]
        for address, size in ranges:
            cmds += ["-ex", "x/%dxb 0x%x" % (size, address)]
        cmds += ["-ex", "kill"]
        q = subprocess.Popen([ppcref.QEMU, "-cpu", "7400", "-g", str(port), elf], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            g = subprocess.run([ppcref.GDB, "-nx", "-batch"] + cmds + [elf], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=120)
        finally:
            if q.poll() is None:
                q.kill()
            q.wait()
        values = []
        for line in g.stdout.splitlines():
            if ":" in line and line.startswith("0x"):
                values += [int(v, 16) for v in re.findall(r"0x[0-9a-f]{2}\b", line.split(":", 1)[1])]
        if len(values) == sum(size for _, size in ranges):
            out, i = [], 0
            for _, size in ranges:
                out.append(bytes(values[i:i + size]))
                i += size
            return out
    raise ppcref.Failure("gdb-multiarch read nothing from qemu's stub:\n" + g.stdout + g.stderr)


def after_go_and_break(headless, elf, workdir):
    """Runs the program to its loop on both sides and compares the array."""
    syms = ppcref.symbols(elf)
    loop, array = syms["ksx_loop"], syms["array"]
    title = "Data.dump D:0x%X--0x%X /Byte /WIDTH 8." % (array, array + 63)
    script = ["SYStem.Up", "Data.LOAD.Elf %s" % elf, "Break.Set 0x%X" % loop, "Go", "@wait 2s", title, "@dump"]
    p = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    ours = bytearray()
    for _, cells in dump_lines(p.stdout).get(title, []):
        ours += bytes(int(h, 16) for h in cells[:8 * 3].split())
    theirs = gdb_bytes(elf, [(array, 64)], workdir, ["break *0x%x" % loop, "continue"])[0]
    want = bytes((3 * i + 1) & 0xFF for i in range(64))
    failures = 0
    if bytes(ours) != theirs or theirs != want:
        failures = 1
        print("DIFF after Go and Break at 0x%X:\n  want %s\n  gdb  %s\n  ours %s" %
              (loop, want.hex(), theirs.hex(), bytes(ours).hex()))
        print(p.stdout[-2000:])
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("headless")
    ap.add_argument("--keep")
    args = ap.parse_args()
    ppcref.need(ppcref.GCC, OBJCOPY, OBJDUMP)
    workdir = args.keep or tempfile.mkdtemp(prefix="ksx-dump-")
    os.makedirs(workdir, exist_ok=True)
    try:
        elf = ppcref.build(SRC, os.path.join(workdir, "fill_array.elf"), workdir=workdir)
        secs = sections(elf)
        script = ["SYStem.Up"]
        images = {}
        for name, address, size in secs:
            data = image(elf, name, workdir)[:size]
            images[name] = (address, data)
            script += set_script(address, data)
        # The compared ranges: the text and the data, an odd start for the
        # range blanks.
        ranges = []
        for name in (".text", ".data"):
            address, data = images[name]
            ranges.append((address + (1 if name == ".data" else 0), address + len(data) - 1))
        for opts, _, _, _ in FORMATS:
            for start, end in ranges:
                script.append("Data.dump D:0x%X--0x%X %s" % (start, end, opts))
        script.append("@dump")
        p = subprocess.run([args.headless, "--keys"], input="\n".join(script) + "\n", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        windows = dump_lines(p.stdout)
        failures = 0
        for opts, size, le, mode in FORMATS:
            per_line = int(re.search(r"/WIDTH (\d+)\.", opts).group(1))
            for start, end in ranges:
                name = ".text" if start == images[".text"][0] else ".data"
                base, data = images[name]
                sub = data[start - base:end - base + 1]
                want = render(sub, start, end, size, le, mode, per_line, "/NoOrient" not in opts)
                title = "Data.dump D:0x%X--0x%X %s" % (start, end, opts)
                got = windows.get(title, [])[:len(want)]
                if got != want:
                    failures += 1
                    print("DIFF %s" % title)
                    for w, g in zip(want + [None] * len(got), got + [None] * len(want)):
                        if w != g:
                            print("  want %r\n  got  %r" % (w, g))
                            break
        # The bytes of the /Byte dumps against gdb's.
        gdb = gdb_bytes(elf, [(s, e - s + 1) for s, e in ranges], workdir)
        for (start, end), theirs in zip(ranges, gdb):
            title = "Data.dump D:0x%X--0x%X %s" % (start, end, FORMATS[0][0])
            ours = bytearray()
            for _, cells in windows.get(title, []):
                hex_part = cells[:8 * 3]
                ours += bytes(int(h, 16) for h in hex_part.split())
            if bytes(ours) != theirs:
                failures += 1
                print("DIFF against gdb at 0x%X:\n  gdb  %s\n  ours %s" % (start, theirs.hex(), bytes(ours).hex()))
        failures += after_go_and_break(args.headless, elf, workdir)
        print("%d formats x %d ranges compared, %d differences" % (len(FORMATS), len(ranges), failures))
        return 1 if failures else 0
    except ppcref.Failure as e:
        print(e)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

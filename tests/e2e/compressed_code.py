#!/usr/bin/env python3
"""Compressed code on the simulated MPC555 (first generation, this
system's own tables, both variants' model codes) and MPC533 (second
generation, a vocabulary), with tools/ccomp_pack.py as the oracle:

- the packed program listed at its compressed address shows, row by row,
  the tool's instruction offsets and the words it packed;
- listing before the vocabulary is loaded shows the decompression error;
  SYStem.LOADVOC and an ELF file's ".sqz_dib_data" section both give it;
- a breakpoint on a packed instruction patches the model's breakpoint code
  into the stream while the target runs: plain code run from elsewhere
  copies the code words aside, and they hold the breakpoint code at the
  instruction's stream position; once stopped the stream is the packed
  one again, and the second breakpoint in the same words leaves the first
  one's bits alone;
- a list of either generation opened on an instruction further down
  scrolls back to the rows above it.

    compressed_code.py KESTREL_HEADLESS"""
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
TOOL = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "ccomp_pack.py"))
CODE = 0x1000      # the packed program
RUNNER = 0x2000    # plain code that copies the packed words aside
COPY = 0x3000

PROGRAM = """\
38600000
38800010
7C632214
3884FFFF
2C040000
4082FFF4
3CA01234
60A55678
90A10008
80C10008
7CC62A78
38E00007
7CE73A14
39000003
7D084214
60000000
60000000
3920FFFF
7D2948F8
39400001
7D4A5214
39600002
7D6B5A14
60000000
4E800020
"""


# A typed WAIT does not wait: the sessions wait for a stop with this script.
STOPPED = "DO stopped.cmm"


def write_stopped(cwd):
    with open(os.path.join(cwd, "stopped.cmm"), "w") as f:
        f.write("WAIT !STATE.RUN() 5s\nENDDO\n")


def run(binary, lines, cwd):
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"))
    env.pop("KSXCONFIG", None)
    os.makedirs(os.path.join(cwd, "tmp"), exist_ok=True)
    write_stopped(cwd)
    p = subprocess.run([binary, "--keys"], input=("\n".join(lines) + "\n").encode(), cwd=cwd, env=env,
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        sys.exit("FAIL the run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    return p.stdout.decode(errors="replace").split("\n")


def pack(cwd, *args):
    p = subprocess.run([sys.executable, TOOL] + list(args), cwd=cwd, capture_output=True, text=True, check=True)
    return [(int(a, 16), int(w, 16)) for a, w in (l.split() for l in p.stdout.split("\n") if l.strip())]


def listed(out, title):
    """The rows of the window whose title holds `title`: (offset, word, text)."""
    rows, inside = [], False
    for line in out:
        if line.startswith("window "):
            inside = title in line
            continue
        if not inside:
            continue
        m = re.match(r"^  \|.{12}CP:([0-9A-F:]+)\.([0-9A-F]{8})\s+(.*)$", line)
        if m:
            rows.append((int(m.group(1).split(":")[-1], 16), int(m.group(2), 16), m.group(3).strip()))
        elif not line.startswith("  |"):
            if rows:
                break
            inside = False
    return rows


def printed(out):
    return [l for l in out if re.match(r"^0x[0-9A-F]+$", l)]


def copier(words):
    """lwz/stw pairs copying `words` code words from CODE to COPY, then a
    branch to itself (where the run stops)."""
    ins = []
    for i in range(words):
        ins += [0x80600000 | (CODE + 4 * i), 0x90600000 | (COPY + 4 * i)]
    return ins + [0x48000000]


def set_words(address, words):
    return ["Data.Set P:0x%X %%Long %s" % (address, " ".join("0x%08X" % w for w in words))]


def main(binary):
    failures = []
    words = [int(l, 16) for l in PROGRAM.split()]
    with tempfile.TemporaryDirectory() as cwd:
        open(os.path.join(cwd, "prog.txt"), "w").write(PROGRAM)
        cases = []
        for variant, cpu in ((2, "MPC555"), (1, "MPC553")):
            rows = pack(cwd, "first", "prog.txt", "--code", "f%d.bin" % variant, "--variant", str(variant))
            cases.append(("first%d" % variant, cpu, "f%d.bin" % variant, rows, 1, []))
        rows = pack(cwd, "vocab", "prog.txt", "--code", "v.bin", "--voc", "v.voc", "--elf", "v.elf", "--base",
                    "0x%X" % CODE)
        cases.append(("vocab", "MPC533", "v.bin", rows, 2, ["SYStem.LOADVOC v.voc"]))
        cases.append(("elf", "MPC533", None, rows, 2, ["Data.LOAD.Elf v.elf"]))
        for name, cpu, image, rows, generation, vocabulary in cases:
            base = (CODE << 10) if generation == 1 else CODE * 4
            addr = lambda off: base + off
            packed = open(os.path.join(cwd, image or "v.bin"), "rb").read()
            nwords = 4 if generation == 1 else 2
            lines = ["SYStem.CPU " + cpu, "SYStem.Option CCOMP ON", "SYStem.Up"]
            if image:
                lines.append("Data.LOAD.Binary %s P:0x%X" % (image, CODE))
            if generation == 1:
                # The program's symbol: where the backward search of the
                # first generation starts a short program.
                lines.append("sYmbol.NEW.Label prog CP:0x%X" % base)
            if name == "vocab":
                lines += ["Data.List CP:0x%X" % base, "@dump", "WinCLEAR"]
            lines += vocabulary
            lines += ["Data.List CP:0x%X" % base, "@dump", "WinCLEAR"]
            # Two breakpoints in the first words (the second and third
            # instruction), the runner stopping at its own end.
            bp1, bp2 = addr(rows[1][0]), addr(rows[2][0])
            run_code = copier(nwords)
            stop = RUNNER + 4 * (len(run_code) - 1)
            lines += set_words(RUNNER, run_code)
            lines += ["Break.Set CP:0x%X" % bp1, "Break.Set CP:0x%X" % bp2, "Break.Set P:0x%X" % stop,
                      "Register.Set PC 0x%X" % RUNNER, "Go", STOPPED,
                      "PRINT ADDRESS.OFFSET(R(PC))"]
            for i in range(nwords):
                lines.append("PRINT Data.Long(P:0x%X)" % (COPY + 4 * i))
            for i in range(nwords):
                lines.append("PRINT Data.Long(P:0x%X)" % (CODE + 4 * i))
            lines += ["Break.Delete CP:0x%X" % bp1]
            for i in range(nwords):
                lines.append("PRINT Data.Long(P:0x%X)" % (CODE + 4 * i))
            # Opened on the last instruction and scrolled up by five rows.
            last = addr(rows[-1][0])
            lines += ["Data.List CP:0x%X" % last, "@wkey 0 Up", "@wkey 0 Up", "@wkey 0 Up", "@wkey 0 Up",
                      "@wkey 0 Up", "@dump"]
            out = run(binary, lines, cwd)
            title = "Data.List CP:0x%X" % base
            if name == "vocab":
                first = [l for l in out if "decompression" in l]
                if not first:
                    failures.append("%s: no decompression error before the vocabulary" % name)
            got = listed(out, title)
            want = [(addr(o), w) for o, w in rows][:len(got)]
            if len(got) < 20 or [(a, w) for a, w, _ in got[:len(want)]] != want:
                failures.append("%s: listed %s, packed %s" % (name, [(hex(a), hex(w)) for a, w, _ in got[:len(want)]],
                                                             [(hex(a), hex(w)) for a, w in want]))
            # Scrolled back from the last instruction: five rows above it
            # come first.
            back = listed(out, "Data.List CP:0x%X" % last)
            if [(a, w) for a, w, _ in back[:6]] != [(addr(o), w) for o, w in rows[-6:]]:
                failures.append("%s: scrolled back to %s" % (name, [(hex(a), hex(w)) for a, w, _ in back[:6]]))
            values = printed(out)
            if len(values) < 1 + 3 * nwords:
                failures.append("%s: printed %s" % (name, values))
                continue
            values = values[-(1 + 3 * nwords):]
            pc = int(values[0].split()[-1].replace("0x", ""), 16) if values[0] else -1
            if pc != stop:
                failures.append("%s: stopped at 0x%X, not at the runner's end 0x%X" % (name, pc, stop))
            copied = [int(v.split()[-1].replace("0x", ""), 16) for v in values[1:1 + nwords]]
            stream = list(struct.unpack(">%dI" % nwords, packed[:4 * nwords]))
            after_stop = [int(v.split()[-1].replace("0x", ""), 16) for v in values[1 + nwords:1 + 2 * nwords]]
            after_delete = [int(v.split()[-1].replace("0x", ""), 16) for v in values[1 + 2 * nwords:]]
            if copied == stream:
                failures.append("%s: the running target saw the unpatched stream" % name)
            if after_stop != stream or after_delete != stream:
                failures.append("%s: stream after the stop %s, after the delete %s, packed %s" %
                                (name, after_stop, after_delete, stream))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

"""Malformed inputs of ksx-simtrace end with its error line and exit code 2,
never with an uncaught exception: trace records, marks and option values
that are not numbers, a mark without its address, directories and FIFOs
given as files, load segments beyond the file or the total limit, pair
marks (--pairs) without a name, an address or an end mark, and
--vle-decode lines that are not 4 or 8 hexadecimal digits.
A segment of size 0 is skipped.

Usage: simtrace_input_test.py KSX-SIMTRACE"""
import os
import struct
import subprocess
import sys
import tempfile

FIELDS = ["pc", "lr", "ctr", "xer", "cr", "msr"] + ["r%d" % i for i in range(32)]
BASE = 0x10000


def tiny_elf(word=0x44000002, extra=()):
    """A big-endian ELF32 PowerPC program of one PT_LOAD segment holding
    its headers and one instruction (sc) at the entry; extra program
    headers (offset, vaddr, filesz, memsz) follow the first."""
    phnum = 1 + len(extra)
    entry = BASE + 52 + 32 * phnum
    code = struct.pack(">I", word)
    size = 52 + 32 * phnum + len(code)
    header = (b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)
              + struct.pack(">HHIIIIIHHHHHH", 2, 20, 1, entry, 52, 0, 0, 52, 32, phnum, 40, 0, 0))
    program = struct.pack(">IIIIIIII", 1, 0, BASE, BASE, size, size, 5, 4)
    for offset, vaddr, filesz, memsz in extra:
        program += struct.pack(">IIIIIIII", 1, offset, vaddr, vaddr, filesz, memsz, 6, 4)
    return header + program + code


def record(pc):
    return " ".join("%08x" % v for v in [pc] + [0] * (len(FIELDS) - 1))


def main():
    simtrace = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        def write(name, text):
            path = os.path.join(d, name)
            with open(path, "wb" if isinstance(text, bytes) else "w") as f:
                f.write(text)
            return path

        elf = write("tiny.elf", tiny_elf())
        header = "# ksx-trace " + " ".join(FIELDS) + "\n"
        good_trace = write("good.trace", header + record(BASE + 84) + "\n")
        good_marks = write("good.marks", "seed %x\n" % (BASE + 84))
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        huge = write("huge.elf", tiny_elf(extra=[(0, 0x100000, 0, 0x10000000) for i in range(40)]))
        beyond = write("beyond.elf", tiny_elf(extra=[(0, 0x200000, 0x1000, 0x1000)]))
        cases = [
            ("a record word that is not hex",
             ["--elf", elf, "--ref", write("word.trace", header + record(BASE + 84).replace("00000000", "zz", 1) + "\n"),
              "--marks", good_marks], "not a number"),
            ("a record word wider than 32 bits",
             ["--elf", elf, "--ref", write("wide.trace", header + "123456789 " + record(0)[9:] + "\n"),
              "--marks", good_marks], "not a number"),
            ("a mark address that is not hex",
             ["--elf", elf, "--ref", good_trace, "--marks", write("bad.marks", "seed xyz\n")], "not a number"),
            ("a mark without its address",
             ["--elf", elf, "--ref", good_trace, "--marks", write("short.marks", "seed\n")], "has no address"),
            ("a divergence mark without its address",
             ["--elf", elf, "--ref", good_trace, "--marks", write("div.marks", "div 7\n")], "has no address"),
            ("an --area address that is not a number",
             ["--area", "there", "16", "--elf", elf, "--ref", good_trace, "--marks", good_marks], "not a number"),
            ("a negative --area length",
             ["--area", "0x20000", "-1", "--elf", elf, "--ref", good_trace, "--marks", good_marks], "not a number"),
            ("a --limit that is not a number", ["--run", "--limit", "many", "--elf", elf], "not a number"),
            ("a pair mark without its address",
             ["--cpu", "e200", "--elf", elf, "--pairs", write("p1.pairs", "pair a\n")], "has no address"),
            ("a pair mark without a name or address",
             ["--cpu", "e200", "--elf", elf, "--pairs", write("p2.pairs", "pair\n")], "has no name"),
            ("a pair marks file without an end mark",
             ["--cpu", "e200", "--elf", elf, "--pairs", write("p3.pairs", "pair a %x\n" % BASE)], "no end mark"),
            ("an unknown pair mark",
             ["--cpu", "e200", "--elf", elf, "--pairs", write("p4.pairs", "seed %x\n" % BASE)], "unknown mark"),
            ("a pair mark address that is not hex",
             ["--cpu", "e200", "--elf", elf, "--pairs", write("p5.pairs", "end 12zz\n")], "not a number"),
            ("a directory as --elf", ["--elf", d, "--ref", good_trace, "--marks", good_marks], "is a directory"),
            ("a directory as --ref", ["--elf", elf, "--ref", d, "--marks", good_marks], "is a directory"),
            ("a directory as --marks", ["--elf", elf, "--ref", good_trace, "--marks", d], "is a directory"),
            ("a FIFO as --ref", ["--elf", elf, "--ref", fifo, "--marks", good_marks], "not a regular file"),
            ("a missing --elf", ["--run", "--elf", os.path.join(d, "none.elf")], "cannot open"),
            ("40 segments of 256 MB", ["--run", "--elf", huge], "too large"),
            ("a segment beyond the file", ["--run", "--elf", beyond], "segment out of range"),
        ]
        for what, args, expected in cases:
            r = subprocess.run([simtrace] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               timeout=60)
            if r.returncode != 2 or not r.stderr.startswith("ksx-simtrace: ") or expected not in r.stderr:
                failures.append("%s: exit %d, stderr %r" % (what, r.returncode, r.stderr))
        # --vle-decode reads hexadecimal lines of 4 or 8 digits.
        for what, text, expected in [("a line that is not hex", "zz12\n", "4 or 8 hexadecimal"),
                                     ("a line of 6 digits", "123456\n", "4 or 8 hexadecimal"),
                                     ("a 32-bit instruction in 4 digits", "1800\n", "needs 8 digits")]:
            r = subprocess.run([simtrace, "--vle-decode"], input=text, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=60)
            if r.returncode != 2 or not r.stderr.startswith("ksx-simtrace: ") or expected not in r.stderr:
                failures.append("--vle-decode, %s: exit %d, stderr %r" % (what, r.returncode, r.stderr))
        r = subprocess.run([simtrace, "--vle-decode"], input="4f12\n18009000\n", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=60)
        if r.returncode != 0 or r.stdout != "2 se_li\n4 e_addic\n":
            failures.append("--vle-decode, well-formed: exit %d, %r %r" % (r.returncode, r.stdout, r.stderr))
        # The well-formed inputs run (the guard is not simply refusing everything).
        r = subprocess.run([simtrace, "--elf", elf, "--ref", good_trace, "--marks", good_marks],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        if r.returncode != 0:
            failures.append("well-formed inputs: exit %d, stderr %r" % (r.returncode, r.stderr))
        # A load segment of size 0 is skipped; the program still runs its sc
        # (which ends at the vector: "ended no" as r0 is not 1).
        empty = write("empty.elf", tiny_elf(extra=[(0, 0x300000, 0, 0)]))
        r = subprocess.run([simtrace, "--run", "--elf", empty], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=60)
        if r.returncode not in (0, 1) or "instructions 1\n" not in r.stdout or r.stderr:
            failures.append("a segment of size 0: exit %d, %r %r" % (r.returncode, r.stdout, r.stderr))
        # --limit N stops a run after exactly N instructions (a branch to
        # itself never ends by itself).
        loop = write("loop.elf", tiny_elf(word=0x48000000))
        for n in (1, 99, 101, 12345):
            r = subprocess.run([simtrace, "--run", "--limit", str(n), "--elf", loop], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=60)
            if r.returncode != 1 or "instructions %d\n" % n not in r.stdout or "ended no" not in r.stdout:
                failures.append("--limit %d: exit %d, %r %r" % (n, r.returncode, r.stdout, r.stderr))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Compares our disassembler (ksx-dis) word for word with GNU objdump and
llvm-mc.

Words are wrapped in an object file (classic words in .text; VLE words in
`.section .text_vle,"axv"`, assembled with powerpc-linux-gnu-as -mvle) by
.incbin, disassembled by `powerpc-linux-gnu-objdump -d -z -M SET` and, for
the classic sets llvm-mc knows, by `llvm-mc-14 -disassemble
-triple=powerpc-unknown-linux-gnu` (+altivec, +spe). Each word compares:
defined or not, mnemonic (objdump's prediction mark dropped), operand values
in any radix (registers, CR bits, displacements, branch targets as numbers)
and length.

A mismatch is known when a row of tests/disasm/objdump_differences.tsv
matches it (columns: set, match, mask, objdump's mnemonic, ours, reason;
shell-style patterns, 'undef' an undefined word). Our decoder does not check
reserved bits: a word objdump leaves undefined but we decode is accepted
when the same word with the reserved bits cleared (the bits the record does
not read) decodes alike on both sides and a row with ours = 'reserved'
covers the set.

Sweeps (each feature set and style):
  records   every record of our tables with boundary and random field values
  corpus    each primary opcode x each extended-opcode value x random other
            bits, plus random words (VLE: every first halfword)
  elf FILE  every instruction of the executable sections of an ELF file

  tools/dis_objdump.py --ksx-dis build/tools/ksx-dis --sweep records --set all
  tools/dis_objdump.py --ksx-dis ... --sweep elf --elf $(powerpc-linux-gnu-gcc -print-file-name=libc.so.6)
  tools/dis_objdump.py --ksx-dis ... --sample      (the fixed CI sample)

Exit status 1 when an unknown mismatch is found; each is printed.
"""
import argparse
import fnmatch
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DIFFS = os.path.join(HERE, "..", "tests", "disasm", "objdump_differences.tsv")

# Our feature set -> objdump -M option, llvm-mc -mattr (None: no llvm-mc),
# VLE code.
SETS = {
    "generic": ("raw", "", False),
    "603": ("603", "", False),
    "7400": ("7400", "+altivec", False),
    "e500x2": ("e500x2", "+spe", False),
    "405": ("405", None, False),
    "440": ("440", None, False),
    "e200z4": ("e200z4", None, True),
}

OBJDUMP = "powerpc-linux-gnu-objdump"
AS = "powerpc-linux-gnu-as"
LLVM_MC = "llvm-mc-14"

CONDS = {"lt": 0, "gt": 1, "eq": 2, "so": 3, "un": 3}
TOKEN_REG = re.compile(r"^(?:r|f|vr|v|cr|spr|dcr|pmr|sr|fr)(\d+)$")
TOKEN_CRBIT = re.compile(r"^4\*cr(\d)\+(lt|gt|eq|so|un)$")


class Decoded:
    __slots__ = ("defined", "mnemonic", "values", "length", "text")

    def __init__(self, defined, mnemonic, values, length, text):
        self.defined, self.mnemonic, self.values, self.length, self.text = defined, mnemonic, values, length, text

    def key(self):
        # Undefined words compare as undefined, whatever length each side gives them.
        if not self.defined:
            return (False,)
        return (True, self.mnemonic, tuple(self.values), self.length)


def token_value(tok):
    tok = tok.strip()
    if not tok:
        return None
    m = TOKEN_CRBIT.match(tok)
    if m:
        return 4 * int(m.group(1)) + CONDS[m.group(2)]
    if tok in CONDS:
        return CONDS[tok]
    m = TOKEN_REG.match(tok)
    if m:
        return int(m.group(1))
    try:
        return int(tok, 0) & 0xFFFFFFFF
    except ValueError:
        return tok


def operand_values(text):
    """The operands of a text as numbers: 'r3,-8(r1)' -> [3, -8 & 0xFFFFFFFF, 1]."""
    text = re.sub(r"\s*<[^>]*>", "", text).strip()
    if not text:
        return []
    out = []
    for part in text.split(","):
        m = re.match(r"^(.*)\((.*)\)$", part.strip())
        if m:
            out.append(token_value(m.group(1)) if m.group(1).strip() else 0)
            out.append(token_value(m.group(2)))
        else:
            out.append(token_value(part))
    return out


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def objdump_decode(units, set_name, tmp, base=0, raw=False):
    """One Decoded per 4-byte unit (the instruction at its start)."""
    mopt, _, vle = SETS[set_name]
    blob = os.path.join(tmp, "units.bin")
    with open(blob, "wb") as f:
        f.write(b"".join(units))
    src = os.path.join(tmp, "units.s")
    with open(src, "w") as f:
        f.write('.section .text_vle,"axv"\n' if vle else ".text\n")
        f.write('.incbin "%s"\n' % blob)
    obj = os.path.join(tmp, "units.o")
    r = run([AS] + (["-mvle"] if vle else []) + ["-o", obj, src])
    if r.returncode:
        sys.exit("as failed: " + r.stderr)
    opts = ["-M", "603" if mopt == "raw" else mopt] + (["-M", "raw"] if raw or mopt == "raw" else [])
    r = run([OBJDUMP, "-d", "-z", "--adjust-vma=%d" % base] + opts + [obj])
    by_addr = {}
    line_re = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
    for line in r.stdout.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        addr = int(m.group(1), 16)
        length = len(m.group(2).split())
        text = m.group(3).strip()
        parts = text.split(None, 1)
        mnem = parts[0] if parts else ""
        ops = parts[1] if len(parts) > 1 else ""
        defined = mnem not in (".long", ".short", ".word", ".byte", "")
        by_addr[addr] = Decoded(defined, mnem.rstrip("+-"), operand_values(ops) if defined else [], length, text)
    return [by_addr.get(base + 4 * i, Decoded(False, "", [], 4, "?")) for i in range(len(units))]


def llvm_decode(units, set_name):
    _, mattr, vle = SETS[set_name]
    if mattr is None or vle:
        return None
    lines = "\n".join(" ".join("0x%02x" % b for b in u) for u in units) + "\n"
    cmd = [LLVM_MC, "-disassemble", "-triple=powerpc-unknown-linux-gnu"]
    if mattr:
        cmd.append("-mattr=" + mattr)
    r = run(cmd, input=lines)
    invalid = set(int(m.group(1)) - 1 for m in re.finditer(r"<stdin>:(\d+):\d+: warning: invalid instruction", r.stderr))
    outs = [l.strip() for l in r.stdout.splitlines() if l.startswith("\t") and not l.strip().startswith(".text")]
    res, k = [], 0
    for i in range(len(units)):
        if i in invalid:
            res.append(Decoded(False, "", [], 4, ""))
            continue
        text = outs[k] if k < len(outs) else ""
        k += 1
        parts = text.split(None, 1)
        mnem = parts[0] if parts else ""
        res.append(Decoded(bool(mnem), mnem.rstrip("+-"), operand_values(parts[1] if len(parts) > 1 else ""), 4, text))
    return res


def ours_decode(ksx_dis, units, set_name, generic, tmp, base=0):
    _, _, vle = SETS[set_name]
    blob = os.path.join(tmp, "ours.bin")
    with open(blob, "wb") as f:
        f.write(b"".join(units))
    cmd = [ksx_dis, "--words", blob, "--set", set_name, "--base", str(base)]
    if generic:
        cmd.append("--generic")
    if vle:
        cmd.append("--vle")
    r = run(cmd)
    if r.returncode:
        sys.exit("ksx-dis failed: " + r.stderr)
    res = []
    for line in r.stdout.splitlines():
        f = line.split("\t")
        defined = f[1] == "1"
        res.append((Decoded(defined, f[3] if defined else "", operand_values(f[4]) if defined else [], int(f[2]),
                            (f[3] + " " + f[4]).strip()), int(f[7], 16)))
    return res


def load_diffs(path=DIFFS):
    rows = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            if len(c) < 6:
                sys.exit("bad row in %s: %r" % (path, line))
            rows.append((c[0], int(c[1], 16), int(c[2], 16), c[3], c[4], c[5]))
    return rows


def row_matches(row, set_name, word, theirs, ours):
    rset, match, mask, their_m, our_m, _ = row
    if rset not in ("*", set_name):
        return False
    if (word & mask) != match:
        return False
    t = theirs.mnemonic if theirs.defined else "undef"
    o = ours.mnemonic if ours.defined else "undef"
    return fnmatch.fnmatchcase(t, their_m) and fnmatch.fnmatchcase(o, our_m)


# Rows of these kinds name a class of differences instead of one mnemonic.
SPECIAL = ("reserved", "optional")


def optional_operands(rows, set_name, word, theirs, ours):
    """Operands one side leaves out: objdump -M raw prints optional operands
    (L, EH, BH, LEV ...) that we do not have, and objdump omits operands of
    some forms when they are 0. The same mnemonic, and one operand list a
    prefix of the other."""
    if not (theirs.defined and ours.defined and theirs.mnemonic == ours.mnemonic):
        return False
    short, long_ = sorted((list(theirs.values), list(ours.values)), key=len)
    extra = len(long_) - len(short)
    if extra == 0:
        return False
    # Trailing fields left out, or leading fields left out when they are 0.
    if long_[: len(short)] != short and not (long_[extra:] == short and not any(long_[:extra])):
        return False
    return any(r[4] == "optional" and r[0] in ("*", set_name) and (word & r[2]) == r[1] for r in rows)


def unit_of(word, set_name):
    vle = SETS[set_name][2]
    if vle and (word >> 16) < 0xF000 and ((word >> 26) not in VLE32):
        return struct.pack(">HH", word >> 16, 0x4400)  # a 16-bit form and se_or r0,r0
    return struct.pack(">I", word)


VLE32 = {4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31}


def compare(ksx_dis, words, set_name, generic, rows, tool="objdump", report=None, base=0):
    """Returns (count, unknown mismatches as text lines, known count). Rows
    for llvm-mc name their set "llvm:SET"."""
    if tool != "objdump":
        rows = [(r[0][5:],) + r[1:] for r in rows if r[0].startswith("llvm:")]
    else:
        rows = [r for r in rows if not r[0].startswith("llvm:")]
    units = [unit_of(w, set_name) for w in words]
    with tempfile.TemporaryDirectory() as tmp:
        ours = ours_decode(ksx_dis, units, set_name, generic, tmp, base)
        theirs = objdump_decode(units, set_name, tmp, base, generic) if tool == "objdump" else llvm_decode(units, set_name)
        if theirs is None:
            return 0, [], 0
        unknown, known, pending = [], 0, []
        global SUGGEST_SINK
        for i, w in enumerate(words):
            o, used = ours[i]
            t = theirs[i]
            if o.key() == t.key():
                continue
            # llvm-mc writes its own extended mnemonics (cmpldi, ...):
            # only whether a word is an instruction, and its length, compare.
            if tool != "objdump" and o.defined == t.defined and (o.length == t.length or not o.defined):
                continue
            if any(row_matches(r, set_name, w, t, o) for r in rows if r[4] not in SPECIAL):
                known += 1
                continue
            if optional_operands(rows, set_name, w, t, o):
                known += 1
                continue
            cleaned = w & used
            if o.defined and not t.defined and cleaned != w and any(
                    r[4] == "reserved" and r[0] in ("*", set_name) for r in rows):
                pending.append((i, w, cleaned))
                continue
            SUGGEST_SINK.append((set_name, tool, w, t, o))
            unknown.append("%s%s %s %08X: %s: %r | ours: %r" % (
                set_name, "/generic" if generic else "", tool, w, "objdump" if tool == "objdump" else "llvm-mc",
                t.text, o.text))
        if pending:
            cunits = [unit_of(c, set_name) for _, _, c in pending]
            co = ours_decode(ksx_dis, cunits, set_name, generic, tmp)
            ct = objdump_decode(cunits, set_name, tmp, 0, generic) if tool == "objdump" else llvm_decode(cunits, set_name)
            for k, (i, w, c) in enumerate(pending):
                oc, tc = co[k][0], ct[k]
                alike = oc.key() == tc.key() or (tool != "objdump" and oc.defined == tc.defined and
                                                 (oc.length == tc.length or not oc.defined))
                if alike or optional_operands(rows, set_name, c, tc, oc) or any(
                        row_matches(r, set_name, c, tc, oc) for r in rows if r[4] not in SPECIAL):
                    known += 1
                else:
                    SUGGEST_SINK.append((set_name, tool, c, tc, oc))
                    unknown.append("%s%s %s %08X (reserved bits cleared: %08X): theirs %r | ours %r" % (
                        set_name, "/generic" if generic else "", tool, w, c, tc.text, oc.text))
        return len(words), unknown, known


SUGGEST_SINK = []


def suggest(ksx_dis):
    """Draft rows for the unknown mismatches, one per (set, record, objdump's
    mnemonic, ours), with a count and an example, for review."""
    recs = {}
    groups = {}
    for set_name, tool, w, t, o in SUGGEST_SINK:
        if set_name not in recs:
            recs[set_name] = records(ksx_dis, set_name)
        rec = next(((m, k, n) for _, m, k, _, n in recs[set_name] if w & k == m), (w, 0xFFFFFFFF, "-"))
        key = (set_name if tool == "objdump" else "llvm:" + set_name, rec[0], rec[1],
               t.mnemonic if t.defined else "undef", o.mnemonic if o.defined else "undef")
        g = groups.setdefault(key, [0, w, t.text, o.text])
        g[0] += 1
    for key, (n, w, tt, ot) in sorted(groups.items(), key=lambda kv: (-kv[1][0], kv[0])):
        print("%s\t%08X\t%08X\t%s\t%s\t?\t# %d, e.g. %08X: %s | %s" % (key + (n, w, tt, ot)))


# --- word generators -------------------------------------------------------------

def records(ksx_dis, set_name):
    vle = SETS[set_name][2]
    cmd = [ksx_dis, "--records", "--set", set_name] + (["--vle"] if vle else [])
    out = []
    for line in run(cmd).stdout.splitlines():
        fam, match, mask, used, name = line.split("\t")
        out.append((fam, int(match, 16), int(mask, 16), int(used, 16), name))
    return out


def field_runs(bits):
    """The contiguous runs of set bits, as masks."""
    runs, cur = [], 0
    for b in range(32):
        if bits >> b & 1:
            cur |= 1 << b
        elif cur:
            runs.append(cur)
            cur = 0
    if cur:
        runs.append(cur)
    return runs


def record_words(recs, rng, randoms):
    words = []
    for _, match, mask, used, _ in recs:
        free = used & ~mask & 0xFFFFFFFF
        base = [0, free]
        for run_ in field_runs(free):
            top = 1 << (run_.bit_length() - 1)
            base.append(top | (rng.getrandbits(32) & free & ~run_))
        base += [rng.getrandbits(32) & free for _ in range(randoms)]
        words += [match | v for v in base]
    return words


def corpus_words(set_name, rng, per_slot, randoms):
    vle = SETS[set_name][2]
    words = []
    if vle:
        words += [(h << 16) for h in range(0x10000) if (h >> 10) not in VLE32]
        for p in sorted(VLE32):
            words += [(p << 26) | (rng.getrandbits(26)) for _ in range(randoms)]
        return words
    ext = {19: (1, 10), 31: (1, 10), 59: (1, 5), 63: (1, 10), 4: (0, 11)}
    for p in range(64):
        if p in ext:
            shift, bits = ext[p]
            for x in range(1 << bits):
                for _ in range(per_slot):
                    other = rng.getrandbits(26) & ~(((1 << bits) - 1) << shift)
                    words.append((p << 26) | (x << shift) | other)
        else:
            words += [(p << 26) | rng.getrandbits(26) for _ in range(randoms)]
    words += [rng.getrandbits(32) for _ in range(randoms * 8)]
    return words


def elf_words(path):
    """(address, word) of each 4-byte unit of the executable sections."""
    data = open(path, "rb").read()
    if data[:6] != b"\x7fELF\x01\x02":
        sys.exit("not a big-endian ELF32 file: " + path)
    shoff, = struct.unpack_from(">I", data, 32)
    shentsize, shnum = struct.unpack_from(">HH", data, 46)
    out = []
    for i in range(shnum):
        _, typ, flags, addr, off, size = struct.unpack_from(">IIIIII", data, shoff + i * shentsize)
        if typ == 1 and flags & 4:
            for k in range(0, size - size % 4, 4):
                out.append((addr + k, struct.unpack_from(">I", data, off + k)[0]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ksx-dis", required=True)
    ap.add_argument("--sweep", choices=["records", "corpus", "elf"])
    ap.add_argument("--sample", action="store_true", help="the fixed small sample CI runs")
    ap.add_argument("--set", default="all")
    ap.add_argument("--style", choices=["simple", "generic", "both"], default="both")
    ap.add_argument("--elf")
    ap.add_argument("--limit", type=int, default=0, help="at most this many words of the ELF file")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--randoms", type=int, default=4)
    ap.add_argument("--per-slot", type=int, default=2)
    ap.add_argument("--show", type=int, default=60, help="unknown mismatches printed")
    ap.add_argument("--suggest", action="store_true", help="print draft rows for the unknown mismatches")
    args = ap.parse_args()

    rows = load_diffs()
    sets = list(SETS) if args.set == "all" else args.set.split(",")
    total, unknown_all, known_all = 0, [], 0

    def run_one(words, set_name, generic, tools=("objdump", "llvm"), base=0):
        nonlocal total, known_all
        for tool in tools:
            n, unknown, known = compare(args.ksx_dis, words, set_name, generic, rows, tool, base=base)
            total += n
            known_all += known
            unknown_all.extend(unknown)
            print("%-8s %-8s %-7s %7d words, %5d known differences, %4d unknown" % (
                set_name, "generic" if generic else "simple", tool, n, known, len(unknown)))

    if args.sample:
        rng = random.Random(args.seed)
        for s in SETS:
            recs = records(args.ksx_dis, s)
            words = record_words(recs, rng, 1)
            words += corpus_words(s, rng, 0, 2)[:: 97 if SETS[s][2] else 1]
            run_one(words, s, s == "generic")
    elif args.sweep == "elf":
        if not args.elf:
            sys.exit("--sweep elf needs --elf FILE")
        pairs = elf_words(args.elf)
        if args.limit:
            pairs = pairs[: args.limit]
        # One contiguous run per section start keeps the branch targets right:
        # the words are placed at their own addresses by --base for each run.
        runs, cur = [], []
        for a, w in pairs:
            if cur and a != cur[-1][0] + 4:
                runs.append(cur)
                cur = []
            cur.append((a, w))
        if cur:
            runs.append(cur)
        for s in sets:
            for run_ in runs:
                words = [w for _, w in run_]
                n, unknown, known = compare(args.ksx_dis, words, s, False, rows, "objdump", base=run_[0][0])
                total += n
                known_all += known
                unknown_all.extend(unknown)
                print("%-8s elf     %7d words, %5d known differences, %4d unknown" % (s, n, known, len(unknown)))
    else:
        rng = random.Random(args.seed)
        for s in sets:
            styles = [False, True] if args.style == "both" else [args.style == "generic"]
            if s == "generic":
                styles = [True]
            for generic in styles:
                if args.sweep == "records":
                    words = record_words(records(args.ksx_dis, s), rng, args.randoms)
                else:
                    words = corpus_words(s, rng, args.per_slot, args.randoms * 64)
                run_one(words, s, generic)

    for line in unknown_all[: args.show]:
        print(line)
    if args.suggest:
        suggest(args.ksx_dis)
    print("%d words compared, %d known differences, %d unknown mismatches" % (total, known_all, len(unknown_all)))
    return 1 if unknown_all else 0


if __name__ == "__main__":
    sys.exit(main())

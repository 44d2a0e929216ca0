#!/usr/bin/env python3
"""Compares our line assembler (ksx-asm) word for word with the GNU
assembler (powerpc-linux-gnu-as, words read back with objcopy).

A table of instruction templates (classic PowerPC, simplified mnemonics,
Book E and SPE) is filled with operand values; each line is assembled by
ksx-asm at the address it has in the GNU assembler's .text, so that branch
targets written as offsets ($+n for us, .+n for gas) agree. Classic lines
run with `as -many -mregnames`, the Book E/SPE lines with `as -me500
-mregnames` and `ksx-asm --booke`.

  tools/asm_gas.py --ksx-asm build/tools/ksx-asm --sample         fixed CI sample
  tools/asm_gas.py --ksx-asm build/tools/ksx-asm --sweep N        N random fills per template
  tools/asm_gas.py --ksx-asm ... --sweep 200 --seed 7

Exit status 0 when every word agrees, 1 on a mismatch (each printed), 77
when the cross assembler is absent.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

AS = "powerpc-linux-gnu-as"
OBJCOPY = "powerpc-linux-gnu-objcopy"

# Templates: (set, our line, gas line or None when the same). Placeholders
# are filled alike on both sides.
CLASSIC = [
    "add {r},{r},{r}", "add. {r},{r},{r}", "addo {r},{r},{r}", "addo. {r},{r},{r}", "addc {r},{r},{r}",
    "adde. {r},{r},{r}", "addze {r},{r}", "addme {r},{r}", "subf {r},{r},{r}", "subfc {r},{r},{r}",
    "subfe {r},{r},{r}", "subfze {r},{r}", "sub {r},{r},{r}", "subc {r},{r},{r}", "neg {r},{r}", "nego. {r},{r}",
    "addi {r},{r},{u15}", "addic {r},{r},{u15}", "addic. {r},{r},{u15}", "addis {r},{r},{u15}",
    "li {r},{s16}", "lis {r},{s16}", "subi {r},{r},{s15}", "subis {r},{r},{s15}", "subic {r},{r},{s15}",
    "la {r},{s16}({r})", "mulli {r},{r},{s16}", "subfic {r},{r},{s16}",
    "mullw {r},{r},{r}", "mulhw {r},{r},{r}", "mulhwu. {r},{r},{r}", "divw {r},{r},{r}", "divwu {r},{r},{r}",
    "divwo. {r},{r},{r}", "and {r},{r},{r}", "andc {r},{r},{r}", "or {r},{r},{r}", "orc {r},{r},{r}",
    "xor {r},{r},{r}", "nand {r},{r},{r}", "nor {r},{r},{r}", "eqv {r},{r},{r}", "andi. {r},{r},{u16}",
    "andis. {r},{r},{u16}", "ori {r},{r},{u16}", "oris {r},{r},{u16}", "xori {r},{r},{u16}",
    "xoris {r},{r},{u16}", "mr {r},{r}", "not {r},{r}", "nop", "extsb {r},{r}", "extsh. {r},{r}",
    "cntlzw {r},{r}", "slw {r},{r},{r}", "srw {r},{r},{r}", "sraw {r},{r},{r}", "srawi {r},{r},{u5}",
    "rlwinm {r},{r},{u5},{u5},{u5}", "rlwinm. {r},{r},{u5},{u5},{u5}", "rlwimi {r},{r},{u5},{u5},{u5}",
    "rlwnm {r},{r},{r},{u5},{u5}", "rotlw {r},{r},{r}", "rotlwi {r},{r},{n}", "rotrwi {r},{r},{n}",
    "slwi {r},{r},{n}", "srwi {r},{r},{n}", "clrlwi {r},{r},{n}", "clrrwi {r},{r},{n}",
    "clrlslwi {r},{r},{clrlsl}", "extlwi {r},{r},{ext}", "extrwi {r},{r},{ext}", "inslwi {r},{r},{ext}",
    "insrwi {r},{r},{ext}",
    "cmp {crf},{l},{r},{r}", "cmpl {crf},{l},{r},{r}", "cmpi {crf},{l},{r},{s16}", "cmpli {crf},{l},{r},{u16}",
    "cmpw {r},{r}", "cmpw {crf},{r},{r}", "cmplw {crf},{r},{r}", "cmpwi {r},{s16}", "cmpwi {crf},{r},{s16}",
    "cmplwi {crf},{r},{u16}",
    "lbz {r},{d}", "lbzu {r},{d}", "lhz {r},{d}", "lha {r},{d}", "lwz {r},{d}", "lwzu {r},{d}",
    "stb {r},{d}", "sth {r},{d}", "stw {r},{d}", "stwu {r},{d}", "lmw {r},{d}", "stmw {r},{d}",
    "lbzx {r},{r},{r}", "lwzx {r},{r},{r}", "stwx {r},{r},{r}", "lhbrx {r},{r},{r}", "lwbrx {r},{r},{r}",
    "stwbrx {r},{r},{r}", "lwarx {r},{r},{r}", "stwcx. {r},{r},{r}", "lswi {r},{r},{u5}", "lswx {r},{r},{r}",
    "stswi {r},{r},{u5}",
    "lfd {f},{d}", "lfs {f},{d}", "stfd {f},{d}", "stfsu {f},{d}", "lfdx {f},{r},{r}", "stfiwx {f},{r},{r}",
    "fadd {f},{f},{f}", "fadds. {f},{f},{f}", "fsub {f},{f},{f}", "fmul {f},{f},{f}", "fdiv {f},{f},{f}",
    "fmadd {f},{f},{f},{f}", "fnmsubs {f},{f},{f},{f}", "fmr {f},{f}", "fneg {f},{f}", "fabs {f},{f}",
    "frsp {f},{f}", "fctiwz {f},{f}", "fcmpu {crf},{f},{f}", "fcmpo {crf},{f},{f}", "fres {f},{f}",
    "frsqrte {f},{f}", "fsel {f},{f},{f},{f}", "mffs {f}", "mtfsf {u8},{f}", "mtfsfi {crf},{u4}",
    "mtfsb0 {u5}", "mtfsb1. {u5}", "mcrfs {crf},{crf}",
    "crand {u5},{u5},{u5}", "cror {u5},{u5},{u5}", "crxor {u5},{u5},{u5}", "crnand {u5},{u5},{u5}",
    "crnor {u5},{u5},{u5}", "creqv {u5},{u5},{u5}", "crandc {u5},{u5},{u5}", "crorc {u5},{u5},{u5}",
    "crset {u5}", "crclr {u5}", "crnot {u5},{u5}", "crmove {u5},{u5}", "mcrf {crf},{crf}", "mcrxr {crf}",
    "mfcr {r}", "mtcrf {u8},{r}", "mtcr {r}", "mfmsr {r}", "mtmsr {r}", "mfspr {r},{spr}", "mtspr {spr},{r}",
    "mflr {r}", "mtlr {r}", "mfctr {r}", "mtctr {r}", "mfxer {r}", "mtxer {r}", "mfsrr0 {r}", "mtsrr1 {r}",
    "mfdar {r}", "mtdsisr {r}", "mfdec {r}", "mtdec {r}", "mfsprg {r},{u3}", "mtsprg {u3},{r}",
    "mfsprg2 {r}", "mtsprg3 {r}", "mfpvr {r}", "mftb {r}", "mftbu {r}", "mfsr {r},{sr}", "mtsr {sr},{r}",
    "mfsrin {r},{r}", "mtsrin {r},{r}",
    "tw {to},{r},{r}", "twi {to},{r},{u15}", "tweq {r},{r}", "twlgt {r},{r}", "twlti {r},{s16}", "trap",
    "sync", "isync", "eieio", "sc", "rfi", "tlbie {r}", "tlbsync", "dcbf {r},{r}", "dcbst {r},{r}",
    "dcbz {r},{r}", "dcbi {r},{r}", "icbi {r},{r}", "dcbt {r},{r}", "dcbtst {r},{r}", "eciwx {r},{r},{r}",
    "b {reli}", "bl {reli}", "bc {bo},{u5},{relb}", "bcl {bo},{u5},{relb}", "bdnz {relb}", "bdnzl {relb}",
    "bdz {relb}", "bdnzf {u5},{relb}", "bdzt {u5},{relb}", "bt {u5},{relb}", "bf {u5},{relb}",
    "beq {relb}", "bne {crf},{relb}", "blt {relb}", "bgt {crf},{relb}", "ble {relb}", "bge {relb}",
    "bso {crf},{relb}", "bns {relb}", "bnl {relb}", "bng {relb}", "beql {crf},{relb}",
    "blr", "blrl", "bctr", "bctrl", "beqlr", "bnelr {crf}", "bltctr", "bgectrl {crf}", "bdnzlr",
    "bclr {bo},{u5}", "bcctr {bo},{u5}", "btlr {u5}", "bfctr {u5}",
]
# 64-bit instructions: of the Book E set for us, of -many for gas.
WIDE = [
    "cntlzd {r},{r}", "extsw {r},{r}", "divd {r},{r},{r}", "mulld {r},{r},{r}", "mulhdu {r},{r},{r}",
    "sld {r},{r},{r}", "srad {r},{r},{r}", "td {to},{r},{r}", "tdi {to},{r},{u15}", "fcfid {f},{f}",
    "fctidz {f},{f}", "rldicl {r},{r},{u6},{u6}", "rldicr {r},{r},{u6},{u6}", "rldic {r},{r},{u6},{u6}",
    "rldimi {r},{r},{u6},{u6}", "rldcl {r},{r},{r},{u6}", "rldcr {r},{r},{r},{u6}", "sradi {r},{r},{u6}",
]
BOOKE = [
    "isel {r},{r},{r},{u5}", "mbar {u5}", "msync", "tlbre", "tlbwe", "tlbivax {r},{r}", "tlbsx {r},{r}",
    "wrteei {l}", "wrtee {r}", "rfci", "rfmci", "dcbtls {u4},{r},{r}", "icbtls {u4},{r},{r}",
    "mfpmr {r},{u10}", "mtpmr {u10},{r}", "mfspr {r},{spr}",
    "evaddw {r},{r},{r}", "evsubfw {r},{r},{r}", "evaddiw {r},{r},{u5}", "evsubifw {r},{u5},{r}",
    "evand {r},{r},{r}", "evor {r},{r},{r}", "evxor {r},{r},{r}", "evmr {r},{r}", "evnot {r},{r}",
    "evabs {r},{r}", "evneg {r},{r}", "evrlw {r},{r},{r}", "evrlwi {r},{r},{u5}", "evslwi {r},{r},{u5}",
    "evsrwiu {r},{r},{u5}", "evsplati {r},{s5}", "evsplatfi {r},{s5}", "evmergehi {r},{r},{r}",
    "evcmpeq {crf},{r},{r}", "evcmpgts {crf},{r},{r}", "evsel {r},{r},{r},{crf}",
    "evldd {r},{ev8}", "evldw {r},{ev8}", "evldh {r},{ev8}", "evstdd {r},{ev8}", "evlwhe {r},{ev4}",
    "evlwhsplat {r},{ev4}", "evstwwo {r},{ev4}", "evlhhesplat {r},{ev2}", "evlddx {r},{r},{r}",
    "evmhesmf {r},{r},{r}", "evmwumiaa {r},{r},{r}", "evfsadd {r},{r},{r}", "evfsabs {r},{r}",
    "efsadd {r},{r},{r}", "efsmul {r},{r},{r}", "efscmpgt {crf},{r},{r}", "efsctsi {r},{r}",
    "brinc {r},{r},{r}",
]


def fill(template, rnd, address, booke):
    """Our line and gas's line for one fill of a template."""
    ours, gas = template, template

    def sub(token, value_ours, value_gas=None):
        nonlocal ours, gas
        ours = ours.replace("{" + token + "}", value_ours, 1)
        gas = gas.replace("{" + token + "}", value_gas if value_gas is not None else value_ours, 1)

    while "{" in ours:
        token = re.search(r"\{(\w+)\}", ours).group(1)
        if token == "r":
            sub(token, "r%d" % rnd.randrange(32))
        elif token == "f":
            sub(token, "f%d" % rnd.randrange(32))
        elif token == "crf":
            sub(token, "cr%d" % rnd.randrange(8))
        elif token == "l":
            sub(token, str(rnd.randrange(2)))
        elif token in ("u3", "u4", "u5", "u6", "u8", "u10", "to"):
            bits = {"u3": 3, "u4": 4, "u5": 5, "u6": 6, "u8": 8, "u10": 10, "to": 5}[token]
            sub(token, str(rnd.choice([0, (1 << bits) - 1, rnd.randrange(1 << bits)])))
        elif token == "sr":
            n = rnd.randrange(16)
            sub(token, "SR%d" % n, str(n))
        elif token == "bo":
            sub(token, str(rnd.choice([4, 12, 16, 18, 20, 0, 2, 8, 10])))
        elif token == "n":
            sub(token, str(rnd.randrange(1, 32)))
        elif token == "s5":
            sub(token, str(rnd.randrange(-16, 16)))
        elif token == "s16":
            sub(token, str(rnd.choice([-32768, 32767, -1, rnd.randrange(-32768, 32768)])))
        elif token == "s15":
            sub(token, str(rnd.choice([-32767, 32767, 4, rnd.randrange(-32767, 32768)])))
        elif token == "u15":
            sub(token, str(rnd.choice([0, 32767, rnd.randrange(0, 32768)])))
        elif token == "u16":
            sub(token, str(rnd.choice([0, 65535, rnd.randrange(0, 65536)])))
        elif token == "d":
            v, base = rnd.choice([-32768, 32767, 0, rnd.randrange(-32768, 32768)]), rnd.randrange(32)
            sub(token, "%d(r%d)" % (v, base))
        elif token in ("ev8", "ev4", "ev2"):
            scale = {"ev8": 8, "ev4": 4, "ev2": 2}[token]
            sub(token, "%d(r%d)" % (scale * rnd.randrange(32), rnd.randrange(32)))
        elif token == "spr":
            spr = rnd.choice([1, 8, 9, 18, 19, 22, 26, 27, 272, 273, 274, 275, 287, rnd.randrange(1024)])
            sub(token, str(spr))
        elif token == "reli":
            off = 4 * rnd.randrange(-0x800000, 0x800000)
            if address + off < 0:
                off = -address
            sub(token, "$%+d" % off, ".%+d" % off)
        elif token == "relb":
            off = 4 * rnd.randrange(-0x2000, 0x2000)
            if address + off < 0:
                off = -address
            sub(token, "$%+d" % off, ".%+d" % off)
        elif token == "ext":
            n = rnd.randrange(1, 32)
            b = rnd.randrange(0, 32 - n + 1)
            sub(token, "%d,%d" % (n, b))
        elif token == "clrlsl":
            b = rnd.randrange(1, 32)
            n = rnd.randrange(1, b + 1)
            sub(token, "%d,%d" % (b, n))
        else:
            raise SystemExit("unknown placeholder " + token)
    return ours, gas


def gas_words(lines, flags):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "t.s")
        with open(src, "w") as f:
            f.write(".text\n" + "\n".join(lines) + "\n")
        obj, raw = os.path.join(tmp, "t.o"), os.path.join(tmp, "t.bin")
        r = subprocess.run([AS, "-o", obj] + flags + [src], capture_output=True, text=True)
        if r.returncode:
            # Lines gas refuses (update forms with rA = rD, load ranges
            # over their base ...): their numbers, for the caller to drop.
            bad = {int(m) - 2 for m in re.findall(r":(\d+): Error:", r.stderr)}
            if not bad:
                raise SystemExit("gas failed:\n" + r.stderr)
            return None, bad
        subprocess.run([OBJCOPY, "-O", "binary", "-j", ".text", obj, raw], check=True)
        data = open(raw, "rb").read()
    return [data[i:i + 4].hex().upper() for i in range(0, len(data), 4)], set()


def ours_words(tool, lines, booke):
    # Each line at its own address: ksx-asm takes "@ADDRESS " before a line.
    text = "".join("@%d %s\n" % (4 * i, l) for i, l in enumerate(lines))
    args = [tool] + (["--booke"] if booke else [])
    out = subprocess.run(args, input=text, capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def run(tool, templates, booke, gas_flags, fills, rnd):
    ours_lines, gas_lines = [], []
    for t in templates:
        for _ in range(fills):
            o, g = fill(t, rnd, 4 * len(ours_lines), booke)
            ours_lines.append(o)
            gas_lines.append(g)
    dropped = 0
    while True:
        expect, refused = gas_words(gas_lines, gas_flags)
        if expect is not None:
            break
        dropped += len(refused)
        ours_lines = [l for i, l in enumerate(ours_lines) if i not in refused]
        gas_lines = [l for i, l in enumerate(gas_lines) if i not in refused]
        # Branch offsets were drawn for the old addresses: the lines after a
        # dropped one keep their text, so their targets move with them.
    if dropped:
        print("%d %s lines refused by gas, left out" % (dropped, "booke" if booke else "classic"))
    got = ours_words(tool, ours_lines, booke)
    bad = 0
    for o, g, e, w in zip(ours_lines, gas_lines, expect, got):
        if e != w:
            bad += 1
            print("MISMATCH %-8s %-40s ours %s gas %s (%s)" % ("booke" if booke else "classic", o, w, e, g))
    return len(ours_lines), bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ksx-asm", required=True)
    ap.add_argument("--sample", action="store_true")
    ap.add_argument("--sweep", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    if not shutil.which(AS) or not shutil.which(OBJCOPY):
        print("skipped: %s not found" % AS)
        return 77
    fills = 3 if a.sample else max(a.sweep, 1)
    rnd = random.Random(a.seed)
    total = bad = 0
    groups = ((CLASSIC, False, ["-many", "-mregnames"]), (BOOKE, True, ["-me500", "-mregnames"]),
              (WIDE, True, ["-many", "-mregnames"]))
    for templates, booke, gas_flags in groups:
        n, b = run(a.ksx_asm, templates, booke, gas_flags, fills, rnd)
        total += n
        bad += b
    print("%d lines, %d mismatches" % (total, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

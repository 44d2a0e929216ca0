#!/usr/bin/env python3
"""The simulator's VLE decoding against binutils.

Every input instruction is put in an 8-byte slot of a section marked "axv",
padded with se_isync halfwords, assembled with powerpc-linux-gnu-as -mvle and
listed with powerpc-linux-gnu-objdump -d -M e200z4 (VLE decodes only in
such sections). The simulator's side is `ksx-simtrace --vle-decode`: the
length the first halfword gives and the name of the record that runs the
instruction. For each slot:
  - objdump's next line must start where the simulator's instruction ends
    (instruction boundaries), unless objdump shows data;
  - objdump's mnemonic, after the alias table below, must equal the record's
    name; data in objdump must be a stop ("-") in the simulator.
A difference whose key ("data:NAME", "only:MNEMONIC", "name:NAME=MNEMONIC",
"skip:MNEMONIC", "other:MNEMONIC"; "op31/" in front for primary opcode 31) matches a row of the divergence list
(fnmatch patterns, a reason each) is counted under that row; any other
difference fails the run. Rows that match nothing are reported.

  vle_objdump.py --simtrace BIN --divergences FILE [--full] [--seed N]

Without --full a fixed sample runs (CI): every halfword below 0x0100, 3,000
random 16-bit halfwords, the 32-bit selector sweep with random fields and
3,000 random 32-bit words. --full runs every 16-bit halfword, the sweep with
four field sets per selector and 100,000 random 32-bit words.
Exit codes: 0 pass, 1 differences, 77 tools missing.
"""
import argparse
import fnmatch
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

AS = "powerpc-linux-gnu-as"
OBJDUMP = "powerpc-linux-gnu-objdump"
SLOT = 8
PAD = 0x0001  # se_isync


def is_32bit(half):
    return (half & 0x9000) == 0x1000


# objdump's extended mnemonics -> the simulator's record names.
COND = r"(dnz|dz|eq|ne|lt|gt|le|ge|so|ns|un|nu|nl|ng)"
ALIAS_PATTERNS = [
    (re.compile(r"^e_b" + COND + r"(l?)$"), lambda m: "e_bc" + m.group(2)),
    (re.compile(r"^se_b" + COND + r"$"), lambda m: "se_bc"),
    (re.compile(r"^isel(lt|gt|eq|so)$"), lambda m: "isel"),
    (re.compile(r"^tw(lt|le|eq|ge|gt|ne|llt|lle|lge|lgt|lng|lnl|ng|nl)$"), lambda m: "tw"),
]
ALIASES = {
    # opcode 31 in VLE code
    "mr": "or", "mr.": "or.", "not": "nor", "not.": "nor.",
    "cmpw": "cmp", "cmplw": "cmpl", "cmpd": "cmp", "cmpld": "cmpl",
    "mtlr": "mtspr", "mflr": "mfspr", "mtctr": "mtspr", "mfctr": "mfspr", "mtxer": "mtspr", "mfxer": "mfspr",
    "trap": "tw", "twlt": "tw", "twgt": "tw", "tweq": "tw", "twne": "tw", "twlge": "tw", "twllt": "tw",
    "sub": "subf", "sub.": "subf.", "subo": "subfo", "subo.": "subfo.", "subc": "subfc", "subc.": "subfc.",
    "subco": "subfco", "subco.": "subfco.",
    "e_nop": "e_ori", "e_clrrwi": "e_rlwinm", "e_clrlwi": "e_rlwinm", "e_rotlwi": "e_rlwinm",
    "e_extlwi": "e_rlwinm", "e_extrwi": "e_rlwinm", "e_clrlslwi": "e_rlwinm", "e_inslwi": "e_rlwimi",
    "e_insrwi": "e_rlwimi", "se_nop": "se_or",
    "msync": "sync", "mbar": "eieio",
    "e_rotlw": "e_rlw", "e_rotlw.": "e_rlw.",
    # e_rotlwi is both e_rlwinm with MB 0, ME 31 and the opcode-31 e_rlwi
    "e_rotlwi": ("e_rlwinm", "e_rlwi"), "e_rotlwi.": "e_rlwi.",
}


def normalise(mnemonic):
    m = mnemonic
    if m in ALIASES:
        return ALIASES[m]
    for pattern, fn in ALIAS_PATTERNS:
        mm = pattern.match(m)
        if mm:
            return fn(mm)
    if m.startswith("mt") and m not in ("mtspr", "mtmsr", "mtcrf", "mtdcr", "mtcr"):
        return "mtspr"
    if m.startswith("mf") and m not in ("mfspr", "mfmsr", "mfcr", "mfdcr", "mfapidi"):
        return "mfspr"
    if m == "mtcr":
        return "mtcrf"
    return m


def inputs(full, rng):
    items = []  # hex strings: 4 digits for a 16-bit instruction, 8 for 32-bit
    halves = range(0x10000) if full else sorted(set(range(0x100)) | {rng.randrange(0x10000) for _ in range(3000)})
    items += ["%04x" % h for h in halves if not is_32bit(h)]
    per = 4 if full else 1

    def word(primary, fixed_mask, fixed):
        w = (primary << 26) | rng.randrange(1 << 26)
        return (w & ~fixed_mask) | fixed

    sweep = []
    for p in (4, 5, 7, 12, 13, 14, 15, 20, 21, 22, 23):
        sweep += [word(p, 0, 0) for _ in range(per * 4)]
    for sel in range(256):  # primary 6: bits 16-23
        sweep += [word(6, 0xFF00, sel << 8) for _ in range(per)]
    for sel in range(32):  # primary 28: bits 16-20
        sweep += [word(28, 0xF800, sel << 11) for _ in range(per)]
    for sel in range(2):  # primary 29: bit 31
        sweep += [word(29, 1, sel) for _ in range(per * 4)]
    for sel in range(16):  # primary 30: bits 6-9 with LK
        for lk in range(2):
            sweep += [word(30, 0x03C00001, (sel << 22) | lk) for _ in range(per)]
    for xo in range(1024):  # primary 31: every extended opcode
        sweep += [word(31, 0x7FE, xo << 1) for _ in range(per)]
    randoms = []
    while len(randoms) < (100000 if full else 3000):
        w = rng.randrange(1 << 32)
        if is_32bit(w >> 16):
            randoms.append(w)
    items += ["%08x" % w for w in sweep + randoms]
    return items


def simulator_side(simtrace, items):
    r = subprocess.run([simtrace, "--vle-decode"], input="\n".join(items) + "\n", capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("ksx-simtrace --vle-decode failed: " + r.stderr)
    out = []
    for line in r.stdout.splitlines():
        length, name = line.split()
        out.append((int(length), name))
    if len(out) != len(items):
        sys.exit("ksx-simtrace answered %d lines for %d inputs" % (len(out), len(items)))
    return out


LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(\S*)")


def objdump_side(items, workdir):
    blob = bytearray()
    for it in items:
        b = bytes.fromhex(it)
        blob += b + struct.pack(">H", PAD) * ((SLOT - len(b)) // 2)
    binpath = os.path.join(workdir, "words.bin")
    with open(binpath, "wb") as f:
        f.write(blob)
    src = os.path.join(workdir, "words.s")
    with open(src, "w") as f:
        f.write('.section .text_vle,"axv"\n.incbin "%s"\n' % binpath)
    obj = os.path.join(workdir, "words.o")
    subprocess.run([AS, "-mvle", "-o", obj, src], check=True)
    r = subprocess.run([OBJDUMP, "-d", "-M", "e200z4", obj], capture_output=True, text=True, check=True)
    lines = {}  # address -> (mnemonic or "data", byte count)
    for line in r.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        mnem = m.group(3)
        if mnem.startswith(".") or mnem in ("", "(bad)"):
            mnem = "data"
        lines[int(m.group(1), 16)] = (mnem, len(m.group(2).split()))
    return lines


def load_divergences(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, reason = line.partition("\t")
            rows.append((key, reason))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--simtrace", required=True)
    ap.add_argument("--divergences", required=True)
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--seed", type=int, default=60)
    args = ap.parse_args()
    if not shutil.which(AS) or not shutil.which(OBJDUMP):
        print("cross binutils missing")
        return 77
    rng = random.Random(args.seed)
    items = inputs(args.full, rng)
    ours = simulator_side(args.simtrace, items)
    rows = load_divergences(args.divergences)
    counts = {key: 0 for key, _ in rows}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        theirs = objdump_side(items, tmp)
    for i, (it, (length, name)) in enumerate(zip(items, ours)):
        at = i * SLOT
        if at not in theirs:
            failures.append("%s: objdump has no instruction at the slot's start (boundary)" % it)
            continue
        mnem, nbytes = theirs[at]
        key = None
        if mnem == "data":
            if name != "-":
                key = "data:" + name
        else:
            if nbytes != length and name != "-":
                failures.append("%s: length %d, objdump %d (%s)" % (it, length, nbytes, mnem))
                continue
            norm = normalise(mnem)
            if name == "-":
                key = "only:" + mnem
            elif name in ("skip", "other"):
                key = name + ":" + mnem
            elif name not in (norm if isinstance(norm, tuple) else (norm,)):
                key = "name:%s=%s" % (name, mnem)
        if key is None:
            continue
        if len(it) == 8 and int(it[:2], 16) >> 2 == 31:
            key = "op31/" + key
        for row, _ in rows:
            if fnmatch.fnmatchcase(key, row):
                counts[row] += 1
                break
        else:
            failures.append("%s: %s" % (it, key))
    print("%d instructions compared, %d differences outside the divergence list" % (len(items), len(failures)))
    for row, reason in rows:
        print("  %-28s %6d  %s" % (row, counts[row], reason))
    for f in failures[:int(os.environ.get("VLE_SHOW", "60"))]:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

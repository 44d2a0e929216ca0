"""Generated PowerPC test programs for the reference comparison (ppcref.py).

Each case of a group is one instruction under test with its set-up:

    ksx_free_N:          set-up that only qemu runs (CR, XER, CTR, LR through
                         the opcode-31 moves, operand registers)
    ksx_seed_N:          the instruction under test (the simulator starts
                         from qemu's registers here and must end equal)

Branches land on free labels, so both the taken and the fall-through path
end the comparison after the branch. A case of a row of the divergence list
is labelled ksx_div_<row>__N instead of ksx_seed_N.

Load and store groups read from a load area and write into a store area
(both in .data, filled with a fixed pattern); every store case writes a
fresh slot, so the final store area shows every store. The program ends by
writing the store area to standard output (a write system call after
ksx_free_end, which only qemu runs); the harness compares its hash with the
simulator's store area read back through the back-end.

Floating-point cases load their FPRs from a constant pool and set FPSCR
(rounding mode included) with mtfsf in the free set-up; the harness then
compares the FPRs bit for bit and FPSCR under the group's fpscr_mask (FPRF
unless a group says otherwise). Arithmetic operands are chosen so that the
exact result is a double (checked with Python fractions): the double forms
must give it, the single forms and frsp its rounding in each mode.

Instructions under test are written as .long words so that every operand
value, reserved form and BO combination is encoded exactly, whatever the
assembler would accept. Operands are boundary values (0, 1, -1, 0x7FFFFFFF,
0x80000000, 0x7FFF, 0x8000, 0xFFFF) and random ones from a fixed seed.
Kinds: integer, loadstore, opcode31 (XO arithmetic with every OE/Rc form
and CA/SO presets, logic, compares, CR/XER moves, indexed, string, cache),
fpu, altivec, spe, and vle (VLE programs with classic twins, ppcgen_vle.py).
"""
import random
import struct

BOUNDARY = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFF, 0x8000, 0xFFFF]
SIMMS = [0, 1, 0xFFFF, 0x7FFF, 0x8000]      # 16-bit fields: 0, 1, -1, max, min
UIMMS = [0, 1, 0xFFFF, 0x7FFF, 0x8000]
CA, OV, SO = 0x20000000, 0x40000000, 0x80000000
XER_PRESETS = [0, CA, SO, SO | OV | CA, SO | CA, OV]

# Records whose behaviour qemu's user mode cannot show: unit tests pin them
# (tests/sim/*_test.cpp). rfci is privileged and not a 7400 instruction; the
# VLE-only forms need VLE code; the cache-locking, TLB and device-control
# forms belong to Book E cores; the stream and TLB forms the
# simulator treats as no-ops are AltiVec or supervisor instructions; mftb
# reads qemu's host-clocked time base; dcbz writes no memory in the
# simulator (a divergence row). The vector loads and stores run on AltiVec
# cores and are compared by the altivec groups.
UNIT_ONLY = ["rfci", "dcbi", "dcbtstls", "dcbtls",
             "icbtls", "dcblc", "icblc", "tlbwe", "icbt", "tlbsync", "tlbivax", "tlbsx", "tlbre", "icbt_4xx", "dccci",
             "iccci", "xo275", "mfdcr", "mtdcr", "mftb", "dcbz", "tlbie", "dst", "tlbia", "dstst", "xo462", "dss",
             "xo998", "xo1010"]

# SPE records qemu-ppc's e500v2 does not execute (it raises a program
# exception): the halfword multiplies, the word multiplies but evmwumi(a),
# evmwsmi(a), evmwumiaa and evmwsmiaa, the accumulator adds, the divides and
# the multiply-accumulate families. tests/sim/spe_test.cpp has their rows.
SPE_UNIT_ONLY = [
    "evmhessf", "evmhessfa", "evmhossf", "evmhossfa", "evmheumi", "evmheumia", "evmhesmi", "evmhesmia", "evmhesmf",
    "evmhesmfa", "evmhoumi", "evmhoumia", "evmhosmi", "evmhosmia", "evmhosmf", "evmhosmfa", "evmwhssf", "evmwhssfa",
    "evmwlumi", "evmwlumia", "evmwhumi", "evmwhumia", "evmwhsmi", "evmwhsmia", "evmwhsmf", "evmwhsmfa", "evmwssf",
    "evmwssfa", "evmwsmf", "evmwsmfa", "evaddusiaaw", "evaddssiaaw", "evsubfusiaaw", "evsubfssiaaw", "evdivws",
    "evdivwu", "evaddumiaaw", "evaddsmiaaw", "evsubfumiaaw", "evsubfsmiaaw", "evmheusiaaw", "evmheusianw",
    "evmhessiaaw", "evmhessianw", "evmhessfaaw", "evmhessfanw", "evmhousiaaw", "evmhousianw", "evmhossiaaw",
    "evmhossianw", "evmhossfaaw", "evmhossfanw", "evmheumiaaw", "evmheumianw", "evmhesmiaaw", "evmhesmianw",
    "evmhesmfaaw", "evmhesmfanw", "evmhoumiaaw", "evmhoumianw", "evmhosmiaaw", "evmhosmianw", "evmhosmfaaw",
    "evmhosmfanw", "evmhegumiaa", "evmhegumian", "evmhegsmiaa", "evmhegsmian", "evmhegsmfaa", "evmhegsmfan",
    "evmhogumiaa", "evmhogumian", "evmhogsmiaa", "evmhogsmian", "evmhogsmfaa", "evmhogsmfan", "evmwlusiaaw",
    "evmwlusianw", "evmwlssiaaw", "evmwlssianw", "evmwlumiaaw", "evmwlumianw", "evmwlsmiaaw", "evmwlsmianw",
    "evmwssfaa", "evmwssfan", "evmwumian", "evmwsmian", "evmwsmfaa", "evmwsmfan"]
UNIT_ONLY += SPE_UNIT_ONLY

# Records compared against qemu-system-ppc's e500v2 by the supervisor
# programs (tests/sim/ref/system_spr.S, system_exceptions.S).
SYSTEM_COVERS = ["sc", "rfi", "mfmsr", "mtmsr", "wrtee", "wrteei", "isel"]

LOAD_AREA = 512   # bytes of the load area
FP_AREA_SLOT = 16  # bytes per value of the floating-point area

SELFTEST_PROGRAM = """    .globl _start
_start:
ksx_seed_0:
    li r5,3
selftest_victim:
    addi r5,r5,4
    li r6,1
    addi r6,r6,-2
ksx_free_end:
    li r0,1
    li r3,0
    sc
"""


def D(op, rt, ra, imm):
    return (op << 26) | (rt << 21) | (ra << 16) | (imm & 0xFFFF)


def M(op, rs, ra, sh, mb, me, rc):
    return (op << 26) | (rs << 21) | (ra << 16) | (sh << 11) | (mb << 6) | (me << 1) | rc


def XL(xo, bt, ba, bb, lk=0):
    return (19 << 26) | (bt << 21) | (ba << 16) | (bb << 11) | (xo << 1) | lk


def CMP(op, crf, l, ra, imm):
    return (op << 26) | (crf << 23) | (l << 21) | (ra << 16) | (imm & 0xFFFF)


def BC(bo, bi, bd, aa=0, lk=0):
    return (16 << 26) | (bo << 21) | (bi << 16) | (bd & 0xFFFC) | (aa << 1) | lk


def B(li, aa=0, lk=0):
    return (18 << 26) | (li & 0x03FFFFFC) | (aa << 1) | lk


class CaseLimit(Exception):
    """Raised by Program.begin once a program has its case_limit cases."""


class Program:
    def __init__(self, text):
        self.text = text
        self.lines = ["    .globl _start", "_start:"]
        self.n = 0
        self.covers = set()
        self.divs = set()
        self.ldflags = []
        self.load_area = None   # bytes, or None for a program without data
        self.fp_area = bytearray()
        self.store_size = 0
        self.store_fill = None
        self.fp_consts = []     # 64-bit patterns the set-up loads into FPRs
        # The part of FPSCR compared with qemu: FPRF by default.
        self.fpscr_mask = 0x0001F000
        self.vec_pool = bytearray()  # 16-byte vectors the vector cases load
        # (offset, length, text, divergence row or None) of the store area's
        # slots: the harness names the case of a slot that differs.
        self.store_notes = []
        self.case_limit = None  # begin() stops a generator at this many cases
        # The reference CPU: qemu-ppc's 7400, or its e500v2 for SPE groups.
        self.cpu = "7400"

    @property
    def has_data(self):
        return self.load_area is not None

    @property
    def source(self):
        tail = ["ksx_free_end:"]
        if self.store_size:
            # write(1, ksx_store_area, size): qemu shows the store area.
            tail += ["    li r0,4", "    li r3,1", "    lis r4,ksx_store_area@ha", "    addi r4,r4,ksx_store_area@l",
                     "    lis r5,%d@h" % self.store_size, "    ori r5,r5,%d@l" % self.store_size, "    sc"]
        tail += ["    li r0,1", "    li r3,0", "    sc"]
        if self.has_data:
            tail += ["    .data", "    .balign 16", "ksx_load_area:"] + byte_lines(self.load_area)
            tail += ["    .balign 16", "ksx_fp_area:"] + byte_lines(self.fp_area)
            if self.store_size:
                tail += ["    .balign 16", "ksx_store_area:"] + byte_lines(self.store_fill[:self.store_size])
                tail += ["ksx_store_area_end:"]
        if self.vec_pool:
            tail += ["    .data", "    .balign 16", "ksx_vec_pool:"] + byte_lines(self.vec_pool)
        if self.fp_consts:  # after the other areas: their addresses stay where gen_absolute expects them
            tail += ["    .data", "    .balign 8", "ksx_fp_consts:"]
            tail += ["    .long 0x%08x,0x%08x" % (v >> 32, v & 0xFFFFFFFF) for v in self.fp_consts]
        return "\n".join(self.lines + tail + [""])

    def use_data(self, rng):
        """Gives the program a load area and a store area, both patterned."""
        pattern = [0x80, 0x00, 0x7F, 0xFF, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x7F, 0xFE]
        self.load_area = bytearray(pattern * 4 + [rng.getrandbits(8) for _ in range(LOAD_AREA - 64)])
        self.store_fill = bytearray(rng.getrandbits(8) for _ in range(1 << 16))

    def store_slot(self, size):
        """A fresh 8-byte-aligned slot of the store area."""
        at = self.store_size
        self.store_size += (size + 7) & ~7
        return at

    def fp_value(self, data, misalign):
        """Places data in the floating-point area at an address = misalign
        (mod 4); returns its offset."""
        at = len(self.fp_area) + misalign
        self.fp_area += bytes(misalign) + data
        self.fp_area += bytes((-len(self.fp_area)) % FP_AREA_SLOT)
        return at

    def emit(self, *lines):
        self.lines.extend("    " + l if not l.endswith(":") else l for l in lines)

    def word(self, w):
        self.emit(".long 0x%08x" % (w & 0xFFFFFFFF))

    def load(self, r, v):
        """r = v through addis/ori (r may be r0: addis then takes 0)."""
        v &= 0xFFFFFFFF
        self.word(D(15, r, 0, v >> 16))
        self.word(D(24, r, r, v & 0xFFFF))

    def vec(self, words):
        """Offset of a vector (four 32-bit words, most significant first) in
        the vector pool."""
        data = b"".join((w & 0xFFFFFFFF).to_bytes(4, "big") for w in words)
        for at in range(0, len(self.vec_pool), 16):
            if self.vec_pool[at:at + 16] == data:
                return at
        self.vec_pool += data
        return len(self.vec_pool) - 16

    def fp_const(self, bits):
        """Offset of a 64-bit pattern in the FPR constant pool."""
        bits &= 0xFFFFFFFFFFFFFFFF
        if bits not in self.fp_consts:
            self.fp_consts.append(bits)
        return 8 * self.fp_consts.index(bits)

    def begin(self, name, cr=None, xer=None, ctr=None, lr=None, regs=(), fpscr=None, fprs=()):
        """Starts a case: free label and set-up. regs: (register, value);
        fprs: (FPR, 64-bit pattern), loaded through r2 before the GPRs;
        fpscr: the whole FPSCR, set with mtfsf through f0 first."""
        n = self.n
        if self.case_limit is not None and n >= self.case_limit:
            raise CaseLimit()
        self.n += 1
        self.covers.add(name)
        self.emit("ksx_free_%d:" % n)
        if fpscr is not None or fprs:
            self.emit("lis r2,ksx_fp_consts@ha", "addi r2,r2,ksx_fp_consts@l")
            if fpscr is not None:
                self.emit("lfd f0,%d(r2)" % self.fp_const(fpscr), "mtfsf 0xff,f0")
            for f, bits in fprs:
                self.emit("lfd f%d,%d(r2)" % (f, self.fp_const(bits)))
        if cr is not None:
            self.load(0, cr)
            self.emit("mtcrf 0xff,r0")
        if xer is not None:
            self.load(0, xer)
            self.emit("mtxer r0")
        if ctr is not None:
            self.load(0, ctr)
            self.emit("mtctr r0")
        if lr is not None:
            self.load(0, lr)
            self.emit("mtlr r0")
        for r, v in regs:
            self.load(r, v)
        return n

    def test(self, n, div=None):
        """The label of the instruction under test."""
        if div:
            self.divs.add(div)
            self.emit("ksx_div_%s__%d:" % (div, n))
        else:
            self.emit("ksx_seed_%d:" % n)


def byte_lines(data):
    return ["    .byte " + ",".join("0x%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]


def other_reg(r):
    """A register other than r (not r0 or r1)."""
    return r + 1 if 2 <= r < 31 else 2


def pick_regs(rng, count, allow_r0=True):
    pool = [r for r in range(32) if r != 1 and (allow_r0 or r != 0)]
    return [rng.choice(pool) for _ in range(count)]


def values(rng, extra=2):
    return BOUNDARY + [rng.getrandbits(32) for _ in range(extra)]


def imm16(rng, base):
    return base + [rng.getrandbits(16)]


# --- groups ---------------------------------------------------------------

def gen_immediate(p, rng):
    ops = [("mulli", 7), ("subfic", 8), ("addic", 12), ("addic.", 13), ("addi", 14), ("addis", 15)]
    k = 0
    for name, op in ops:
        for v in values(rng):
            for imm in imm16(rng, SIMMS):
                rd, ra = pick_regs(rng, 2)
                if k % 4 == 0:
                    rd = ra
                if name in ("addi", "addis") and k % 5 == 0:
                    ra = 0  # the literal 0, whatever r0 holds
                xer = XER_PRESETS[k % len(XER_PRESETS)] | (rng.getrandbits(7) if k % 3 == 0 else 0)
                n = p.begin(name, cr=rng.getrandbits(32), xer=xer, regs=[(ra, v), (rd, rng.getrandbits(32))]
                            if rd != ra else [(ra, v)])
                p.test(n)
                p.word(D(op, rd, ra, imm))
                k += 1


def gen_compare(p, rng):
    k = 0
    for name, op, imms in (("cmpi", 11, SIMMS), ("cmpli", 10, UIMMS)):
        for v in values(rng):
            for imm in imm16(rng, imms):
                (ra,) = pick_regs(rng, 1)
                n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=[(ra, v)])
                p.test(n)
                p.word(CMP(op, k % 8, 0, ra, imm))
                k += 1
        # Near-equal operands around the immediate.
        for imm in (5, 0x8000, 0x7FFF):
            for delta in (-1, 0, 1):
                (ra,) = pick_regs(rng, 1)
                ext = imm - 0x10000 if (op == 11 and imm & 0x8000) else imm
                n = p.begin(name, cr=0, xer=0, regs=[(ra, (ext + delta) & 0xFFFFFFFF)])
                p.test(n)
                p.word(CMP(op, 7, 0, ra, imm))
    # A 64-bit compare (L = 1) is a reserved form on 32-bit cores: the
    # simulator stops, qemu compares the low words.
    for name, op, row in (("cmpi", 11, "cmpi_l1"), ("cmpli", 10, "cmpli_l1")):
        (ra,) = pick_regs(rng, 1)
        n = p.begin(name, cr=0, xer=0, regs=[(ra, 5)])
        p.test(n, div=row)
        p.word(CMP(op, 0, 1, ra, 5))


def gen_logical(p, rng):
    ops = [("ori", 24), ("oris", 25), ("xori", 26), ("xoris", 27), ("andi.", 28), ("andis.", 29)]
    k = 0
    for name, op in ops:
        for v in values(rng):
            for imm in imm16(rng, UIMMS):
                rs, ra = pick_regs(rng, 2)
                if k % 4 == 0:
                    ra = rs
                regs = [(rs, v)] if ra == rs else [(rs, v), (ra, rng.getrandbits(32))]
                n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
                p.test(n)
                p.word(D(op, rs, ra, imm))
                k += 1


ROTATE_SHAPES = [(0, 0, 31), (1, 0, 31), (8, 0, 0), (16, 31, 31), (31, 16, 15), (5, 5, 20),
                 (27, 20, 5), (3, 0, 30), (29, 1, 31), (16, 16, 31), (0, 31, 0)]


def gen_rotate(p, rng):
    k = 0
    for name, op in (("rlwimi", 20), ("rlwinm", 21), ("rlwnm", 23)):
        for rc in (0, 1):
            for v in values(rng):
                for s in range(8):
                    sh, mb, me = ROTATE_SHAPES[(k + s) % len(ROTATE_SHAPES)] if s < 6 else \
                        (rng.randrange(32), rng.randrange(32), rng.randrange(32))
                    rs, ra, rb = pick_regs(rng, 3)
                    if s == 1:
                        ra = rs
                    regs = [(ra, rng.getrandbits(32))] if ra != rs else []
                    regs.append((rs, v))
                    if op == 23:
                        if rb in (rs, ra):
                            rb = next(r for r in range(2, 32) if r not in (rs, ra))
                        regs.append((rb, [0, 1, 31, 32, 33, 0xFFFFFFFF, 0x1F, rng.getrandbits(32)][s]))
                        sh = rb
                    n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
                    p.test(n)
                    p.word(M(op, rs, ra, sh, mb, me, rc))
                    k += 1


def branch_case_forward(p, name, word_fn, cr, ctr, lr, xer=0, div=None):
    """Branch at S, fall-through at S+4 (goes to S+12), target at S+8."""
    n = p.begin(name, cr=cr, xer=xer, ctr=ctr, lr=lr)
    p.test(n, div)
    p.word(word_fn(8))
    p.emit("ksx_free_%d_f:" % n, "b ksx_free_%d_e" % n, "ksx_free_%d_t:" % n, "nop", "ksx_free_%d_e:" % n)


def branch_case_backward(p, name, word_fn, cr, ctr, lr, gap=0):
    """Target before the branch, gap bytes between them."""
    n = p.begin(name, cr=cr, ctr=ctr, lr=lr, xer=0)
    p.emit("b ksx_seed_%d" % n, "ksx_free_%d_t:" % n, "b ksx_free_%d_e" % n)
    if gap:
        p.emit(".skip %d" % gap)
    p.test(n)
    p.word(word_fn(-(4 + gap)))
    p.emit("ksx_free_%d_f:" % n, "ksx_free_%d_e:" % n)


def indirect_case(p, name, word, cr, ctr, lr, reg_name, low_bits=0, div=None):
    """bclr/bcctr whose register holds the target (plus low bits)."""
    n = p.begin(name, cr=cr, ctr=ctr, lr=lr, xer=0)
    target = "ksx_free_%d_t" % n
    p.emit("lis r0,%s@h" % target, "ori r0,r0,%s@l" % target)
    if low_bits:
        p.emit("ori r0,r0,%d" % low_bits)
    p.emit("mt%s r0" % reg_name)
    p.test(n, div)
    p.word(word)
    p.emit("ksx_free_%d_f:" % n, "b ksx_free_%d_e" % n, target + ":", "nop", "ksx_free_%d_e:" % n)


CTR_VALUES = [0, 1, 2, 0x80000000, 0xFFFFFFFF]


def gen_branch(p, rng):
    k = 0
    # b / bl, forward and backward, near and far.
    for lk in (0, 1):
        branch_case_forward(p, "b", lambda d, lk=lk: B(d, 0, lk), rng.getrandbits(32), None, rng.getrandbits(32))
        for gap in (0, 0x100, 0x10000):
            branch_case_backward(p, "b", lambda d, lk=lk: B(d, 0, lk), rng.getrandbits(32), None,
                                 rng.getrandbits(32), gap)
    # bc / bcl: every BO value, the CR bit set and clear, CTR around 0.
    for bo in range(32):
        for lk in (0, 1):
            for s in range(2):
                bi = rng.randrange(32)
                cr = rng.getrandbits(32)
                cr = cr | (0x80000000 >> bi) if s == 0 else cr & ~(0x80000000 >> bi)
                ctr = CTR_VALUES[k % len(CTR_VALUES)]
                branch_case_forward(p, "bc", lambda d, bo=bo, bi=bi, lk=lk: BC(bo, bi, d, 0, lk), cr, ctr,
                                    rng.getrandbits(32))
                k += 1
    # bc far, both ways (BD at its limits).
    branch_case_backward(p, "bc", lambda d: BC(20, 0, d), 0, 0, 0, 0x8000 - 4)
    n = p.begin("bc", cr=0, ctr=0, lr=0, xer=0)
    p.test(n)
    p.word(BC(20, 0, 0x7FFC))
    p.emit("ksx_free_%d_f:" % n, "b ksx_free_%d_e" % n, ".skip %d" % (0x7FFC - 8), "ksx_free_%d_t:" % n, "nop",
           "ksx_free_%d_e:" % n)
    # bdnz backward with CTR 1 and 2.
    for ctr in (1, 2):
        branch_case_backward(p, "bc", lambda d: BC(16, 0, d), 0, ctr, 0)
    # bclr / bclrl: every BO value.
    for bo in range(32):
        for lk in (0, 1):
            bi = rng.randrange(32)
            cr = rng.getrandbits(32)
            cr = cr | (0x80000000 >> bi) if k % 2 else cr & ~(0x80000000 >> bi)
            indirect_case(p, "bclr", XL(16, bo, bi, 0, lk), cr, CTR_VALUES[k % len(CTR_VALUES)], None, "lr")
            k += 1
    # bcctr / bcctrl: the BO values with CTR untouched (0x04 set); CTR's
    # low bits are ignored by both.
    for bo in [b for b in range(32) if b & 4]:
        for lk in (0, 1):
            bi = rng.randrange(32)
            cr = rng.getrandbits(32)
            cr = cr | (0x80000000 >> bi) if k % 2 else cr & ~(0x80000000 >> bi)
            indirect_case(p, "bcctr", XL(528, bo, bi, 0, lk), cr, None, rng.getrandbits(32), "ctr",
                          low_bits=k % 4)
            k += 1
    # A taken bclr to an LR with low bits set: the simulator continues at
    # that address, qemu clears the bits.
    for low in (1, 2, 3):
        indirect_case(p, "bclr", XL(16, 20, 0, 0, 0), 0, 0, None, "lr", low_bits=low, div="bclr_lr_low_bits")


def gen_branch_abs(p, rng):
    """Absolute branches; the group is linked at 0x1000 so that 14-bit
    absolute targets are reachable."""
    def absolute(word_fn, name, cr=0, ctr=0, lk_lr=None):
        n = p.begin(name, cr=cr, ctr=ctr, lr=lk_lr, xer=0)
        p.test(n)
        # target = this word's address + 8
        p.emit(".long 0x%08x | (((. - _start) + 0x%x + 8) & 0x%x)" % word_fn(0))
        p.emit("ksx_free_%d_f:" % n, "b ksx_free_%d_e" % n, "ksx_free_%d_t:" % n, "nop", "ksx_free_%d_e:" % n)

    for lk in (0, 1):
        absolute(lambda _d, lk=lk: (B(0, 1, lk), p.text, 0x03FFFFFC), "b", lk_lr=rng.getrandbits(32))
        for bo in (4, 12, 16, 18, 20):
            bi = rng.randrange(32)
            absolute(lambda _d, bo=bo, bi=bi, lk=lk: (BC(bo, bi, 0, 1, lk), p.text, 0xFFFC), "bc",
                     cr=rng.getrandbits(32), ctr=rng.choice(CTR_VALUES), lk_lr=rng.getrandbits(32))


def gen_crlogic(p, rng):
    ops = [("crand", 257), ("cror", 449), ("crxor", 193), ("crnand", 225), ("crnor", 33), ("creqv", 289),
           ("crandc", 129), ("crorc", 417)]
    for name, xo in ops:
        for s in range(24):
            bt, ba, bb = rng.randrange(32), rng.randrange(32), rng.randrange(32)
            if s % 6 == 0:
                bb = ba
            if s % 6 == 1:
                bt = ba
            n = p.begin(name, cr=rng.getrandbits(32) if s % 4 else [0, 0xFFFFFFFF, 0x55555555, 0xAAAAAAAA][s % 16 // 4],
                        xer=0)
            p.test(n)
            p.word(XL(xo, bt, ba, bb))
    for s in range(40):
        d, src = (s // 8) % 8, s % 8
        n = p.begin("mcrf", cr=rng.getrandbits(32), xer=0)
        p.test(n)
        p.word(XL(0, d << 2, src << 2, 0))


def gen_system(p, rng):
    n = p.begin("isync", cr=rng.getrandbits(32), xer=0)
    p.test(n)
    p.word(XL(150, 0, 0, 0))
    # twi with a condition that never traps: qemu goes on, the simulator
    # stops (trap immediates are not implemented).
    n = p.begin("twi", xer=0)
    p.test(n, div="twi_unimplemented")
    p.word(D(3, 0, 0, 0))


# --- loads and stores -------------------------------------------------------

def set_base(p, ra, symbol, offset, d):
    """ra = symbol + offset - d (ra is not r0)."""
    expr = "(%s%+d)" % (symbol, offset - d)
    p.emit("lis r%d,%s@ha" % (ra, expr), "addi r%d,r%d,%s@l" % (ra, ra, expr))


DISPLACEMENTS = [0, 4, -4, 2, -3, 0x7FFF, -0x8000, 0x7FF0, -0x7FF0]


def gen_load(p, rng):
    p.use_data(rng)
    ops = [("lwz", 32, False), ("lwzu", 33, True), ("lbz", 34, False), ("lbzu", 35, True),
           ("lhz", 40, False), ("lhzu", 41, True), ("lha", 42, False), ("lhau", 43, True)]
    k = 0
    for name, op, update in ops:
        for c in range(20):
            offset = (8 * c + c % 4) % (LOAD_AREA - 8)   # every address modulo 4
            d = DISPLACEMENTS[c % len(DISPLACEMENTS)] if c < 16 else rng.randrange(-0x8000, 0x8000)
            (ra,) = pick_regs(rng, 1, allow_r0=False)
            (rd,) = pick_regs(rng, 1)
            if update and rd == ra:
                rd = (ra + 1) % 32 or 2
            if not update and c % 5 == 0:
                rd = ra   # the loaded value replaces the base
            n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)],
                        regs=[(rd, rng.getrandbits(32))] if rd != ra else [])
            set_base(p, ra, "ksx_load_area", offset, d)
            p.test(n)
            p.word(D(op, rd, ra, d))
            k += 1


def gen_store(p, rng):
    p.use_data(rng)
    ops = [("stw", 36, 4, False), ("stwu", 37, 4, True), ("stb", 38, 1, False), ("stbu", 39, 1, True),
           ("sth", 44, 2, False), ("sthu", 45, 2, True)]
    k = 0
    for name, op, width, update in ops:
        for c in range(20):
            offset = p.store_slot(8) + c % 4
            d = DISPLACEMENTS[c % len(DISPLACEMENTS)] if c < 16 else rng.randrange(-0x8000, 0x8000)
            rs, ra = pick_regs(rng, 2, allow_r0=False)
            if c % 6 == 0:
                ra = rs   # the base itself is stored (stwu: its value before the update)
            elif c % 6 == 1:
                rs = 0    # r0 as the source is the register, not 0
            value = values(rng)[c % 10]
            n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)],
                        regs=[(rs, value)] if rs != ra else [])
            set_base(p, ra, "ksx_store_area", offset, d)
            p.test(n)
            p.word(D(op, rs, ra, d))
            k += 1


def gen_multiple(p, rng):
    p.use_data(rng)
    for c, rd in enumerate([31, 30, 29, 27, 24, 20, 16, 13, 8, 3]):
        for misalign in range(4):
            d = [0, 8, -12, 100][misalign]
            # lmw: the base below the loaded registers (a base among them is
            # an invalid form).
            ra = rng.randrange(2, rd) if rd > 2 else 2
            n = p.begin("lmw", cr=rng.getrandbits(32), xer=0, regs=[(r, rng.getrandbits(32)) for r in (rd, 31)])
            set_base(p, ra, "ksx_load_area", (16 * c + misalign) % (LOAD_AREA - 128), d)
            p.test(n)
            p.word(D(46, rd, ra, d))
            # stmw: any base, also one among the stored registers.
            count = 32 - rd
            offset = p.store_slot(4 * count + 4) + misalign
            ra = rng.randrange(2, 32) if misalign % 2 else rng.randrange(rd, 32)
            regs = [(r, rng.getrandbits(32)) for r in range(rd, 32) if r != ra]
            n = p.begin("stmw", cr=rng.getrandbits(32), xer=0, regs=regs)
            set_base(p, ra, "ksx_store_area", offset, d)
            p.test(n)
            p.word(D(47, rd, ra, d))


def double_bits(x):
    import struct
    return struct.pack(">d", x)


FP_SINGLES = [0x3F800000, 0xC0200000, 0x00000001, 0x007FFFFF, 0x80400000, 0x7F800000, 0xFF800000,
              0x7FC00000, 0x7F800001, 0xFFBFFFFF, 0x00000000, 0x80000000, 0x7F7FFFFF, 0x00800000, 0x34000001]
FP_DOUBLES = [double_bits(1.0), double_bits(1.0 / 3), double_bits(-1e300), double_bits(1e-40),
              double_bits(1e-50), bytes.fromhex("0000000000000001"), bytes.fromhex("7ff8000000000123"),
              bytes.fromhex("7ff0000000000456"), bytes.fromhex("fff0000000000000"), bytes.fromhex("8000000000000000"),
              bytes.fromhex("47efffffe0000000"), bytes.fromhex("47effffff0000000"), bytes.fromhex("3810000000000000"),
              bytes.fromhex("380fffffffffffff"), bytes.fromhex("36a0000000000000"), bytes.fromhex("3690000000000000"),
              double_bits(-2.5), double_bits(3.141592653589793)]


def fp_case(p, rng, load, store, data, misalign, k):
    """load (name, opcode, update) of data into an FPR, then store (name,
    opcode, update, size) of that FPR into a fresh store slot."""
    (lname, lop, lupdate), (sname, sop, supdate, size) = load, store
    at = p.fp_value(data, misalign)
    slot = p.store_slot(size) + (k * 3) % 4
    fr = rng.randrange(32)
    ra, rb = pick_regs(rng, 2, allow_r0=False)
    if ra == rb:
        rb = other_reg(ra)
    dl = DISPLACEMENTS[k % len(DISPLACEMENTS)]
    ds = DISPLACEMENTS[(k + 3) % len(DISPLACEMENTS)]
    n = p.begin(lname, cr=rng.getrandbits(32), xer=0)
    p.covers.add(sname)
    set_base(p, ra, "ksx_fp_area", at, dl)
    set_base(p, rb, "ksx_store_area", slot, ds)
    p.test(n)
    p.word(D(lop, fr, ra, dl))
    p.word(D(sop, fr, rb, ds))


def gen_fp(p, rng):
    p.use_data(rng)
    lfs, lfsu = ("lfs", 48, False), ("lfsu", 49, True)
    lfd, lfdu = ("lfd", 50, False), ("lfdu", 51, True)
    stfs, stfsu = ("stfs", 52, False, 4), ("stfsu", 53, True, 4)
    stfd, stfdu = ("stfd", 54, False, 8), ("stfdu", 55, True, 8)
    k = 0
    # Singles widened to doubles (stored whole), and stored back as singles.
    for i, w in enumerate(FP_SINGLES):
        data = w.to_bytes(4, "big")
        fp_case(p, rng, [lfs, lfsu][i % 2], [stfd, stfdu][i % 2], data, k % 4, k)
        k += 1
        fp_case(p, rng, [lfsu, lfs][i % 2], [stfs, stfsu][i % 2], data, k % 4, k)
        k += 1
    # Doubles stored whole and narrowed to singles.
    for i, data in enumerate(FP_DOUBLES):
        fp_case(p, rng, [lfd, lfdu][i % 2], [stfd, stfdu][i % 2], data, k % 4, k)
        k += 1
        fp_case(p, rng, [lfdu, lfd][i % 2], [stfs, stfsu][i % 2], data, k % 4, k)
        k += 1


# Absolute addresses (rA field 0): the group is linked at 0x1000 with its
# data at 0x6000, below the reach of a positive 16-bit displacement.
ABS_DATA = 0x6000


def gen_absolute(p, rng):
    p.use_data(rng)
    p.ldflags = ["-Wl,-Tdata=0x%x" % ABS_DATA]
    load_at = ABS_DATA                    # ksx_load_area starts .data
    for c, (name, op) in enumerate([("lwz", 32), ("lbz", 34), ("lhz", 40), ("lha", 42)] * 2):
        rd = rng.randrange(2, 32)
        n = p.begin(name, cr=rng.getrandbits(32), xer=0, regs=[(rd, rng.getrandbits(32))])
        p.test(n)
        p.word(D(op, rd, 0, load_at + 13 * c))
    n = p.begin("lmw", cr=0, xer=0)
    p.test(n)
    p.word(D(46, 26, 0, load_at + 3))
    # The store area follows the load and floating-point areas; its address
    # comes from the assembler.
    for c, (name, op, size) in enumerate([("stw", 36, 4), ("stb", 38, 1), ("sth", 44, 2)] * 2):
        rs = rng.randrange(2, 32)
        at = p.store_slot(size) + c % 4
        n = p.begin(name, cr=0, xer=0, regs=[(rs, rng.getrandbits(32))])
        p.test(n)
        p.emit(".long 0x%08x | ((ksx_store_area - ksx_load_area + 0x%x + %d) & 0xFFFF)"
               % (D(op, rs, 0, 0), load_at, at))
    at = p.store_slot(24)
    n = p.begin("stmw", cr=0, xer=0, regs=[(r, rng.getrandbits(32)) for r in range(27, 32)])
    p.test(n)
    p.emit(".long 0x%08x | ((ksx_store_area - ksx_load_area + 0x%x + %d) & 0xFFFF)" % (D(47, 27, 0, 0), load_at, at + 1))
    fp = p.fp_value(double_bits(-0.1), 2)
    at = p.store_slot(8)
    n = p.begin("lfd", cr=0, xer=0)
    p.covers.add("stfd")
    p.test(n)
    p.emit(".long 0x%08x | ((ksx_fp_area - ksx_load_area + 0x%x + %d) & 0xFFFF)" % (D(50, 7, 0, 0), load_at, fp))
    p.emit(".long 0x%08x | ((ksx_store_area - ksx_load_area + 0x%x + %d) & 0xFFFF)" % (D(54, 7, 0, 0), load_at, at))


# --- opcode 31 ---------------------------------------------------------------

def X(xo, rt, ra, rb, rc=0):
    return (31 << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc


def XO(xo, rt, ra, rb, oe, rc):
    return (31 << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (oe << 10) | (xo << 1) | rc


def SPR(xo, rt, spr):
    return X(xo, rt, spr & 31, spr >> 5)


# name, XO, reads rB, has an OE form
XO_ARITH = [("subfc", 8, True, True), ("addc", 10, True, True), ("subf", 40, True, True),
            ("neg", 104, False, True), ("subfe", 136, True, True), ("adde", 138, True, True),
            ("subfze", 200, False, True), ("addze", 202, False, True), ("subfme", 232, False, True),
            ("addme", 234, False, True), ("mullw", 235, True, True), ("add", 266, True, True),
            ("divwu", 459, True, True), ("divw", 491, True, True), ("mulhwu", 11, True, False),
            ("mulhw", 75, True, False)]

# Operand pairs at the carry, overflow and sign boundaries; mullw's include
# products in [2^31, 2^32), which overflow although their high word is 0.
ARITH_PAIRS = [(0, 0), (1, 0xFFFFFFFF), (0x7FFFFFFF, 1), (0x80000000, 0xFFFFFFFF), (0xFFFFFFFF, 0xFFFFFFFF),
               (0x80000000, 0x80000000), (0x8000, 0x10000), (0xFFFF, 0xFFFF), (0x40000000, 2),
               (0xFFFFFFFF, 0x80000000), (7, 3), (0xFFFFFFF9, 3), (0x7FFFFFFF, 0x7FFFFFFF)]


def gen_xo_arith(p, rng):
    k = 0
    for name, xo, uses_rb, has_oe in XO_ARITH:
        for oe in ((0, 1) if has_oe else (0,)):
            for rc in (0, 1):
                pairs = ARITH_PAIRS + [(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(3)]
                for va, vb in pairs:
                    if name.startswith("div") and (vb == 0 or (name == "divw" and va == 0x80000000
                                                               and vb == 0xFFFFFFFF)):
                        continue
                    rd, ra, rb = pick_regs(rng, 3)
                    if rb == ra:
                        rb = (ra + 3) % 32 or 2
                    if k % 5 == 0:
                        rd = ra
                    elif k % 7 == 0 and uses_rb:
                        rd = rb
                    regs = [(ra, va)] + ([(rb, vb)] if uses_rb else [])
                    if rd not in (ra, rb):
                        regs.append((rd, rng.getrandbits(32)))
                    n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
                    p.test(n)
                    p.word(XO(xo, rd, ra, rb if uses_rb else 0, oe, rc))
                    k += 1
    # A division by zero or of 0x80000000 by -1: the simulator leaves rD
    # as it was (unknown); qemu writes rA there.
    for name, xo in (("divw", 491), ("divwu", 459)):
        for va, vb in ((5, 0), (0x80000000, 0xFFFFFFFF), (0xFFFFFFFF, 0)):
            if name == "divwu" and vb != 0:
                continue
            for oe in (0, 1):
                rd, ra, rb = 3, 4, 5
                n = p.begin(name, cr=0, xer=0, regs=[(ra, va), (rb, vb), (rd, 0x12345678)])
                p.test(n, div="divw_undefined")
                p.word(XO(xo, rd, ra, rb, oe, 1))


SHIFT_AMOUNTS = [0, 1, 15, 31, 32, 33, 63, 64, 0xFFFFFFFF, 0x1F, 0x20]


def gen_logic31(p, rng):
    ops = [("and", 28), ("andc", 60), ("nor", 124), ("eqv", 284), ("xor", 316), ("orc", 412), ("or", 444),
           ("nand", 476)]
    k = 0
    for name, xo in ops:
        for rc in (0, 1):
            for c in range(8):
                va, vb = values(rng)[c], rng.choice(BOUNDARY + [rng.getrandbits(32)])
                rs, ra, rb = pick_regs(rng, 3)
                if c == 1:
                    rb = rs  # or rS,rS,rS is mr; and with itself
                regs = [(rs, va)] + ([(rb, vb)] if rb != rs else [])
                if ra not in (rs, rb):
                    regs.append((ra, rng.getrandbits(32)))
                n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
                p.test(n)
                p.word(X(xo, rs, ra, rb, rc))
                k += 1
    for name, xo in (("slw", 24), ("srw", 536), ("sraw", 792)):
        for rc in (0, 1):
            for amount in SHIFT_AMOUNTS + [rng.getrandbits(32)]:
                for v in (0x80000001, 0x7FFFFFFF, 0xFFFFFFFF, rng.getrandbits(32)):
                    rs, ra, rb = pick_regs(rng, 3)
                    if rb == rs:
                        rb = (rs + 5) % 32 or 3
                    n = p.begin(name, cr=0, xer=XER_PRESETS[k % len(XER_PRESETS)], regs=[(rs, v), (rb, amount)])
                    p.test(n)
                    p.word(X(xo, rs, ra, rb, rc))
                    k += 1
    for rc in (0, 1):
        for sh in (0, 1, 4, 15, 16, 31, rng.randrange(32)):
            for v in (0x80000000, 0x80000001, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000010, rng.getrandbits(32)):
                rs, ra = pick_regs(rng, 2)
                n = p.begin("srawi", cr=0, xer=XER_PRESETS[k % len(XER_PRESETS)], regs=[(rs, v)])
                p.test(n)
                p.word(X(824, rs, ra, sh, rc))
                k += 1
    for name, xo in (("cntlzw", 26), ("extsh", 922), ("extsb", 954)):
        for rc in (0, 1):
            for v in [0, 1, 0x80, 0x7F, 0x8000, 0x7FFF, 0xFFFFFFFF, 0x80000000, 0x00010000] + \
                    [rng.getrandbits(32) for _ in range(3)]:
                rs, ra = pick_regs(rng, 2)
                n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=[(rs, v)])
                p.test(n)
                p.word(X(xo, rs, ra, 0, rc))
                k += 1


def gen_compare31(p, rng):
    k = 0
    for name, xo in (("cmp", 0), ("cmpl", 32)):
        for va in BOUNDARY:
            for vb in (0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, va, rng.getrandbits(32)):
                ra, rb = pick_regs(rng, 2)
                if ra == rb:
                    rb = (ra + 7) % 32 or 3
                n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)],
                            regs=[(ra, va), (rb, vb)])
                p.test(n)
                p.word(X(xo, (k % 8) << 2, ra, rb))
                k += 1
    # tw with conditions that do not hold: no trap, nothing changes.
    for to, va, vb in ((0, 1, 2), (0x10, 5, 5), (0x08, 5, 6), (0x04, 1, 2), (0x02, 0xFFFFFFFF, 1), (0x01, 1, 2),
                       (0x18, 3, 3), (0x03, 7, 7), (0x14, 0x7FFFFFFF, 0x80000000), (0x08, 0x80000000, 0),
                       (0x1B, 9, 9)):
        n = p.begin("tw", cr=0, xer=0, regs=[(3, va), (4, vb)])
        p.test(n)
        p.word(X(4, to, 3, 4))
    # A 64-bit compare (L = 1) stops in the simulator; qemu compares the
    # low words. (Last: the back-end keeps its stop cause from here on.)
    for name, xo, row in (("cmp", 0, "cmp_l1"), ("cmpl", 32, "cmpl_l1")):
        n = p.begin(name, cr=0, xer=0, regs=[(3, 5), (4, 6)])
        p.test(n, div=row)
        p.word(X(xo, 1, 3, 4))


def gen_crxer(p, rng):
    k = 0
    for _ in range(12):
        (rd,) = pick_regs(rng, 1)
        n = p.begin("mfcr", cr=rng.getrandbits(32), xer=0, regs=[(rd, rng.getrandbits(32))])
        p.test(n)
        p.word(X(19, rd, 0, 0))
    for fxm in (0xFF, 0x80, 0x01, 0x5A, 0xA5, 0x00, 0x18, rng.getrandbits(8), rng.getrandbits(8)):
        for v in (0, 0xFFFFFFFF, rng.getrandbits(32)):
            (rs,) = pick_regs(rng, 1)
            n = p.begin("mtcrf", cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=[(rs, v)])
            p.test(n)
            p.word((31 << 26) | (rs << 21) | (fxm << 12) | (144 << 1))
            k += 1
    # mcrxr: CR field = XER[SO, OV, CA]; XER without a byte count ends the
    # same in both.
    for crf in range(8):
        n = p.begin("mcrxr", cr=rng.getrandbits(32), xer=XER_PRESETS[crf % len(XER_PRESETS)])
        p.test(n)
        p.word(X(512, crf << 2, 0, 0))
    # The simulator clears all of XER, qemu only SO, OV and CA.
    n = p.begin("mcrxr", cr=0, xer=SO | CA | 0x25)
    p.test(n, div="mcrxr_clears_xer")
    p.word(X(512, 3 << 2, 0, 0))
    # mfspr/mtspr of the registers user code reaches: XER, LR, CTR.
    for spr in (1, 8, 9):
        for v in (0, 0xFFFFFFFF, 0xE000007F, 0x80000000, rng.getrandbits(32)):
            if spr == 1:
                v &= 0xE000007F   # the XER bits the 7400 has
            rs, rd = pick_regs(rng, 2)
            n = p.begin("mtspr", cr=0, xer=0, ctr=rng.getrandbits(32), lr=rng.getrandbits(32), regs=[(rs, v)])
            p.test(n)
            p.word(SPR(467, rs, spr))
            n = p.begin("mfspr", cr=0, xer=XER_PRESETS[k % len(XER_PRESETS)], ctr=rng.getrandbits(32),
                        lr=rng.getrandbits(32), regs=[(rd, rng.getrandbits(32))])
            p.test(n)
            p.word(SPR(339, rd, spr))
            k += 1


def set_index(p, ra, rb, symbol, offset, index):
    """ra = symbol + offset - index, rb = index (ra 0: rb = the address)."""
    if ra == 0:
        p.emit("lis r%d,(%s+%d)@ha" % (rb, symbol, offset), "addi r%d,r%d,(%s+%d)@l" % (rb, rb, symbol, offset))
        return
    set_base(p, ra, symbol, offset, index)
    p.load(rb, index)


INDEXES = [0, 4, -4, 2, -3, 0x7FFF, -0x8000, 0x12345, -0x10001]


def gen_indexed(p, rng):
    p.use_data(rng)
    loads = [("lwzx", 23, False, 4), ("lwzux", 55, True, 4), ("lbzx", 87, False, 1), ("lbzux", 119, True, 1),
             ("lhzx", 279, False, 2), ("lhzux", 311, True, 2), ("lhax", 343, False, 2), ("lhaux", 375, True, 2),
             ("lwbrx", 534, False, 4), ("lhbrx", 790, False, 2), ("lwarx", 20, False, 4)]
    k = 0
    for name, xo, update, width in loads:
        for c in range(14):
            offset = (8 * c + (0 if name == "lwarx" else c % 4)) % (LOAD_AREA - 8)
            index = INDEXES[c % len(INDEXES)] if c < 11 else rng.randrange(-0x20000, 0x20000)
            ra, rb = pick_regs(rng, 2, allow_r0=False)
            if rb == ra:
                rb = other_reg(ra)
            if not update and c % 6 == 5:
                ra = 0
            (rd,) = pick_regs(rng, 1)
            if update and rd in (ra, rb):
                rd = next(r for r in range(2, 32) if r not in (ra, rb))
            if not update and c % 5 == 0 and ra != 0:
                rd = ra
            n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)],
                        regs=[(rd, rng.getrandbits(32))] if rd not in (ra, rb) else [])
            set_index(p, ra, rb, "ksx_load_area", offset, index)
            p.test(n)
            p.word(X(xo, rd, ra, rb))
            k += 1
    stores = [("stwx", 151, False, 4), ("stwux", 183, True, 4), ("stbx", 215, False, 1), ("stbux", 247, True, 1),
              ("sthx", 407, False, 2), ("sthux", 439, True, 2), ("stwbrx", 662, False, 4), ("sthbrx", 918, False, 2)]
    for name, xo, update, width in stores:
        for c in range(14):
            offset = p.store_slot(8) + c % 4
            index = INDEXES[c % len(INDEXES)] if c < 11 else rng.randrange(-0x20000, 0x20000)
            rs, ra, rb = pick_regs(rng, 3, allow_r0=False)
            if rb == ra:
                rb = other_reg(ra)
            if rs in (ra, rb) and c % 4:
                rs = next(r for r in range(2, 32) if r not in (ra, rb))
            if not update and c % 6 == 5:
                ra = 0
            regs = [(rs, values(rng)[c % 10])] if rs not in (ra, rb) else []
            n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
            set_index(p, ra, rb, "ksx_store_area", offset, index)
            p.test(n)
            p.word(X(xo, rs, ra, rb))
            k += 1
    # stwcx. after a reservation (taken in the set-up) succeeds in both.
    for c in range(6):
        offset = p.store_slot(8)
        rs, ra, rb = 5 + c, 20, 21
        n = p.begin("stwcx.", cr=rng.getrandbits(32), xer=XER_PRESETS[c % len(XER_PRESETS)],
                    regs=[(rs, rng.getrandbits(32))])
        set_index(p, ra, rb, "ksx_store_area", offset, [0, 8, -8, 0x100, 4, -4][c])
        p.emit("lwarx r31,r%d,r%d" % (ra, rb))
        p.test(n)
        p.word(X(150, rs, ra, rb, 1))
    # Without a reservation the simulator's stwcx. still stores and reports
    # success; qemu fails it. (It targets the load area, which is not
    # compared, so only CR0 differs.)
    n = p.begin("stwcx.", cr=0, xer=0, regs=[(5, 0x11223344)])
    set_index(p, 20, 21, "ksx_load_area", 64, 0)
    p.emit("stwcx. r5,r20,r21")   # drops any reservation left by the set-up
    p.test(n, div="stwcx_no_reservation")
    p.word(X(150, 5, 20, 21, 1))


def gen_fp_indexed(p, rng):
    p.use_data(rng)
    lfsx, lfsux = ("lfsx", 535, False), ("lfsux", 567, True)
    lfdx, lfdux = ("lfdx", 599, False), ("lfdux", 631, True)
    stfsx, stfsux = ("stfsx", 663, False, 4), ("stfsux", 695, True, 4)
    stfdx, stfdux = ("stfdx", 727, False, 8), ("stfdux", 759, True, 8)

    def case(load, store, data, k):
        (lname, lxo, _), (sname, sxo, _, size) = load, store
        at = p.fp_value(data, k % 4)
        slot = p.store_slot(size) + (k * 3) % 4
        fr = rng.randrange(32)
        ra, rb, rc, rd = 20, 21, 22, 23
        n = p.begin(lname, cr=rng.getrandbits(32), xer=0)
        p.covers.add(sname)
        set_index(p, ra, rb, "ksx_fp_area", at, INDEXES[k % 6])
        set_index(p, rc, rd, "ksx_store_area", slot, INDEXES[(k + 2) % 6])
        p.test(n)
        p.word(X(lxo, fr, ra, rb))
        p.word(X(sxo, fr, rc, rd))

    k = 0
    for i, w in enumerate(FP_SINGLES):
        case([lfsx, lfsux][i % 2], [stfdx, stfdux][i % 2], w.to_bytes(4, "big"), k)
        k += 1
        case([lfsux, lfsx][i % 2], [stfsx, stfsux][i % 2], w.to_bytes(4, "big"), k)
        k += 1
    for i, data in enumerate(FP_DOUBLES):
        case([lfdx, lfdux][i % 2], [stfdx, stfdux][i % 2], data, k)
        k += 1
        case([lfdux, lfdx][i % 2], [stfsx, stfsux][i % 2], data, k)
        k += 1
    # stfiwx: the low word of the FPR as it is.
    for i, data in enumerate(FP_DOUBLES[:6]):
        case([lfdx, lfdux][i % 2], ("stfiwx", 983, False, 4), data, k)
        k += 1


def gen_string(p, rng):
    p.use_data(rng)
    k = 0
    for count in list(range(1, 9)) + [11, 12, 13, 16, 21, 31, 32]:
        for misalign in (0, 1, 2, 3):
            if k % 3 == 2 and misalign:
                continue
            # rA outside the loaded registers (the architecture's invalid form).
            nregs = (count + 3) // 4
            rd = rng.randrange(3, 32)
            loaded = {(rd + j) % 32 for j in range(nregs)}
            ra = next(r for r in range(2, 32) if r not in loaded)
            if k % 4 == 0:
                regs = [(r, rng.getrandbits(32)) for r in sorted(loaded) if r not in (0, 1, ra)]
            else:
                regs = []
            n = p.begin("lswi", cr=0, xer=0, regs=regs)
            set_base(p, ra, "ksx_load_area", 16 * (k % 8) + misalign, 0)
            p.test(n)
            p.word(X(597, rd, ra, count % 32))
            # lswx with the count in XER (0 loads nothing).
            xcount = count if k % 5 else 0
            rb = next(r for r in range(2, 32) if r not in loaded and r != ra)
            n = p.begin("lswx", cr=0, xer=xcount | XER_PRESETS[k % len(XER_PRESETS)], regs=regs)
            set_index(p, ra, rb, "ksx_load_area", 16 * (k % 8) + misalign + 3, 3)
            p.test(n)
            p.word(X(533, rd, ra, rb))
            # The stores into fresh slots.
            rs = rng.randrange(2, 32)
            stored = {(rs + j) % 32 for j in range(nregs)}
            ra = next(r for r in range(2, 32) if r not in stored)
            regs = [(r, rng.getrandbits(32)) for r in sorted(stored) if r not in (0, 1, ra)]
            n = p.begin("stswi", cr=0, xer=0, regs=regs)
            set_base(p, ra, "ksx_store_area", p.store_slot(count + 4) + misalign, 0)
            p.test(n)
            p.word(X(725, rs, ra, count % 32))
            rb = next(r for r in range(2, 32) if r not in stored and r != ra)
            n = p.begin("stswx", cr=0, xer=count, regs=regs)
            set_index(p, ra, rb, "ksx_store_area", p.store_slot(count + 4) + (misalign ^ 1), -5)
            p.test(n)
            p.word(X(661, rs, ra, rb))
            k += 1


def gen_cache_sync(p, rng):
    p.use_data(rng)
    for name, xo in (("dcbst", 54), ("dcbf", 86), ("icbi", 982), ("dcbt", 278), ("dcbtst", 246), ("dcba", 758)):
        for c in range(4):
            ra, rb = (0, 21) if c == 3 else (20, 21)
            n = p.begin(name, cr=rng.getrandbits(32), xer=0)
            set_index(p, ra, rb, "ksx_load_area", 32 * c + c, 8 * c)
            p.test(n)
            p.word(X(xo, 0, ra, rb))
    for name, word in (("sync", X(598, 0, 0, 0)), ("eieio", X(854, 0, 0, 0))):
        n = p.begin(name, cr=rng.getrandbits(32), xer=XER_PRESETS[2])
        p.test(n)
        p.word(word)


# --- floating point ------------------------------------------------------------

def FA(op, xo, frt, fra, frb, frc, rc=0):
    return (op << 26) | (frt << 21) | (fra << 16) | (frb << 11) | (frc << 6) | (xo << 1) | rc


def FX(xo, frt, fra, frb, rc=0):
    return (63 << 26) | (frt << 21) | (fra << 16) | (frb << 11) | (xo << 1) | rc


def dbits(x):
    import struct
    return struct.unpack(">Q", struct.pack(">d", x))[0]


def exact_bits(value):
    """The double of an exact Fraction when it is a normal double or zero
    (None otherwise)."""
    from fractions import Fraction
    if value == 0:
        return 0
    d = float(value)
    if Fraction(d) != value or not (2.0 ** -1022 <= abs(d) <= 1.7976931348623157e308):
        return None
    return dbits(d)


def small_value(rng, mantissa_bits=12, span=24):
    """A dyadic number with few mantissa bits: sums, products and most
    quotients of them are exact doubles."""
    from fractions import Fraction
    m = rng.randrange(1, 1 << mantissa_bits) | 1
    v = Fraction(m) * Fraction(2) ** rng.randrange(-span, span)
    return -v if rng.random() < 0.4 else v


NAN = 0x7FF8000000000000
INF = 0x7FF0000000000000
NEG = 0x8000000000000000


def fcase(p, name, word, fprs, fpscr=0, div=None, cr=0):
    n = p.begin(name, cr=cr, xer=0, fpscr=fpscr, fprs=fprs)
    p.test(n, div)
    p.word(word)


# name, opcode, XO, operands (a, b, c as the A-form reads them), the exact result
FP_ARITH = [
    ("fadd", 63, 21, "ab", lambda a, b, c: a + b),
    ("fsub", 63, 20, "ab", lambda a, b, c: a - b),
    ("fmul", 63, 25, "ac", lambda a, b, c: a * c),
    ("fdiv", 63, 18, "ab", lambda a, b, c: a / b),
    ("fmadd", 63, 29, "abc", lambda a, b, c: a * c + b),
    ("fmsub", 63, 28, "abc", lambda a, b, c: a * c - b),
    ("fnmadd", 63, 31, "abc", lambda a, b, c: -(a * c + b)),
    ("fnmsub", 63, 30, "abc", lambda a, b, c: -(a * c - b)),
]


def fp_operands(rng, name, single):
    """Operands (a, b, c) as Fractions whose exact result is a double."""
    from fractions import Fraction
    bits = 26 if single else 12   # single forms: results that need rounding to single
    a, b, c = small_value(rng, bits), small_value(rng, bits), small_value(rng, bits)
    if name.startswith("fdiv"):
        q = small_value(rng, bits)
        a = q * b                  # an exact quotient
    return a, b, c


def gen_fp_arith(p, rng):
    """Double and single arithmetic whose exact results are doubles: the
    double forms must give them bit for bit, the single forms rounded to
    single precision in every rounding mode."""
    from fractions import Fraction
    k = 0
    for single in (False, True):
        for name, op, xo, uses, fn in FP_ARITH:
            name = name + ("s" if single else "")
            op = 59 if single else op
            cases = 0
            while cases < 14:
                a, b, c = fp_operands(rng, name, single)
                r = fn(a, b, c)
                bits = exact_bits(r)
                if bits is None or (r == 0 and name.startswith("fn")) or (single and not (2 ** -120 < abs(r) < 2 ** 120)):
                    continue
                ops = {"a": a, "b": b, "c": c}
                regs = rng.sample(range(32), 4)
                fprs = [(regs[i + 1], exact_bits(ops[x])) for i, x in enumerate("abc") if x in uses]
                fields = [regs[i + 1] if x in uses else 0 for i, x in enumerate("abc")]
                rn = (k % 4) if single or r != 0 else 0
                fcase(p, name, FA(op, xo, regs[0], fields[0], fields[1], fields[2]), fprs, fpscr=rn)
                cases += 1
                k += 1
    # Square roots of squares, and the reciprocal forms.
    for single in (False, True):
        for _ in range(10):
            q = small_value(rng, 26 if single else 20, 12)
            q = abs(q) if not single else abs(q) + Fraction(1, 1 << 40) * 0
            if single and (q.numerator & 3) in (0, 2):
                continue   # a single tie or an exact single would depend on the square root's last bits
            fa = rng.randrange(32)
            fd = rng.randrange(32)
            fcase(p, "fsqrts" if single else "fsqrt", FA(59 if single else 63, 22, fd, 0, fa, 0),
                    [(fa, exact_bits(q * q))], fpscr=k % 4)
            k += 1
    # Square roots must be correctly rounded in every mode: perfect squares
    # (exact, whatever the mode) and random operands (inexact), each in all
    # four modes; frsqrte of powers of four and of random operands likewise.
    def random_positive():
        return (rng.randrange(1023 - 200, 1023 + 200) << 52) | rng.getrandbits(52)
    squares = [dbits(x) for x in (9.0, 4.0, 2.25, 1.0, 1e10 * 1e10, 0.0625, 2.0 ** 100 * 9)]
    randoms = [random_positive() for _ in range(6)]
    for v in squares + randoms:
        for rn in range(4):
            for single in (False, True):
                fa, fd = rng.sample(range(32), 2)
                fcase(p, "fsqrts" if single else "fsqrt", FA(59 if single else 63, 22, fd, 0, fa, 0),
                      [(fa, v)], fpscr=rn)
    for v in [dbits(x) for x in (4.0, 0.25, 16.0, 2.0 ** -20, 2.0 ** 40)] + randoms[:4]:
        for rn in range(4):
            fa, fd = rng.sample(range(32), 2)
            fcase(p, "frsqrte", FA(63, 26, fd, 0, fa, 0), [(fa, v)], fpscr=rn)
    for x in (3.0, 4.0, -10.0, 0.1, 7.0 / 1024, 1e30, -3e-20):
        fa, fd = rng.sample(range(32), 2)
        fcase(p, "fres", FA(59, 24, fd, 0, fa, 0), [(fa, dbits(x))], fpscr=k % 4)
        k += 1


def gen_fp_round(p, rng):
    """frsp of random doubles (and at the single range's ends) in every
    rounding mode: an exact operand, so the rounding is the IEEE one."""
    import struct
    def single_range_double(exp):
        return ((rng.getrandbits(1) << 63) | ((exp + 1023) << 52) | rng.getrandbits(52))
    k = 0
    values = [single_range_double(rng.randrange(-125, 128)) for _ in range(40)]
    values += [single_range_double(e) for e in (127, 128, -126, -127, -130, -149, -150, -151)]
    values += [dbits(3.4028235677973366e38), dbits(3.4028234663852886e38), dbits(1.401298464324817e-45),
               dbits(7.006492321624085e-46), dbits(-2.5), dbits(1.0 / 3), INF, INF | NEG]
    for v in values:
        for rn in range(4):
            fa, fd = rng.sample(range(32), 2)
            fcase(p, "frsp", FX(12, fd, 0, fa), [(fa, v)], fpscr=rn)
            k += 1


def gen_fp_compare(p, rng):
    specials = [0, NEG, INF, INF | NEG, NAN, dbits(1.0), dbits(-1.0), dbits(1e300), dbits(-1e-300)]
    k = 0
    for name, xo in (("fcmpu", 0), ("fcmpo", 32)):
        for a in specials + [dbits(2.5)]:
            for b in specials[::2] + [a, dbits(-2.5)]:
                fa, fb = rng.sample(range(32), 2)
                # fcmpo of a NaN is an invalid operation: qemu then sets
                # FPRF to C and FU, the simulator keeps no C.
                div = "fprf_class_bit" if name == "fcmpo" and NAN in (a, b) else None
                fcase(p, name, FX(xo, (k % 8) << 2, fa, fb), [(fa, a), (fb, b)], cr=rng.getrandbits(32), div=div)
                k += 1


def gen_fp_move(p, rng):
    """fmr, fneg, fabs, fnabs of numbers, infinities and the default NaN."""
    values = [dbits(1.5), dbits(-1.5), dbits(1e-300), dbits(-3e300), INF, INF | NEG, NAN, dbits(2.0 ** -1022)]
    for name, xo in (("fmr", 72), ("fneg", 40), ("fabs", 264), ("fnabs", 136)):
        for v in values:
            if name == "fmr" and v == NAN | NEG:
                continue
            fa, fd = rng.sample(range(32), 2)
            fcase(p, name, FX(xo, fd, 0, fa), [(fa, v)])


def gen_fp_select(p, rng):
    """fsel and the integer conversions. FPSCR[FPRF] is left alone by fsel
    and undefined after fctiw on the processors; the simulator's condition
    code for them is pinned by unit tests."""
    p.fpscr_mask = 0
    for a in (dbits(1.0), dbits(-1.0), 0, INF, INF | NEG, dbits(-1e-300), dbits(3e300)):
        fa, fb, fc, fd = rng.sample(range(32), 4)
        fcase(p, "fsel", FA(63, 23, fd, fa, fb, fc), [(fa, a), (fb, dbits(-7.5)), (fc, dbits(9.25))])
    values = [2.5, 3.5, 0.5, 1.5, 0.0, 2147483647.0, 2147483647.4, 2147483647.5, 2147483648.0, 1e10, 4294967296.5,
              123456.789, 0.999999, 1e-300]
    for name, xo in (("fctiw", 14), ("fctiwz", 15)):
        for v in values:
            for rn in range(4):
                fa, fd = rng.sample(range(32), 2)
                fcase(p, name, FX(xo, fd, 0, fa), [(fa, dbits(v)), (fd, rng.getrandbits(64))], fpscr=rn)


def gen_fpscr(p, rng):
    """The FPSCR moves, compared in full: values without invalid-operation
    bits and with no exception whose enable is set, so that qemu's summary
    bits (FEX, VX) come out as the values give them."""
    p.fpscr_mask = 0xFFFFFFFF
    def quiet(v):
        """A preset with no exception and no enable bit: whatever a move
        writes cannot raise an enabled exception."""
        return v & 0x0007F007

    def clean(v):
        v &= ~0x61F80F00          # FEX, VX, the VX* bits and the reserved bit 20
        exceptions = (v >> 25) & 0xF      # OX UX ZX XX
        enables = (v >> 3) & 0xF          # OE UE ZE XE
        if exceptions & enables:
            v &= ~(0xF << 3)
        return v
    for fm in (0xFF, 0x80, 0x01, 0x3C, 0x42, rng.getrandbits(8)):
        for v in (0, 0xFFFFFFFF, rng.getrandbits(32), rng.getrandbits(32)):
            fb = rng.randrange(1, 32)
            fcase(p, "mtfsf", (63 << 26) | (fm << 17) | (fb << 11) | (711 << 1),
                    [(fb, rng.getrandbits(32) << 32 | clean(v))], fpscr=quiet(rng.getrandbits(32)))
    for crf in range(8):
        for imm in (0, 0xF, 0x5, 0xA, rng.randrange(16)):
            if crf == 0:
                imm &= 0x9          # FX and OX (FEX and VX are summaries)
            if crf in (1, 2):
                imm &= 0xE if crf == 1 else 0   # VXSNAN, and field 2 is all VX*
            if crf == 3:
                imm &= 0x7          # FR, FI, C: not VXVC
            if crf == 5:
                imm = 0
            if crf == 6:
                imm &= 0x7          # no OE: OX may be set
            fcase(p, "mtfsfi", (63 << 26) | (crf << 23) | (imm << 12) | (134 << 1), [], fpscr=quiet(rng.getrandbits(32)))
    for bit in list(range(13, 20)) + list(range(24, 32)):
        for name, xo in (("mtfsb1", 38), ("mtfsb0", 70)):
            fcase(p, name, FX(xo, bit, 0, 0), [], fpscr=quiet(rng.getrandbits(32)))
    for crf in (3, 4, 6, 7):
        for _ in range(3):
            fcase(p, "mcrfs", FX(64, (rng.randrange(8)) << 2, crf << 2, 0), [], fpscr=clean(rng.getrandbits(32)),
                    cr=rng.getrandbits(32))
    for _ in range(6):
        fd = rng.randrange(32)
        fcase(p, "mffs", FX(583, fd, 0, 0), [(fd, rng.getrandbits(64))], fpscr=clean(rng.getrandbits(32)))


def gen_fp_special(p, rng):
    """Cases where the simulator's floating point knowingly differs from
    qemu, one or more per row of the divergence list. Every case here must
    differ, so the whole FPSCR is compared."""
    p.fpscr_mask = 0xFFFFFFFF
    one, two = dbits(1.0), dbits(2.0)
    fa, fb, fd = 10, 11, 12
    # -0 is written as +0.
    fcase(p, "fneg", FX(40, fd, 0, fa), [(fa, 0)], div="fp_zero_sign")
    fcase(p, "fmul", FA(63, 25, fd, fa, 0, fb), [(fa, dbits(-1.0)), (fb, 0)], div="fp_zero_sign")
    # Denormal operands read as zero.
    fcase(p, "fmr", FX(72, fd, 0, fa), [(fa, 0x000FFFFFFFFFFFFF)], div="fp_denormal_operand")
    fcase(p, "fadd", FA(63, 21, fd, fa, fb, 0), [(fa, 1), (fb, 0x0000000000000003)], div="fp_denormal_operand")
    # NaNs lose their payload and sign.
    fcase(p, "fadd", FA(63, 21, fd, fa, fb, 0), [(fa, 0x7FF8000000001234), (fb, one)], div="fp_nan_payload")
    fcase(p, "fmr", FX(72, fd, 0, fa), [(fa, NAN | NEG)], div="fp_nan_payload")
    # Invalid operations give infinity or zero instead of the default NaN.
    fcase(p, "fsub", FA(63, 20, fd, fa, fb, 0), [(fa, INF), (fb, INF)], div="fp_invalid_operation")
    fcase(p, "fmul", FA(63, 25, fd, fa, 0, fb), [(fa, INF), (fb, 0)], div="fp_invalid_operation")
    fcase(p, "fdiv", FA(63, 18, fd, fa, fb, 0), [(fa, 0), (fb, 0)], div="fp_invalid_operation")
    # A denormal result: qemu's FPRF has the class bit C, which the
    # simulator does not keep.
    fcase(p, "fmul", FA(63, 25, fd, fa, 0, fb), [(fa, dbits(2.0 ** -600)), (fb, dbits(2.0 ** -460))],
            div="fprf_class_bit")
    # The sum keeps 64 bits: a tie there is not a tie of the exact sum.
    fcase(p, "fadd", FA(63, 21, fd, fa, fb, 0), [(fa, one), (fb, dbits(2.0 ** -53 + 2.0 ** -80))],
            div="fp_last_bit")
    # fctiw's high word, and of a NaN.
    for rn in range(4):
        fcase(p, "fctiw", FX(14, fd, 0, fa), [(fa, dbits(-2.5))], fpscr=rn, div="fctiw_high_word")
    fcase(p, "fctiwz", FX(15, fd, 0, fa), [(fa, dbits(-1e10))], div="fctiw_high_word")
    fcase(p, "fctiw", FX(14, fd, 0, fa), [(fa, NAN)], div="fctiw_nan")
    # fsel decides on frA's sign bit.
    fcase(p, "fsel", FA(63, 23, fd, fa, fb, 13), [(fa, NEG), (fb, one), (13, two)], div="fsel_negative_zero")
    fcase(p, "fsel", FA(63, 23, fd, fa, fb, 13), [(fa, NAN), (fb, one), (13, two)], div="fsel_nan")
    # Record forms: CR1 from the result's class, not from FPSCR.
    for name, word in (("fabs", FX(264, fd, 0, fa, 1)), ("fadd", FA(63, 21, fd, fa, fb, 0, 1)),
                       ("fmuls", FA(59, 25, fd, fa, 0, fb, 1)), ("fmr", FX(72, fd, 0, fa, 1))):
        fcase(p, name, word, [(fa, dbits(-3.0)), (fb, two)], div="fp_record_cr1")
    # mtfsb1 of an invalid-operation bit leaves VX alone; mcrfs leaves the
    # exception bits it copies.
    fcase(p, "mtfsb1", FX(38, 7, 0, 0), [], div="fpscr_vx_summary")
    fcase(p, "mtfsb0", FX(70, 23, 0, 0), [], fpscr=0x20000100, div="fpscr_vx_summary")
    fcase(p, "mcrfs", FX(64, 1 << 2, 0, 0), [], fpscr=0x92000000, div="mcrfs_keeps_exceptions")


# --- SPE (qemu-ppc -cpu e500v2) ----------------------------------------------------

def EVX(xo, rd, ra, rb):
    return (4 << 26) | (rd << 21) | (ra << 16) | (rb << 11) | xo


EVMERGELO = 0x22D
# Per-half boundary values: every pair of them meets in some case.
SPE_BOUNDARY = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x8000, 0x7FFF, 0xFFFF]


def spe_program(p):
    p.cpu = "e500v2"


def spe_pick(rng, count):
    """Distinct operand registers (not r0, which the set-up uses, nor r1)."""
    return rng.sample(range(2, 32), count)


def spe_begin(p, name, rng, regs64=(), cr=None):
    """A case whose 64-bit operands (register, upper, lower) are built with
    evmergelo from r0 in the free set-up."""
    n = p.begin(name, cr=rng.getrandbits(32) if cr is None else cr, xer=0)
    for r, hi, lo in regs64:
        p.load(0, hi)
        p.load(r, lo)
        p.word(EVX(EVMERGELO, r, 0, r))
    return n


def spe_pairs(rng, count):
    """(upper, lower) operand halves: boundary values, then random ones."""
    out = []
    for i in range(count):
        if i < len(SPE_BOUNDARY):
            out.append((SPE_BOUNDARY[i], SPE_BOUNDARY[(i * 3 + 1) % len(SPE_BOUNDARY)]))
        else:
            out.append((rng.choice(SPE_BOUNDARY + [rng.getrandbits(32)]), rng.getrandbits(32)))
    return out


def spe_binary_cases(p, rng, ops, count=12):
    for name, xo in ops:
        for (ah, al), (bh, bl) in zip(spe_pairs(rng, count), reversed(spe_pairs(rng, count))):
            ra, rb, rd = spe_pick(rng, 3)
            n = spe_begin(p, name, rng, [(ra, ah, al), (rb, bh, bl)])
            p.test(n)
            p.word(EVX(xo, rd, ra, rb))
        # rD is one of the sources
        ra, rb = spe_pick(rng, 2)
        n = spe_begin(p, name, rng, [(ra, rng.getrandbits(32), rng.getrandbits(32)), (rb, 0x80000000, 1)])
        p.test(n)
        p.word(EVX(xo, rb, ra, rb))


def gen_spe_int(p, rng):
    spe_program(p)
    spe_binary_cases(p, rng, [("evaddw", 0x200), ("evsubfw", 0x204), ("evand", 0x211), ("evandc", 0x212),
                              ("evxor", 0x216), ("evor", 0x217), ("evnor", 0x218), ("eveqv", 0x219),
                              ("evorc", 0x21B), ("evnand", 0x21E)])
    for name, xo in (("evaddiw", 0x202), ("evsubifw", 0x206)):
        for imm in (0, 1, 15, 16, 31):
            for hi, lo in spe_pairs(rng, 4):
                rb, rd = spe_pick(rng, 2)
                n = spe_begin(p, name, rng, [(rb, hi, lo)])
                p.test(n)
                p.word(EVX(xo, rd, imm, rb))
    for name, xo in (("evabs", 0x208), ("evneg", 0x209), ("evextsb", 0x20A), ("evextsh", 0x20B),
                     ("evrndw", 0x20C), ("evcntlzw", 0x20D), ("evcntlsw", 0x20E)):
        vals = SPE_BOUNDARY + [0x80, 0x7F, 0xFF, 0x12348000, 0x1234FFFF, 0xFFFF7FFF, 0x00010000] + \
            [rng.getrandbits(32) for _ in range(4)]
        # qemu 7.2 leaves out evrndw's mask (rA + 0x8000): two cases show the row.
        wrong = name == "evrndw"
        for i in range(0, 4 if wrong else len(vals), 2):
            ra, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(ra, vals[i], vals[(i + 1) % len(vals)])])
            p.test(n, div="evrndw_qemu_no_mask" if wrong else None)
            p.word(EVX(xo, rd, ra, 0))


def gen_spe_compare(p, rng):
    spe_program(p)
    for name, xo in (("evcmpgtu", 0x230), ("evcmpgts", 0x231), ("evcmpltu", 0x232), ("evcmplts", 0x233),
                     ("evcmpeq", 0x234)):
        pairs = spe_pairs(rng, 12)
        for i, ((ah, al), (bh, bl)) in enumerate(zip(pairs, reversed(pairs))):
            if i % 4 == 0:
                bh, bl = ah, al  # equal halves
            ra, rb = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(ra, ah, al), (rb, bh, bl)])
            p.test(n)
            p.word(EVX(xo, (i % 8) << 2, ra, rb))
    for crfs in range(8):
        for cr in (0, 0xFFFFFFFF, rng.getrandbits(32), rng.getrandbits(32)):
            ra, rb, rd = spe_pick(rng, 3)
            n = spe_begin(p, "evsel", rng, [(ra, 0xA0A0A0A0, 0xA1A1A1A1), (rb, 0xB0B0B0B0, 0xB1B1B1B1)], cr=cr)
            p.test(n)
            p.word(EVX(0x278 | crfs, rd, ra, rb))
    for mask in (0xF, 0x3F, 0x1, 0xFFFF, 0, 0x8000, 0x00FF, rng.getrandbits(16)):
        for a in (0x12340003, 0, 0xFFFFFFFF, 0x0000FFFF, rng.getrandbits(32)):
            ra, rb, rd = spe_pick(rng, 3)
            n = spe_begin(p, "brinc", rng, [(ra, rng.getrandbits(32), a), (rb, rng.getrandbits(32), mask),
                                            (rd, 0x5A5A5A5A, 0)])
            p.test(n)
            p.word(EVX(0x20F, rd, ra, rb))


SPE_SHIFTS = [0, 1, 15, 31, 32, 33, 40, 63, 64, 0xFFFFFFFF, 0x1F, 0x20, 0x3F]


def gen_spe_shift(p, rng):
    spe_program(p)
    for name, xo in (("evsrwu", 0x220), ("evsrws", 0x221), ("evslw", 0x224), ("evrlw", 0x228)):
        # qemu 7.2 writes rB into rD for the shifts by a register amount
        # (evrlw is right there): a few cases show the row, the unit rows
        # of tests/sim/spe_test.cpp pin the results.
        wrong = name != "evrlw"
        for i, amount in enumerate(SPE_SHIFTS[:3] if wrong else SPE_SHIFTS):
            for v in (0x80000001, rng.getrandbits(32)):
                ra, rb, rd = spe_pick(rng, 3)
                other = SPE_SHIFTS[(i + 5) % len(SPE_SHIFTS)]
                n = spe_begin(p, name, rng, [(ra, v, ~v & 0xFFFFFFFF), (rb, amount, other)])
                p.test(n, div="spe_shift_qemu_writes_rb" if wrong else None)
                p.word(EVX(xo, rd, ra, rb))
    for name, xo in (("evsrwiu", 0x222), ("evsrwis", 0x223), ("evslwi", 0x226), ("evrlwi", 0x22A)):
        for sh in (0, 1, 4, 15, 16, 31, rng.randrange(32)):
            ra, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(ra, 0x80000001, rng.getrandbits(32))])
            p.test(n)
            p.word(EVX(xo, rd, ra, sh))


def gen_spe_merge(p, rng):
    spe_program(p)
    for name, xo in (("evmergehi", 0x22C), ("evmergelo", 0x22D), ("evmergehilo", 0x22E), ("evmergelohi", 0x22F)):
        for same in (0, 1, 2):
            ra, rb, rd = spe_pick(rng, 3)
            if same == 1:
                rd = ra
            elif same == 2:
                rd = rb
            n = spe_begin(p, name, rng, [(ra, 0xAAAA0000, 0xAAAA1111), (rb, 0xBBBB0000, 0xBBBB1111)])
            p.test(n)
            p.word(EVX(xo, rd, ra, rb))
    for name, xo in (("evsplati", 0x229), ("evsplatfi", 0x22B)):
        for simm in range(32):
            (rd,) = spe_pick(rng, 1)
            n = spe_begin(p, name, rng)
            p.test(n)
            p.word(EVX(xo, rd, simm, 0))


def gen_spe_mul(p, rng):
    """The multiplies qemu executes and the accumulator they use: evmra sets
    ACC in a compared step, so the accumulating forms that follow show it."""
    spe_program(p)
    vals = SPE_BOUNDARY + [rng.getrandbits(32) for _ in range(4)]
    for name, xo in (("evmwumi", 0x458), ("evmwsmi", 0x459), ("evmwumia", 0x478), ("evmwsmia", 0x479)):
        for i, a in enumerate(vals):
            ra, rb, rd = spe_pick(rng, 3)
            n = spe_begin(p, name, rng, [(ra, rng.getrandbits(32), a), (rb, rng.getrandbits(32),
                                                                       vals[(i * 5 + 3) % len(vals)])])
            p.test(n)
            p.word(EVX(xo, rd, ra, rb))
    for name, xo in (("evmwumiaa", 0x558), ("evmwsmiaa", 0x559)):
        for i, a in enumerate(vals):
            racc, ra, rb, rd, rt = spe_pick(rng, 5)
            n = spe_begin(p, name, rng, [(racc, rng.choice(vals), rng.choice(vals)), (ra, 0, a),
                                         (rb, 0, vals[(i * 3 + 1) % len(vals)])])
            p.covers.add("evmra")
            p.test(n)
            p.word(EVX(0x4C4, rt, racc, 0))   # evmra: ACC = racc
            p.word(EVX(xo, rd, ra, rb))        # ACC + product
            p.word(EVX(xo, rd, ra, rb))        # and once more on the new ACC
            p.word(EVX(0x478, rt, ra, rb))     # evmwumia replaces ACC
            p.word(EVX(xo, rd, ra, rb))


def spe_ea_case(p, rng, name, xo, scale, width, store):
    """One load or store case with its base (and index) register."""
    c = rng.randrange(1 << 16)
    indexed = xo % 2 == 0
    area = "ksx_store_area" if store else "ksx_load_area"
    offset = p.store_slot(16) if store else (8 * (c % 40))
    ra, rb, rs = spe_pick(rng, 3)
    uimm = c % 32 if not indexed else 0
    if indexed:
        index = rng.choice([0, 4, 8, 12, -8]) & ~(width - 1)
        set_base(p, ra, area, offset, index)
        p.load(rb, index)
    else:
        uimm = min(uimm, 1 if store else 31)
        set_base(p, ra, area, offset, uimm * scale)
    return ra, rb, rs, uimm


def gen_spe_load(p, rng):
    spe_program(p)
    p.use_data(rng)
    ops = [("evlddx", 0x300, 8, 8), ("evldd", 0x301, 8, 8), ("evldwx", 0x302, 8, 8), ("evldw", 0x303, 8, 8),
           ("evldhx", 0x304, 8, 8), ("evldh", 0x305, 8, 8), ("evlhhesplatx", 0x308, 2, 2),
           ("evlhhesplat", 0x309, 2, 2), ("evlhhousplatx", 0x30C, 2, 2), ("evlhhousplat", 0x30D, 2, 2),
           ("evlhhossplatx", 0x30E, 2, 2), ("evlhhossplat", 0x30F, 2, 2), ("evlwhex", 0x310, 4, 4),
           ("evlwhe", 0x311, 4, 4), ("evlwhoux", 0x314, 4, 4), ("evlwhou", 0x315, 4, 4), ("evlwhosx", 0x316, 4, 4),
           ("evlwhos", 0x317, 4, 4), ("evlwwsplatx", 0x318, 4, 4), ("evlwwsplat", 0x319, 4, 4),
           ("evlwhsplatx", 0x31C, 4, 4), ("evlwhsplat", 0x31D, 4, 4)]
    for name, xo, scale, width in ops:
        # qemu 7.2 assembles evldh's halfwords wrongly: two cases show the row.
        # qemu 7.2 joins evlwhsplat's lower halfwords wrongly too.
        wrong = {"evldhx": "evldh_qemu_halfwords", "evldh": "evldh_qemu_halfwords",
                 "evlwhsplatx": "evlwhsplat_qemu_lower", "evlwhsplat": "evlwhsplat_qemu_lower"}.get(name)
        for _ in range(2 if wrong else 6):
            n = p.begin(name, cr=0, xer=0)
            ra, rb, rd, uimm = spe_ea_case(p, rng, name, xo, scale, width, False)
            p.test(n, div=wrong)
            p.word(EVX(xo, rd, ra, rb if xo % 2 == 0 else uimm))


def gen_spe_store(p, rng):
    spe_program(p)
    p.use_data(rng)
    ops = [("evstddx", 0x320, 8, 8), ("evstdd", 0x321, 8, 8), ("evstdwx", 0x322, 8, 8), ("evstdw", 0x323, 8, 8),
           ("evstdhx", 0x324, 8, 8), ("evstdh", 0x325, 8, 8), ("evstwhex", 0x330, 4, 4), ("evstwhe", 0x331, 4, 4),
           ("evstwhox", 0x334, 4, 4), ("evstwho", 0x335, 4, 4), ("evstwwex", 0x338, 4, 4), ("evstwwe", 0x339, 4, 4),
           ("evstwwox", 0x33C, 4, 4), ("evstwwo", 0x33D, 4, 4)]
    for name, xo, scale, width in ops:
        for _ in range(5):
            n = p.begin(name, cr=0, xer=0)
            ra, rb, rs, uimm = spe_ea_case(p, rng, name, xo, scale, width, True)
            p.load(0, rng.getrandbits(32))
            p.load(rs, rng.getrandbits(32))
            p.word(EVX(EVMERGELO, rs, 0, rs))
            p.test(n)
            p.word(EVX(xo, rs, ra, rb if xo % 2 == 0 else uimm))


def single_bits(x):
    return struct.unpack(">I", struct.pack(">f", x))[0]


def spe_normal(rng, lo=-20, hi=20):
    """A random normal single with an exponent in [lo, hi]."""
    return (rng.getrandbits(1) << 31) | ((127 + rng.randint(lo, hi)) << 23) | rng.getrandbits(23)


SPE_SINGLES = [0x3F800000, 0xBF800000, 0x40000000, 0x3F000000, 0x40400000, 0x3EAAAAAB, 0x4B000000, 0x4B800001,
               0x00000000, 0x80000000, 0x3FFFFFFF, 0x33800000, 0x34400000]


def gen_spe_fp_arith(p, rng):
    spe_program(p)
    ops = [("efsadd", 0x2C0), ("efssub", 0x2C1), ("efsmul", 0x2C8), ("efsdiv", 0x2C9), ("evfsadd", 0x280),
           ("evfssub", 0x281), ("evfsmul", 0x288), ("evfsdiv", 0x289)]
    for name, xo in ops:
        cases = [(a, b) for a in SPE_SINGLES[:6] for b in (0x3F800000, 0x33800000, 0xB3800000, 0x34400000)]
        # ties: 1 + 2^-24 and 1 + 3 * 2^-24 (nearest even), and random normals
        cases += [(spe_normal(rng), spe_normal(rng)) for _ in range(24)]
        cases += [(a, a ^ (rng.getrandbits(3))) for a in (spe_normal(rng) for _ in range(4))]  # cancellation
        for i in range(0, len(cases) - 1, 2):
            (ah, bh), (al, bl) = cases[i], cases[i + 1]
            if "div" in name and (bh & 0x7FFFFFFF == 0 or bl & 0x7FFFFFFF == 0):
                continue
            ra, rb, rd = spe_pick(rng, 3)
            n = spe_begin(p, name, rng, [(ra, ah, al), (rb, bh, bl)])
            p.test(n)
            p.word(EVX(xo, rd, ra, rb))
    for name, xo in (("efsabs", 0x2C4), ("efsnabs", 0x2C5), ("efsneg", 0x2C6), ("evfsabs", 0x284),
                     ("evfsnabs", 0x285), ("evfsneg", 0x286)):
        for hi, lo in ((0, 0x80000000), (0x3F800000, 0xBF800000), (spe_normal(rng), spe_normal(rng))):
            ra, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(ra, hi, lo)])
            p.test(n)
            p.word(EVX(xo, rd, ra, 0))


def gen_spe_fp_convert(p, rng):
    spe_program(p)
    ints = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x8000, 0x7FFF, 0xFFFF, 0x01000001, 0x00FFFFFF,
            0x12345678, rng.getrandbits(32), rng.getrandbits(32), rng.getrandbits(32)]
    for name, xo in (("efscfui", 0x2D0), ("efscfsi", 0x2D1), ("efscfuf", 0x2D2), ("efscfsf", 0x2D3),
                     ("evfscfui", 0x290), ("evfscfsi", 0x291), ("evfscfuf", 0x292), ("evfscfsf", 0x293)):
        # qemu 7.2 scales signed fractions by 2^32 instead of 2^31.
        wrong = name.endswith("cfsf")
        for i in range(0, 4 if wrong else len(ints), 2):
            rb, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(rb, ints[i], ints[i + 1])])
            p.test(n, div="spe_signed_fraction_qemu_scale" if wrong else None)
            p.word(EVX(xo, rd, 0, rb))
    # In range, ties and fractions included, for round to nearest even.
    floats = [1.0, -1.0, 3.75, 2.5, 3.5, -2.5, 0.5, 0.25, -0.75, 0.999999940395, 1e9, -1e9, 2147483520.0,
              -2147483648.0, 4294967040.0, 0.1, -0.3, 100.5, 7.0]
    fracs = [0.5, -0.5, 0.25, 0.999999940395, -1.0, 0.1, -0.3, 1e-5, 0.75, 2.0 ** -33, 2.0 ** -31 * 1.5]
    convs = [("efsctui", 0x2D4, floats, True), ("efsctsi", 0x2D5, floats, False), ("efsctuf", 0x2D6, fracs, True),
             ("efsctsf", 0x2D7, fracs, False), ("efsctuiz", 0x2D8, floats, True), ("efsctsiz", 0x2DA, floats, False),
             ("evfsctui", 0x294, floats, True), ("evfsctsi", 0x295, floats, False), ("evfsctuf", 0x296, fracs, True),
             ("evfsctsf", 0x297, fracs, False), ("evfsctuiz", 0x298, floats, True),
             ("evfsctsiz", 0x29A, floats, False)]
    for name, xo, vals, unsigned in convs:
        vals = [v for v in vals if not (unsigned and v < 0)] + ([-1.0, -0.5] if unsigned else [])
        wrong = name.endswith("ctsf")
        # qemu 7.2's evfsctsi sign-extends the lower result
        # over the upper one: compared cases keep the lower half positive,
        # one case shows the row.
        extends = name == "evfsctsi"
        for i in range(0, 4 if wrong else len(vals) - 1, 2):
            hi, lo = vals[i], vals[i + 1]
            if extends:
                lo = abs(lo)
            rb, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(rb, single_bits(hi), single_bits(lo))])
            p.test(n, div="spe_signed_fraction_qemu_scale" if wrong else None)
            p.word(EVX(xo, rd, 0, rb))
        if extends:
            rb, rd = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(rb, single_bits(1.0), single_bits(-1.0))])
            p.test(n, div="evfsctsi_qemu_sign_extends")
            p.word(EVX(xo, rd, 0, rb))


def gen_spe_fp_compare(p, rng):
    spe_program(p)
    pairs = [(0x3F800000, 0x40000000), (0x40000000, 0x3F800000), (0x3F800000, 0x3F800000), (0, 0x80000000),
             (0xBF800000, 0x3F800000), (0xBF800000, 0xC0000000), (0, 0x3F800000), (0x80000000, 0xBF800000)]
    pairs += [(spe_normal(rng), spe_normal(rng)) for _ in range(6)]
    for name, xo in (("efscmpgt", 0x2CC), ("efscmplt", 0x2CD), ("efscmpeq", 0x2CE), ("efststgt", 0x2DC),
                     ("efststlt", 0x2DD), ("efststeq", 0x2DE), ("evfscmpgt", 0x28C), ("evfscmplt", 0x28D),
                     ("evfscmpeq", 0x28E), ("evfststgt", 0x29C), ("evfststlt", 0x29D), ("evfststeq", 0x29E)):
        if name.startswith("ev"):
            # qemu 7.2 writes more than four bits into the CR field of the
            # vector forms: cases with both halves true show the row.
            a, b = {"gt": (0x40000000, 0x3F800000), "lt": (0x3F800000, 0x40000000),
                    "eq": (0x3F800000, 0x3F800000)}[name[-2:]]
            for crf in (1, 6):
                ra, rb = spe_pick(rng, 2)
                n = spe_begin(p, name, rng, [(ra, a, a), (rb, b, b)], cr=0)
                p.test(n, div="evfscmp_qemu_cr_field")
                p.word(EVX(xo, crf << 2, ra, rb))
            continue
        for i, (a, b) in enumerate(pairs):
            (c, d) = pairs[(i + 3) % len(pairs)]
            ra, rb = spe_pick(rng, 2)
            n = spe_begin(p, name, rng, [(ra, a, c), (rb, b, d)])
            p.test(n)
            p.word(EVX(xo, (i % 8) << 2, ra, rb))


def gen_spe_stopped(p, rng):
    """XOs qemu executes and the simulator stops as unimplemented."""
    spe_program(p)
    for xo in (0x2CF, 0x2E0, 0x2E1, 0x2E8, 0x2E9, 0x2F5, 0x287, 0x387, 0x5C7):
        ra, rb, rd = spe_pick(rng, 3)
        n = spe_begin(p, "speundef", rng, [(ra, 0x3FF00000, 0), (rb, 0x40000000, 0)])
        p.test(n, div="spe_unimplemented_xo")
        p.word(EVX(xo, rd, ra if xo in (0x2E0, 0x2E1, 0x2E8, 0x2E9) else 0, rb))
    p.covers.discard("speundef")


# group: (kind, generator, link address of .text)
# --- the vector unit -------------------------------------------------------------

def VX(xo, vd, va, vb):
    return (4 << 26) | (vd << 21) | (va << 16) | (vb << 11) | xo


def VA(xo, vd, va, vb, vc):
    return (4 << 26) | (vd << 21) | (va << 16) | (vb << 11) | (vc << 6) | xo


def VLS(xo, vd, ra, rb):
    """Opcode-31 vector load or store (lvx 103, stvx 231 ...)."""
    return (31 << 26) | (vd << 21) | (ra << 16) | (rb << 11) | (xo << 1)


VSCR_NJ, VSCR_SAT = 0x00010000, 0x00000001
# Each case sets VSCR first: the four combinations of NJ and SAT in turn.
VSCR_PRESETS = [VSCR_NJ, 0, VSCR_NJ | VSCR_SAT, VSCR_SAT]
V_ELEMS = {
    8: [0, 1, 0xFF, 0x7F, 0x80, 0xFE, 0x81, 0x40],
    16: [0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x00FF, 0x0080, 0x7F80],
    32: [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x0000FFFF, 0x00008000, 0x7F7F7F7F],
}


def vec_of(elems, width):
    """Four words from 128/width elements, element 0 the most significant."""
    per = 32 // width
    words = []
    for w in range(4):
        v = 0
        for e in elems[w * per:(w + 1) * per]:
            v = (v << width) | (e & ((1 << width) - 1))
        words.append(v)
    return words


def int_vectors(rng, width, count):
    """Operand vectors of width-bit elements: the boundary values spread over
    the elements in varying order, 0x80/0x7F byte patterns, then random."""
    n = 128 // width
    specials = V_ELEMS[width]
    out = []
    for k in range(count):
        if k < len(specials):
            elems = [specials[(k + j * (1 + k % 3)) % len(specials)] for j in range(n)]
        elif k % 4 == 0:
            elems = [rng.choice(specials) for _ in range(n)]
        else:
            elems = [rng.getrandbits(width) for _ in range(n)]
        out.append(vec_of(elems, width))
    out.append([0x807F807F, 0x7F807F80, 0x80808080, 0x7F7F7F7F])
    return out


def vcase(p, rng, name, word, vd, sources, vscr, cr=0, div=None, setup=()):
    """One vector case: VSCR and the source vectors loaded (lvx) and the
    instruction under test, then vD and VSCR (mfvscr) stored (stvx) into a
    fresh 32-byte slot of the store area. sources: (vector register, four
    words) in load order. Everything from the first lvx on is compared:
    GPRs and CR step by step, the vectors through the store area."""
    n = p.begin(name, cr=cr, xer=0)
    loads = [(rng.randrange(32), [0, 0, 0, vscr])] + list(sources)
    for r, (vr, words) in zip(range(4, 8), loads):
        off = p.vec(words)
        p.emit("lis r%d,(ksx_vec_pool+%d)@ha" % (r, off), "addi r%d,r%d,(ksx_vec_pool+%d)@l" % (r, r, off))
    slot = p.store_slot(32)
    p.emit("lis r8,(ksx_store_area+%d)@ha" % slot, "addi r8,r8,(ksx_store_area+%d)@l" % slot)
    p.emit("lis r9,(ksx_store_area+%d)@ha" % (slot + 16), "addi r9,r9,(ksx_store_area+%d)@l" % (slot + 16))
    p.emit(*setup)
    p.test(n)
    p.word(VLS(103, loads[0][0], 0, 4))
    p.word(VX(1604, 0, 0, loads[0][0]))  # mtvscr
    for r, (vr, _) in zip(range(5, 8), loads[1:]):
        p.word(VLS(103, vr, 0, r))
    p.word(word)
    p.word(VLS(231, vd, 0, 8))
    vt = rng.randrange(32)
    p.word(VX(1540, vt, 0, 0))  # mfvscr
    p.word(VLS(231, vt, 0, 9))
    text = "case %d: %s %08x (vD v%d%s), VSCR before %08x" % (
        n, name, word & 0xFFFFFFFF, vd, "".join(", v%d=%s" % (vr, "_".join("%08x" % w for w in ws))
                                                 for vr, ws in sources), vscr)
    p.store_notes.append((slot, 32, text, div))
    if div:
        p.divs.add(div)
    p.covers.update(["lvx", "stvx", "mtvscr", "mfvscr"])


def three_regs(rng, k):
    """vD, vA, vB: every few cases vD is one of the sources."""
    vd, va, vb = rng.randrange(32), rng.randrange(32), rng.randrange(32)
    if va == vb:
        vb = (va + 1) % 32
    if k % 5 == 1:
        vd = va
    elif k % 5 == 3:
        vd = vb
    return vd, va, vb


def vx_cases(p, rng, name, xo, width, count=10, b_vectors=None, a_vectors=None):
    """A VX instruction on pairs of operand vectors, each pair once per VSCR
    preset in turn."""
    avs = a_vectors or int_vectors(rng, width, count)
    bvs = b_vectors or int_vectors(rng, width, count)
    for k, a in enumerate(avs):
        b = bvs[(k * 3 + 1) % len(bvs)]
        vd, va, vb = three_regs(rng, k)
        vcase(p, rng, name, VX(xo, vd, va, vb), vd, [(va, a), (vb, b)], VSCR_PRESETS[k % 4])


INT_ELEMENTWISE = [
    # name, opcode, element width
    ("vaddubm", 0, 8), ("vadduhm", 64, 16), ("vadduwm", 128, 32),
    ("vsububm", 1024, 8), ("vsubuhm", 1088, 16), ("vsubuwm", 1152, 32),
    ("vaddubs", 512, 8), ("vadduhs", 576, 16), ("vadduws", 640, 32),
    ("vaddsbs", 768, 8), ("vaddshs", 832, 16), ("vaddsws", 896, 32),
    ("vsububs", 1536, 8), ("vsubuhs", 1600, 16), ("vsubuws", 1664, 32),
    ("vsubsbs", 1792, 8), ("vsubshs", 1856, 16), ("vsubsws", 1920, 32),
    ("vaddcuw", 384, 32), ("vsubcuw", 1408, 32),
]
INT_AVG_MAX = [
    ("vavgub", 1026, 8), ("vavguh", 1090, 16), ("vavguw", 1154, 32),
    ("vavgsb", 1282, 8), ("vavgsh", 1346, 16), ("vavgsw", 1410, 32),
    ("vmaxub", 2, 8), ("vmaxuh", 66, 16), ("vmaxuw", 130, 32),
    ("vmaxsb", 258, 8), ("vmaxsh", 322, 16), ("vmaxsw", 386, 32),
    ("vminub", 514, 8), ("vminuh", 578, 16), ("vminuw", 642, 32),
    ("vminsb", 770, 8), ("vminsh", 834, 16), ("vminsw", 898, 32),
]
INT_MUL = [
    ("vmuleub", 520, 8), ("vmuleuh", 584, 16), ("vmulesb", 776, 8), ("vmulesh", 840, 16),
    ("vmuloub", 8, 8), ("vmulouh", 72, 16), ("vmulosb", 264, 8), ("vmulosh", 328, 16),
]
INT_SHIFT = [
    ("vrlb", 4, 8), ("vrlh", 68, 16), ("vrlw", 132, 32),
    ("vslb", 260, 8), ("vslh", 324, 16), ("vslw", 388, 32),
    ("vsrb", 516, 8), ("vsrh", 580, 16), ("vsrw", 644, 32),
    ("vsrab", 772, 8), ("vsrah", 836, 16), ("vsraw", 900, 32),
]
INT_LOGICAL = [("vand", 1028, 32), ("vandc", 1092, 32), ("vor", 1156, 32), ("vxor", 1220, 32), ("vnor", 1284, 32)]
INT_COMPARES = [
    ("vcmpequb", 6, 8), ("vcmpequh", 70, 16), ("vcmpequw", 134, 32),
    ("vcmpgtub", 518, 8), ("vcmpgtuh", 582, 16), ("vcmpgtuw", 646, 32),
    ("vcmpgtsb", 774, 8), ("vcmpgtsh", 838, 16), ("vcmpgtsw", 902, 32),
]
SUMS = [("vsum4ubs", 1544, 8), ("vsum4sbs", 1800, 8), ("vsum4shs", 1608, 16), ("vsum2sws", 1672, 32),
        ("vsumsws", 1928, 32)]
MERGES = [("vmrghb", 12, 8), ("vmrghh", 76, 16), ("vmrghw", 140, 32), ("vmrglb", 268, 8), ("vmrglh", 332, 16),
          ("vmrglw", 396, 32)]
PACKS = [("vpkuhum", 14, 16), ("vpkuwum", 78, 32), ("vpkuhus", 142, 16), ("vpkuwus", 206, 32),
         ("vpkshus", 270, 16), ("vpkswus", 334, 32), ("vpkshss", 398, 16), ("vpkswss", 462, 32),
         ("vpkpx", 782, 32)]
UNPACKS = [("vupkhsb", 526, 8), ("vupkhsh", 590, 16), ("vupklsb", 654, 8), ("vupklsh", 718, 16),
           ("vupkhpx", 846, 16), ("vupklpx", 974, 16)]


def gen_v_add(p, rng):
    p.use_data(rng)
    for name, xo, w in INT_ELEMENTWISE:
        vx_cases(p, rng, name, xo, w)


def gen_v_avg_max(p, rng):
    p.use_data(rng)
    for name, xo, w in INT_AVG_MAX:
        vx_cases(p, rng, name, xo, w)


def gen_v_mul(p, rng):
    p.use_data(rng)
    for name, xo, w in INT_MUL:
        vx_cases(p, rng, name, xo, w)


def shift_counts(rng, width):
    """Count vectors: every count at both ends (0, 1, width-1, width, with
    high bits above the count) and random."""
    n = 128 // width
    base = [0, 1, width - 1, width, width + 1, 2 * width - 1, (1 << width) - 1, width // 2]
    out = [vec_of([base[(k + j) % len(base)] for j in range(n)], width) for k in range(len(base))]
    out += [vec_of([rng.getrandbits(width) for _ in range(n)], width) for _ in range(3)]
    return out


def gen_v_shift(p, rng):
    p.use_data(rng)
    for name, xo, w in INT_SHIFT:
        vx_cases(p, rng, name, xo, w, b_vectors=shift_counts(rng, w))
    # vsl/vsr: vB with every byte's count the same (the defined form).
    for name, xo in (("vsl", 452), ("vsr", 708)):
        for k, count in enumerate([0, 1, 3, 7, 5]):
            b = vec_of([count | (rng.getrandbits(5) << 3) for _ in range(16)], 8)
            a = vec_of([rng.getrandbits(8) for _ in range(16)], 8) if k else [0x80000001, 0x7FFFFFFF, 0xFFFFFFFF, 1]
            vd, va, vb = three_regs(rng, k)
            vcase(p, rng, name, VX(xo, vd, va, vb), vd, [(va, a), (vb, b)], VSCR_PRESETS[k % 4])
    # Counts that differ between vB's bytes: the result is undefined; the
    # simulator shifts by the last byte of vB's word 0.
    for name, xo in (("vsl", 452), ("vsr", 708)):
        for k in range(3):
            b = vec_of([1 + (j % 3) if k == 0 else rng.getrandbits(8) for j in range(16)], 8)
            a = vec_of([rng.getrandbits(8) for _ in range(16)], 8)
            vd, va, vb = three_regs(rng, k)
            vcase(p, rng, name, VX(xo, vd, va, vb), vd, [(va, a), (vb, b)], VSCR_NJ, div="vsl_vsr_inconsistent")
    # vslo/vsro: every octet count, other bits of vB random.
    for name, xo in (("vslo", 1036), ("vsro", 1100)):
        for s in range(16):
            b = [rng.getrandbits(32) for _ in range(3)] + [(rng.getrandbits(25) << 7) | (s << 3) | rng.getrandbits(3)]
            a = vec_of([rng.getrandbits(8) for _ in range(16)], 8)
            vd, va, vb = three_regs(rng, s)
            vcase(p, rng, name, VX(xo, vd, va, vb), vd, [(va, a), (vb, b)], VSCR_PRESETS[s % 4])
    # vsldoi: every SH.
    for sh in range(16):
        a = vec_of([rng.getrandbits(8) for _ in range(16)], 8)
        b = vec_of([rng.getrandbits(8) for _ in range(16)], 8)
        vd, va, vb = three_regs(rng, sh)
        vcase(p, rng, "vsldoi", VA(44, vd, va, vb, sh), vd, [(va, a), (vb, b)], VSCR_PRESETS[sh % 4])


def gen_v_logical(p, rng):
    p.use_data(rng)
    for name, xo, w in INT_LOGICAL:
        vx_cases(p, rng, name, xo, w, count=5)
    for k in range(8):
        vd, va, vb = three_regs(rng, k)
        vc = rng.randrange(32)
        srcs = [(va, [rng.getrandbits(32) for _ in range(4)]), (vb, [rng.getrandbits(32) for _ in range(4)]),
                (vc, [rng.getrandbits(32) for _ in range(4)] if k else [0, 0xFFFFFFFF, 0xF0F0F0F0, 0x0000FFFF])]
        vcase(p, rng, "vsel", VA(42, vd, va, vb, vc), vd, srcs, VSCR_PRESETS[k % 4])


def gen_v_compare(p, rng):
    """Integer compares, plain and recording (CR6: all true, all false,
    mixed)."""
    p.use_data(rng)
    for name, xo, w in INT_COMPARES:
        for rc in (0, 1):
            vs = int_vectors(rng, w, 6)
            for k, a in enumerate(vs):
                vd, va, vb = three_regs(rng, k)
                b = [a, vs[(k + 1) % len(vs)], [0] * 4, [0xFFFFFFFF] * 4][k % 4] if rc else vs[(k + 2) % len(vs)]
                cr = rng.getrandbits(32)
                vcase(p, rng, name + ("." if rc else ""), VX(xo + 1024 * rc, vd, va, vb), vd, [(va, a), (vb, b)],
                      VSCR_PRESETS[k % 4], cr=cr)


def gen_v_madd(p, rng):
    p.use_data(rng)
    for name, xo, w in (("vmhaddshs", 32, 16), ("vmhraddshs", 33, 16), ("vmladduhm", 34, 16), ("vmsumubm", 36, 8),
                        ("vmsummbm", 37, 8), ("vmsumuhm", 38, 16), ("vmsumuhs", 39, 16), ("vmsumshm", 40, 16),
                        ("vmsumshs", 41, 16)):
        avs = int_vectors(rng, w, 8)
        cvs = int_vectors(rng, 32 if xo >= 36 else w, 8)
        for k, a in enumerate(avs):
            vd, va, vb = three_regs(rng, k)
            vc = rng.randrange(32)
            srcs = [(va, a), (vb, avs[(k + 3) % len(avs)]), (vc, cvs[(k + 5) % len(cvs)])]
            vcase(p, rng, name, VA(xo, vd, va, vb, vc), vd, srcs, VSCR_PRESETS[k % 4])


def gen_v_sum(p, rng):
    p.use_data(rng)
    for name, xo, w in SUMS:
        small = [vec_of([rng.randrange(16) for _ in range(128 // w)], w) for _ in range(2)]
        vx_cases(p, rng, name, xo, w, a_vectors=int_vectors(rng, w, 8) + small,
                 b_vectors=int_vectors(rng, 32, 8) + small)


def gen_v_permute(p, rng):
    p.use_data(rng)
    for name, xo, w in MERGES:
        vx_cases(p, rng, name, xo, w, count=4)
    for name, xo, w in (("vspltb", 524, 8), ("vsplth", 588, 16), ("vspltw", 652, 32)):
        for k, uimm in enumerate(sorted({0, 128 // w - 1, rng.randrange(128 // w)})):
            vd, vb = rng.randrange(32), rng.randrange(32)
            vcase(p, rng, name, VX(xo, vd, uimm, vb), vd, [(vb, [rng.getrandbits(32) for _ in range(4)])],
                  VSCR_PRESETS[k % 4])
    for name, xo in (("vspltisb", 780), ("vspltish", 844), ("vspltisw", 908)):
        for k, simm in enumerate([0, 1, 15, 16, 31, rng.randrange(32)]):
            vd = rng.randrange(32)
            vcase(p, rng, name, VX(xo, vd, simm, 0), vd, [], VSCR_PRESETS[k % 4])
    for k in range(8):
        vd, va, vb = three_regs(rng, k)
        vc = rng.randrange(32)
        control = vec_of([rng.getrandbits(8) for _ in range(16)], 8) if k else vec_of(list(range(31, 15, -1)), 8)
        srcs = [(va, [rng.getrandbits(32) for _ in range(4)]), (vb, [rng.getrandbits(32) for _ in range(4)]),
                (vc, control)]
        vcase(p, rng, "vperm", VA(43, vd, va, vb, vc), vd, srcs, VSCR_PRESETS[k % 4])


def gen_v_pack(p, rng):
    p.use_data(rng)
    for name, xo, w in PACKS:
        vx_cases(p, rng, name, xo, w, count=8)
    for name, xo, w in UNPACKS:
        for k, b in enumerate(int_vectors(rng, w, 5)):
            vd, vb = rng.randrange(32), rng.randrange(32)
            vcase(p, rng, name, VX(xo, vd, 0, vb), vd, [(vb, b)], VSCR_PRESETS[k % 4])


def gen_v_vscr(p, rng):
    """mtvscr of every bit pattern class, read back by mfvscr (vcase does
    both around a vor that copies nothing of VSCR)."""
    p.use_data(rng)
    for k, v in enumerate([0, 1, 0x10000, 0x10001, 0xFFFFFFFF, 0xFFFEFFFE, rng.getrandbits(32)]):
        vd, vb = rng.randrange(32), rng.randrange(32)
        vcase(p, rng, "mtvscr", VX(1604, 0, 0, vb), vd, [(vb, [rng.getrandbits(32) for _ in range(3)] + [v])], 0)
        vcase(p, rng, "mfvscr", VX(1540, vd, 0, 0), vd, [], v)


def gen_v_loadstore(p, rng):
    """The vector accesses of opcode 31 at every offset in a quadword: lvx and
    stvx (which ignore the low four bits), the element forms (which move the
    element the address selects) and the permute controls lvsl and lvsr.
    r10 holds the base, r11 the index (rA = 0 in some cases)."""
    p.use_data(rng)
    pool = p.vec([rng.getrandbits(32) for _ in range(4)])
    p.vec([rng.getrandbits(32) for _ in range(4)])
    for name, xo, width in (("lvx", 103, 16), ("lvxl", 359, 16), ("lvebx", 7, 1), ("lvehx", 39, 2),
                            ("lvewx", 71, 4), ("lvsl", 6, 0), ("lvsr", 38, 0)):
        for k, off in enumerate([0, 1, 2, 3, 4, 7, 8, 13, 15]):
            vd = rng.randrange(32)
            ra = 0 if k % 3 == 0 else 10
            setup = ["lis r11,(ksx_vec_pool+%d)@ha" % (pool + off), "addi r11,r11,(ksx_vec_pool+%d)@l" % (pool + off)]
            if ra:
                setup = ["li r10,%d" % (16 + off), "lis r11,(ksx_vec_pool-16)@ha",
                         "addi r11,r11,(ksx_vec_pool-16)@l"]
            vcase(p, rng, name, VLS(xo, vd, ra, 11), vd, [(vd, [rng.getrandbits(32) for _ in range(4)])],
                  VSCR_PRESETS[k % 4], setup=setup)
    for name, xo in (("stvx", 231), ("stvxl", 487), ("stvebx", 135), ("stvehx", 167), ("stvewx", 199)):
        for k, off in enumerate([0, 1, 2, 3, 5, 8, 14, 15]):
            vs = rng.randrange(32)
            slot = p.store_slot(16)
            setup = ["lis r10,(ksx_store_area+%d)@ha" % slot, "addi r10,r10,(ksx_store_area+%d)@l" % slot,
                     "li r11,%d" % off]
            vcase(p, rng, name, VLS(xo, vs, 10, 11), vs, [(vs, [rng.getrandbits(32) for _ in range(4)])],
                  VSCR_PRESETS[k % 4], setup=setup)
            p.store_notes.append((slot, 16, "%s at offset %d (the quadword it stores into)" % (name, off), None))


# Single-precision operands: zeros, the denormal and normal range's ends,
# infinities, quiet and signalling NaNs with payloads, 1.0 and its
# neighbours, values around 2^23.
F_SPECIALS = [0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000,
              0xFF800000, 0x7FC12345, 0xFFA00001, 0x7F812345, 0x3F800000, 0x3F800001, 0x3F7FFFFF, 0xBF800000,
              0x4B000000, 0x4AFFFFFF, 0x3F000000, 0xC0200000]


def f_random(rng):
    """A random single of moderate exponent, or random bits."""
    if rng.random() < 0.25:
        return rng.getrandbits(32)
    return (rng.getrandbits(1) << 31) | ((rng.randrange(100, 160)) << 23) | rng.getrandbits(23)


def f_pairs(rng):
    """(a, b) pairs: specials against specials, exact ties of a sum at
    several exponents and values one sticky bit off a tie, random."""
    pairs = []
    n = len(F_SPECIALS)
    for i in range(n):
        for j in range(0, n, 3):
            pairs.append((F_SPECIALS[i], F_SPECIALS[(i + j) % n]))
    for e in (127, 100, 150, 1, 200):
        one = e << 23
        half_ulp = (e - 24) << 23 if e > 24 else 0x00000001
        pairs += [(one, half_ulp), (one | 1, half_ulp), (one, half_ulp | 1), (one | 1, half_ulp | 0x80000000)]
    pairs += [(f_random(rng), f_random(rng)) for _ in range(40)]
    return pairs


def f_vectors(values):
    return [list(values[i:i + 4]) + [0] * (4 - len(values[i:i + 4])) for i in range(0, len(values), 4)]


def fp_binary_cases(p, rng, name, word_fn, pairs, three=False):
    """Each group of four pairs as one vector case, once with NJ = 1 and
    once with NJ = 0 (SAT set in one of them)."""
    avs = f_vectors([a for a, _ in pairs])
    bvs = f_vectors([b for _, b in pairs])
    for k, (a, b) in enumerate(zip(avs, bvs)):
        for nj in (VSCR_NJ, 0):
            vd, va, vb = three_regs(rng, k)
            srcs = [(va, a), (vb, b)]
            vc = None
            if three:
                vc = rng.randrange(32)
                srcs.append((vc, [F_SPECIALS[(k + j) % len(F_SPECIALS)] if k % 3 == 0 else f_random(rng)
                                  for j in range(4)]))
            vcase(p, rng, name, word_fn(vd, va, vb, vc), vd, srcs, nj | (k & 1))


def gen_vfp_arith(p, rng):
    p.use_data(rng)
    pairs = f_pairs(rng)
    for name, xo in (("vaddfp", 10), ("vsubfp", 74), ("vmaxfp", 1034), ("vminfp", 1098)):
        fp_binary_cases(p, rng, name, lambda d, a, b, c, xo=xo: VX(xo, d, a, b), pairs)
    # The fused forms: products that are exact ties once b is added, and
    # the edge cases (0 x inf, inf - inf, NaNs in every position).
    fused_pairs = pairs[::2] + [(0x3F800001, 0x3F7FFFFE), (0x40000000, 0x3F800000), (0x7F800000, 0x00000000)]
    for name, xo in (("vmaddfp", 46), ("vnmsubfp", 47)):
        fp_binary_cases(p, rng, name, lambda d, a, b, c, xo=xo: VA(xo, d, a, b, c), fused_pairs, three=True)


def gen_vfp_compare(p, rng):
    p.use_data(rng)
    pairs = f_pairs(rng) + [(0x3F800000, 0x3F800000), (0x80000000, 0)]
    for name, xo in (("vcmpeqfp", 198), ("vcmpgefp", 454), ("vcmpgtfp", 710), ("vcmpbfp", 966)):
        for rc in (0, 1):
            sel = pairs[rc::2]
            fp_binary_cases(p, rng, name + ("." if rc else ""),
                            lambda d, a, b, c, xo=xo, rc=rc: VX(xo + 1024 * rc, d, a, b), sel)
        # Recording forms with all elements in bounds / all true.
        for k, (a, b) in enumerate([([1, 2, 3, 4], [0x3F800000] * 4), ([0x3F800000] * 4, [0x3F800000] * 4)]):
            vd, va, vb = three_regs(rng, k)
            vcase(p, rng, name + ".", VX(xo + 1024, vd, va, vb), vd, [(va, a), (vb, b)], VSCR_NJ,
                  cr=rng.getrandbits(32))


def gen_vfp_estimate(p, rng):
    """The estimates. Special operands (zeros, infinities, NaNs, negative
    operands of the square root and logarithm) and the reciprocal, which
    qemu rounds exactly too, must match. The other finite operands are
    divergence rows: the architecture bounds only an estimate's error; the
    simulator rounds the exact function once, qemu rounds the square root
    before its reciprocal and approximates 2^x in its own way (its log2
    rounds as the simulator's does)."""
    p.use_data(rng)
    specials = [0, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC12345, 0xFFA00001, 0x00000001, 0x807FFFFF]
    finite = [0x3F800000, 0x40800000, 0x3E800000, 0x41000000, 0x40400000, 0xC0400000, 0x00800000, 0x7F7FFFFF]
    finite += [(rng.getrandbits(1) << 31) | (rng.randrange(110, 140) << 23) | rng.getrandbits(23) for _ in range(12)]
    for name, xo in (("vrefp", 266), ("vrsqrtefp", 330), ("vexptefp", 394), ("vlogefp", 458)):
        normal, diverging = list(specials), []
        for v in finite:
            negative = v >> 31
            if name in ("vrefp", "vlogefp") or (negative and name == "vrsqrtefp"):
                normal.append(v)
            elif name == "vrsqrtefp" and v in (0x3F800000, 0x40800000, 0x3E800000):
                normal.append(v)  # powers of four: exact in both
            else:
                diverging.append(v)
        for div, vals in ((None, normal), ("altivec_estimate_" + name[1:], diverging)):
            for k, b in enumerate(f_vectors(vals)):
                for nj in (VSCR_NJ, 0):
                    vd, vb = rng.randrange(32), rng.randrange(32)
                    vcase(p, rng, name, VX(xo, vd, 0, vb), vd, [(vb, b)], nj | (k & 1), div=div)


def gen_vfp_round(p, rng):
    p.use_data(rng)
    vals = F_SPECIALS + [0x40200000, 0xC0200000, 0x3FC00000, 0xBFC00000, 0x3F000000, 0xBF000000, 0x40000000,
                         0xC0000000, 0x3E800000, 0xBF400000, 0x4B7FFFFF, 0xCAFFFFFF, 0x4EFFFFFF] + \
        [f_random(rng) for _ in range(16)]
    for name, xo in (("vrfin", 522), ("vrfiz", 586), ("vrfip", 650), ("vrfim", 714)):
        for k, b in enumerate(f_vectors(vals)):
            for nj in (VSCR_NJ, 0):
                vd, vb = rng.randrange(32), rng.randrange(32)
                vcase(p, rng, name, VX(xo, vd, 0, vb), vd, [(vb, b)], nj | (k & 1))


def gen_vfp_convert(p, rng):
    p.use_data(rng)
    ints = [0, 1, 8, 0xFFFFFFF8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0x01000001, 0x01000003, 0x7FFFFFC0,
            0xFFFFFF7F] + [rng.getrandbits(32) for _ in range(8)]
    floats = F_SPECIALS + [0xBF000000, 0x4F800000, 0x4F000000, 0xCF000000, 0xCF000001, 0x4EFFFFFF, 0xBF7FFFFF,
                           0x3F7FFFFF, 0x41200000] + [f_random(rng) for _ in range(12)]
    for name, xo, vals in (("vcfux", 778, ints), ("vcfsx", 842, ints), ("vctuxs", 906, floats),
                           ("vctsxs", 970, floats)):
        for k, b in enumerate(f_vectors(vals)):
            for uim in (0, 31, [1, 3, 16, 24][k % 4]):
                vd, vb = rng.randrange(32), rng.randrange(32)
                vcase(p, rng, name, VX(xo, vd, uim, vb), vd, [(vb, b)], VSCR_PRESETS[(k + uim) % 4])


GROUPS = {
    "immediate": ("integer", gen_immediate, 0x10000000),
    "compare": ("integer", gen_compare, 0x10000000),
    "logical": ("integer", gen_logical, 0x10000000),
    "rotate": ("integer", gen_rotate, 0x10000000),
    "branch": ("integer", gen_branch, 0x10000000),
    "branch_abs": ("integer", gen_branch_abs, 0x1000),
    "crlogic": ("integer", gen_crlogic, 0x10000000),
    "system": ("integer", gen_system, 0x10000000),
    "load": ("loadstore", gen_load, 0x10000000),
    "store": ("loadstore", gen_store, 0x10000000),
    "multiple": ("loadstore", gen_multiple, 0x10000000),
    "fp": ("loadstore", gen_fp, 0x10000000),
    "absolute": ("loadstore", gen_absolute, 0x1000),
    "xo_arith": ("opcode31", gen_xo_arith, 0x10000000),
    "logic": ("opcode31", gen_logic31, 0x10000000),
    "compare31": ("opcode31", gen_compare31, 0x10000000),
    "crxer": ("opcode31", gen_crxer, 0x10000000),
    "indexed": ("opcode31", gen_indexed, 0x10000000),
    "fp_indexed": ("opcode31", gen_fp_indexed, 0x10000000),
    "string": ("opcode31", gen_string, 0x10000000),
    "cache_sync": ("opcode31", gen_cache_sync, 0x10000000),
    "arith": ("fpu", gen_fp_arith, 0x10000000),
    "round": ("fpu", gen_fp_round, 0x10000000),
    "fcompare": ("fpu", gen_fp_compare, 0x10000000),
    "move": ("fpu", gen_fp_move, 0x10000000),
    "select": ("fpu", gen_fp_select, 0x10000000),
    "fpscr": ("fpu", gen_fpscr, 0x10000000),
    "special": ("fpu", gen_fp_special, 0x10000000),
    "v_add": ("altivec", gen_v_add, 0x10000000),
    "v_avg_max": ("altivec", gen_v_avg_max, 0x10000000),
    "v_mul": ("altivec", gen_v_mul, 0x10000000),
    "v_shift": ("altivec", gen_v_shift, 0x10000000),
    "v_logical": ("altivec", gen_v_logical, 0x10000000),
    "v_compare": ("altivec", gen_v_compare, 0x10000000),
    "v_madd": ("altivec", gen_v_madd, 0x10000000),
    "v_sum": ("altivec", gen_v_sum, 0x10000000),
    "v_permute": ("altivec", gen_v_permute, 0x10000000),
    "v_pack": ("altivec", gen_v_pack, 0x10000000),
    "v_vscr": ("altivec", gen_v_vscr, 0x10000000),
    "v_loadstore": ("altivec", gen_v_loadstore, 0x10000000),
    "vfp_arith": ("altivec", gen_vfp_arith, 0x10000000),
    "vfp_compare": ("altivec", gen_vfp_compare, 0x10000000),
    "vfp_estimate": ("altivec", gen_vfp_estimate, 0x10000000),
    "vfp_round": ("altivec", gen_vfp_round, 0x10000000),
    "vfp_convert": ("altivec", gen_vfp_convert, 0x10000000),
    "integer_ops": ("spe", gen_spe_int, 0x10000000),
    "compares": ("spe", gen_spe_compare, 0x10000000),
    "shifts": ("spe", gen_spe_shift, 0x10000000),
    "merges": ("spe", gen_spe_merge, 0x10000000),
    "multiplies": ("spe", gen_spe_mul, 0x10000000),
    "loads": ("spe", gen_spe_load, 0x10000000),
    "stores": ("spe", gen_spe_store, 0x10000000),
    "efs_arith": ("spe", gen_spe_fp_arith, 0x10000000),
    "efs_convert": ("spe", gen_spe_fp_convert, 0x10000000),
    "efs_compare": ("spe", gen_spe_fp_compare, 0x10000000),
    "stopped": ("spe", gen_spe_stopped, 0x10000000),
}


def groups(kind=None):
    return [g for g, (k, _, _) in GROUPS.items() if kind is None or k == kind]


def kinds():
    return sorted({k for k, _, _ in GROUPS.values()})


def kind_of(group):
    return GROUPS[group][0]


def generate(group, seed=13):
    kind, fn, text = GROUPS[group]
    p = ppcgen_vle.TwinProgram() if kind == "vle" else Program(text)
    rng = random.Random("%s:%d" % (group, seed))
    fn(p, rng)
    p.covers.discard("twi")  # not an integer record: listed only as a divergence
    return p


def routes_program(kind, per_group=5, seed=13):
    """One program with the first per_group cases of every group of a kind
    (for the GDB route, which steps every instruction)."""
    names = groups(kind)
    p = Program(GROUPS[names[0]][2])
    for g in names:
        rng = random.Random("%s:%d" % (g, seed))
        p.case_limit = p.n + per_group
        try:
            GROUPS[g][1](p, rng)
        except CaseLimit:
            pass
    p.case_limit = None
    return p


def divergence_rows(group):
    return sorted(generate(group).divs)


# The VLE groups (a VLE program and its classic twin per group).
import ppcgen_vle  # noqa: E402

GROUPS.update(ppcgen_vle.GROUPS)
UNIT_ONLY += ppcgen_vle.VLE_UNIT_ONLY

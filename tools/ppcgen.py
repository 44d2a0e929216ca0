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

Instructions under test are written as .long words so that every operand
value, reserved form and BO combination is encoded exactly, whatever the
assembler would accept. Operands are boundary values (0, 1, -1, 0x7FFFFFFF,
0x80000000, 0x7FFF, 0x8000, 0xFFFF) and random ones from a fixed seed.
"""
import random

BOUNDARY = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFF, 0x8000, 0xFFFF]
SIMMS = [0, 1, 0xFFFF, 0x7FFF, 0x8000]      # 16-bit fields: 0, 1, -1, max, min
UIMMS = [0, 1, 0xFFFF, 0x7FFF, 0x8000]
CA, OV, SO = 0x20000000, 0x40000000, 0x80000000
XER_PRESETS = [0, CA, SO, SO | OV | CA, SO | CA, OV]

# Records whose behaviour qemu's user mode cannot show (sc makes a Linux
# system call there; rfi and rfci are privileged): unit tests pin them.
UNIT_ONLY = ["sc", "rfi", "rfci"]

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

    def begin(self, name, cr=None, xer=None, ctr=None, lr=None, regs=()):
        """Starts a case: free label and set-up. regs: (register, value)."""
        n = self.n
        self.n += 1
        self.covers.add(name)
        self.emit("ksx_free_%d:" % n)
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
        rb = ra % 31 + 2 if ra < 31 else 2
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


# group: (kind, generator, link address of .text)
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
}


def groups(kind=None):
    return [g for g, (k, _, _) in GROUPS.items() if kind is None or k == kind]


def kinds():
    return sorted({k for k, _, _ in GROUPS.values()})


def kind_of(group):
    return GROUPS[group][0]


def generate(group, seed=13):
    _, fn, text = GROUPS[group]
    p = Program(text)
    rng = random.Random("%s:%d" % (group, seed))
    fn(p, rng)
    p.covers.discard("twi")  # not an integer record: listed only as a divergence
    return p


def divergence_rows(group):
    return sorted(generate(group).divs)

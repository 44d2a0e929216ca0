"""VLE programs and their classic twins for the reference comparison (kind vle).

No reference CPU here executes VLE code, so each case is written twice: a VLE
program that the simulator runs on an e200 core in VLE mode, and a classic
program with the same set-up and, in place of the VLE instruction under test,
its classic equivalent with the same operands (one instruction, or a short
sequence through the scratch registers r11 and r12, which both programs clear
afterwards). qemu-ppc -cpu 7400 runs the classic program. The harness
(ppcref.py) compares the two at every pair boundary: the labels

    ksx_pair_N_in       before the instruction under test (after its set-up)
    ksx_pair_N_out      after it (and after its twin)
    ksx_pair_N_t/_f     a branch's target / fall-through

are reached in the same order in both programs, and GPRs, CR, XER, LR and CTR
must be equal there; a word that holds the address of a label in the classic
program must hold the address of the same label in the VLE program (link
registers, branch targets). The simulator then runs the VLE program once
more, free (go), to its end (se_illegal at ksx_free_end), where the
registers must be qemu's at the classic ksx_free_end. Both programs start by clearing every register,
and their .data sections sit at the same address (TWIN_DATA), so load and
store bases are the same numbers. Store cases write fresh slots of a store
area whose final bytes are compared too.

Operands are the boundary values and CA/SO presets of the classic groups
plus random values from a fixed seed; another seed gives another sample
(ppcref.py check --seed, tools/vle_twins_sweep.sh).
"""
import ppcgen as g

VLE_TEXT = 0x10000000
TWIN_DATA = 0x10200000
LOAD_AT = TWIN_DATA
STORE_AT = TWIN_DATA + 0x1000
SCRATCH = (11, 12)
# The registers of the 16-bit forms' 4-bit fields: r0-r7 and r24-r31.
SHORT_REGS = list(range(8)) + list(range(24, 32))
# Registers of the 32-bit forms (the scratch registers excepted).
LONG_REGS = [r for r in range(32) if r not in SCRATCH]


# --- VLE encodings ---------------------------------------------------------------

def rf(r):
    """The 4-bit field of a register of SHORT_REGS."""
    return r if r < 8 else r - 16


def se_rr(op, ry, rx):
    return (op << 8) | (rf(ry) << 4) | rf(rx)


def se_r(sel, rx):
    return (sel << 4) | rf(rx)


def se_imm5(nibble, sel, imm, rx):
    return (nibble << 12) | (sel << 9) | (imm << 4) | rf(rx)


def se_sd4(nibble, sd4, rz, rx):
    return (nibble << 12) | (sd4 << 8) | (rf(rz) << 4) | rf(rx)


def sci8(xo, rc, rd, ra, f, scl, ui8):
    return (6 << 26) | (rd << 21) | (ra << 16) | (xo << 12) | (rc << 11) | (f << 10) | (scl << 8) | ui8


def sci8_value(f, scl, ui8):
    v = ui8 << (8 * scl)
    if f:
        v |= ~(0xFF << (8 * scl)) & 0xFFFFFFFF
    return v & 0xFFFFFFFF


def d8(xo, rt, ra, disp):
    return (6 << 26) | (rt << 21) | (ra << 16) | (xo << 8) | (disp & 0xFF)


def i16a(sel, ra, si):
    return (28 << 26) | (((si >> 11) & 0x1F) << 21) | (ra << 16) | ((0x10 | sel) << 11) | (si & 0x7FF)


def i16l(sel, rd, ui):
    return (28 << 26) | (rd << 21) | (((ui >> 11) & 0x1F) << 16) | ((0x18 | sel) << 11) | (ui & 0x7FF)


def li20(rd, v):
    return (28 << 26) | (rd << 21) | (((v >> 11) & 0x1F) << 16) | (((v >> 16) & 0xF) << 11) | (v & 0x7FF)


def sext(v, bits):
    v &= (1 << bits) - 1
    return (v - (1 << bits) if v >> (bits - 1) else v) & 0xFFFFFFFF


def mask_of(mb, me):
    m = 0
    for b in range(32):
        if (mb <= me and mb <= b <= me) or (mb > me and (b >= mb or b <= me)):
            m |= 0x80000000 >> b
    return m


# --- classic encodings ---------------------------------------------------------------

def c_li32(r, v):
    """r = v: lis, ori (r0 included: lis takes 0 as its base)."""
    v &= 0xFFFFFFFF
    return [g.D(15, r, 0, v >> 16), g.D(24, r, r, v & 0xFFFF)]


def c_add(rd, ra, rb, rc=0):
    return g.XO(266, rd, ra, rb, 0, rc)


def c_or(ra, rs, rb, rc=0):
    return g.X(444, rs, ra, rb, rc)


def c_mr(ra, rs):
    return c_or(ra, rs, rs)


def c_rlwinm(ra, rs, sh, mb, me, rc=0):
    return g.M(21, rs, ra, sh, mb, me, rc)


def c_extsh(ra, rs):
    return g.X(922, rs, ra, 0)


def c_spr(xo, r, spr):
    return g.SPR(xo, r, spr)


MTCRF_R0 = 0x7C0FF120
MTXER_R0 = c_spr(467, 0, 1)
MTCTR_R0 = c_spr(467, 0, 9)
MTLR_R0 = c_spr(467, 0, 8)
CLASSIC_NOP = 0x60000000
SE_NOP = 0x4400


# --- the twin program ------------------------------------------------------------------

class TwinProgram:
    """A VLE program and its classic twin, written side by side."""
    kind = "vle"

    def __init__(self):
        self.text = VLE_TEXT
        self.n = 0
        self.covers = set()
        self.divs = set()
        self.case_limit = None
        self.cpu = "7400"
        self.fpscr_mask = 0x0001F000
        self.store_notes = ()
        self.ldflags = ["-Wl,--section-start=.data=0x%x" % TWIN_DATA]
        self.load_area = None
        self.store_fill = None
        self.store_size = 0
        self.cases = {}   # case number -> the instruction names of the case
        self.vle = ['    .section .text_vle,"axv"', "    .globl _start", "_start:"]
        self.classic = ["    .text", "    .globl _start", "_start:"]
        for r in range(32):
            self.vle_item(("w", li20(r, 0)))
            self.classic_item(g.D(14, r, 0, 0))
        for move in (MTCRF_R0, MTXER_R0, MTCTR_R0, MTLR_R0):
            self.both(move)

    # emission
    def vle_item(self, item):
        if isinstance(item, str):
            self.vle.append(item if item.endswith(":") else "    " + item)
        elif item[0] == "h":
            self.vle.append("    .short 0x%04x" % item[1])
        else:
            self.vle.append("    .long 0x%08x" % (item[1] & 0xFFFFFFFF))

    def classic_item(self, item):
        if isinstance(item, str):
            self.classic.append(item if item.endswith(":") else "    " + item)
        else:
            self.classic.append("    .long 0x%08x" % (item & 0xFFFFFFFF))

    def both(self, word):
        """A word both programs share (opcode-31 moves run in VLE code too)."""
        self.vle_item(("w", word))
        self.classic_item(word)

    def label(self, name):
        self.vle.append(name + ":")
        self.classic.append(name + ":")

    def load(self, r, v):
        v &= 0xFFFFFFFF
        self.vle_item(("w", i16l(0x1C, r, v >> 16)))
        self.vle_item(("w", i16l(0x18, r, v & 0xFFFF)))
        for w in c_li32(r, v):
            self.classic_item(w)

    def use_data(self, rng):
        pattern = [0x80, 0x00, 0x7F, 0xFF, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x7F, 0xFE]
        self.load_area = bytearray(pattern * 4 + [rng.getrandbits(8) for _ in range(g.LOAD_AREA - 64)])
        self.store_fill = bytearray(rng.getrandbits(8) for _ in range(1 << 16))

    def store_slot(self, size):
        at = self.store_size
        self.store_size += (size + 7) & ~7
        return at

    # cases
    def begin(self, name, cr=None, xer=None, ctr=None, lr=None, regs=()):
        n = self.n
        if self.case_limit is not None and n >= self.case_limit:
            raise g.CaseLimit()
        self.n += 1
        self.covers.add(name)
        self.cases[n] = name
        self.label("ksx_free_%d" % n)
        for value, move in ((cr, MTCRF_R0), (xer, MTXER_R0), (ctr, MTCTR_R0), (lr, MTLR_R0)):
            if value is not None:
                self.load(0, value)
                self.both(move)
        for r, v in regs:
            self.load(r, v)
        return n

    def pair(self, n, vle, classic, scratch=()):
        """The instruction under test and its twin between the boundaries
        of case n; scratch registers are cleared in both afterwards."""
        self.label("ksx_pair_%d_in" % n)
        for item in vle:
            self.vle_item(item)
        for item in classic:
            self.classic_item(item)
        for s in scratch:
            self.vle_item(("w", li20(s, 0)))
            self.classic_item(g.D(14, s, 0, 0))
        self.label("ksx_pair_%d_out" % n)

    def branch(self, n, vle, classic, backward=False, gap=0):
        """A branch to ksx_pair_N_t with its fall-through ksx_pair_N_f; vle
        and classic are functions of the target label giving the item; gap
        bytes more between the branch and its target."""
        t, e = "ksx_pair_%d_t" % n, "ksx_end_%d" % n
        if backward:
            self.vle_item("e_b ksx_pair_%d_in" % n)
            self.classic_item("b ksx_pair_%d_in" % n)
            self.label(t)
            self.vle_item("e_b " + e)
            self.classic_item("b " + e)
            if gap:
                self.vle_item(".skip %d" % gap)
                self.classic_item(".skip %d" % gap)
            self.label("ksx_pair_%d_in" % n)
            self.vle_item(vle(t))
            self.classic_item(classic(t))
            self.label("ksx_pair_%d_f" % n)
            self.label(e)
            return
        self.label("ksx_pair_%d_in" % n)
        self.vle_item(vle(t))
        self.classic_item(classic(t))
        self.label("ksx_pair_%d_f" % n)
        self.vle_item("e_b " + e)
        self.classic_item("b " + e)
        if gap:
            self.vle_item(".skip %d" % gap)
            self.classic_item(".skip %d" % gap)
        self.label(t)
        self.vle_item(("h", SE_NOP))
        self.classic_item(CLASSIC_NOP)
        self.label(e)

    # the two sources
    def data_lines(self):
        if self.load_area is None:
            return []
        out = ["    .data", "ksx_load_area:"] + g.byte_lines(self.load_area)
        out += ["    .skip %d" % (STORE_AT - LOAD_AT - len(self.load_area)), "ksx_store_area:"]
        out += g.byte_lines(self.store_fill[:self.store_size]) + ["ksx_store_area_end:"]
        return out

    @property
    def vle_source(self):
        return "\n".join(self.vle + ["ksx_free_end:", "    .short 0x0000"] + self.data_lines() + [""])

    @property
    def source(self):
        """The classic twin (what qemu runs)."""
        tail = ["ksx_free_end:"]
        if self.store_size:
            tail += ["    li r0,4", "    li r3,1", "    lis r4,ksx_store_area@ha", "    addi r4,r4,ksx_store_area@l",
                     "    lis r5,%d@h" % self.store_size, "    ori r5,r5,%d@l" % self.store_size, "    sc"]
        tail += ["    li r0,1", "    li r3,0", "    sc"]
        return "\n".join(self.classic + tail + self.data_lines() + [""])


# --- operands ---------------------------------------------------------------------------

SCI8_SHAPES = [(0, 0, 0), (0, 0, 1), (0, 0, 0xFF), (1, 0, 0x80), (1, 1, 0x12), (0, 3, 0x12), (1, 3, 0x7F),
               (0, 2, 0xFF), (1, 2, 0x01)]


def sci8_operand(rng, k):
    if k < len(SCI8_SHAPES):
        return SCI8_SHAPES[k]
    return rng.randrange(2), rng.randrange(4), rng.getrandbits(8)


def xer_of(k, rng):
    return g.XER_PRESETS[k % len(g.XER_PRESETS)] | (rng.getrandbits(7) if k % 3 == 0 else 0)


def two(rng, pool):
    a, b = rng.choice(pool), rng.choice(pool)
    return a, b


# --- groups ------------------------------------------------------------------------------

def gen_vle_arith(p, rng):
    k = 0
    # SCI8 arithmetic: e_addi(.), e_addic(.), e_subfic(.), e_mulli
    for name, xo, rc, classic_xo in (("e_addi", 8, 0, 266), ("e_addi.", 8, 1, 266), ("e_addic", 9, 0, 10),
                                     ("e_addic.", 9, 1, 10), ("e_subfic", 11, 0, 8), ("e_subfic.", 11, 1, 8),
                                     ("e_mulli", 10, 0, 235)):
        for s, v in enumerate(g.values(rng)):
            f, scl, ui8 = sci8_operand(rng, s)
            rd, ra = two(rng, LONG_REGS)
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(ra, v)])
            p.pair(n, [("w", sci8(xo, rc, rd, ra, f, scl, ui8))],
                   g_li(12, sci8_value(f, scl, ui8)) + [g.XO(classic_xo, rd, ra, 12, 0, rc)], SCRATCH[1:])
            k += 1
    # e_add16i (RA is a register also when it is r0)
    for v in g.values(rng):
        for si in g.imm16(rng, g.SIMMS):
            rd, ra = two(rng, LONG_REGS)
            if k % 5 == 0:
                ra = 0
            n = p.begin("e_add16i", cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(ra, v)])
            p.pair(n, [("w", g.D(7, rd, ra, si))], g_li(12, sext(si, 16)) + [c_add(rd, ra, 12)], SCRATCH[1:])
            k += 1
    # I16A arithmetic on RA
    for name, sel, shifted, classic in (("e_add2i.", 1, False, lambda a: c_add(a, a, 12, 1)),
                                        ("e_add2is", 2, True, lambda a: c_add(a, a, 12)),
                                        ("e_mull2i", 4, False, lambda a: g.XO(235, a, a, 12, 0, 0))):
        for v in g.values(rng):
            for si in g.imm16(rng, g.SIMMS):
                (ra,) = [rng.choice(LONG_REGS)]
                imm = (si << 16) & 0xFFFFFFFF if shifted else sext(si, 16)
                n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(ra, v)])
                p.pair(n, [("w", i16a(sel, ra, si))], g_li(12, imm) + [classic(ra)], SCRATCH[1:])
                k += 1
    # 16-bit register forms
    for name, op, classic in (("se_add", 0x04, lambda x, y: c_add(x, x, y)),
                              ("se_mullw", 0x05, lambda x, y: g.XO(235, x, x, y, 0, 0)),
                              ("se_sub", 0x06, lambda x, y: g.XO(40, x, y, x, 0, 0)),
                              ("se_subf", 0x07, lambda x, y: g.XO(40, x, x, y, 0, 0))):
        for s, v in enumerate(g.values(rng, 4)):
            rx, ry = two(rng, SHORT_REGS)
            regs = [(rx, v)] if rx == ry else [(rx, v), (ry, g.values(rng)[(s + 3) % 10])]
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs)
            p.pair(n, [("h", se_rr(op, ry, rx))], [classic(rx, ry)])
            k += 1
    # se_addi, se_subi, se_subi. (OIM5: 1..32)
    for name, sel, sign, rc in (("se_addi", 0, 1, 0), ("se_subi", 2, -1, 0), ("se_subi.", 3, -1, 1)):
        for s, v in enumerate(g.values(rng, 4)):
            oim = [1, 2, 16, 31, 32][s % 5] if s < 10 else rng.randrange(1, 33)
            rx = rng.choice(SHORT_REGS)
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rx, v)])
            p.pair(n, [("h", se_imm5(2, sel, oim - 1, rx))], g_li(12, sign * oim) + [c_add(rx, rx, 12, rc)],
                   SCRATCH[1:])
            k += 1
    for v in g.values(rng, 4):
        rx = rng.choice(SHORT_REGS)
        n = p.begin("se_neg", cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rx, v)])
        p.pair(n, [("h", se_r(3, rx))], [g.XO(104, rx, rx, 0, 0, 0)])
        k += 1


def g_li(r, v):
    return c_li32(r, v)


def gen_vle_logic(p, rng):
    k = 0
    for name, xo, rc, classic_xo in (("e_andi", 12, 0, 28), ("e_andi.", 12, 1, 28), ("e_ori", 13, 0, 444),
                                     ("e_ori.", 13, 1, 444), ("e_xori", 14, 0, 316), ("e_xori.", 14, 1, 316)):
        for s, v in enumerate(g.values(rng)):
            f, scl, ui8 = sci8_operand(rng, s)
            rs, ra = two(rng, LONG_REGS)
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rs, v)])
            p.pair(n, [("w", sci8(xo, rc, rs, ra, f, scl, ui8))],
                   g_li(12, sci8_value(f, scl, ui8)) + [g.X(classic_xo, rs, ra, 12, rc)], SCRATCH[1:])
            k += 1
    for li in [0, 1, 0x7FFFF, 0x80000, 0xFFFFF, 0x12345] + [rng.getrandbits(20) for _ in range(6)]:
        rd = rng.choice(LONG_REGS)
        n = p.begin("e_li", cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rd, rng.getrandbits(32))])
        p.pair(n, [("w", li20(rd, li))], c_li32(rd, sext(li, 20)))
        k += 1
    for name, sel, op in (("e_lis", 4, 15), ("e_or2i", 0, 24), ("e_or2is", 2, 25), ("e_and2i.", 1, 28),
                          ("e_and2is.", 5, 29)):
        for v in g.values(rng):
            for ui in g.imm16(rng, g.UIMMS):
                rd = rng.choice(LONG_REGS)
                n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rd, v)])
                p.pair(n, [("w", i16l(sel, rd, ui))], [g.D(op, rd, 0 if op == 15 else rd, ui)])
                k += 1
    # 16-bit register forms
    rr = (("se_and", 0x46, lambda x, y: g.X(28, x, x, y)), ("se_and.", 0x47, lambda x, y: g.X(28, x, x, y, 1)),
          ("se_or", 0x44, lambda x, y: c_or(x, x, y)), ("se_andc", 0x45, lambda x, y: g.X(60, x, x, y)),
          ("se_mr", 0x01, lambda x, y: c_mr(x, y)))
    for name, op, classic in rr:
        for s, v in enumerate(g.values(rng, 4)):
            rx, ry = two(rng, SHORT_REGS)
            regs = [(rx, v)] if rx == ry else [(rx, v), (ry, rng.getrandbits(32))]
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs)
            p.pair(n, [("h", se_rr(op, ry, rx))], [classic(rx, ry)])
            k += 1
    for s in range(16):
        v = rng.getrandbits(32)
        arx, ry = s, rng.choice(SHORT_REGS)
        n = p.begin("se_mtar", xer=xer_of(k, rng), regs=[(ry, v)])
        p.pair(n, [("h", (0x02 << 8) | (rf(ry) << 4) | arx)], [c_mr(8 + arx, ry)])
        rx = rng.choice(SHORT_REGS)
        n = p.begin("se_mfar", xer=xer_of(k, rng), regs=[(8 + s, rng.getrandbits(32))])
        p.pair(n, [("h", (0x03 << 8) | (s << 4) | rf(rx))], [c_mr(rx, 8 + s)])
        k += 1
    unary = (("se_not", 2, lambda x: g.X(124, x, x, x)), ("se_extzb", 12, lambda x: c_rlwinm(x, x, 0, 24, 31)),
             ("se_extsb", 13, lambda x: g.X(954, x, x, 0)), ("se_extzh", 14, lambda x: c_rlwinm(x, x, 0, 16, 31)),
             ("se_extsh", 15, lambda x: c_extsh(x, x)))
    for name, sel, classic in unary:
        for v in g.values(rng, 4) + [0x80, 0x7F, 0xFF80, 0x17F]:
            rx = rng.choice(SHORT_REGS)
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rx, v)])
            p.pair(n, [("h", se_r(sel, rx))], [classic(rx)])
            k += 1
    # moves to and from LR and CTR
    for name, sel, xo, spr in (("se_mflr", 8, 339, 8), ("se_mtlr", 9, 467, 8), ("se_mfctr", 10, 339, 9),
                               ("se_mtctr", 11, 467, 9)):
        for v in g.values(rng):
            rx = rng.choice(SHORT_REGS)
            n = p.begin(name, ctr=rng.getrandbits(32), lr=rng.getrandbits(32), xer=0, regs=[(rx, v)])
            p.pair(n, [("h", se_r(sel, rx))], [c_spr(xo, rx, spr)])
    # immediates of the 16-bit forms
    for s in range(24):
        rx = rng.choice(SHORT_REGS)
        im7 = [0, 1, 63, 64, 127][s] if s < 5 else rng.randrange(128)
        n = p.begin("se_li", xer=0, regs=[(rx, rng.getrandbits(32))])
        p.pair(n, [("h", 0x4800 | (im7 << 4) | rf(rx))], [g.D(14, rx, 0, im7)])
        ui5 = [0, 1, 2, 31, 16][s] if s < 5 else rng.randrange(32)
        n = p.begin("se_bmaski", xer=0, regs=[(rx, rng.getrandbits(32))])
        p.pair(n, [("h", se_imm5(2, 6, ui5, rx))], c_li32(rx, 0xFFFFFFFF if ui5 == 0 else (1 << ui5) - 1))
        n = p.begin("se_andi", cr=rng.getrandbits(32), xer=xer_of(s, rng), regs=[(rx, g.values(rng)[s % 10])])
        p.pair(n, [("h", se_imm5(2, 7, ui5, rx))], [g.D(14, 12, 0, ui5), g.X(28, rx, rx, 12)], SCRATCH[1:])
    for s in range(32):
        rx = rng.choice(SHORT_REGS)
        b = s
        bit = 0x80000000 >> b
        n = p.begin("se_bclri", xer=0, regs=[(rx, g.values(rng)[s % 10])])
        p.pair(n, [("h", se_imm5(6, 0, b, rx))], [c_rlwinm(rx, rx, 0, (b + 1) % 32, (b - 1) % 32)])
        n = p.begin("se_bgeni", xer=0, regs=[(rx, rng.getrandbits(32))])
        p.pair(n, [("h", se_imm5(6, 1, b, rx))], c_li32(rx, bit))
        n = p.begin("se_bseti", xer=0, regs=[(rx, g.values(rng)[(s + 1) % 10])])
        p.pair(n, [("h", se_imm5(6, 2, b, rx))], [g.D(25, rx, rx, bit >> 16) if bit >> 16 else g.D(24, rx, rx, bit)])


def gen_vle_compare(p, rng):
    k = 0
    for name, sel, classic in (("e_cmp16i", 3, lambda a, si: [g.CMP(11, 0, 0, a, si)]),
                               ("e_cmpl16i", 5, lambda a, si: [g.CMP(10, 0, 0, a, si)]),
                               ("e_cmph16i", 6, lambda a, si: [c_extsh(12, a), g.CMP(11, 0, 0, 12, si)]),
                               ("e_cmphl16i", 7, lambda a, si: [c_rlwinm(12, a, 0, 16, 31), g.CMP(10, 0, 0, 12, si)])):
        for v in g.values(rng) + [0xFFFF, 0x8000, 0x18000, 0xFFFF7FFF]:
            for si in g.imm16(rng, g.SIMMS):
                ra = rng.choice(LONG_REGS)
                n = p.begin(name, cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(ra, v)])
                p.pair(n, [("w", i16a(sel, ra, si))], classic(ra, si), SCRATCH[1:])
                k += 1
    for name, signed in (("e_cmpi", True), ("e_cmpli", False)):
        for s, v in enumerate(g.values(rng, 6)):
            f, scl, ui8 = sci8_operand(rng, s)
            ra, crd = rng.choice(LONG_REGS), s % 4
            if s % 4 == 3:  # equal and near the immediate
                v = (sci8_value(f, scl, ui8) + s % 3 - 1) & 0xFFFFFFFF
            n = p.begin(name, cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(ra, v)])
            p.pair(n, [("w", sci8(10, 1, (0 if signed else 4) | crd, ra, f, scl, ui8))],
                   g_li(12, sci8_value(f, scl, ui8)) + [g.X(0 if signed else 32, crd << 2, ra, 12)], SCRATCH[1:])
            k += 1
    pairs = [(0, 0), (1, 0xFFFFFFFF), (0x8000, 1), (0x7FFF, 0x8000), (0x18000, 0x8000), (0xFFFF, 0x1FFFF),
             (0x80000000, 0x7FFFFFFF)]
    rr = (("se_cmp", 0x0C, lambda x, y: [g.X(0, 0, x, y)], ()),
          ("se_cmpl", 0x0D, lambda x, y: [g.X(32, 0, x, y)], ()),
          ("se_cmph", 0x0E, lambda x, y: [c_extsh(11, x), c_extsh(12, y), g.X(0, 0, 11, 12)], SCRATCH),
          ("se_cmphl", 0x0F, lambda x, y: [c_rlwinm(11, x, 0, 16, 31), c_rlwinm(12, y, 0, 16, 31),
                                           g.X(32, 0, 11, 12)], SCRATCH))
    for name, op, classic, scratch in rr:
        for a, b in pairs + [(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(5)]:
            rx, ry = rng.sample(SHORT_REGS, 2)
            n = p.begin(name, cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(rx, a), (ry, b)])
            p.pair(n, [("h", se_rr(op, ry, rx))], classic(rx, ry), scratch)
            k += 1
    for s, v in enumerate(g.values(rng, 4) + [31, 32, 33, 16]):
        rx = rng.choice(SHORT_REGS)
        ui5 = [0, 1, 31, 16][s % 4] if s < 12 else rng.randrange(32)
        n = p.begin("se_cmpi", cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(rx, v)])
        p.pair(n, [("h", se_imm5(2, 5, ui5, rx))], [g.CMP(11, 0, 0, rx, ui5)])
        n = p.begin("se_cmpli", cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(rx, v)])
        p.pair(n, [("h", se_imm5(2, 1, ui5, rx))], [g.CMP(10, 0, 0, rx, ui5 + 1)])
        b = rng.randrange(32) if s >= 4 else [0, 31, 15, 16][s]
        n = p.begin("se_btsti", cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(rx, v)])
        p.pair(n, [("h", se_imm5(6, 3, b, rx))], [c_rlwinm(12, rx, (b + 1) % 32, 31, 31, 1)], SCRATCH[1:])
        k += 1
    # the VLE-only forms of opcode 31
    for name, xo, classic_xo, signed in (("e_cmph", 14, 0, True), ("e_cmphl", 46, 32, False)):
        for a, b in pairs + [(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(5)]:
            ra, rb = rng.sample(LONG_REGS, 2)
            crd = rng.randrange(8)
            ext = (lambda d, s: c_extsh(d, s)) if signed else (lambda d, s: c_rlwinm(d, s, 0, 16, 31))
            n = p.begin(name, cr=rng.getrandbits(32), xer=g.XER_PRESETS[k % 6], regs=[(ra, a), (rb, b)])
            p.pair(n, [("w", g.X(xo, crd << 2, ra, rb))],
                   [ext(11, ra), ext(12, rb), g.X(classic_xo, crd << 2, 11, 12)], SCRATCH)
            k += 1
    for s in range(16):
        d, src = rng.randrange(8), rng.randrange(8)
        n = p.begin("e_mcrf", cr=rng.getrandbits(32), xer=0)
        p.pair(n, [("w", g.X(16, d << 2, src << 2, 0))], [g.XL(0, d << 2, src << 2, 0)])
    for name, xo in (("e_crand", 257), ("e_cror", 449), ("e_crxor", 193), ("e_crnand", 225), ("e_crnor", 33),
                     ("e_creqv", 289), ("e_crandc", 129), ("e_crorc", 417)):
        for s in range(8):
            bt, ba, bb = rng.randrange(32), rng.randrange(32), rng.randrange(32)
            if s == 0:
                bb = ba
            n = p.begin(name, cr=rng.getrandbits(32), xer=0)
            p.pair(n, [("w", g.X(xo, bt, ba, bb))], [g.XL(xo, bt, ba, bb)])


def gen_vle_rotate(p, rng):
    k = 0
    for name, x, op in (("e_rlwimi", 0, 20), ("e_rlwinm", 1, 21)):
        for v in g.values(rng):
            for s in range(6):
                sh, mb, me = g.ROTATE_SHAPES[(k + s) % len(g.ROTATE_SHAPES)] if s < 4 else \
                    (rng.randrange(32), rng.randrange(32), rng.randrange(32))
                rs, ra = two(rng, LONG_REGS)
                regs = [(ra, rng.getrandbits(32))] if ra != rs else []
                n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs + [(rs, v)])
                p.pair(n, [("w", g.M(29, rs, ra, sh, mb, me, x))], [g.M(op, rs, ra, sh, mb, me, 0)])
                k += 1
    # the rotates and shifts of opcode 31 in VLE code
    for rc in (0, 1):
        for v in g.values(rng):
            for s in range(4):
                rs, ra, rb = rng.sample(LONG_REGS, 3)
                n = rng.randrange(32) if s else [0, 1, 31, 16][k % 4]
                amount = [0, 1, 31, 32, 33, 0xFFFFFFFF, 0x1F, rng.getrandbits(32)][(k + s) % 8]
                cr, xer = rng.getrandbits(32), xer_of(k, rng)
                c = p.begin("e_rlw", cr=cr, xer=xer, regs=[(rs, v), (rb, amount)])
                p.pair(c, [("w", g.X(280, rs, ra, rb, rc))], [g.M(23, rs, ra, rb, 0, 31, rc)])
                c = p.begin("e_rlwi", cr=cr, xer=xer, regs=[(rs, v)])
                p.pair(c, [("w", g.X(312, rs, ra, n, rc))], [g.M(21, rs, ra, n, 0, 31, rc)])
                c = p.begin("e_slwi", cr=cr, xer=xer, regs=[(rs, v)])
                p.pair(c, [("w", g.X(56, rs, ra, n, rc))], [g.M(21, rs, ra, n, 0, 31 - n, rc)])
                c = p.begin("e_srwi", cr=cr, xer=xer, regs=[(rs, v)])
                p.pair(c, [("w", g.X(568, rs, ra, n, rc))], [g.M(21, rs, ra, (32 - n) % 32, n, 31, rc)])
                k += 1
    # 16-bit shifts by a register (low six bits) and by an immediate
    amounts = g.SHIFT_AMOUNTS + [2, 48, 0x3F]
    for name, op, xo in (("se_srw", 0x40, 536), ("se_sraw", 0x41, 792), ("se_slw", 0x42, 24)):
        for s, amount in enumerate(amounts):
            rx, ry = rng.sample(SHORT_REGS, 2)
            v = g.values(rng)[s % 10]
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rx, v), (ry, amount)])
            p.pair(n, [("h", se_rr(op, ry, rx))], [g.X(xo, rx, rx, ry)])
            k += 1
    for name, sel, classic in (("se_srwi", 4, lambda x, u: c_rlwinm(x, x, (32 - u) % 32, u, 31)),
                               ("se_srawi", 5, lambda x, u: g.X(824, x, x, u)),
                               ("se_slwi", 6, lambda x, u: c_rlwinm(x, x, u, 0, 31 - u))):
        for s in range(20):
            rx = rng.choice(SHORT_REGS)
            u = [0, 1, 31, 16][s] if s < 4 else rng.randrange(32)
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=[(rx, g.values(rng)[s % 10])])
            p.pair(n, [("h", se_imm5(6, sel, u, rx))], [classic(rx, u)])
            k += 1


CTR_VALUES = [0, 1, 2, 0x80000000, 0xFFFFFFFF]


def gen_vle_branch(p, rng):
    def vle_e_b(lk):
        return lambda t: ".long 0x%08x | ((%s - .) & 0x01FFFFFE)" % ((30 << 26) | lk, t)

    def classic_b(lk):
        return lambda t: ".long 0x%08x | ((%s - .) & 0x03FFFFFC)" % ((18 << 26) | lk, t)

    def vle_e_bc(bo32, bi, lk):
        return lambda t: ".long 0x%08x | ((%s - .) & 0xFFFE)" % ((30 << 26) | (8 << 22) | (bo32 << 20) | (bi << 16)
                                                                   | lk, t)

    def classic_bc(bo, bi, lk):
        return lambda t: ".long 0x%08x | ((%s - .) & 0xFFFC)" % ((16 << 26) | (bo << 21) | (bi << 16) | lk, t)

    def vle_se_bc(bo16, bi):
        return lambda t: ".short 0x%04x | (((%s - .) >> 1) & 0xFF)" % (0xE000 | (bo16 << 10) | (bi << 8), t)

    def vle_se_b(lk):
        return lambda t: ".short 0x%04x | (((%s - .) >> 1) & 0xFF)" % (0xE800 | (lk << 8), t)

    k = 0
    for lk in (0, 1):
        name = ("e_b", "e_bl")[lk]
        for backward in (False, True):
            n = p.begin(name, cr=rng.getrandbits(32), ctr=rng.getrandbits(32), lr=rng.getrandbits(32), xer=0)
            p.branch(n, vle_e_b(lk), classic_b(lk), backward)
        name = ("se_b", "se_bl")[lk]
        for backward in (False, True):
            n = p.begin(name, cr=rng.getrandbits(32), ctr=rng.getrandbits(32), lr=rng.getrandbits(32), xer=0)
            p.branch(n, vle_se_b(lk), classic_b(lk), backward)
    # e_bc/e_bcl: every BO32, CR bits 0-15 set and clear, CTR around 0
    classic_bo = {0: 4, 1: 12, 2: 16, 3: 18}
    for bo32 in range(4):
        for lk in (0, 1):
            for s in range(6):
                bi = rng.randrange(16)
                cr = rng.getrandbits(32)
                cr = cr | (0x80000000 >> bi) if s % 2 == 0 else cr & ~(0x80000000 >> bi)
                n = p.begin(("e_bc", "e_bcl")[lk], cr=cr, ctr=CTR_VALUES[k % 5], lr=rng.getrandbits(32), xer=0)
                p.branch(n, vle_e_bc(bo32, bi, lk), classic_bc(classic_bo[bo32], bi, lk), backward=s >= 4)
                k += 1
    # se_bc: both BO16, every CR0 bit set and clear
    for bo16 in (0, 1):
        for bi in range(4):
            for s in range(3):
                cr = rng.getrandbits(32)
                cr = cr | (0x80000000 >> bi) if s == 0 else cr & ~(0x80000000 >> bi) if s == 1 else cr
                n = p.begin("se_bc", cr=cr, ctr=rng.getrandbits(32), lr=rng.getrandbits(32), xer=0)
                p.branch(n, vle_se_bc(bo16, bi), classic_bc(12 if bo16 else 4, bi, 0), backward=s == 2)
    # the longest displacements each way: BD8 (-256..254), BD15 (+-32 KB),
    # BD24 far beyond both
    for name, vle, classic, forward, backward in (
            ("se_bc", vle_se_bc(1, 2), classic_bc(12, 2, 0), 0xF0, 0xF8),
            ("se_b", vle_se_b(0), classic_b(0), 0xF0, 0xF8),
            ("e_bc", vle_e_bc(1, 2, 0), classic_bc(12, 2, 0), 0x7FF0, 0x7FF0),
            ("e_bc", vle_e_bc(2, 0, 0), classic_bc(16, 0, 0), 0x7FF0, 0x7FF0),
            ("e_b", vle_e_b(0), classic_b(0), 0x10000, 0x10000)):
        for back, gap in ((False, forward), (True, backward)):
            n = p.begin(name, cr=0x20000000, ctr=2, lr=rng.getrandbits(32), xer=0)
            p.branch(n, vle, classic, back, gap)
    # se_blr, se_blrl, se_bctr, se_bctrl: the register holds a label's address
    for name, half, word, reg, move in (("se_blr", 0x0004, 0x4E800020, "lr", MTLR_R0),
                                        ("se_blrl", 0x0005, 0x4E800021, "lr", MTLR_R0),
                                        ("se_bctr", 0x0006, 0x4E800420, "ctr", MTCTR_R0),
                                        ("se_bctrl", 0x0007, 0x4E800421, "ctr", MTCTR_R0)):
        for s in range(3):
            n = p.begin(name, cr=rng.getrandbits(32), ctr=rng.getrandbits(32), lr=rng.getrandbits(32), xer=0)
            t = "ksx_pair_%d_t" % n
            p.vle_item("e_lis r0,%s@h" % t)
            p.vle_item("e_or2i r0,%s@l" % t)
            p.classic_item("lis r0,%s@h" % t)
            p.classic_item("ori r0,r0,%s@l" % t)
            p.both(move)
            p.branch(n, lambda _t, half=half: ("h", half), lambda _t, word=word: word, backward=s == 2)


DISPLACEMENTS = [0, 4, -4, 2, -3, 0x7FFF, -0x8000, 0x7FF0, -0x7FF0]


def gen_vle_loadstore(p, rng):
    p.use_data(rng)
    k = 0
    base_regs = [r for r in LONG_REGS if r != 0]
    # D forms
    for name, op, classic_op, store, width in (("e_lbz", 12, 34, False, 1), ("e_lhz", 22, 40, False, 2),
                                               ("e_lha", 14, 42, False, 2), ("e_lwz", 20, 32, False, 4),
                                               ("e_stb", 13, 38, True, 1), ("e_sth", 23, 44, True, 2),
                                               ("e_stw", 21, 36, True, 4)):
        for c in range(12):
            d = DISPLACEMENTS[c % len(DISPLACEMENTS)] if c < 9 else rng.randrange(-0x8000, 0x8000)
            ra = rng.choice(base_regs)
            rd = rng.choice(LONG_REGS)
            if store:
                at = STORE_AT + p.store_slot(8) + c % 4
                regs = [(rd, g.values(rng)[c % 10])] if rd != ra else []
            else:
                at = LOAD_AT + (8 * c + c % 4) % (g.LOAD_AREA - 8)
                regs = [(rd, rng.getrandbits(32))] if rd != ra else []
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs + [(ra, at - d)])
            p.pair(n, [("w", g.D(op, rd, ra, d))], [g.D(classic_op, rd, ra, d)])
            k += 1
    # D8 update forms
    for name, xo, classic_op, store in (("e_lbzu", 0, 35, False), ("e_lhzu", 1, 41, False), ("e_lwzu", 2, 33, False),
                                        ("e_lhau", 3, 43, False), ("e_stbu", 4, 39, True), ("e_sthu", 5, 45, True),
                                        ("e_stwu", 6, 37, True)):
        for c in range(10):
            d = [0, 4, -4, 127, -128, 2, -3][c] if c < 7 else rng.randrange(-128, 128)
            ra = rng.choice(base_regs)
            rd = rng.choice([r for r in LONG_REGS if r != ra] if not store else LONG_REGS)
            if store:
                at = STORE_AT + p.store_slot(8) + c % 4
            else:
                at = LOAD_AT + 128 + (8 * c + c % 4)
            regs = [(rd, rng.getrandbits(32))] if rd != ra else []
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs + [(ra, at - d)])
            p.pair(n, [("w", d8(xo, rd, ra, d))], [g.D(classic_op, rd, ra, d & 0xFFFF)])
            k += 1
    # e_lmw, e_stmw at aligned addresses (RA below RT; misaligned ones are the back-end's alignment exception)
    for c, rt in enumerate([31, 30, 29, 27, 24, 20, 16, 13, 8, 3]):
        d = [0, 8, -12, 100, -128, 124][c % 6]
        ra = rng.randrange(1, rt)
        if ra in SCRATCH:
            ra = 2 if rt > 2 else 1
        at = LOAD_AT + (16 * c) % (g.LOAD_AREA - 128)
        n = p.begin("e_lmw", cr=rng.getrandbits(32), xer=0, regs=[(r, rng.getrandbits(32)) for r in (rt, 31)
                                                                   if r != ra] + [(ra, at - d)])
        p.pair(n, [("w", d8(8, rt, ra, d))], [g.D(46, rt, ra, d & 0xFFFF)])
        at = STORE_AT + p.store_slot(4 * (32 - rt) + 4)
        regs = [(r, rng.getrandbits(32)) for r in range(rt, 32) if r != ra]
        n = p.begin("e_stmw", cr=rng.getrandbits(32), xer=0, regs=regs + [(ra, at - d)])
        p.pair(n, [("w", d8(9, rt, ra, d))], [g.D(47, rt, ra, d & 0xFFFF)])
    # SD4 forms
    short_bases = [r for r in SHORT_REGS if r != 0]
    for name, nibble, classic_op, width, store in (("se_lbz", 8, 34, 1, False), ("se_stb", 9, 38, 1, True),
                                                   ("se_lhz", 10, 40, 2, False), ("se_sth", 11, 44, 2, True),
                                                   ("se_lwz", 12, 32, 4, False), ("se_stw", 13, 36, 4, True)):
        for c in range(12):
            sd4 = [0, 1, 15, 7][c % 4] if c < 8 else rng.randrange(16)
            rx = rng.choice(short_bases)
            rz = rng.choice(SHORT_REGS)
            if store:
                at = STORE_AT + p.store_slot(8) + c % 4
                regs = [(rz, g.values(rng)[c % 10])] if rz != rx else []
            else:
                at = LOAD_AT + 64 + 8 * c + c % 4
                regs = [(rz, rng.getrandbits(32))] if rz != rx else []
            n = p.begin(name, cr=rng.getrandbits(32), xer=xer_of(k, rng), regs=regs + [(rx, at - sd4 * width)])
            p.pair(n, [("h", se_sd4(nibble, sd4, rz, rx))], [g.D(classic_op, rz, rx, sd4 * width)])
            k += 1
    # se_isync, and primary opcodes 4 and 5, which VLE code skips
    n = p.begin("se_isync", cr=rng.getrandbits(32), xer=0)
    p.pair(n, [("h", 0x0001)], [g.XL(150, 0, 0, 0)])
    for op in (4, 5):
        for _ in range(4):
            n = p.begin("vle_skip_%d" % op, cr=rng.getrandbits(32), xer=xer_of(k, rng),
                        regs=[(r, rng.getrandbits(32)) for r in rng.sample(LONG_REGS, 3)])
            p.pair(n, [("w", (op << 26) | rng.getrandbits(26))], [CLASSIC_NOP])


GROUPS = {
    "vle_arith": ("vle", gen_vle_arith, VLE_TEXT),
    "vle_logic": ("vle", gen_vle_logic, VLE_TEXT),
    "vle_compare": ("vle", gen_vle_compare, VLE_TEXT),
    "vle_rotate": ("vle", gen_vle_rotate, VLE_TEXT),
    "vle_branch": ("vle", gen_vle_branch, VLE_TEXT),
    "vle_loadstore": ("vle", gen_vle_loadstore, VLE_TEXT),
}

# VLE records the twins cannot show: the unit tables and the back-end
# program pin them (se_illegal stops, se_sc and the returns need supervisor
# state and vectors, the IVORs of an e200).
VLE_UNIT_ONLY = ["se_illegal", "se_sc", "se_rfi", "se_rfci", "se_rfdi"]

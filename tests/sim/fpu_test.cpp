// Floating-point instructions: the edge cases of the instruction set as a
// table, the rounding by FPSCR[RN], what FPSCR keeps, the class nibble, the
// known masks, and the integer conversion under every rounding mode. Plain
// results against the reference CPU are the reference tests' (ppcref.py
// --gen fpu:*, float.c).
#include <cmath>
#include <cstring>
#include <random>

#include "sim/sim_fpu.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

constexpr uint32_t K = sim_known;

constexpr uint32_t FA(uint32_t op, uint32_t xo, uint32_t d, uint32_t a, uint32_t b, uint32_t c, uint32_t rc = 0) {
    return (op << 26) | (d << 21) | (a << 16) | (b << 11) | (c << 6) | (xo << 1) | rc;
}
constexpr uint32_t FX(uint32_t xo, uint32_t d, uint32_t a, uint32_t b, uint32_t rc = 0) {
    return (63u << 26) | (d << 21) | (a << 16) | (b << 11) | (xo << 1) | rc;
}

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

constexpr uint64_t neg_zero = 0x8000000000000000u;
constexpr uint64_t nan_bits = 0x7FF8000000000000u;

class SimFpu : public SimTest {
protected:
    static void set_fpr(uint32_t n, uint64_t v, uint32_t mask = K) {
        set_reg(rw::fpr0 + 2 * int(n), uint32_t(v >> 32), mask);
        set_reg(rw::fpr0 + 2 * int(n) + 1, uint32_t(v), mask);
    }
    static uint64_t fpr(uint32_t n) {
        return (uint64_t(reg(rw::fpr0 + 2 * int(n))) << 32) | reg(rw::fpr0 + 2 * int(n) + 1);
    }
    static uint32_t fpr_known(uint32_t n) { return known(rw::fpr0 + 2 * int(n)) & known(rw::fpr0 + 2 * int(n) + 1); }
};

// The edge cases of the floating-point instructions, one row each: the
// operands, FPSCR before, and FPR 3, FPSCR and CR after.
struct fp_edge {
    const char* what;
    uint32_t insn;
    uint64_t f1, f2;
    uint32_t fpscr_before;
    uint64_t f3;
    uint32_t fpscr;
    uint32_t cr;
};

TEST_F(SimFpu, EdgeCases) {
    const uint64_t two5 = bits(2.5), mtwo5 = bits(-2.5);
    const fp_edge cases[] = {
        // fctiw honours FPSCR[RN]; the high word is 0; the flags are frB's.
        {"fctiw 2.5, to nearest", FX(14, 3, 0, 1), two5, 0, 0, 2, 0x4000, 0},
        {"fctiw -2.5, to nearest", FX(14, 3, 0, 1), mtwo5, 0, 0, 0xFFFFFFFE, 0x8000, 0},
        {"fctiw 2.5, toward zero", FX(14, 3, 0, 1), two5, 0, 1, 2, 0x4001, 0},
        {"fctiw -2.5, toward zero", FX(14, 3, 0, 1), mtwo5, 0, 1, 0xFFFFFFFE, 0x8001, 0},
        {"fctiw 2.5, toward +inf", FX(14, 3, 0, 1), two5, 0, 2, 3, 0x4002, 0},
        {"fctiw -2.5, toward +inf", FX(14, 3, 0, 1), mtwo5, 0, 2, 0xFFFFFFFE, 0x8002, 0},
        {"fctiw 2.5, toward -inf", FX(14, 3, 0, 1), two5, 0, 3, 2, 0x4003, 0},
        {"fctiw -2.5, toward -inf", FX(14, 3, 0, 1), mtwo5, 0, 3, 0xFFFFFFFD, 0x8003, 0},
        {"fctiw 3.5 to nearest even", FX(14, 3, 0, 1), bits(3.5), 0, 0, 4, 0x4000, 0},
        {"fctiw 1e10 saturates", FX(14, 3, 0, 1), bits(1e10), 0, 0, 0x7FFFFFFF, 0x4000, 0},
        {"fctiw -1e10 saturates", FX(14, 3, 0, 1), bits(-1e10), 0, 0, 0x80000000, 0x8000, 0},
        {"fctiw of a NaN is 0", FX(14, 3, 0, 1), nan_bits, 0, 0, 0, 0x1000, 0},
        {"fctiwz truncates whatever RN says", FX(15, 3, 0, 1), bits(-2.7), 0, 2, 0xFFFFFFFE, 0x8002, 0},
        // fsel decides on frA's sign bit: -0.0 selects frB.
        {"fsel with frA = -0.0 selects frB", FA(63, 23, 3, 1, 2, 4), neg_zero, bits(7.0), 0, bits(7.0), 0x4000, 0},
        {"fsel with frA = +0.0 selects frC", FA(63, 23, 3, 1, 2, 4), 0, bits(7.0), 0, bits(9.0), 0x4000, 0},
        // fcmpu with a NaN: FU in FPCC and in the CR field, nothing else.
        {"fcmpu with a NaN", FX(0, 2 << 2, 1, 2), nan_bits, bits(1.0), 0xF0000003, 0, 0xF0001003, 0x00100000},
        {"fcmpu less", FX(0, 7 << 2, 1, 2), bits(-1.0), bits(1.0), 0, 0, 0x8000, 0x00000008},
        // mtfsf 0x80 changes field 0 only; CR1 from frB with Rc.
        {"mtfsf 0x80", (63u << 26) | (0x80u << 17) | (1u << 11) | (711u << 1), 0x00000000A5A5A5A5u, 0, 0x0F0F0F0F,
         0, 0xAF0F0F0F, 0},
        {"mtfsf. sets CR1 from frB's class", (63u << 26) | (0x01u << 17) | (1u << 11) | (711u << 1) | 1,
         0x0000000000000003u, 0, 0, 0, 3, 0x02000000},
        // fabs. sets CR1 from the result's class, not from FPSCR.
        {"fabs.", FX(264, 3, 0, 1, 1), bits(-3.0), 0, 0xF0000000, bits(3.0), 0xF0000000, 0x04000000},
        {"fneg. of +inf", FX(40, 3, 0, 1, 1), 0x7FF0000000000000u, 0, 0, 0xFFF0000000000000u, 0, 0x09000000},
        // Reciprocals in full precision (fres rounded to single).
        {"frsqrte of 4.0 is exactly 0.5", FX(26, 3, 0, 1), bits(4.0), 0, 0, bits(0.5), 0x4000, 0},
        {"fres of 3.0", FA(59, 24, 3, 0, 1, 0), bits(3.0), 0, 0, 0x3FD5555560000000u, 0x4000, 0},
        // Single precision rounds its result to single, as frsp does.
        {"fadds needing more than 24 bits rounds", FA(59, 21, 3, 1, 2, 0), bits(1.0), bits(std::ldexp(1.0, -30)), 0,
         bits(1.0), 0x4000, 0},
        {"fadds rounds toward +inf by RN", FA(59, 21, 3, 1, 2, 0), bits(1.0), bits(std::ldexp(1.0, -30)), 2,
         bits(1.0 + std::ldexp(1.0, -23)), 0x4002, 0},
        {"frsp of a tie rounds to even", FX(12, 3, 0, 1), bits(1.0 + std::ldexp(3.0, -24)), 0, 0,
         bits(1.0 + std::ldexp(1.0, -22)), 0x4000, 0},
        {"frsp beyond the single range", FX(12, 3, 0, 1), bits(1e39), 0, 0, 0x7FF0000000000000u, 0x5000, 0},
        {"frsp toward zero keeps the largest single", FX(12, 3, 0, 1), bits(1e39), 0, 1, bits(3.4028234663852886e38),
         0x4001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(known_context());
        set_fpr(1, c.f1);
        set_fpr(2, c.f2);
        set_fpr(4, bits(9.0));
        set_fpr(3, 0x1111111122222222u);
        set_reg(rw::fpscr, c.fpscr_before, K);
        set_reg(rw::cr, 0, K);
        ASSERT_EQ(exec(c.insn), 0);
        const bool writes_frd = ((c.insn >> 1) & 0x3FF) != 0 && ((c.insn >> 1) & 0x3FF) != 711;
        if (writes_frd) {
            EXPECT_EQ(fpr(3), c.f3) << std::hex << fpr(3);
        }
        EXPECT_EQ(reg(rw::fpscr), c.fpscr) << std::hex << reg(rw::fpscr);
        EXPECT_EQ(reg(rw::cr), c.cr) << std::hex << reg(rw::cr);
    }
}

TEST_F(SimFpu, FpscrKeepsOnlyTheConditionCode) {
    // 1 / 0, inf - inf, a rounding sum: no exception, FR or FI bit is set.
    struct {
        uint32_t insn;
        uint64_t a, b;
        uint32_t fpcc;
    } cases[] = {
        {FA(63, 18, 3, 1, 2, 0), bits(1.0), 0, 0x5000},
        {FA(63, 20, 3, 1, 2, 0), 0x7FF0000000000000u, 0x7FF0000000000000u, 0x5000},
        {FA(63, 21, 3, 1, 2, 0), bits(1.0), bits(1e-30), 0x4000},
        {FA(63, 21, 3, 1, 2, 0), bits(-1.0), bits(1.0), 0x2000},
    };
    for (const auto& c : cases) {
        set_fpr(1, c.a);
        set_fpr(2, c.b);
        set_reg(rw::fpscr, 0x000000F8, K);  // the enables, which the simulator ignores
        ASSERT_EQ(exec(c.insn), 0);
        EXPECT_EQ(reg(rw::fpscr), 0x000000F8u | c.fpcc) << c.insn;
        EXPECT_EQ(reg(rw::stop_cause), 0u);
    }
}

// The host's arithmetic, which the common case takes, against the general
// path on random operands (normal numbers of every size, singles, numbers
// of few digits whose sums and products round on ties, and the special
// values), every arithmetic form, frsp, the conversions, the compares and
// the moves, with and without Rc, mostly in round to nearest: the same
// FPR, FPSCR and CR bits.
TEST_F(SimFpu, HostArithmeticGivesTheBitsOfTheGeneralPath) {
    std::mt19937_64 rng(97);
    const uint64_t specials[] = {0, neg_zero, 0x7FF0000000000000u, 0xFFF0000000000000u, nan_bits,
                                 0x7FF4000000000001u, 0x000FFFFFFFFFFFFFu, 0x8000000000000001u,
                                 0x0010000000000000u, 0x7FEFFFFFFFFFFFFFu, 0x47EFFFFFE0000000u, 0x3690000000000000u};
    auto operand = [&]() -> uint64_t {
        switch (rng() % 6) {
        case 0: return specials[rng() % (sizeof specials / sizeof specials[0])];
        case 1: return rng() & 0xFFFFFFFFE0000000u;  // a single's mantissa
        case 2: return bits(std::ldexp(double(int64_t(rng() % (1u << 26)) - (1 << 25)), int(rng() % 60) - 30));
        case 3: return (rng() & 0x800FFFFFFFFFFFFFu) | (uint64_t(1 + rng() % 2046) << 52);
        default: return (rng() & 0x800FFFFFFFFFFFFFu) | (uint64_t(1000 + rng() % 48) << 52);
        }
    };
    const uint32_t forms[] = {
        FA(63, 18, 3, 1, 2, 0), FA(63, 20, 3, 1, 2, 0), FA(63, 21, 3, 1, 2, 0), FA(63, 25, 3, 1, 0, 4),
        FA(63, 28, 3, 1, 2, 4), FA(63, 29, 3, 1, 2, 4), FA(63, 30, 3, 1, 2, 4), FA(63, 31, 3, 1, 2, 4),
        FA(59, 18, 3, 1, 2, 0), FA(59, 20, 3, 1, 2, 0), FA(59, 21, 3, 1, 2, 0), FA(59, 25, 3, 1, 0, 4),
        FA(59, 28, 3, 1, 2, 4), FA(59, 29, 3, 1, 2, 4), FA(59, 30, 3, 1, 2, 4), FA(59, 31, 3, 1, 2, 4),
        FX(12, 3, 0, 2),        FX(14, 3, 0, 2),        FX(15, 3, 0, 2),        FX(0, 5 << 2, 1, 2),
        FX(40, 3, 0, 2),        FX(72, 3, 0, 2),        FX(136, 3, 0, 2),       FX(264, 3, 0, 2),
    };
    for (int k = 0; k < 6000; ++k) {
        const uint32_t insn = forms[k % (sizeof forms / sizeof forms[0])] | uint32_t(rng() % 2);
        uint64_t a = operand(), b = operand(), c = operand();
        if (rng() % 8 == 0) {
            // A single's midpoint plus or minus a little that the rounding to
            // double loses: rounded to double first, a single result would
            // take the tie's even neighbour instead of the nearer one.
            const int e = int(rng() % 40) - 20;
            const double mid = std::ldexp(double((uint64_t(1) << 24) + 2 * (rng() % (1u << 22)) + 1), e - 24);
            a = bits(rng() % 2 ? -mid : mid);
            b = bits(std::ldexp(rng() % 2 ? 1.0 : -1.0, e - 60));
            c = bits(1.0);
        }
        const uint32_t fpscr = uint32_t(rng() % 8 == 0 ? rng() % 4 : 0);
        const uint32_t cr = uint32_t(rng());
        uint64_t f3[2];
        uint32_t fpscr_after[2], cr_after[2];
        for (int host : {0, 1}) {
            sim_fp_host_arithmetic(core(), host != 0);
            set_fpr(1, a);
            set_fpr(2, b);
            set_fpr(4, c);
            set_fpr(3, 0x0123456789ABCDEFu);
            set_reg(rw::fpscr, fpscr, K);
            set_reg(rw::cr, cr, K);
            ASSERT_EQ(exec(insn), 0);
            f3[host] = fpr(3);
            fpscr_after[host] = reg(rw::fpscr);
            cr_after[host] = reg(rw::cr);
        }
        sim_fp_host_arithmetic(core(), true);
        SCOPED_TRACE(testing::Message() << std::hex << insn << " " << a << " " << b << " " << c << " " << fpscr);
        EXPECT_EQ(f3[1], f3[0]);
        EXPECT_EQ(fpscr_after[1], fpscr_after[0]);
        EXPECT_EQ(cr_after[1], cr_after[0]);
    }
}

TEST_F(SimFpu, ClassNibble) {
    struct {
        const char* what;
        fp_value v;
        uint32_t field;
    } cases[] = {
        {"positive", fp_one, 0x40000000},
        {"negative", fp_negate(fp_one), 0x80000000},
        {"zero", fp_zero, 0x20000000},
        {"negative zero", fp_value{0, 0, 1, fp_class_zero}, 0x20000000},
        {"+inf", fp_inf, 0x50000000},
        {"-inf", fp_negate(fp_inf), 0x90000000},
        {"a NaN is unordered alone", fp_nan, 0x10000000},
        {"a negative NaN too", fp_negate(fp_nan), 0x10000000},
    };
    for (const auto& c : cases) EXPECT_EQ(sim_fp_class_field(c.v), c.field) << c.what;
    // A denormal result is a number of its sign, not a zero.
    set_fpr(1, bits(std::ldexp(1.0, -600)));
    set_fpr(2, bits(std::ldexp(1.0, -460)));
    ASSERT_EQ(exec(FA(63, 25, 3, 1, 0, 2)), 0);
    EXPECT_EQ(fpr(3), 1u << 14) << "2^-1060 as a denormal";
    EXPECT_EQ(reg(rw::fpscr) & fpscr_fpcc, 0x4000u);
}

TEST_F(SimFpu, ResultsAreKnownWhenTheirOperandsAre) {
    set_fpr(1, bits(1.0), K);
    set_fpr(2, bits(2.0), 0xFFFF0000);
    set_reg(rw::cr, 0, K);
    set_reg(rw::fpscr, 0, K);
    ASSERT_EQ(exec(FA(63, 21, 3, 1, 2, 0, 1)), 0);
    EXPECT_EQ(fpr(3), bits(3.0));
    EXPECT_EQ(fpr_known(3), 0u);
    EXPECT_EQ(known(rw::fpscr) & fpscr_fpcc, 0u);
    EXPECT_EQ(known(rw::cr), 0xF0FFFFFFu);
    set_fpr(2, bits(2.0), K);
    ASSERT_EQ(exec(FA(63, 21, 3, 1, 2, 0, 1)), 0);
    EXPECT_EQ(fpr_known(3), K);
    EXPECT_EQ(known(rw::fpscr), K);
    EXPECT_EQ(known(rw::cr), K);
    // A compare's CR field follows both operands.
    set_fpr(2, bits(2.0), 0);
    ASSERT_EQ(exec(FX(0, 5 << 2, 1, 2)), 0);
    EXPECT_EQ(known(rw::cr), ~cr_field(5));
    // Moves keep frB's knowledge; mffs FPSCR's.
    ASSERT_EQ(exec(FX(72, 6, 0, 2)), 0);
    EXPECT_EQ(fpr_known(6), 0u);
    set_reg(rw::fpscr, 0x1234, K);
    ASSERT_EQ(exec(FX(583, 7, 0, 0)), 0);
    EXPECT_EQ(fpr(7), 0x1234u);
    EXPECT_EQ(fpr_known(7), K);
}

TEST_F(SimFpu, ConversionToIntegerUnderEveryRoundingMode) {
    const fp_value half = fp_half;
    const fp_value one_and_half = fp_add(fp_one, fp_half);
    const fp_value tiny = fp_ldexp(fp_one, -100);
    const fp_value big = fp_ldexp(fp_one, 31);  // 2^31
    struct {
        const char* what;
        fp_value v;
        int32_t nearest, zero, up, down;
    } cases[] = {
        {"0.5", half, 0, 0, 1, 0},
        {"-0.5", fp_negate(half), 0, 0, 0, -1},
        {"1.5", one_and_half, 2, 1, 2, 1},
        {"-1.5", fp_negate(one_and_half), -2, -1, -1, -2},
        {"2^-100", tiny, 0, 0, 1, 0},
        {"-2^-100", fp_negate(tiny), 0, 0, 0, -1},
        {"2^31 saturates", big, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"-2^31 fits", fp_negate(big), INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"2^31 - 0.5", fp_sub(half, big), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"2^40", fp_ldexp(fp_one, 40), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"-inf", fp_negate(fp_inf), INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"NaN", fp_nan, 0, 0, 0, 0},
        {"zero", fp_zero, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim_fp_to_i32(c.v, 0), c.nearest) << c.what;
        EXPECT_EQ(sim_fp_to_i32(c.v, 1), c.zero) << c.what;
        EXPECT_EQ(sim_fp_to_i32(c.v, 2), c.up) << c.what;
        EXPECT_EQ(sim_fp_to_i32(c.v, 3), c.down) << c.what;
    }
}

TEST_F(SimFpu, FpscrMoves) {
    set_reg(rw::fpscr, 0, K);
    ASSERT_EQ(exec(FX(38, 30, 0, 0)), 0);  // mtfsb1 30: RN bit 1
    EXPECT_EQ(reg(rw::fpscr), 2u);
    ASSERT_EQ(exec((63u << 26) | (6u << 23) | (0xAu << 12) | (134u << 1)), 0);  // mtfsfi 6,0xA
    EXPECT_EQ(reg(rw::fpscr), 0xA2u);
    ASSERT_EQ(exec(FX(70, 30, 0, 0)), 0);  // mtfsb0 30
    EXPECT_EQ(reg(rw::fpscr), 0xA0u);
    set_reg(rw::cr, 0, K);
    known(rw::fpscr) = 0xFFFFFF0F;
    ASSERT_EQ(exec(FX(64, 2 << 2, 6 << 2, 0)), 0);  // mcrfs 2,6
    EXPECT_EQ(reg(rw::cr), 0x00A00000u);
    EXPECT_EQ(known(rw::cr), ~cr_field(2)) << "FPSCR field 6 was not known";
    EXPECT_EQ(reg(rw::fpscr), 0xA0u) << "mcrfs leaves FPSCR";
}

TEST_F(SimFpu, UnlistedFormsStop) {
    for (uint32_t insn : {FX(1, 1, 2, 3), FX(2, 1, 0, 2), FX(68, 1, 0, 2), FA(59, 12, 1, 2, 3, 0), FA(59, 26, 1, 2, 3, 0)}) {
        install(known_context());
        EXPECT_EQ(exec(insn), 1) << std::hex << insn;
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
    }
}

}  // namespace
}  // namespace ksx::test

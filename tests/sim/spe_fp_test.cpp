// SPE embedded floating point: SPEFSCR status, special operands, the
// rounding modes of FRMC and the conversions, as hand-computed rows (qemu
// keeps no SPEFSCR status and ignores FRMC, so it cannot show these).
#include "sim_fixture.h"

#include "sim/sim_spe.h"
#include "sim/sim_spe_fp.h"

namespace ksx::test {
namespace {

constexpr uint32_t K = sim_known;
constexpr uint32_t rA = 3, rB = 4, rD = 5;
constexpr uint32_t keep = 0x5A5A5A5A;  // rD.0 before: the scalar forms leave it

// Builds an instruction word with primary opcode 4; xo fills the low 11 bits, so it must stay
// below 0x800 or it would run into the rB field. The defaults let a row vary only xo. The compares
// pass their CR field through d.
constexpr uint32_t ev(uint32_t xo, uint32_t d = rD, uint32_t a = rA, uint32_t b = rB) {
    return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | xo;
}

// Singles.
constexpr uint32_t one = 0x3F800000, two = 0x40000000, m_two = 0xC0000000, m_one = 0xBF800000;
constexpr uint32_t pinf = 0x7F800000, minf = 0xFF800000, qnan = 0x7FC00000, denorm = 0x00000001;
// big is the largest finite single. The rows expect it, with the proper sign, where IEEE
// arithmetic would give an infinity or a NaN.
constexpr uint32_t pzero = 0, mzero = 0x80000000, half = 0x3F000000, big = 0x7F7FFFFF;
// SPEFSCR bits of the lower half and the sticky ones.
constexpr uint32_t FG = spefscr_fg, FX = spefscr_fx, FINV = spefscr_finv, FDBZ = spefscr_fdbz,
                   FUNF = spefscr_funf, FOVF = spefscr_fovf, FINXS = spefscr_finxs, FINVS = spefscr_finvs,
                   FDBZS = spefscr_fdbzs, FUNFS = spefscr_funfs, FOVFS = spefscr_fovfs;
// Moves status bits of the lower half to their places for the upper half, 16 bits further up. The
// sticky bits are shared by both halves and must not go through it: an invalid upper operand gives
// H(FINV) | FINVS.
constexpr uint32_t H(uint32_t lower_bits) { return lower_bits << 16; }

// Comparing eight-digit strings instead of numbers makes a failed expectation print both registers
// in hexadecimal.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class SimSpeFp : public SimTest {
public:
    // The base set-up resets the system modules, so the SPE configuration comes after it. The
    // context is then installed again, so each test starts with zeroed, fully known registers on
    // the configured core.
    void SetUp() override {
        SimTest::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_spe, false, 0x80210022});
        install(known_context());
    }
    // Loads both 32-bit halves of a 64-bit register, upper half first, each with its own known
    // mask. The masks default to fully known, so only the tests about masks need to pass them.
    static void set_halves(uint32_t r, uint32_t hi, uint32_t lo, uint32_t k_hi = K, uint32_t k_lo = K) {
        set_reg(spe_gpr_word(r, 0), hi, k_hi);
        set_reg(spe_gpr_word(r, 1), lo, k_lo);
    }
};

// One instruction with its operands and the expected outcome. fscr_in holds FRMC in its two low
// bits (0 nearest, 1 toward zero, 2 toward +inf, 3 toward -inf). fscr_out is the whole register,
// so a row must repeat the mode there. Scalar rows give keep as d_hi.
struct fp_row {
    const char* what;
    uint32_t xo;
    uint32_t a_hi, a_lo, b_hi, b_lo;
    uint32_t fscr_in;
    uint32_t d_hi, d_lo;
    uint32_t fscr_out;
};

// The rows fix when FG and FX change: special operands clear them, an inexact result sets them
// anew, and an exact one leaves the old values. The sticky bits stay set once raised, as the row
// that starts from 0xFFFFFFFC shows.
TEST_F(SimSpeFp, ArithmeticSpecialsAndStatus) {
    // Worked operands: 0x7F000000 is 2^127 and 0x40800000 is 4, so their product 2^129 overflows
    // to big. 0x0D800000 is 2^-100, and its square 2^-200 underflows to zero. 0x33800000 is 2^-24,
    // half a unit in the last place of 1: that lost bit lands in FG alone, while 2^-30 lies below
    // it and sets only FX.
    const fp_row rows[] = {
        // special operands
        {"efsadd +inf + 1", 0x2C0, 0, pinf, 0, one, FG | FX, keep, big, FINV | FINVS},
        {"efssub 1 - +inf", 0x2C1, 0, one, 0, pinf, 0, keep, big | mzero, FINV | FINVS},
        {"efssub 1 - -inf", 0x2C1, 0, one, 0, minf, 0, keep, big, FINV | FINVS},
        {"efsadd NaN + 1 keeps a's sign", 0x2C0, 0, qnan | mzero, 0, one, 0, keep, big | mzero, FINV | FINVS},
        {"efsadd denormal counts as zero", 0x2C0, 0, denorm, 0, two, 0, keep, two, FINV | FINVS},
        {"efsmul -0 * -2", 0x2C8, 0, mzero, 0, m_two, 0, keep, pzero, 0},
        {"efsmul 2 * denormal", 0x2C8, 0, two, 0, denorm, 0, keep, pzero, FINV | FINVS},
        {"efsmul -2 * +inf", 0x2C8, 0, m_two, 0, pinf, 0, keep, big | mzero, FINV | FINVS},
        {"efsdiv 1 / 0", 0x2C9, 0, one, 0, pzero, 0, keep, big, FDBZ | FDBZS},
        {"efsdiv -1 / 0", 0x2C9, 0, m_one, 0, pzero, 0, keep, big | mzero, FDBZ | FDBZS},
        {"efsdiv 0 / 0", 0x2C9, 0, pzero, 0, pzero, FG | FX, keep, big, FINV | FINVS},
        {"efsdiv 1 / +inf", 0x2C9, 0, one, 0, pinf, 0, keep, pzero, FINV | FINVS},
        {"efsdiv 0 / 2", 0x2C9, 0, mzero, 0, two, 0, keep, pzero, 0},
        // range
        {"efsmul overflow", 0x2C8, 0, 0x7F000000, 0, 0x40800000, 0, keep, big, FOVF | FOVFS | FINXS},
        {"efsmul negative overflow", 0x2C8, 0, 0xFF000000, 0, 0x40800000, 0, keep, big | mzero,
         FOVF | FOVFS | FINXS},
        {"efsmul underflow", 0x2C8, 0, 0x0D800000, 0, 0x0D800000, 0, keep, pzero, FUNF | FUNFS | FINXS},
        // rounding by FRMC
        {"efsadd 1 + 2^-24, nearest even", 0x2C0, 0, one, 0, 0x33800000, 0, keep, one, FG | FINXS},
        {"efsadd 1 + 3*2^-24 tie to even up", 0x2C0, 0, one, 0, 0x34400000, 0, keep, 0x3F800002, FG | FINXS},
        {"efsadd 1 + 2^-24, toward zero", 0x2C0, 0, one, 0, 0x33800000, 1, keep, one, 1 | FG | FINXS},
        {"efsadd 1 + 2^-24, toward +inf", 0x2C0, 0, one, 0, 0x33800000, 2, keep, 0x3F800001, 2 | FG | FINXS},
        {"efsadd -1 - 2^-24, toward -inf", 0x2C0, 0, m_one, 0, 0xB3800000, 3, keep, 0xBF800001, 3 | FG | FINXS},
        {"efsadd -1 - 2^-24, toward +inf", 0x2C0, 0, m_one, 0, 0xB3800000, 2, keep, m_one, 2 | FG | FINXS},
        {"efsadd 1 + 2^-30 sticky only", 0x2C0, 0, one, 0, 0x30800000, 0, keep, one, FX | FINXS},
        {"efsdiv 1 / 3", 0x2C9, 0, one, 0, 0x40400000, 0, keep, 0x3EAAAAAB, FG | FX | FINXS},
        {"efsdiv 1 / 3 toward zero", 0x2C9, 0, one, 0, 0x40400000, 1, keep, 0x3EAAAAAA, 1 | FG | FX | FINXS},
        {"efssub exact leaves FG and FX", 0x2C1, 0, 0x40400000, 0, one, FG | FX, keep, two, FG | FX},
        {"efssub x - x is +0", 0x2C1, 0, 0x40400000, 0, 0x40400000, 0, keep, pzero, 0},
        {"status cleared before the operation", 0x2C0, 0, one, 0, one, 0xFFFFFFFC, keep, two,
         0xFFFFFFFC & ~(spefscr_ovh | spefscr_finvh | spefscr_fdbzh | spefscr_funfh | spefscr_fovfh | spefscr_ov |
                        FINV | FDBZ | FUNF | FOVF)},
        // vector forms: each half reports in its own bits
        {"evfsadd", 0x280, pinf, one, one, one, 0, big, two, H(FINV) | FINVS},
        {"evfsdiv", 0x289, one, 0x40400000, pzero, 0x40400000, 0, big, one, H(FDBZ) | FDBZS},
        {"evfsmul", 0x288, 0x0D800000, 0x40000000, 0x0D800000, 0xC0400000, 0, pzero, 0xC0C00000,
         H(FUNF) | FUNFS | FINXS},
        {"evfssub", 0x281, one, one, 0x33800000, 0x33800000, 2, 0x3F7FFFFF, 0x3F7FFFFF, 2},
        // sign changes
        {"efsneg +0", 0x2C6, 0, pzero, 0, 0, 0, keep, mzero, 0},
        {"efsneg -0", 0x2C6, 0, mzero, 0, 0, 0, keep, pzero, 0},
        {"efsnabs +0", 0x2C5, 0, pzero, 0, 0, 0, keep, mzero, 0},
        {"efsabs NaN clears only the sign", 0x2C4, 0, 0xFFC00001, 0, 0, 0, keep, 0x7FC00001, FINV | FINVS},
        {"efsneg -2", 0x2C6, 0, m_two, 0, 0, FG, keep, two, FG},
        {"evfsneg", 0x286, pzero, one, 0, 0, 0, mzero, m_one, 0},
        {"evfsnabs", 0x285, one, denorm, 0, 0, 0, m_one, denorm | mzero, FINV | FINVS},
        {"evfsabs", 0x284, m_one, mzero, 0, 0, 0, one, pzero, 0},
    };
    // A fresh context for each row keeps sticky status and results of one row out of the next.
    for (const fp_row& r : rows) {
        install(known_context());
        set_halves(rA, r.a_hi, r.a_lo);
        set_halves(rB, r.b_hi, r.b_lo);
        // Both halves of rD start as keep, so a scalar form that wrote the upper half would show,
        // and so would an instruction that failed to write the lower one.
        set_halves(rD, keep, keep);
        reg(rw::spefscr) = r.fscr_in;
        // The instruction goes straight to the SPE executor, without memory or the run loop. The
        // ASSERT ends the test at an encoding that is not executed, since the register checks
        // below would then mean nothing.
        ASSERT_EQ(spe_execute(core(), ev(r.xo)), sim_executed) << r.what;
        EXPECT_EQ(hex(reg(spe_gpr_word(rD, 0))), hex(r.d_hi)) << r.what;
        EXPECT_EQ(hex(reg(spe_gpr_word(rD, 1))), hex(r.d_lo)) << r.what;
        EXPECT_EQ(hex(reg(rw::spefscr)), hex(r.fscr_out)) << r.what;
    }
}

TEST_F(SimSpeFp, Conversions) {
    // Fractions scale by 2^32 when unsigned and by 2^31 when signed, so 0.5 becomes 0x80000000 or
    // 0x40000000. 2^-40 scales to 2^-8, which rounds up to 1 toward +inf with only FX set. Values
    // out of range saturate, and a NaN converts to 0.
    const fp_row rows[] = {
        // to integers and fractions (operand in rB)
        {"efsctui 2^32", 0x2D4, 0, 0, 0, 0x4F800000, FG | FX, keep, 0xFFFFFFFF, FINV | FINVS},
        {"efsctui -1", 0x2D4, 0, 0, 0, m_one, 0, keep, 0, 0},
        {"efsctui -inf", 0x2D4, 0, 0, 0, minf, 0, keep, 0, FINV | FINVS},
        {"efsctui 3.75 nearest", 0x2D4, 0, 0, 0, 0x40700000, 0, keep, 4, FG | FX | FINXS},
        {"efsctui 3.75 toward zero", 0x2D4, 0, 0, 0, 0x40700000, 1, keep, 3, 1 | FG | FX | FINXS},
        {"efsctui 3.75 toward +inf", 0x2D4, 0, 0, 0, 0x40700000, 2, keep, 4, 2 | FG | FX | FINXS},
        {"efsctui 3.75 toward -inf", 0x2D4, 0, 0, 0, 0x40700000, 3, keep, 3, 3 | FG | FX | FINXS},
        {"efsctui 2.5 ties to even", 0x2D4, 0, 0, 0, 0x40200000, 0, keep, 2, FG | FINXS},
        {"efsctuiz 3.75 truncates", 0x2D8, 0, 0, 0, 0x40700000, 0, keep, 3, FG | FX | FINXS},
        {"efsctui exact keeps FG", 0x2D4, 0, 0, 0, two, FG, keep, 2, FG},
        {"efsctui NaN", 0x2D4, 0, 0, 0, qnan, FG, keep, 0, FINV | FINVS},
        {"efsctui denormal", 0x2D4, 0, 0, 0, denorm, 0, keep, 0, FINV | FINVS},
        {"efsctsi -2^31", 0x2D5, 0, 0, 0, 0xCF000000, 0, keep, 0x80000000, 0},
        {"efsctsi 2^31", 0x2D5, 0, 0, 0, 0x4F000000, 0, keep, 0x7FFFFFFF, FINV | FINVS},
        {"efsctsi -2^32", 0x2D5, 0, 0, 0, 0xCF800000, 0, keep, 0x80000000, FINV | FINVS},
        {"efsctsi -3.75 nearest", 0x2D5, 0, 0, 0, 0xC0700000, 0, keep, 0xFFFFFFFC, FG | FX | FINXS},
        {"efsctsi -3.75 toward +inf", 0x2D5, 0, 0, 0, 0xC0700000, 2, keep, 0xFFFFFFFD, 2 | FG | FX | FINXS},
        {"efsctsi -3.75 toward -inf", 0x2D5, 0, 0, 0, 0xC0700000, 3, keep, 0xFFFFFFFC, 3 | FG | FX | FINXS},
        {"efsctsiz -3.75", 0x2DA, 0, 0, 0, 0xC0700000, 3, keep, 0xFFFFFFFD, 3 | FG | FX | FINXS},
        {"efsctsi 0.25 toward +inf", 0x2D5, 0, 0, 0, 0x3E800000, 2, keep, 1, 2 | FX | FINXS},
        {"efsctuf 0.5", 0x2D6, 0, 0, 0, half, 0, keep, 0x80000000, 0},
        {"efsctuf 1.0 out of range", 0x2D6, 0, 0, 0, one, 0, keep, 0xFFFFFFFF, FINV | FINVS},
        {"efsctsf 0.5", 0x2D7, 0, 0, 0, half, 0, keep, 0x40000000, 0},
        {"efsctsf -1", 0x2D7, 0, 0, 0, m_one, 0, keep, 0x80000000, 0},
        {"efsctsf 1", 0x2D7, 0, 0, 0, one, 0, keep, 0x7FFFFFFF, FINV | FINVS},
        {"efsctuf 2^-40 toward +inf", 0x2D6, 0, 0, 0, 0x2B800000, 2, keep, 1, 2 | FX | FINXS},
        {"evfsctui per half", 0x294, 0, 0, 0x4F800000, 0x40700000, 0, 0xFFFFFFFF, 4,
         H(FINV) | FINVS | FG | FX | FINXS},
        {"evfsctuiz at 0x298", 0x298, 0, 0, 0x40700000, 0x40700000, 0, 3, 3, H(FG | FX) | FG | FX | FINXS},
        {"evfsctsiz at 0x29A", 0x29A, 0, 0, 0xC0700000, 0x40700000, 0, 0xFFFFFFFD, 3, H(FG | FX) | FG | FX | FINXS},
        {"evfsctsf", 0x297, 0, 0, half, m_one, 0, 0x40000000, 0x80000000, 0},
        // from integers and fractions
        {"efscfsf 0x80000000", 0x2D3, 0, 0, 0, 0x80000000, FG | FX, keep, m_one, 0},
        {"efscfuf 0x80000000", 0x2D2, 0, 0, 0, 0x80000000, 0, keep, half, 0},
        {"efscfui 0xFFFFFFFF nearest", 0x2D0, 0, 0, 0, 0xFFFFFFFF, 0, keep, 0x4F800000, FG | FX | FINXS},
        {"efscfui 0xFFFFFFFF toward zero", 0x2D0, 0, 0, 0, 0xFFFFFFFF, 1, keep, 0x4F7FFFFF, 1 | FG | FX | FINXS},
        {"efscfsi -1", 0x2D1, 0, 0, 0, 0xFFFFFFFF, FG | FX, keep, m_one, 0},
        {"efscfsi 0x80000001 toward -inf", 0x2D1, 0, 0, 0, 0x80000001, 3, keep, 0xCF000000, 3 | FG | FX | FINXS},
        {"efscfsi 0x80000001 toward zero", 0x2D1, 0, 0, 0, 0x80000001, 1, keep, 0xCEFFFFFF, 1 | FG | FX | FINXS},
        {"efscfui 0", 0x2D0, 0, 0, 0, 0, FG, keep, 0, 0},
        {"evfscfsi", 0x291, 0, 0, 0xFFFFFFFE, 3, 0, 0xC0000000, 0x40400000, 0},
        {"evfscfuf", 0x292, 0, 0, 0x40000000, 0xC0000000, 0, 0x3E800000, 0x3F400000, 0},
    };
    // The operand sits in rB here and rA is loaded with the rows' zeros, so an executor that read
    // the wrong register would give a wrong result in the rows whose operand does not convert to
    // 0.
    for (const fp_row& r : rows) {
        install(known_context());
        set_halves(rA, r.a_hi, r.a_lo);
        set_halves(rB, r.b_hi, r.b_lo);
        set_halves(rD, keep, keep);
        reg(rw::spefscr) = r.fscr_in;
        ASSERT_EQ(spe_execute(core(), ev(r.xo)), sim_executed) << r.what;
        EXPECT_EQ(hex(reg(spe_gpr_word(rD, 0))), hex(r.d_hi)) << r.what;
        EXPECT_EQ(hex(reg(spe_gpr_word(rD, 1))), hex(r.d_lo)) << r.what;
        EXPECT_EQ(hex(reg(rw::spefscr)), hex(r.fscr_out)) << r.what;
    }
}

TEST_F(SimSpeFp, Compares) {
    const struct {
        const char* what;
        uint32_t xo;
        uint32_t a_hi, a_lo, b_hi, b_lo;
        // The expected CR nibble: 8 for the upper half, 4 for the lower, 2 for either and 1 for
        // both. With the upper comparison true and the lower false it is 0b1010. Scalar compares
        // set just the 4.
        uint32_t field;
        uint32_t fscr_out;
    } rows[] = {
        {"evfscmpeq +0 and -0", 0x28E, pzero, one, mzero, two, 0b1010, 0},
        {"evfscmpgt both zero", 0x28C, pzero, mzero, mzero, pzero, 0, 0},
        {"evfscmpgt", 0x28C, two, m_two, one, m_one, 0b1010, 0},
        {"evfscmplt", 0x28D, two, m_two, one, m_one, 0b0110, 0},
        {"efscmpgt +inf > 1 reports FINV", 0x2CC, 0, pinf, 0, one, 4, FINV | FINVS},
        {"efststgt +inf > 1 without a check", 0x2DC, 0, pinf, 0, one, 4, 0},
        {"efscmplt -2 < -1", 0x2CD, 0, m_two, 0, m_one, 4, 0},
        {"efscmpeq 1 = 2", 0x2CE, 0, one, 0, two, 0, 0},
        {"efststeq -0 = +0", 0x2DE, 0, mzero, 0, pzero, 4, 0},
        {"evfststlt", 0x29D, m_one, one, one, one, 0b1010, 0},
        {"evfscmpeq NaN halves", 0x28E, qnan, one, one, one, 0b0110, H(FINV) | FINVS},
    };
    for (const auto& r : rows) {
        install(known_context());
        // Starting from all ones shows that a false comparison really clears its bits, and lets
        // the check below notice a change in another CR field.
        reg(rw::cr) = 0xFFFFFFFF;
        set_halves(rA, r.a_hi, r.a_lo);
        set_halves(rB, r.b_hi, r.b_lo);
        // The CR field number takes the upper three bits of the rD field, hence the shift by 2: 1
        // << 2 selects CR field 1.
        ASSERT_EQ(spe_execute(core(), ev(r.xo, 1 << 2)), sim_executed) << r.what;
        EXPECT_EQ(field_nibble(reg(rw::cr), 1), r.field) << r.what;
        EXPECT_EQ(hex(reg(rw::cr) | cr_field(1)), hex(0xFFFFFFFF)) << r.what << ": other fields kept";
        EXPECT_EQ(hex(reg(rw::spefscr)), hex(r.fscr_out)) << r.what;
    }
    // A scalar compare reads only the lower halves' masks.
    install(known_context());
    // The values compare as 1 < 2 in the lower halves, which are fully known, while the upper
    // halves have mask 0.
    set_halves(rA, 0, one, 0, K);
    set_halves(rB, 0, two, 0, K);
    // With no CR bit known beforehand, the known bits seen afterwards can only come from the
    // compare.
    known(rw::cr) = 0;
    spe_execute(core(), ev(0x2CD, 2 << 2));
    EXPECT_EQ(hex(known(rw::cr)), hex(cr_field(2)));
    // The same CR field was fully known after the scalar compare. The vector form must take that
    // away again, and for the whole field, not just the bits that depend on the upper half.
    spe_execute(core(), ev(0x28D, 2 << 2));
    EXPECT_EQ(hex(known(rw::cr)), hex(0)) << "the vector form reads the unknown upper halves";
}

TEST_F(SimSpeFp, KnownMasks) {
    // Normal results carry the operands' masks; special, overflow and
    // underflow results and conversions to integers are fully known.
    const struct {
        const char* what;
        uint32_t xo;
        uint32_t a, b;
        // The mask expected for the lower half of rD; the loop gives rA's lower half 0xFF and rB's
        // 0xF0. A normal sum keeps only bits known in both, 0xFF & 0xF0 = 0xF0.
        uint32_t mask;
    } rows[] = {
        {"efsadd normal", 0x2C0, one, one, 0xF0},
        {"efsadd special", 0x2C0, pinf, one, K},
        {"efsmul overflow", 0x2C8, 0x7F000000, 0x40800000, K},
        {"efsctsi", 0x2D5, 0, two, K},
        {"efscfsi takes rB's", 0x2D1, 0, 5, 0xF0},
        {"efsneg takes rA's", 0x2C6, one, 0, 0xFF},
    };
    for (const auto& r : rows) {
        install(known_context());
        set_halves(rA, 0, r.a, K, 0xFF);
        set_halves(rB, 0, r.b, K, 0xF0);
        // 0x33 differs from both operand masks and from the masks the rows expect, so a stale mask
        // in the lower half or a touched one in the upper half is recognisable.
        set_halves(rD, 0, 0, 0x33, 0x33);
        ASSERT_EQ(spe_execute(core(), ev(r.xo)), sim_executed) << r.what;
        EXPECT_EQ(hex(known(spe_gpr_word(rD, 1))), hex(r.mask)) << r.what;
        EXPECT_EQ(known(spe_gpr_word(rD, 0)), 0x33u) << r.what << ": scalar forms leave the upper half";
    }
}

// The packing of the internal float gives back what was unpacked, and the
// exact kernels agree with the host's IEEE single arithmetic (round to
// nearest even) on normal operands and results.
TEST(SpeFpKernels, AgreeWithHostSinglesOnNormals) {
    // A fixed non-zero seed repeats the same operands on every run; this xorshift would stay at 0
    // if it ever started there.
    uint32_t x = 0x12345678;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Draws until the biased exponent is 21 to 234, which leaves out zeros, denormals, infinities
    // and NaNs. Products and quotients can still leave the normal range, so the loop below filters
    // results too.
    auto normal = [&] {
        for (;;) {
            const uint32_t v = next();
            const uint32_t e = (v >> 23) & 0xFF;
            if (e > 20 && e < 235) return v;
        }
    };
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        // Every fourth pair shares its exponent: the mask 0x807FFFFF changes only sign and
        // fraction bits. Such operands need no alignment and can cancel many leading bits, which
        // independent draws seldom do. b stays normal because a's exponent was already accepted.
        const uint32_t a = normal(), b = i % 4 == 0 ? (a ^ (next() & 0x807FFFFF)) : normal();
        float fa, fb;
        std::memcpy(&fa, &a, 4);
        std::memcpy(&fb, &b, 4);
        const float results[4] = {fa + fb, fa - fb, fa * fb, fa / fb};
        for (int op = 0; op < 4; ++op) {
            uint32_t want;
            std::memcpy(&want, &results[op], 4);
            const uint32_t we = (want >> 23) & 0xFF;
            // Exponent 0 means a zero or denormal host result and 255 an infinity.
            if (we == 0 || we == 255) continue;  // outside the normal range: the core's rules differ
            fp_value out;
            const fp_value ua = efp_unpack_single(a), ub = efp_unpack_single(b);
            // efp_subtract and efp_divide take their operands the other way round: the last
            // argument is the minuend or dividend, so ub, ua gives a - b and a / b.
            const unsigned st = op == 0   ? efp_add(out, ua, ub)
                                : op == 1 ? efp_subtract(out, ub, ua)
                                : op == 2 ? efp_multiply(out, ua, ub)
                                          : efp_divide(out, ub, ua);
            // The kernel may report a range error although the host's rounded result is normal;
            // such a pair is not compared.
            if (st & (efp_overflow_pos | efp_underflow)) continue;
            ASSERT_EQ(hex(efp_pack_single(out)), hex(want)) << hex(a) << " op " << op << " " << hex(b);
            ++compared;
        }
        EXPECT_EQ(efp_pack_single(efp_unpack_single(a)), a);
    }
    // At most 20000 * 4 = 80000 results can be compared. The lower limit makes the test fail if
    // the two skips above ever swallow too many of them, instead of passing with little checked.
    EXPECT_GT(compared, 70000);
}

}  // namespace
}  // namespace ksx::test

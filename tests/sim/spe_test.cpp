// SPE integer, multiply-accumulate, load and store instructions: the
// families qemu does not execute, the SPEFSCR overflow reports, the known
// masks and the memory accesses, as hand-computed rows.
#include "sim_fixture.h"

#include "sim/sim_spe.h"

namespace ksx::test {
namespace {

// Full known mask, used as the default by the helpers below, so a test that does not care about
// masks starts with operands that are known in all bits.
constexpr uint32_t K = sim_known;
constexpr uint32_t rA = 3, rB = 4, rD = 5;

// Packs opcode 4, the rD, rA and rB slots and the extended opcode into one instruction word;
// ev(0x200) gives 0x10A32200. Nothing is masked, so a slot argument must fit five bits and xo
// eleven, or it spills into the neighbouring field. Immediates, crfD and UIMM offsets travel
// through these same slots.
constexpr uint32_t ev(uint32_t xo, uint32_t d = rD, uint32_t a = rA, uint32_t b = rB) {
    return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | xo;
}

// One 64-bit register as two independent words: hi is word 0 and lo is word 1 of the pair. The
// mask tables reuse it to hold known masks instead of values.
struct pair64 {
    uint32_t hi, lo;
};

// Puts the simulator into SPE mode and gives 64-bit access to registers that the context stores as
// separate 32-bit words. The rows then follow one pattern: install a fresh context, seed the
// operands, call spe_execute directly, and compare values, masks and SPEFSCR.
class SimSpe : public SimTest {
public:
    // The base fixture is set up first, then the core is configured as SPE, and the context goes
    // in last. A test that seeds registers must do so after this point, because installing a
    // context replaces them.
    void SetUp() override {
        SimTest::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_spe, false, 0x80210022});
        install(known_context());
    }
    // Sets value and mask of both halves together. Leaving the masks out makes both halves fully
    // known, which also overwrites a mask set by an earlier call.
    static void set_gpr64(uint32_t r, pair64 v, uint32_t k_hi = K, uint32_t k_lo = K) {
        set_reg(spe_gpr_word(r, 0), v.hi, k_hi);
        set_reg(spe_gpr_word(r, 1), v.lo, k_lo);
    }
    static pair64 gpr64(uint32_t r) { return {reg(spe_gpr_word(r, 0)), reg(spe_gpr_word(r, 1))}; }
    static void set_acc(pair64 v, uint32_t k_hi = K, uint32_t k_lo = K) {
        set_reg(rw::acc_high, v.hi, k_hi);
        set_reg(rw::acc_low, v.lo, k_lo);
    }
    static pair64 acc() { return {reg(rw::acc_high), reg(rw::acc_low)}; }
};

// Fixed eight-digit form, so a failed comparison prints both words in hex with their leading
// zeros. Eight digits and the terminator fit well inside the 16 bytes.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// --- dispatch -------------------------------------------------------------------------

TEST_F(SimSpe, UnimplementedXosStopAndChangeNoRegister) {
    for (uint32_t xo : {0x2CFu, 0x2E0u, 0x2FFu, 0x299u, 0x306u, 0x307u, 0x30Au, 0x31Eu, 0x326u, 0x32Fu, 0x4C5u,
                        0x5C7u, 0x7FFu, 0x000u}) {
        // A fresh context per opcode keeps the stop cause of the previous iteration from
        // satisfying the check for this one.
        install(known_context());
        // Distinct non-zero patterns in rD, ACC and SPEFSCR make a stray write visible; against a
        // zeroed register, a wrong write of 0 would go unnoticed.
        set_gpr64(rD, {0x11111111, 0x22222222});
        set_acc({0x33333333, 0x44444444});
        reg(rw::spefscr) = 0x00C0FFEE;
        // Copied after the seeding and before the execution, so it is the exact state that a
        // rejected instruction has to leave behind.
        const sim_context before = ctx();
        EXPECT_EQ(spe_execute(core(), ev(xo)), sim_not_executed) << hex(xo);
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented) << hex(xo);
        // Compares the whole register file rather than just rD and ACC, so a changed CR, PC or
        // unrelated GPR fails too. The stop cause is skipped because it is the one word that must
        // change.
        for (int w = 0; w < rw::count; ++w)
            if (w != rw::stop_cause) {
                EXPECT_EQ(ctx().reg[w], before.reg[w]) << hex(xo) << " word " << w;
            }
    }
}

TEST_F(SimSpe, OpcodeFourRunsOnSpeCoresOnly) {
    set_gpr64(rA, {1, 2});
    set_gpr64(rB, {10, 20});
    // Goes through exec instead of spe_execute, so fetch, dispatch and the PC advance by 4 are
    // covered as well as the addition itself.
    EXPECT_EQ(exec(ev(0x200)), 0);  // evaddw through the step loop
    EXPECT_EQ(gpr64(rD).hi, 11u);
    EXPECT_EQ(gpr64(rD).lo, 22u);
    EXPECT_EQ(reg(rw::pc), code_base + 4);

    // Reconfigures to a core without the SPE flag. The same instruction word must now stop as
    // unimplemented, and rD must keep the 0 of the newly installed context.
    sim_configure(sim_cpu_config{0, false, 0x000C0209});
    install(known_context());
    exec(ev(0x200));
    EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented) << "a classic core has no SPE";
    EXPECT_EQ(reg(rD), 0u);
}

TEST_F(SimSpe, RecordsAreOpcodeFourAndDoNotOverlap) {
    for (const sim_insn_desc& d : sim_spe_insns()) {
        EXPECT_EQ(d.match >> 26, 4u) << d.name;
        // Visits ordered pairs, so each two records are tested in both directions with either
        // one's mask. Entries are told apart by address, which needs both calls to walk the same
        // table.
        for (const sim_insn_desc& other : sim_spe_insns())
            if (&other != &d) {
                // If the fixed bits of d, masked by the other record, gave the other's match
                // value, one instruction word would satisfy both records and the decoded result
                // would depend on table order.
                EXPECT_NE(d.match & other.mask, other.match) << d.name << " overlaps " << other.name;
            }
    }
}

// --- integer rows --------------------------------------------------------------------------

struct int_row {
    const char* what;
    // Immediate forms put the constant into a register slot: evaddiw and evsubifw use the rA slot,
    // shifts and rotates the rB slot. So ev(0x202, rD, 31) adds 31, turning {1, 0xFFFFFFFF} into
    // {32, 30}.
    uint32_t insn;
    // Operands of rA and rB. The subtract-from forms compute rB - rA: evsubfw with 5 and 3 in the
    // upper halves gives 0xFFFFFFFE, not 2. An empty pair means both halves are 0, used where the
    // instruction takes no such operand.
    pair64 a, b;
    // ACC before the instruction. Accumulating rows use it as the running sum; rows of the "a"
    // forms such as evmhesmia fill it with junk like {9, 9} to show it is replaced, not added to.
    pair64 acc_in;
    // SPEFSCR before the instruction. Rows that start with overflow bits set show which are
    // rewritten and which persist.
    uint32_t fscr_in;
    // Expected rD. Signed fractional products are doubled: 0x4000 * 0x4000 is 0x10000000, stored
    // as 0x20000000. For 0x8000 * 0x8000 the doubling gives 0x80000000, which does not fit a
    // signed word; saturating forms store 0x7FFFFFFF and modulo forms keep 0x80000000.
    pair64 d;
    // Expected ACC. It equals rD for forms that write the accumulator and stays at acc_in for the
    // others, so an instruction that updates ACC without being meant to fails whenever its result
    // is non-zero.
    pair64 acc_out;
    // Expected SPEFSCR. OVH and OV are rewritten each time while SOVH and SOV are sticky: evmhessf
    // without overflow turns OVH, OV and SOV into SOV alone. A 64-bit saturating form reports in
    // OV and SOV and clears OVH.
    uint32_t fscr_out;
};

TEST_F(SimSpe, IntegerRows) {
    // The H bits report the upper half and the plain ones the lower, so a row that overflows in
    // one half can show that the other half's flags stay clear.
    constexpr uint32_t ovh = spefscr_ovh, sovh = spefscr_sovh, ov = spefscr_ov, sov = spefscr_sov;
    // Some rows traced: brinc with mask 0xF counts in reversed bit order, so 0011 reads as 1100,
    // plus one is 1101, and reversed again gives 1011, hence 0x1234000B. Shifts use the count
    // modulo 64, so 0x47 shifts by 7, while 33 clears the word; rotates use modulo 32. In
    // evmwssfaa, a product clamped to 0x7FFFFFFFFFFFFFFF plus an accumulator of -1 ends in
    // 0xFFFFFFFE and still reports the overflow.
    const int_row rows[] = {
        {"evaddw", ev(0x200), {0xFFFFFFFF, 5}, {1, 7}, {}, 0, {0, 12}, {}, 0},
        {"evaddiw 31", ev(0x202, rD, 31), {}, {1, 0xFFFFFFFF}, {}, 0, {32, 30}, {}, 0},
        {"evsubfw", ev(0x204), {5, 1}, {3, 1}, {}, 0, {0xFFFFFFFE, 0}, {}, 0},
        {"evsubifw 2", ev(0x206, rD, 2), {}, {1, 9}, {}, 0, {0xFFFFFFFF, 7}, {}, 0},
        {"evabs keeps 0x80000000", ev(0x208), {0x80000000, 0xFFFFFFFB}, {}, {}, 0, {0x80000000, 5}, {}, 0},
        {"evneg", ev(0x209), {1, 0}, {}, {}, 0, {0xFFFFFFFF, 0}, {}, 0},
        {"evextsb", ev(0x20A), {0x1234567F, 0x12345680}, {}, {}, 0, {0x7F, 0xFFFFFF80}, {}, 0},
        {"evextsh", ev(0x20B), {0x12347FFF, 0x00008000}, {}, {}, 0, {0x7FFF, 0xFFFF8000}, {}, 0},
        {"evrndw", ev(0x20C), {0x12348000, 0x12347FFF}, {}, {}, 0, {0x12350000, 0x12340000}, {}, 0},
        {"evcntlzw of 0", ev(0x20D), {0, 1}, {}, {}, 0, {32, 31}, {}, 0},
        {"evcntlsw of 0 and -1", ev(0x20E), {0, 0xFFFFFFFF}, {}, {}, 0, {32, 32}, {}, 0},
        {"evcntlsw", ev(0x20E), {0x0000FFFF, 0xFFFF0000}, {}, {}, 0, {16, 16}, {}, 0},
        {"brinc leaves rD.0", ev(0x20F), {0xAAAAAAAA, 0x12340003}, {0, 0x0000000F}, {}, 0, {0x5A5A5A5A, 0x1234000B}, {}, 0},
        {"brinc wraps", ev(0x20F), {0, 0x0000000F}, {0, 0x0000000F}, {}, 0, {0x5A5A5A5A, 0}, {}, 0},
        {"evandc", ev(0x212), {0xFF00FF00, 0xF0F0F0F0}, {0x0F0F0F0F, 0xFFFF0000}, {}, 0, {0xF000F000, 0xF0F0},
         {}, 0},
        {"evnand", ev(0x21E), {0xFFFFFFFF, 0}, {0xFFFF0000, 0}, {}, 0, {0x0000FFFF, 0xFFFFFFFF}, {}, 0},
        {"evorc", ev(0x21B), {0, 0x1}, {0xFFFFFFF0, 0xFFFFFFFF}, {}, 0, {0xF, 0x1}, {}, 0},
        {"evsrwu by 32 and 63", ev(0x220), {0xFFFFFFFF, 0xFFFFFFFF}, {32, 63}, {}, 0, {0, 0}, {}, 0},
        {"evsrwu by 64 (mod 64)", ev(0x220), {0x80, 0x80}, {64, 0x47}, {}, 0, {0x80, 1}, {}, 0},
        {"evsrws by 40", ev(0x221), {0x80000000, 0x7FFFFFFF}, {40, 40}, {}, 0, {0xFFFFFFFF, 0}, {}, 0},
        {"evsrwiu 4", ev(0x222, rD, rA, 4), {0x80000000, 0x10}, {}, {}, 0, {0x08000000, 1}, {}, 0},
        {"evsrwis 4", ev(0x223, rD, rA, 4), {0x80000000, 0x10}, {}, {}, 0, {0xF8000000, 1}, {}, 0},
        {"evslw by 33", ev(0x224), {1, 1}, {33, 31}, {}, 0, {0, 0x80000000}, {}, 0},
        {"evslwi 8", ev(0x226, rD, rA, 8), {0x01020304, 0xFF}, {}, {}, 0, {0x02030400, 0xFF00}, {}, 0},
        {"evrlw by 36 (mod 32)", ev(0x228), {0x80000001, 0x12345678}, {36, 8}, {}, 0, {0x18, 0x34567812}, {}, 0},
        {"evsplati -1", ev(0x229, rD, 0x1F), {}, {}, {}, 0, {0xFFFFFFFF, 0xFFFFFFFF}, {}, 0},
        {"evsplati 15", ev(0x229, rD, 0xF), {}, {}, {}, 0, {15, 15}, {}, 0},
        {"evsplatfi 0x1F", ev(0x22B, rD, 0x1F), {}, {}, {}, 0, {0xF8000000, 0xF8000000}, {}, 0},
        {"evrlwi 4", ev(0x22A, rD, rA, 4), {0xF0000000, 1}, {}, {}, 0, {0xF, 0x10}, {}, 0},
        {"evmergehi", ev(0x22C), {1, 2}, {3, 4}, {}, 0, {1, 3}, {}, 0},
        {"evmergelo", ev(0x22D), {1, 2}, {3, 4}, {}, 0, {2, 4}, {}, 0},
        {"evmergehilo", ev(0x22E), {1, 2}, {3, 4}, {}, 0, {1, 4}, {}, 0},
        {"evmergelohi", ev(0x22F), {1, 2}, {3, 4}, {}, 0, {2, 3}, {}, 0},
        // halfword multiplies
        {"evmhessf both 0x8000", ev(0x403), {0x80000000, 0x80001234}, {0x80000000, 0x80000000}, {}, sov,
         {0x7FFFFFFF, 0x7FFFFFFF}, {}, ovh | sovh | ov | sov},
        {"evmhessf clears OV", ev(0x403), {0x40000000, 0x40000000}, {0x40000000, 0xC0000000}, {}, ovh | ov | sov,
         {0x20000000, 0xE0000000}, {}, sov},
        {"evmhesmf both 0x8000 is modulo", ev(0x40B), {0x80000000, 0x80000000}, {0x80000000, 0x80000000}, {}, 0,
         {0x80000000, 0x80000000}, {}, 0},
        {"evmhessfa", ev(0x423), {0x80000000, 0x40000000}, {0x80000000, 0x40000000}, {1, 1}, 0,
         {0x7FFFFFFF, 0x20000000}, {0x7FFFFFFF, 0x20000000}, ovh | sovh},
        {"evmhossf", ev(0x407), {0x00008000, 0x00004000}, {0x00008000, 0x0000C000}, {}, 0,
         {0x7FFFFFFF, 0xE0000000}, {}, ovh | sovh},
        {"evmheumi", ev(0x408), {0xFFFF0000, 0x00020000}, {0xFFFF0000, 0x00030000}, {}, 0, {0xFFFE0001, 6}, {}, 0},
        {"evmhesmi", ev(0x409), {0xFFFF0000, 0x7FFF0000}, {0xFFFF0000, 0x80000000}, {}, 0,
         {1, 0xC0008000}, {}, 0},
        {"evmhesmia", ev(0x429), {0x00020000, 0x00030000}, {0x00040000, 0xFFFF0000}, {9, 9}, 0, {8, 0xFFFFFFFD},
         {8, 0xFFFFFFFD}, 0},
        {"evmhoumi", ev(0x40C), {0x0000FFFF, 2}, {0x0000FFFF, 3}, {}, 0, {0xFFFE0001, 6}, {}, 0},
        {"evmhosmi", ev(0x40D), {0x0000FFFF, 0x0000FFFF}, {2, 0x0000FFFF}, {}, 0, {0xFFFFFFFE, 1}, {}, 0},
        {"evmhosmf", ev(0x40F), {0x00008000, 3}, {0x00008000, 0x0000FFFF}, {}, 0, {0x80000000, 0xFFFFFFFA}, {}, 0},
        {"evmhosmfa", ev(0x42F), {3, 3}, {2, 2}, {}, 0, {12, 12}, {12, 12}, 0},
        // word multiplies per half
        {"evmwhssf both min", ev(0x447), {0x80000000, 0x40000000}, {0x80000000, 0x40000000}, {}, 0,
         {0x7FFFFFFF, 0x20000000}, {}, ovh | sovh},
        {"evmwlumi", ev(0x448), {0x10000, 0xFFFFFFFF}, {0x10001, 0xFFFFFFFF}, {}, 0, {0x10000, 1}, {}, 0},
        {"evmwhumi", ev(0x44C), {0xFFFFFFFF, 0x10000}, {0xFFFFFFFF, 0x10000}, {}, 0, {0xFFFFFFFE, 1}, {}, 0},
        {"evmwhsmi", ev(0x44D), {0x80000000, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {}, 0, {0xFFFFFFFF, 0}, {}, 0},
        {"evmwhsmf", ev(0x44F), {0x80000000, 0x40000000}, {0x80000000, 0x40000000}, {}, 0,
         {0x80000000, 0x20000000}, {}, 0},
        {"evmwhsmia", ev(0x46D), {0x80000000, 1}, {2, 1}, {5, 5}, 0, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, 0},
        // 64-bit word multiplies
        {"evmwssf both min", ev(0x453), {0, 0x80000000}, {0, 0x80000000}, {}, ovh, {0x7FFFFFFF, 0xFFFFFFFF}, {},
         ov | sov},
        {"evmwssf clears OV", ev(0x453), {0, 0x40000000}, {0, 0xFFFFFFFE}, {}, ovh | ov | sov,
         {0xFFFFFFFF, 0}, {}, sov},
        {"evmwumi", ev(0x458), {7, 0xFFFFFFFF}, {7, 0xFFFFFFFF}, {}, 0, {0xFFFFFFFE, 1}, {}, 0},
        {"evmwsmi", ev(0x459), {0, 0xFFFFFFFF}, {0, 2}, {}, 0, {0xFFFFFFFF, 0xFFFFFFFE}, {}, 0},
        {"evmwsmf", ev(0x45B), {0, 0x80000000}, {0, 0x80000000}, {}, 0, {0x80000000, 0}, {}, 0},
        {"evmwumia", ev(0x478), {0, 0x10000}, {0, 0x10000}, {5, 5}, 0, {1, 0}, {1, 0}, 0},
        // accumulator forms and divides
        {"evaddusiaaw upper saturates", ev(0x4C0), {0x20, 6}, {}, {0xFFFFFFF0, 5}, ov | sov,
         {0xFFFFFFFF, 11}, {0xFFFFFFFF, 11}, ovh | sovh | sov},
        {"evaddssiaaw", ev(0x4C1), {1, 0xFFFFFFFF}, {}, {0x7FFFFFFF, 0x80000000}, 0, {0x7FFFFFFF, 0x80000000},
         {0x7FFFFFFF, 0x80000000}, ovh | sovh | ov | sov},
        {"evsubfusiaaw", ev(0x4C2), {6, 5}, {}, {5, 6}, 0, {0, 1}, {0, 1}, ovh | sovh},
        {"evsubfssiaaw", ev(0x4C3), {0xFFFFFFFF, 1}, {}, {0x7FFFFFFF, 0x80000000}, 0, {0x7FFFFFFF, 0x80000000},
         {0x7FFFFFFF, 0x80000000}, ovh | sovh | ov | sov},
        {"evmra", ev(0x4C4), {0xDEADBEEF, 42}, {}, {1, 2}, 0, {0xDEADBEEF, 42}, {0xDEADBEEF, 42}, 0},
        {"evdivws 0/0", ev(0x4C6), {0, 0}, {0, 0}, {}, 0, {0x7FFFFFFF, 0x7FFFFFFF}, {}, ovh | sovh | ov | sov},
        {"evdivws -5/0 and min/-1", ev(0x4C6), {0xFFFFFFFB, 0x80000000}, {0, 0xFFFFFFFF}, {}, 0,
         {0x80000000, 0x7FFFFFFF}, {}, ovh | sovh | ov | sov},
        {"evdivws truncates", ev(0x4C6), {7, 0xFFFFFFF9}, {0xFFFFFFFE, 2}, {}, ovh | ov, {0xFFFFFFFD, 0xFFFFFFFD},
         {}, 0},
        {"evdivwu", ev(0x4C7), {7, 0xFFFFFFFF}, {0, 2}, {}, 0, {0xFFFFFFFF, 0x7FFFFFFF}, {}, ovh | sovh},
        {"evaddumiaaw", ev(0x4C8), {1, 0xFFFFFFFF}, {}, {0xFFFFFFFF, 2}, 0, {0, 1}, {0, 1}, 0},
        {"evsubfsmiaaw", ev(0x4CB), {1, 3}, {}, {0, 2}, 0, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        // halfword multiply-accumulate into words
        {"evmheusiaaw", ev(0x500), {0xFFFF0000, 0x00020000}, {0xFFFF0000, 0x00030000}, {0x20000000, 1}, 0,
         {0xFFFFFFFF, 7}, {0xFFFFFFFF, 7}, ovh | sovh},
        {"evmheusianw", ev(0x580), {0x00030000, 0x00010000}, {0x00040000, 0x00010000}, {5, 5}, 0, {0, 4}, {0, 4},
         ovh | sovh},
        {"evmhessiaaw", ev(0x501), {0x7FFF0000, 0x80000000}, {0x7FFF0000, 0x7FFF0000}, {0x7FFFFFFF, 0x80000000},
         0, {0x7FFFFFFF, 0x80000000}, {0x7FFFFFFF, 0x80000000}, ovh | sovh | ov | sov},
        {"evmhessfaaw clamped product", ev(0x503), {0x80000000, 0x40000000}, {0x80000000, 0x40000000}, {0, 1}, 0,
         {0x7FFFFFFF, 0x20000001}, {0x7FFFFFFF, 0x20000001}, ovh | sovh},
        {"evmhessfanw", ev(0x583), {0x40000000, 0}, {0x40000000, 0}, {0x80000000, 3}, 0, {0x80000000, 3},
         {0x80000000, 3}, ovh | sovh},
        {"evmhousiaaw", ev(0x504), {2, 2}, {3, 3}, {0xFFFFFFF0, 1}, 0, {0xFFFFFFF6, 7}, {0xFFFFFFF6, 7}, 0},
        {"evmhossianw", ev(0x585), {0xFFFF, 2}, {1, 3}, {0, 0x80000005}, 0, {1, 0x80000000}, {1, 0x80000000},
         ov | sov},
        {"evmhossfaaw", ev(0x507), {0x8000, 1}, {0x8000, 1}, {1, 1}, 0, {0x7FFFFFFF, 3}, {0x7FFFFFFF, 3},
         ovh | sovh},
        {"evmheumiaaw", ev(0x508), {0xFFFF0000, 0}, {0xFFFF0000, 0}, {0x0001FFFF, 1}, 0, {0, 1}, {0, 1}, 0},
        {"evmhesmianw", ev(0x589), {0xFFFF0000, 0x00020000}, {0x00010000, 0x00030000}, {0, 10}, 0, {1, 4}, {1, 4},
         0},
        {"evmhesmfaaw", ev(0x50B), {0x80000000, 0}, {0x80000000, 0}, {1, 1}, 0, {0x80000001, 1}, {0x80000001, 1},
         0},
        {"evmhoumianw", ev(0x58C), {0xFFFF, 1}, {2, 1}, {0, 0}, 0, {0xFFFE0002, 0xFFFFFFFF},
         {0xFFFE0002, 0xFFFFFFFF}, 0},
        {"evmhosmiaaw", ev(0x50D), {0xFFFF, 1}, {2, 1}, {0, 0}, 0, {0xFFFFFFFE, 1}, {0xFFFFFFFE, 1}, 0},
        {"evmhosmfanw", ev(0x58F), {1, 1}, {1, 1}, {0, 0}, 0, {0xFFFFFFFE, 0xFFFFFFFE}, {0xFFFFFFFE, 0xFFFFFFFE}, 0},
        // halfword multiply-accumulate into 64 bits
        {"evmhegumian from 0", ev(0x5A8), {0, 0x00030000}, {0, 0x00050000}, {0, 0}, 0, {0xFFFFFFFF, 0xFFFFFFF1},
         {0xFFFFFFFF, 0xFFFFFFF1}, 0},
        {"evmhegumiaa", ev(0x528), {0, 0xFFFF0000}, {0, 0xFFFF0000}, {0, 0xFFFFFFFF}, 0, {1, 0xFFFE0000},
         {1, 0xFFFE0000}, 0},
        {"evmhegsmiaa", ev(0x529), {0, 0xFFFF0000}, {0, 0x00020000}, {0, 1}, 0, {0xFFFFFFFF, 0xFFFFFFFF},
         {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"evmhegsmfan", ev(0x5AB), {0, 0x80000000}, {0, 0x80000000}, {0, 0}, 0, {0xFFFFFFFF, 0x80000000},
         {0xFFFFFFFF, 0x80000000}, 0},
        {"evmhogumiaa", ev(0x52C), {0, 0xFFFF}, {0, 0xFFFF}, {0, 1}, 0, {0, 0xFFFE0002}, {0, 0xFFFE0002}, 0},
        {"evmhogsmian", ev(0x5AD), {0, 0xFFFF}, {0, 3}, {0, 0}, 0, {0, 3}, {0, 3}, 0},
        {"evmhogsmfaa", ev(0x52F), {0, 0x8000}, {0, 0x8000}, {0, 0}, 0, {0, 0x80000000}, {0, 0x80000000}, 0},
        // word multiply-accumulate
        {"evmwlusiaaw", ev(0x540), {0x10000, 1}, {0x10000, 1}, {0xFFFFFFFF, 1}, 0, {0xFFFFFFFF, 2}, {0xFFFFFFFF, 2},
         0},
        {"evmwlusiaaw saturates", ev(0x540), {1, 2}, {1, 2}, {0xFFFFFFFF, 1}, 0, {0xFFFFFFFF, 5}, {0xFFFFFFFF, 5},
         ovh | sovh},
        {"evmwlusianw", ev(0x5C0), {2, 1}, {2, 1}, {3, 5}, 0, {0, 4}, {0, 4}, ovh | sovh},
        {"evmwlssiaaw", ev(0x541), {1, 0xFFFFFFFF}, {1, 1}, {0x7FFFFFFF, 0x80000000}, 0, {0x7FFFFFFF, 0x80000000},
         {0x7FFFFFFF, 0x80000000}, ovh | sovh | ov | sov},
        {"evmwlssianw", ev(0x5C1), {1, 1}, {1, 1}, {0x80000000, 5}, 0, {0x80000000, 4}, {0x80000000, 4}, ovh | sovh},
        {"evmwlumiaaw", ev(0x548), {0x10000, 3}, {0x10000, 3}, {1, 1}, 0, {1, 10}, {1, 10}, 0},
        {"evmwlsmianw", ev(0x5C9), {2, 3}, {2, 3}, {1, 1}, 0, {0xFFFFFFFD, 0xFFFFFFF8}, {0xFFFFFFFD, 0xFFFFFFF8}, 0},
        {"evmwssfaa clamps r", ev(0x553), {0, 1}, {0, 1}, {0x7FFFFFFF, 0xFFFFFFFF}, ovh, {0x7FFFFFFF, 0xFFFFFFFF},
         {0x7FFFFFFF, 0xFFFFFFFF}, ov | sov},
        {"evmwssfaa clamps t", ev(0x553), {0, 0x80000000}, {0, 0x80000000}, {0xFFFFFFFF, 0xFFFFFFFF}, 0,
         {0x7FFFFFFF, 0xFFFFFFFE}, {0x7FFFFFFF, 0xFFFFFFFE}, ov | sov},
        {"evmwssfan", ev(0x5D3), {0, 0x40000000}, {0, 0x40000000}, {0, 0}, ov | sov, {0xE0000000, 0},
         {0xE0000000, 0}, sov},
        {"evmwumiaa", ev(0x558), {0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 1}, 0, {0xFFFFFFFE, 2}, {0xFFFFFFFE, 2}, 0},
        {"evmwumian", ev(0x5D8), {0, 1}, {0, 1}, {0, 0}, 0, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"evmwsmiaa", ev(0x559), {0, 0xFFFFFFFF}, {0, 1}, {0, 0}, 0, {0xFFFFFFFF, 0xFFFFFFFF},
         {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"evmwsmfan", ev(0x5DB), {0, 0x80000000}, {0, 0x80000000}, {0x80000000, 0}, 0, {0, 0}, {0, 0}, 0},
    };
    for (const int_row& r : rows) {
        // Nothing may carry over between rows, since the expected SPEFSCR and ACC depend on the
        // exact state before the instruction.
        install(known_context());
        set_gpr64(rA, r.a);
        set_gpr64(rB, r.b);
        // A recognisable filler in rD exposes a half that was not written. The brinc rows rely on
        // it: they expect 0x5A5A5A5A to survive in the upper half.
        set_gpr64(rD, {0x5A5A5A5A, 0xA5A5A5A5});
        set_acc(r.acc_in);
        reg(rw::spefscr) = r.fscr_in;
        // An instruction that did not execute makes the register comparisons meaningless, so the
        // test ends here and names the row.
        ASSERT_EQ(spe_execute(core(), r.insn), sim_executed) << r.what;
        EXPECT_EQ(hex(gpr64(rD).hi), hex(r.d.hi)) << r.what;
        EXPECT_EQ(hex(gpr64(rD).lo), hex(r.d.lo)) << r.what;
        EXPECT_EQ(hex(acc().hi), hex(r.acc_out.hi)) << r.what;
        EXPECT_EQ(hex(acc().lo), hex(r.acc_out.lo)) << r.what;
        EXPECT_EQ(hex(reg(rw::spefscr)), hex(r.fscr_out)) << r.what;
    }
}

// --- known masks ---------------------------------------------------------------------------

struct mask_row {
    const char* what;
    uint32_t insn;
    // Masks are given per half, and some are only partly known, so a rule that works bit by bit
    // can be told from one that treats the half as all or nothing.
    pair64 ka, kb, kacc;  // masks of rA, rB and ACC before
    // Masks expected afterwards in rD and ACC. For instructions that do not write ACC, kacc_out
    // repeats kacc.
    pair64 kd, kacc_out;
};

TEST_F(SimSpe, KnownMaskRules) {
    const pair64 all = {K, K};
    // The label of a row names the rule it checks. AND works per bit: 0xFFFF0000 with 0x00FFFF00
    // leaves 0x00FF0000. The evslw row shifts the value by 3 yet keeps the mask 0xF0 in place. The
    // 64-bit forms multiply the lower words but take the upper result mask from the upper ones,
    // 0xAA & 0x0F = 0x0A. MAC rows start with an unknown ACC and still end with the AND of rA and
    // rB.
    const mask_row rows[] = {
        {"AND: evaddw", ev(0x200), {0xFFFF0000, K}, {0x00FFFF00, 0}, all, {0x00FF0000, 0}, all},
        {"known(rB): evaddiw", ev(0x202), {0, 0}, {0x0F, K}, all, {0x0F, K}, all},
        {"A: evslw ignores rB's mask", ev(0x224), {0xF0, K}, {0, 0}, all, {0xF0, K}, all},
        {"Const: evsplati", ev(0x229), {0, 0}, {0, 0}, all, all, all},
        {"Const: brinc's lower half", ev(0x20F), {0, 0}, {0, 0}, all, {K, K}, all},
        {"Copy: evmergelohi", ev(0x22F), {1, 2}, {3, 4}, all, {2, 3}, all},
        {"ACC rule: evmhesmia", ev(0x429), {0xFF, K}, {0xF0, 0}, all, {0xF0, 0}, {0xF0, 0}},
        {"ACC mask before the write: evaddusiaaw", ev(0x4C0), {0xFF, K}, all, {0x0F, 0xF0}, {0x0F, 0xF0},
         {0x0F, 0xF0}},
        {"evmra takes rA's mask", ev(0x4C4), {0x12, 0x34}, {0, 0}, {0, 0}, {0x12, 0x34}, {0x12, 0x34}},
        {"MAC forms leave ACC's mask out: evmhesmiaaw", ev(0x509), {0xFF, K}, {0x0F, K}, {0, 0}, {0x0F, K},
         {0x0F, K}},
        {"word MAC: evmwlssiaaw", ev(0x541), {K, 0xF}, {K, K}, {0, 0}, {K, 0xF}, {K, 0xF}},
        {"64-bit: rD.0 from the upper masks", ev(0x459), {0xAA, K}, {0x0F, K}, all, {0x0A, K}, all},
        {"64-bit MAC: evmwumiaa", ev(0x558), {0xAA, 0xF0}, {0x0F, K}, {0, 0}, {0x0A, 0xF0}, {0x0A, 0xF0}},
        {"evdivws: rD only, AND", ev(0x4C6), {0xFF, K}, {0xF, K}, {0x1, 0x2}, {0xF, K}, {0x1, 0x2}},
    };
    for (const mask_row& r : rows) {
        install(known_context());
        // The values hardly matter here, since the masks are under test; 6 and 3 are non-zero so
        // that the evdivws row divides normally.
        set_gpr64(rA, {6, 6}, r.ka.hi, r.ka.lo);
        set_gpr64(rB, {3, 3}, r.kb.hi, r.kb.lo);
        // 0x55 is a starting mask that no row expects as a result, so an rD mask left unwritten is
        // noticed.
        set_gpr64(rD, {0, 0}, 0x55, 0x55);
        set_acc({1, 1}, r.kacc.hi, r.kacc.lo);
        ASSERT_EQ(spe_execute(core(), r.insn), sim_executed) << r.what;
        // brinc writes only the lower half, so the upper mask must still be the 0x55 set above;
        // the table's kd.hi is ignored for that row.
        EXPECT_EQ(hex(known(spe_gpr_word(rD, 0))), hex(r.insn == ev(0x20F) ? 0x55 : r.kd.hi)) << r.what;
        EXPECT_EQ(hex(known(spe_gpr_word(rD, 1))), hex(r.kd.lo)) << r.what;
        EXPECT_EQ(hex(known(rw::acc_high)), hex(r.kacc_out.hi)) << r.what;
        EXPECT_EQ(hex(known(rw::acc_low)), hex(r.kacc_out.lo)) << r.what;
    }
}

TEST_F(SimSpe, ComparesAndSelect) {
    const struct {
        const char* what;
        uint32_t xo;
        pair64 a, b;
        // Four CR bits from the top: upper half true, lower half true, either, both. With only the
        // lower comparison true this is 0b0110; with only the upper, 0b1010.
        uint32_t field;
    } rows[] = {
        {"evcmpgts upper not greater, lower greater", 0x231, {0x80000000, 1}, {0, 0}, 0b0110},
        {"evcmpgtu", 0x230, {0x80000000, 1}, {0, 0}, 0b1111},
        {"evcmpltu", 0x232, {0, 5}, {1, 5}, 0b1010},
        {"evcmplts", 0x233, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}, 0b1010},
        {"evcmpeq", 0x234, {7, 8}, {7, 8}, 0b1111},
        {"evcmpeq neither", 0x234, {7, 8}, {8, 7}, 0b0000},
    };
    for (const auto& r : rows) {
        install(known_context());
        // Eight different nibbles, so a result written to the wrong field, or damage to a
        // neighbour, changes the compared word.
        reg(rw::cr) = 0x12345678;
        // Classic compares copy XER[SO] into the last bit of the field. SPE compares use that bit
        // for "both halves", so SO is set here to show that it does not leak in.
        reg(rw::xer) = xer_so;
        set_gpr64(rA, r.a);
        set_gpr64(rB, r.b);
        // crfD is the upper three bits of the rD slot, hence the shift by 2: field 3 is passed as
        // slot value 12.
        ASSERT_EQ(spe_execute(core(), ev(r.xo, 3 << 2)), sim_executed) << r.what;  // crfD = 3
        // Field 0 is the most significant nibble, so field 3 is the digit 4 of 0x12345678; a
        // result of 0b0110 gives 0x12365678.
        EXPECT_EQ(hex(reg(rw::cr)), hex((0x12345678u & ~cr_field(3)) | nibble_at_field(r.field, 3))) << r.what;
        EXPECT_EQ(known(rw::cr), K) << r.what;
    }
    // The field's nibble is unknown when any operand half is; the others keep theirs.
    install(known_context());
    // A single unknown bit in the lower half of rB is enough to lose the whole nibble, because the
    // "either" and "both" bits depend on both halves.
    set_gpr64(rB, {0, 0}, K, 0xFFFFFFFE);
    spe_execute(core(), ev(0x234, 2 << 2));
    EXPECT_EQ(hex(known(rw::cr)), hex(0xFF0FFFFF));
    // The reverse case: with CR entirely unknown and both operands known, the compare makes field
    // 2 known and leaves the other seven fields unknown.
    known(rw::cr) = 0;
    set_gpr64(rB, {0, 0});
    spe_execute(core(), ev(0x234, 2 << 2));
    EXPECT_EQ(hex(known(rw::cr)), hex(0x00F00000));

    // evsel: field crfS (bits 29-31) picks rA or rB per half, masks travel.
    for (uint32_t f : {0u, 4u, 8u, 12u}) {
        install(known_context());
        reg(rw::cr) = nibble_at_field(f, 5);
        // An unknown CR must not reduce the result: the mask in rD is that of the chosen half,
        // even though the choice itself rests on unknown bits.
        known(rw::cr) = 0;
        // Values and masks differ in all four source halves, so the result shows exactly which
        // half was copied and whether its mask came with it.
        set_gpr64(rA, {0xA0, 0xA1}, 1, 2);
        set_gpr64(rB, {0xB0, 0xB1}, 3, 4);
        // crfS takes the low three bits of the extended opcode field, so OR-ing 5 into 0x278
        // selects CR field 5.
        ASSERT_EQ(spe_execute(core(), ev(0x278 | 5)), sim_executed);
        EXPECT_EQ(gpr64(rD).hi, (f & 8) ? 0xA0u : 0xB0u) << f;
        EXPECT_EQ(gpr64(rD).lo, (f & 4) ? 0xA1u : 0xB1u) << f;
        EXPECT_EQ(known(spe_gpr_word(rD, 0)), (f & 8) ? 1u : 3u) << f;
        EXPECT_EQ(known(spe_gpr_word(rD, 1)), (f & 4) ? 2u : 4u) << f;
    }
}

// --- loads and stores ------------------------------------------------------------------------

class SimSpeMemory : public SimSpe {
public:
    static constexpr uint32_t base = 0x4000;
    // The SPE setup has to run first, since it installs the context that would otherwise discard
    // the rA seeded here. The 0xFFFFFFFF in rA's upper half must not reach the address, which is
    // formed from the lower half alone.
    void SetUp() override {
        SimSpe::SetUp();
        // Six words cover offsets 0 to 23; the furthest load in the table, evldw with UIMM 2, ends
        // on the last of them.
        put_words(base, {0x12345678, 0x9ABCDEF0, 0x0BADF00D, 0xCAFEBABE, 0x11223344, 0x55667788});
        recording_memory::install();
        set_gpr64(rA, {0xFFFFFFFF, base}, K, 0);  // an unknown base still reads: SPE loads pass all ones
    }
    // Reduces the log to address and access size, in the order performed, and checks on the way
    // that each access was reported with a fully known address although rA's mask is 0.
    static std::vector<std::pair<uint32_t, int>> reads() {
        std::vector<std::pair<uint32_t, int>> out;
        for (const recorded_access& r : recording_memory::reads) {
            EXPECT_EQ(r.address_known, K);
            out.push_back({r.address, r.kind});
        }
        return out;
    }
};

using access_list = std::vector<std::pair<uint32_t, int>>;

TEST_F(SimSpeMemory, LoadsScaleTheirOffsetsAndShapeTheHalves) {
    const struct {
        const char* what;
        uint32_t insn;
        // Offset for the indexed forms, used unscaled. Immediate forms scale UIMM by the size of
        // the whole access: 1 means 8 bytes for evldd, 4 for evlwwsplat and 2 for evlhhesplat.
        uint32_t rb_low;  // rB.1 for the indexed forms
        // Expected reads in order, as address and byte count. A word at an address that is not a
        // multiple of 4 becomes two halfwords, and an odd halfword becomes two bytes: at base + 3
        // the bytes 0x78 and 0x9A join to 0x789A.
        access_list accesses;
        // Halves after shaping: "he" forms place a halfword in the upper 16 bits, "hou"
        // zero-extends and "hos" sign-extends, so 0x9ABC becomes 0x9ABC0000, 0x00009ABC or
        // 0xFFFF9ABC.
        pair64 d;
    } rows[] = {
        {"evldd UIMM 1", ev(0x301, rD, rA, 1), 0, {{base + 8, 4}, {base + 12, 4}}, {0x0BADF00D, 0xCAFEBABE}},
        {"evlddx", ev(0x300), 4, {{base + 4, 4}, {base + 8, 4}}, {0x9ABCDEF0, 0x0BADF00D}},
        {"evldw UIMM 2", ev(0x303, rD, rA, 2), 0, {{base + 16, 4}, {base + 20, 4}}, {0x11223344, 0x55667788}},
        {"evldhx at 2 splits both words", ev(0x304), 2,
         {{base + 2, 2}, {base + 4, 2}, {base + 6, 2}, {base + 8, 2}}, {0x56789ABC, 0xDEF00BAD}},
        {"evlhhesplat UIMM 1", ev(0x309, rD, rA, 1), 0, {{base + 2, 2}}, {0x56780000, 0x56780000}},
        {"evlhhousplatx", ev(0x30C), 4, {{base + 4, 2}}, {0x9ABC, 0x9ABC}},
        {"evlhhossplat", ev(0x30F, rD, rA, 2), 0, {{base + 4, 2}}, {0xFFFF9ABC, 0xFFFF9ABC}},
        {"evlhhossplatx odd", ev(0x30E), 3, {{base + 3, 1}, {base + 4, 1}}, {0x789A, 0x789A}},
        {"evlwhe", ev(0x311, rD, rA, 1), 0, {{base + 4, 4}}, {0x9ABC0000, 0xDEF00000}},
        {"evlwhou", ev(0x315, rD, rA, 0), 0, {{base, 4}}, {0x00001234, 0x00005678}},
        {"evlwhos", ev(0x317, rD, rA, 1), 0, {{base + 4, 4}}, {0xFFFF9ABC, 0xFFFFDEF0}},
        {"evlwwsplat UIMM 1", ev(0x319, rD, rA, 1), 0, {{base + 4, 4}}, {0x9ABCDEF0, 0x9ABCDEF0}},
        {"evlwhsplatx", ev(0x31C), 0, {{base, 4}}, {0x12341234, 0x56785678}},
    };
    for (const auto& r : rows) {
        // Clears the log, so the comparison below sees just the accesses of this row.
        recording_memory::reset();
        // The upper half of rB is filled with 0xFFFF to show that it takes no part in the
        // effective address.
        set_gpr64(rB, {0xFFFF, r.rb_low});
        ASSERT_EQ(spe_execute(core(), r.insn), sim_executed) << r.what;
        EXPECT_EQ(reads(), r.accesses) << r.what;
        EXPECT_EQ(hex(gpr64(rD).hi), hex(r.d.hi)) << r.what;
        EXPECT_EQ(hex(gpr64(rD).lo), hex(r.d.lo)) << r.what;
    }
    // rA = r0 reads from 0 + offset.
    recording_memory::reset();
    // Register number 0 in the rA slot stands for the constant 0, not for the contents of r0, so
    // UIMM 1 scaled by 4 reads address 4.
    spe_execute(core(), ev(0x319, rD, 0, 1));
    EXPECT_EQ(reads(), (access_list{{4, 4}}));
}

TEST_F(SimSpeMemory, LoadMasksComeFromTheReads) {
    // The masks attached to these two addresses should come back with the loaded data: one per
    // half for evldd, and the same one in both halves for evlwwsplat.
    recording_memory::known_at[base] = 0xFFFF0000;
    recording_memory::known_at[base + 4] = 0x00FF00FF;
    ASSERT_EQ(spe_execute(core(), ev(0x301, rD, rA, 0)), sim_executed);  // evldd
    EXPECT_EQ(known(spe_gpr_word(rD, 0)), 0xFFFF0000u);
    EXPECT_EQ(known(spe_gpr_word(rD, 1)), 0x00FF00FFu);
    ASSERT_EQ(spe_execute(core(), ev(0x319, rD, rA, 1)), sim_executed);  // evlwwsplat
    EXPECT_EQ(known(spe_gpr_word(rD, 0)), 0x00FF00FFu);
    EXPECT_EQ(known(spe_gpr_word(rD, 1)), 0x00FF00FFu);
}

TEST_F(SimSpeMemory, StoresWriteWordsBuiltFromTheHalves) {
    const struct {
        const char* what;
        uint32_t insn;
        uint32_t rb_low;
        // Expected writes in order. The halfword forms pack one halfword from each half, with the
        // masks packed alike: evstwhe joins 0x0123 and 0x89AB to 0x012389AB, and 0xF0F0 and 0x0000
        // to 0xF0F00000.
        std::vector<recorded_access> writes;  // address, kind, -, value, mask
    } rows[] = {
        {"evstdd UIMM 1", ev(0x321, rD, rA, 1), 0,
         {{base + 8, 4, K, 0x01234567, 0xF0F0F0F0}, {base + 12, 4, K, 0x89ABCDEF, 0x0000FFFF}}},
        {"evstddx at EA = 2 (mod 4) through the split", ev(0x320), 2,
         {{base + 2, 2, K, 0x0123, 0xF0F0F0F0},
          {base + 4, 2, K, 0x01234567, 0xF0F0F0F0},
          {base + 6, 2, K, 0x89AB, 0x0000FFFF},
          {base + 8, 2, K, 0x89ABCDEF, 0x0000FFFF}}},
        {"evstwhe", ev(0x331, rD, rA, 1), 0, {{base + 4, 4, K, 0x012389AB, 0xF0F00000}}},
        {"evstwhox", ev(0x334), 8, {{base + 8, 4, K, 0x4567CDEF, 0xF0F0FFFF}}},
        {"evstwwe", ev(0x339, rD, rA, 2), 0, {{base + 8, 4, K, 0x01234567, 0xF0F0F0F0}}},
        {"evstwwo", ev(0x33D, rD, rA, 0), 0, {{base, 4, K, 0x89ABCDEF, 0x0000FFFF}}},
    };
    for (const auto& r : rows) {
        recording_memory::reset();
        set_gpr64(rB, {0xFFFF, r.rb_low});
        // The halves have different values and masks, and the lower mask differs between its
        // halfwords, so a swapped half or halfword shows up in both the stored value and its mask.
        set_gpr64(rD, {0x01234567, 0x89ABCDEF}, 0xF0F0F0F0, 0x0000FFFF);
        ASSERT_EQ(spe_execute(core(), r.insn), sim_executed) << r.what;
        // Must hold before the loop, which indexes the recorded writes by the expected count and
        // would otherwise read past their end.
        ASSERT_EQ(recording_memory::writes.size(), r.writes.size()) << r.what;
        for (size_t i = 0; i < r.writes.size(); ++i) {
            const recorded_access& got = recording_memory::writes[i];
            const recorded_access& want = r.writes[i];
            EXPECT_EQ(hex(got.address), hex(want.address)) << r.what << " " << i;
            EXPECT_EQ(got.kind, want.kind) << r.what << " " << i;
            EXPECT_EQ(got.address_known, K) << r.what << " " << i;
            // Compares just the bytes that the access stores. In the split evstddx the second
            // halfword write carries the full 0x01234567, of which only 0x4567 counts; the low
            // four bits of kind give the width.
            EXPECT_EQ(hex(got.value & sim_width_mask(got.kind & 15)), hex(want.value & sim_width_mask(want.kind)))
                << r.what << " " << i;
            // The mask is compared in full, without trimming to the access width: both halfwords
            // of a split word report the mask of the whole word.
            EXPECT_EQ(hex(got.value_known), hex(want.value_known)) << r.what << " " << i;
        }
    }
    // The bytes landed big-endian.
    uint8_t b[8];
    recording_memory::reset();
    set_gpr64(rB, {0, 0});
    // Stores rD as the last row of the loop left it, since stores do not modify rD; rA still holds
    // base, so UIMM 0 writes the eight bytes from there.
    spe_execute(core(), ev(0x321, rD, rA, 0));
    // Reads the bytes back from memory itself rather than from the log, so byte order and the
    // placement of the two words are checked independently of the recorder.
    ASSERT_TRUE(peek_bytes(base, b, 8));
    EXPECT_EQ(get_u32be(b), 0x01234567u);
    EXPECT_EQ(get_u32be(b + 4), 0x89ABCDEFu);
}

}  // namespace
}  // namespace ksx::test

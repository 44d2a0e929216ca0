// Integer, branch and system instructions: the known-mask rules, the edge
// cases the reference CPU cannot show (unknown state, replay overrides,
// supervisor instructions), and the cases where the simulator knowingly
// differs from qemu (rows of divergences.tsv). Plain values are compared
// against qemu by the reference tests (tools/ppcref.py).
#include "sim_fixture.h"

namespace ksx::test {
namespace {

class SimIntegerTest : public SimTest {};

// One instruction with the register words set before it and those compared after it, each given as
// number, value and known mask. Words not listed in after are not checked, so a row that should
// leave another register alone has to name it.
struct integer_case {
    const char* what;
    uint32_t insn;
    std::vector<reg_value> before;
    std::vector<reg_value> after;
};

// A mask with all bits known. A set mask bit means that the value's bit is known, so 0x0FFFFFFF on
// CR says that only field 0 is unknown.
constexpr uint32_t K = sim_known;

// Each row gets a zeroed, fully known context of its own, so it cannot pass on something an
// earlier row left behind, and a register missing from before reads as 0 with mask K. A failed
// ASSERT returns from this function and skips the remaining rows; a failed EXPECT lets them run.
void run_cases(const std::vector<integer_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim_context fresh;
        std::memset(&fresh, 0, sizeof fresh);
        for (uint32_t& k : fresh.known) k = K;
        sim_context_install(fresh, simul_sim_read, simul_sim_write);
        for (const auto& r : c.before) set_reg(r.word, r.value, r.mask);
        uint8_t b[4];
        put_u32be(b, c.insn);
        ASSERT_TRUE(SimTest::load_bytes(code_base, b, 4));
        // Set after the before list, so a row cannot choose its own PC; every instruction runs at
        // code_base.
        reg(rw::pc) = code_base;
        sim_models().start(sim_models().context);
        ASSERT_EQ(sim_run(1), 0);
        for (const auto& r : c.after) {
            EXPECT_EQ(reg(r.word), r.value) << "word " << r.word;
            EXPECT_EQ(known(r.word), r.mask) << "mask of word " << r.word;
        }
    }
}

// Masks are carried from rA as they stand, even where a carry could spread an unknown bit higher.
// An rA field of 0 means the literal 0, so the result is fully known although r0 is not. CA
// changes only the value of XER: the first subfic row sets 0x20000000 while the mask stays 0. With
// rA partly unknown, addic. still computes CR0, 0x40000000 for the result 2, but clears the mask
// of that field.
TEST_F(SimIntegerTest, ImmediateArithmetic) {
    run_cases({
        {"addi r3,0,-1 with r0 unknown", enc_addi(3, 0, -1), {{0, 5, 0}}, {{3, 0xFFFFFFFF, K}}},
        {"addi takes rA's mask", enc_addi(3, 4, 1), {{4, 0x10, 0x0000FFFF}}, {{3, 0x11, 0x0000FFFF}}},
        {"addi rD = rA", enc_addi(4, 4, -2), {{4, 1, K}}, {{4, 0xFFFFFFFF, K}}},
        {"addis r3,0,0x8000", enc_d(15, 3, 0, 0x8000), {{0, 7, 0}}, {{3, 0x80000000, K}}},
        {"addis r3,r5,1 unknown", enc_d(15, 3, 5, 1), {{5, 2, 0}}, {{3, 0x10002, 0}}},
        {"mulli low word, rA's mask", enc_d(7, 3, 4, 0xFFFF), {{4, 0x80000000, 0xFF}}, {{3, 0x80000000, 0xFF}}},
        {"mulli", enc_d(7, 3, 4, 0x7FFF), {{4, 0x12345, K}}, {{3, 0x12345u * 0x7FFF, K}}},
        {"subfic 0 - 0: CA", enc_d(8, 3, 4, 0), {{4, 0, K}, {rw::xer, 0, 0}}, {{3, 0, K}, {rw::xer, 0x20000000, 0}}},
        {"subfic 0 - 1: no CA", enc_d(8, 3, 4, 0), {{4, 1, K}, {rw::xer, 0x20000000, K}},
         {{3, 0xFFFFFFFF, K}, {rw::xer, 0, K}}},
        {"subfic takes rA's mask", enc_d(8, 3, 4, 5), {{4, 2, 0xF0}}, {{3, 3, 0xF0}}},
        {"addic carry", enc_d(12, 3, 4, 1), {{4, 0xFFFFFFFF, K}}, {{3, 0, K}, {rw::xer, 0x20000000, K}}},
        {"addic no carry keeps SO", enc_d(12, 3, 4, 1), {{4, 5, K}, {rw::xer, 0xA0000000, K}},
         {{3, 6, K}, {rw::xer, 0x80000000, K}}},
        {"addic. carry and CR0 together", enc_d(13, 3, 4, 1), {{4, 0xFFFFFFFF, K}, {rw::cr, 0x0F0F0F0F, K}},
         {{3, 0, K}, {rw::xer, 0x20000000, K}, {rw::cr, 0x2F0F0F0F, K}}},
        {"addic. CR0 copies SO", enc_d(13, 3, 4, 0xFFFF), {{4, 0, K}, {rw::xer, 0x80000000, K}},
         {{3, 0xFFFFFFFF, K}, {rw::cr, 0x90000000, K}}},
        {"addic. unknown rA: CR0 unknown", enc_d(13, 3, 4, 1), {{4, 1, 0xFFFF}},
         {{3, 2, 0xFFFF}, {rw::cr, 0x40000000, 0x0FFFFFFF}}},
    });
}

// The immediate makes no bit known. In the last row 3 & 0xF depends only on known bits, yet the
// result keeps rS's mask 0xF instead of becoming fully known, and CR0 is therefore unknown too.
// The first register in these encodings is rS and the second is the target, the reverse of the
// arithmetic forms.
TEST_F(SimIntegerTest, ImmediateLogic) {
    run_cases({
        {"ori takes rS's mask", enc_d(24, 4, 3, 0xF0F0), {{4, 0x12340000, 0xFFFF0000}}, {{3, 0x1234F0F0, 0xFFFF0000}}},
        {"oris", enc_d(25, 4, 3, 0x8000), {{4, 1, K}}, {{3, 0x80000001, K}}},
        {"xori", enc_d(26, 4, 3, 0xFFFF), {{4, 0xFFFF, K}}, {{3, 0, K}}},
        {"xoris", enc_d(27, 4, 3, 0xFFFF), {{4, 0, K}}, {{3, 0xFFFF0000, K}}},
        {"andi. zero", enc_d(28, 4, 3, 0xFF00), {{4, 0xFF, K}}, {{3, 0, K}, {rw::cr, 0x20000000, K}}},
        {"andis. negative",
         enc_d(29, 4, 3, 0x8000),
         {{4, 0x80000000, K}},
         {{3, 0x80000000, K}, {rw::cr, 0x80000000, K}}},
        {"andi. unknown rS", enc_d(28, 4, 3, 0xF), {{4, 3, 0xF}}, {{3, 3, 0xF}, {rw::cr, 0x40000000, 0x0FFFFFFF}}},
    });
}

// Field n of CR sits 4 * (7 - n) bits up, so cr3 is the nibble at 0x000F0000: -1 < 0 turns it from
// F into 8 and leaves the other fields alone. 0x8001 against 0x8000 gives greater; a sign-extended
// immediate, 0xFFFF8000, would give less. One unknown bit in rA makes the whole target field
// unknown, but its value is still computed.
TEST_F(SimIntegerTest, Compares) {
    run_cases({
        {"cmpi cr3 less", (11u << 26) | (3u << 23) | (4u << 16) | 0, {{4, 0xFFFFFFFF, K}, {rw::cr, 0xFFFFFFFF, K}},
         {{rw::cr, 0xFFF8FFFF, K}}},
        {"cmpi cr7 equal, SO", (11u << 26) | (7u << 23) | (4u << 16) | 0xFFFF, {{4, 0xFFFFFFFF, K}, {rw::xer, 0x80000000, K}},
         {{rw::cr, 0x00000003, K}}},
        {"cmpli cr0 greater (unsigned)", (10u << 26) | (4u << 16) | 1, {{4, 0xFFFFFFFF, K}}, {{rw::cr, 0x40000000, K}}},
        {"cmpli 0x8000 is unsigned", (10u << 26) | (4u << 16) | 0x8000, {{4, 0x8001, K}}, {{rw::cr, 0x40000000, K}}},
        {"cmpi unknown rA: field unknown only", (11u << 26) | (2u << 23) | (4u << 16) | 1, {{4, 1, 0xFFFFFFFE}},
         {{rw::cr, 0x00200000, 0xFF0FFFFF}}},
    });
}

// With the L bit (1 << 21) set, the compare has to stop the run before anything is written: the PC
// stays on the instruction and CR keeps its marker value.
TEST_F(SimIntegerTest, SixtyFourBitCompareStops) {
    for (uint32_t op : {10u, 11u}) {
        set_reg(rw::cr, 0x12345678, K);
        // Cleared in each round, since the first opcode leaves the stop cause set and the second
        // could otherwise pass on it.
        reg(rw::stop_cause) = 0;
        EXPECT_EQ(exec((op << 26) | (1u << 21) | (4u << 16) | 5), 1);
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
        EXPECT_EQ(reg(rw::cr), 0x12345678u);
        EXPECT_EQ(reg(rw::pc), code_base);
    }
}

// The mask of rS is copied without being rotated: 0x12345678 rotated left by 4 is 0x23456781,
// whose last eight bits give 0x81, while the mask stays 0x0F0F0F0F. Where two registers feed the
// result their masks are ANDed: 0xF0F0F0F0 & 0xFFFF00FF = 0xF0F000F0. For rlwnm only the low five
// bits of rB count, so 33 rotates by 1.
TEST_F(SimIntegerTest, Rotates) {
    run_cases({
        {"rlwinm keeps rS's mask for cleared bits",
         enc_m(21, 4, 3, 4, 24, 31, 0),
         {{4, 0x12345678, 0x0F0F0F0F}},
         {{3, 0x81, 0x0F0F0F0F}}},
        {"rlwinm wrapping mask", enc_m(21, 4, 3, 0, 28, 3, 0), {{4, 0xFFFFFFFF, K}}, {{3, 0xF000000F, K}}},
        {"rlwinm. sets CR0", enc_m(21, 4, 3, 1, 0, 31, 1), {{4, 0x80000000, K}}, {{3, 1, K}, {rw::cr, 0x40000000, K}}},
        {"rlwimi whole mask copies rS's mask",
         enc_m(20, 4, 3, 8, 0, 31, 0),
         {{4, 0x12345678, 0xFF}, {3, 0, K}},
         {{3, 0x34567812, 0xFF}}},
        {"rlwimi part: rA's and rS's masks",
         enc_m(20, 4, 3, 0, 24, 31, 0),
         {{4, 0xAB, 0xF0F0F0F0}, {3, 0x11223344, 0xFFFF00FF}},
         {{3, 0x112233AB, 0xF0F000F0}}},
        {"rlwnm: rS's and rB's masks", enc_m(23, 4, 3, 5, 0, 31, 0), {{4, 1, 0xFFFF}, {5, 33, 0xFF}}, {{3, 2, 0xFF}}},
        {"rlwnm. unknown shift: CR0 unknown",
         enc_m(23, 4, 3, 5, 0, 31, 1),
         {{4, 1, K}, {5, 0, 0}},
         {{3, 1, 0}, {rw::cr, 0x40000000, 0x0FFFFFFF}}},
    });
}

// --- branches --------------------------------------------------------------

TEST_F(SimIntegerTest, CountedBranches) {
    // bdnz with CTR 1 decrements to 0 and falls through.
    set_reg(rw::ctr, 1, K);
    exec(enc_bc(16, 0, 0x40));
    EXPECT_EQ(reg(rw::ctr), 0u);
    EXPECT_EQ(reg(rw::pc), code_base + 4);
    // With the override "taken" it still decrements, and branches.
    // sim_run clears the override; the replay step uses it.
    set_reg(rw::ctr, 1, K);
    uint8_t b[4];
    put_u32be(b, enc_bc(16, 0, 0x40));
    sim_eng().branch_override = sim_branch_taken;
    // Called directly, because a run through sim_run would drop the override first. CTR goes from
    // 1 to 0, which on its own falls through as above, so a PC of code_base + 0x40 can only come
    // from the override.
    EXPECT_EQ(sim_step_instruction({code_base, sim_class_program}, b, 4), 0);
    EXPECT_EQ(reg(rw::ctr), 0u);
    EXPECT_EQ(reg(rw::pc), code_base + 0x40);
    EXPECT_EQ(known(rw::pc), K);
    EXPECT_EQ(sim_eng().branch_override, uint32_t(sim_branch_taken)) << "handlers never clear the override";
    // Override "not taken" on an always-branch.
    sim_eng().branch_override = sim_branch_not_taken;
    put_u32be(b, enc_bc(20, 0, 0x40));
    sim_step_instruction({code_base, sim_class_program}, b, 4);
    EXPECT_EQ(reg(rw::pc), code_base + 4);
}

TEST_F(SimIntegerTest, BranchLinkIsWrittenWhetherOrNotTaken) {
    // The processors write LR for every branch with LK = 1.
    set_reg(rw::cr, 0, K);
    set_reg(rw::lr, 0x5555, K);
    exec(enc_bc(12, 2, 0x40, 0, 1));  // bcl beq, EQ clear: not taken
    EXPECT_EQ(reg(rw::pc), code_base + 4);
    EXPECT_EQ(reg(rw::lr), code_base + 4);
    set_reg(rw::lr, 0x5555, K);
    set_reg(rw::ctr, 0x3000, K);
    exec(enc_xl(528, 12, 2, 0, 1));  // bcctrl not taken
    EXPECT_EQ(reg(rw::lr), code_base + 4);
    EXPECT_EQ(reg(rw::pc), code_base + 4);
    set_reg(rw::lr, 0x3000, K);
    exec(enc_xl(16, 12, 2, 0, 1));  // bclrl not taken
    EXPECT_EQ(reg(rw::lr), code_base + 4);
    EXPECT_EQ(reg(rw::pc), code_base + 4);
    // Taken: bclrl goes to the old LR and links.
    set_reg(rw::lr, 0x3000, K);
    // The target has to be read before the link is written. In the other order the branch would go
    // to code_base + 4 instead of 0x3000.
    exec(enc_xl(16, 20, 0, 0, 1));
    EXPECT_EQ(reg(rw::pc), 0x3000u);
    EXPECT_EQ(reg(rw::lr), code_base + 4);
}

TEST_F(SimIntegerTest, IndirectBranchTargets) {
    // bclr keeps LR's low bits (divergence row bclr_lr_low_bits); bcctr
    // clears CTR's.
    set_reg(rw::lr, 0x2001, 0x00FFFFFF);
    exec(enc_xl(16, 20, 0, 0));
    EXPECT_EQ(reg(rw::pc), 0x2001u);
    EXPECT_EQ(known(rw::pc), 0x00FFFFFFu) << "the PC takes LR's mask";
    set_reg(rw::ctr, 0x2003, 0x0000FFFF);
    exec(enc_xl(528, 20, 0, 0));
    EXPECT_EQ(reg(rw::pc), 0x2000u);
    EXPECT_EQ(known(rw::pc), 0x0000FFFFu) << "the PC takes CTR's mask";
}

// The branch is decided on the stored values even when they are unknown; only the mask of the new
// PC drops to 0. What counts is the one CR bit tested: 0xDFFFFFFF lacks just EQ (0x20000000) and
// loses the PC, while a mask of 0x20000000 alone keeps it. A provisional CTR counts as unknown. BO
// 20 reads no condition, so the CR and CTR masks do not matter to it.
TEST_F(SimIntegerTest, BranchesOnUnknownStateForgetThePc) {
    // CR = EQ set, LR = 0x3000; every branch here is taken.
    struct {
        const char* what;
        uint32_t insn;
        uint32_t cr_known, ctr, ctr_known;
        uint32_t expect_pc, expect_pc_known;
    } cases[] = {
        {"beq on an unknown CR bit", enc_bc(12, 2, 0x40), 0xDFFFFFFF, 0, K, code_base + 0x40, 0},
        {"beq on a known CR bit", enc_bc(12, 2, 0x40), 0x20000000, 0, 0, code_base + 0x40, K},
        {"bdnz on an unknown CTR", enc_bc(16, 0, 0x40), 0, 2, 0, code_base + 0x40, 0},
        {"bdnz on a provisional CTR", enc_bc(16, 0, 0x40), 0, 2, sim_provisional, code_base + 0x40, 0},
        {"branch always on unknown state", enc_bc(20, 2, 0x40), 0, 0, 0, code_base + 0x40, K},
        {"beqlr on an unknown CR bit", enc_xl(16, 12, 2, 0), 0, 0, K, 0x3000, 0},
        {"bdnzlr on an unknown CTR", enc_xl(16, 16, 0, 0), K, 2, 0, 0x3000, 0},
        {"blr", enc_xl(16, 20, 0, 0), 0, 0, 0, 0x3000, K},
        {"beqctr on an unknown CR bit", enc_xl(528, 12, 2, 0), 0, 0x3000, K, 0x3000, 0},
        {"bctr", enc_xl(528, 20, 0, 0), 0, 0x3000, K, 0x3000, K},
    };
    for (const auto& c : cases) {
        set_reg(rw::cr, 0x20000000, c.cr_known);
        set_reg(rw::ctr, c.ctr, c.ctr_known);
        set_reg(rw::lr, 0x3000, K);
        // Restored for each row, because the row before may have left it 0: the first one does,
        // and the second expects K.
        known(rw::pc) = K;
        exec(c.insn);
        EXPECT_EQ(reg(rw::pc), c.expect_pc) << c.what;
        EXPECT_EQ(known(rw::pc), c.expect_pc_known) << c.what;
    }
}

TEST_F(SimIntegerTest, BcctrIgnoresTheCtrPartOfBo) {
    // BO 0x0C with 0x04 clear: "decrement CTR, branch if CTR != 0 and EQ"
    // is an invalid form for bcctr (divergence row bcctr_ctr_decrement_form).
    set_reg(rw::cr, 0x20000000, K);
    set_reg(rw::ctr, 0x3000, K);
    exec(enc_xl(528, 0x08, 2, 0));
    EXPECT_EQ(reg(rw::ctr), 0x3000u) << "no decrement";
    EXPECT_EQ(reg(rw::pc), 0x3000u) << "decided on the CR bit alone";
    set_reg(rw::cr, 0, K);
    exec(enc_xl(528, 0x0A, 2, 0));
    EXPECT_EQ(reg(rw::pc), code_base + 4);
}

TEST_F(SimIntegerTest, UnconditionalBranches) {
    known(rw::pc) = 0x0FFFFFFF;
    exec(enc_b(-8, 0, 1), 0x2000);
    EXPECT_EQ(reg(rw::pc), 0x1FF8u);
    EXPECT_EQ(reg(rw::lr), 0x2004u);
    EXPECT_EQ(known(rw::lr), 0x0FFFFFFFu) << "LR takes the PC's mask";
    exec(enc_b(0x100, 1, 0), 0x2000);
    EXPECT_EQ(reg(rw::pc), 0x100u) << "absolute";
    exec(enc_b(-0x100, 1, 0), 0x2000);
    EXPECT_EQ(reg(rw::pc), 0xFFFFFF00u) << "absolute, sign-extended";
    set_reg(rw::cr, 0, K);
    exec(enc_bc(20, 0, 0x80, 1), 0x2000);
    EXPECT_EQ(reg(rw::pc), 0x80u);
}

// --- CR logic and system ----------------------------------------------------------

TEST_F(SimIntegerTest, CrLogic) {
    // Two sets of rules. crand, cror, crnor, crnand, crandc and crorc clear the mask of the entire
    // CR, though they change one bit. crxor and creqv touch only the target bit's mask: with bit 1
    // unknown, bit 8 becomes unknown and 0xBFFFFFFF turns into 0xBF7FFFFF. crxor of a bit with
    // itself gives 0 but does not make an unknown bit known. mcrf treats a field as a unit: one
    // unknown bit in the source leaves all four target bits unknown.
    run_cases({
        {"crand forgets the whole CR", enc_xl(257, 0, 1, 2), {{rw::cr, 0x60000000, K}}, {{rw::cr, 0xE0000000, 0}}},
        {"cror", enc_xl(449, 31, 0, 1), {{rw::cr, 0x40000000, K}}, {{rw::cr, 0x40000001, 0}}},
        {"crnor", enc_xl(33, 0, 0, 0), {{rw::cr, 0, K}}, {{rw::cr, 0x80000000, 0}}},
        {"crnand", enc_xl(225, 5, 0, 0), {{rw::cr, 0x80000000, K}}, {{rw::cr, 0x80000000, 0}}},
        {"crandc", enc_xl(129, 4, 0, 1), {{rw::cr, 0x80000000, K}}, {{rw::cr, 0x88000000, 0}}},
        {"crorc", enc_xl(417, 4, 0, 1), {{rw::cr, 0x40000000, K}}, {{rw::cr, 0x40000000, 0}}},
        {"crxor changes one known bit", enc_xl(193, 8, 0, 1), {{rw::cr, 0x80000000, K}}, {{rw::cr, 0x80800000, K}}},
        {"crxor on an unknown bit",
         enc_xl(193, 8, 0, 1),
         {{rw::cr, 0x80000000, 0xBFFFFFFF}},
         {{rw::cr, 0x80800000, 0xBF7FFFFF}}},
        {"crclr of an unknown bit",
         enc_xl(193, 3, 3, 3),
         {{rw::cr, 0x10000000, 0xEFFFFFFF}},
         {{rw::cr, 0, 0xEFFFFFFF}}},
        {"creqv becomes known", enc_xl(289, 8, 0, 1), {{rw::cr, 0, 0xC0000000}}, {{rw::cr, 0x00800000, 0xC0800000}}},
        {"mcrf known",
         enc_xl(0, 7 << 2, 1 << 2, 0),
         {{rw::cr, 0x0A000000, 0x0F000000}},
         {{rw::cr, 0x0A00000A, 0x0F00000F}}},
        {"mcrf unknown",
         enc_xl(0, 0, 1 << 2, 0),
         {{rw::cr, 0x0A000000, 0xF7FFFFFF}},
         {{rw::cr, 0xAA000000, 0x07FFFFFF}}},
        {"isync", enc_xl(150, 0, 0, 0), {{rw::cr, 0x12345678, 0x1234}}, {{rw::cr, 0x12345678, 0x1234}}},
    });
}

TEST_F(SimIntegerTest, ScEntersTheSystemCallVector) {
    // Divergence row sc_vector: the core's exception, not a system call.
    set_reg(rw::msr, 0x0001C032, 0);  // ILE, EE, PR, IR, DR
    known(rw::pc) = 0x00FFFFFF;
    exec(0x44000002, 0x2000);
    EXPECT_EQ(reg(rw::pc), 0xC00u);
    EXPECT_EQ(reg(rw::srr0), 0x2004u);
    EXPECT_EQ(known(rw::srr0), 0x00FFFFFFu);
    EXPECT_EQ(reg(rw::srr1), 0x0001C032u);
    EXPECT_EQ(reg(rw::msr), 0x00010001u) << "LE from ILE; EE, PR, IR, DR cleared";
    // The bits that the exception clears become known, although the whole MSR was unknown before:
    // 0x0001C032 loses its 0xC032 part to the mask 0x0006EFBE. LE is a copy of the unknown ILE and
    // stays unknown.
    EXPECT_EQ(known(rw::msr), 0x0006EFBEu);
    set_reg(rw::msr, msr_ip, K);
    exec(0x44000002, 0x2000);
    EXPECT_EQ(reg(rw::pc), 0xFFF00C00u);
    // The two checks above need the vector base to come from MSR, so the configuration is changed
    // last. From here IVPR supplies the upper part: 0xABCD0000 with 0xC00 gives 0xABCD0C00.
    sim_configure({sim_cpu_booke_prefix, false, 0});
    reg(rw::ivpr) = 0xABCD0000;
    exec(0x44000002, 0x2000);
    EXPECT_EQ(reg(rw::pc), 0xABCD0C00u);
}

TEST_F(SimIntegerTest, ReturnFromInterruptIgnoresPrivilege) {
    // Divergence row rfi_problem_state: no privilege check in any state.
    for (uint32_t msr : {0u, 0x4000u}) {
        set_reg(rw::msr, msr, K);
        set_reg(rw::srr0, 0x3003, 0xFFFF);
        set_reg(rw::srr1, 0x9032, 0xF0F0);
        exec(enc_xl(50, 0, 0, 0));
        EXPECT_EQ(reg(rw::pc), 0x3000u);
        EXPECT_EQ(known(rw::pc), 0xFFFFu);
        EXPECT_EQ(reg(rw::msr), 0x9032u);
        EXPECT_EQ(known(rw::msr), 0xF0F0u);
    }
    // Extended opcode 51 returns through CSRR0 and CSRR1. Their values differ from those last
    // given to SRR0 and SRR1, so use of the wrong pair would give PC 0x3000 and MSR 0x9032.
    set_reg(rw::csrr0, 0x4000, K);
    set_reg(rw::csrr1, 0x1000, K);
    exec(enc_xl(51, 0, 0, 0));
    EXPECT_EQ(reg(rw::pc), 0x4000u);
    EXPECT_EQ(reg(rw::msr), 0x1000u);
}

// A report needs r1 as both source and target, a positive immediate, a known r1 and in_backend 0.
// Each row that expects none breaks exactly one of these conditions.
TEST_F(SimIntegerTest, StackReleaseIsReportedOnlyInReplay) {
    struct {
        const char* what;
        uint32_t insn;
        uint32_t r1_known;
        int in_backend;
        bool reported;
    } cases[] = {
        {"addi r1,r1,32", enc_addi(1, 1, 32), K, 0, true},
        {"addi r1,r1,-32 allocates", enc_addi(1, 1, -32), K, 0, false},
        {"in the back-end", enc_addi(1, 1, 32), K, 1, false},
        {"r1 unknown", enc_addi(1, 1, 32), 0, 0, false},
        {"r1 provisional", enc_addi(1, 1, 32), sim_provisional, 0, false},
        {"addi r2,r1,32", enc_addi(2, 1, 32), K, 0, false},
    };
    for (const auto& c : cases) {
        hook_recorder::calls.clear();
        set_reg(1, 0x7000, c.r1_known);
        sim_eng().in_backend = c.in_backend;
        exec(c.insn);
        if (c.reported) {
            ASSERT_EQ(hook_recorder::calls.size(), 1u) << c.what;
            EXPECT_EQ(hook_recorder::calls[0].what, "stack_released");
            EXPECT_EQ(hook_recorder::calls[0].a, 0x7000u);
            EXPECT_EQ(hook_recorder::calls[0].b, 32u);
        } else {
            EXPECT_TRUE(hook_recorder::calls.empty()) << c.what;
        }
    }
}

// --- shared routines ------------------------------------------------------------

TEST_F(SimIntegerTest, CrFieldTable) {
    // The index holds the field's four bits in reverse order, and the entry has them in the top
    // nibble: 1 is LT, 2 is GT, 4 is EQ and 8 is SO. Index 12, binary 1100, therefore gives 0011,
    // or 0x30000000.
    EXPECT_EQ(cr_field_table[1], 0x80000000u);
    EXPECT_EQ(cr_field_table[2], 0x40000000u);
    EXPECT_EQ(cr_field_table[4], 0x20000000u);
    EXPECT_EQ(cr_field_table[8], 0x10000000u);
    EXPECT_EQ(cr_field_table[9], 0x90000000u);
    EXPECT_EQ(cr_field_table[12], 0x30000000u);
    EXPECT_EQ(cr_field_table[15], 0xF0000000u);
}

TEST_F(SimIntegerTest, SetCr0) {
    // The third row is negative with SO set in XER, so the field is 8 + 1 = 9. In the last row one
    // unknown bit of the value is enough to clear the mask of the whole field.
    struct {
        uint32_t value, value_known, xer, cr_before;
        uint32_t cr, cr_known;
    } cases[] = {
        {0, K, 0, 0x0FFFFFFF, 0x2FFFFFFF, K},
        {1, K, 0, 0, 0x40000000, K},
        {0x80000000, K, 0x80000000, 0, 0x90000000, K},
        {5, 0xFFFFFFFE, 0, 0, 0x40000000, 0x0FFFFFFF},
    };
    for (const auto& c : cases) {
        set_reg(rw::cr, c.cr_before, K);
        set_reg(rw::xer, c.xer, 0);  // SO's own known state does not matter
        sim_set_cr0(core(), c.value, c.value_known);
        EXPECT_EQ(reg(rw::cr), c.cr) << c.value;
        EXPECT_EQ(known(rw::cr), c.cr_known) << c.value;
    }
}

TEST_F(SimIntegerTest, SetOverflow) {
    struct {
        const char* what;
        uint32_t a, b, xer, mask;
        uint32_t expect_xer, expect_known;
    } cases[] = {
        {"max + 1", 0x7FFFFFFF, 1, 0, K, 0xC0000000, 0xC0000000},
        {"min + -1", 0x80000000, 0xFFFFFFFF, 0, K, 0xC0000000, 0xC0000000},
        {"-1 + 1", 0xFFFFFFFF, 1, 0, K, 0, 0xC0000000},
        {"no overflow clears OV, SO sticky", 1, 1, 0xC0000000, K, 0x80000000, 0xC0000000},
        {"mixed signs never overflow", 0x7FFFFFFF, 0x80000000, 0x40000000, K, 0, 0xC0000000},
        {"unknown operands", 0x7FFFFFFF, 1, 0x20000000, 0xFF, 0xE0000000, 0x3FFFFFFF},
    };
    for (const auto& c : cases) {
        set_reg(rw::xer, c.xer, K);
        // Takes the sum first, then the two operands. Overflow means that the operands share a
        // sign and the sum has the other: 0x7FFFFFFF + 1 = 0x80000000 sets OV (0x40000000) and the
        // sticky SO (0x80000000). With partly unknown operands both bits are still computed, but
        // they are marked unknown.
        sim_set_overflow(core(), c.a + c.b, c.b, c.a, c.mask);
        EXPECT_EQ(reg(rw::xer), c.expect_xer) << c.what;
        // Only the top two bits of expect_known take part, so what a row holds below them does not
        // matter; the next line checks that the rest of the mask is still all ones.
        EXPECT_EQ(known(rw::xer) & 0xC0000000u, c.expect_known & 0xC0000000u) << c.what;
        EXPECT_EQ(known(rw::xer) & 0x3FFFFFFFu, 0x3FFFFFFFu) << c.what << ": other XER mask bits unchanged";
    }
}

}  // namespace
}  // namespace ksx::test

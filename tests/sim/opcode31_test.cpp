// Opcode-31 instructions: what the reference CPU cannot show. Known masks
// of every kind of result, the replay checks and repairs of the indexed
// forms, the string transfers piece by piece, the instruction-set and core
// gates, the special-register moves that reach neither user-mode qemu nor
// the e500 board, and the calls into the CTS cache model. Plain values are
// the reference tests' (ppcref.py --gen opcode31:*, system_*.S, the C
// programs).
#include "sim/sim_loadstore.h"
#include "sim/sim_opcode31.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// A register is described here by a word index, a value and a mask, where a set mask bit means
// that the value bit is known. K is the full mask, so {4, 1, K} is r4 holding a known 1.
constexpr uint32_t K = sim_known;

// Puts opcode 31 in the top six bits and the fields at shifts 21, 16, 11 and 1. Arguments are not
// masked, so a value above 31 would spill into the next field. A CR field goes into the upper
// three bits of rt: 3 << 2 names field 3.
constexpr uint32_t X(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc = 0) {
    return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc;
}
// OE lands on bit 10, the top bit of the ten-bit xo field, so xo must be below 512 here. With oe =
// 1, 235 is encoded as 747.
constexpr uint32_t XO(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t oe, uint32_t rc) {
    return X(xo, rt, ra, rb, rc) | (oe << 10);
}
// The SPR number is encoded with its halves swapped: the low five bits go in the ra field and the
// high five in rb. SPR 560 gives ra = 16 and rb = 17.
constexpr uint32_t mfspr(uint32_t rt, uint32_t spr) { return X(339, rt, spr & 31, spr >> 5); }
// The SPR comes first here and the source register second, the reverse of mfspr's arguments, as in
// the assembler's operand order.
constexpr uint32_t mtspr(uint32_t spr, uint32_t rs) { return X(467, rs, spr & 31, spr >> 5); }

// One row of a table for check_cases. A word that is not listed in after is not compared, so a row
// shows only what it names.
struct case_row {
    const char* what;
    uint32_t insn;
    // Applied on top of a fresh context, so a row needs to list only the words whose value or mask
    // matters to it.
    std::vector<reg_value> before;
    std::vector<reg_value> after;
    // The value step must return: 0 for an executed instruction, 1 for one that is not executed, 3
    // for an invalid form.
    int result = 0;
};

class SimOpcode31 : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        recording_memory::install();
        // The mask is static, so it is set again for each test: OtherSprsAndDcrsGoToTheModels, for
        // one, ends with it at 0x00FF00FF.
        recording_memory::read_known = K;  // every read reports this mask
    }

    // Each step overwrites the word at this address, so test data must stay clear of it. The tests
    // place theirs lower, such as at 0x1000, 0x2000 and 0x3000.
    static constexpr uint32_t code_at = 0x10000;

    // One instruction through the run loop with fresh, fully known registers
    // plus the given ones.
    static int step(uint32_t insn, std::initializer_list<reg_value> before = {}) {
        // Words not given here keep what the previous step left. Tests of several steps depend on
        // that, for example an mtspr followed by the mfspr that reads it back.
        for (const auto& r : before) set_reg(r.word, r.value, r.mask);
        // Clearing the logs here makes them describe this one instruction. hook_recorder::calls is
        // not cleared, so a test that counts hook calls over several steps must clear it itself.
        recording_memory::reads.clear();
        recording_memory::writes.clear();
        put_words(code_at, {insn});
        // The previous step moved pc and may have set a stop cause; both are put back so that the
        // checks after this step see its own effects.
        reg(rw::pc) = code_at;
        reg(rw::stop_cause) = 0;
        // An earlier step may have stopped the run, as a trapping tw does, so the run is started
        // again before the next instruction.
        sim_models().start(sim_models().context);
        return sim_run(1);
    }

    // Runs each row in a context of its own, so rows cannot affect one another and their order is
    // free. A wrong result ends the table, because ASSERT_EQ returns from this function; the
    // calling test then goes on with whatever follows.
    static void check_cases(const std::vector<case_row>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            sim_context fresh = known_context();
            sim_context_install(fresh, recording_memory::read, recording_memory::write);
            // This has to come after the install, since the registers set here are those of the
            // installed context. It is done here and not through step, whose list parameter cannot
            // take a vector.
            for (const auto& r : c.before) set_reg(r.word, r.value, r.mask);
            ASSERT_EQ(step(c.insn), c.result);
            for (const auto& r : c.after) {
                EXPECT_EQ(reg(r.word), r.value) << "word " << r.word;
                EXPECT_EQ(known(r.word), r.mask) << "mask of word " << r.word;
            }
        }
    }

    // Replaces the whole configuration, so flags of an earlier call do not add up with these. It
    // stays in force for the later steps of the test.
    static void configure(uint32_t flags) { sim_configure(sim_cpu_config{flags, false, 0}); }
    // Joins the bytes with the most significant one first: A1 B2 C3 D4 in memory gives 0xA1B2C3D4.
    static uint32_t word_at(uint32_t address) {
        uint8_t b[4];
        EXPECT_TRUE(peek_bytes(address, b, 4));
        return get_u32be(b);
    }
};

// --- arithmetic and logic ------------------------------------------------------------------

TEST_F(SimOpcode31, KnownMasksOfArithmeticAndLogic) {
    // The logical, shift and extend forms read rS from the rt field and write the ra field, so
    // X(28, 4, 3, 5) is r3 = r4 & r5, while the XO forms write rt. Some values traced: subfze
    // gives ~7 = 0xFFFFFFF8; mullw's mask is 0xF0F0F0F0 & 0xFFFF = 0xF0F0; srawi of 0x80000001 by
    // 4 gives 0xF8000000, and sets CA because a 1 was shifted out of a negative value.
    check_cases({
        // whole: a carry can reach any bit
        {"add with a half-known operand is unknown", XO(266, 3, 4, 5, 0, 0), {{4, 1, 0xFFFF0000}, {5, 2, K}},
         {{3, 3, 0}}},
        {"add of known operands", XO(266, 3, 4, 5, 0, 0), {{4, 1, K}, {5, 2, K}}, {{3, 3, K}}},
        // AND: subf's mask is bit by bit
        {"subf ANDs the masks", XO(40, 3, 4, 5, 0, 0), {{4, 1, 0xFFFF0000}, {5, 3, K}}, {{3, 2, 0xFFFF0000}}},
        {"addze with rA mask 0xFFFF0000 gives 0", XO(202, 3, 4, 0, 0, 0), {{4, 7, 0xFFFF0000}}, {{3, 7, 0}}},
        {"subfze keeps rA's mask", XO(200, 3, 4, 0, 0, 0), {{4, 7, 0xFFFF0000}, {rw::xer, 0, K}},
         {{3, 0xFFFFFFF8u, 0xFFFF0000}}},
        {"neg keeps rA's mask", XO(104, 3, 4, 0, 0, 0), {{4, 1, 0x00FF00FF}}, {{3, 0xFFFFFFFFu, 0x00FF00FF}}},
        {"mullw ANDs", XO(235, 3, 4, 5, 0, 0), {{4, 3, 0xF0F0F0F0}, {5, 5, 0xFFFF}}, {{3, 15, 0xF0F0}}},
        {"cntlzw keeps rS's mask", X(26, 4, 3, 0), {{4, 0x00010000, 0xFFFFFF00}}, {{3, 15, 0xFFFFFF00}}},
        {"and ANDs", X(28, 4, 3, 5), {{4, 0xF0, 0xFF}, {5, 0x3C, 0xF0F}}, {{3, 0x30, 0x0F}}},
        {"srawi keeps rS's mask; CA is not in XER's mask", X(824, 4, 3, 4), {{4, 0x80000001, 0xFF}, {rw::xer, 0, K}},
         {{3, 0xF8000000u, 0xFF}, {rw::xer, xer_ca, K}}},
        // The Part's edge case: sraw by 32 of a negative value.
        {"sraw by 32", X(792, 4, 3, 5), {{4, 0x80000000, K}, {5, 32, K}}, {{3, 0xFFFFFFFFu, K}, {rw::xer, xer_ca, K}}},
        {"extsb keeps rS's mask", X(954, 4, 3, 0), {{4, 0x80, 0xF0}}, {{3, 0xFFFFFF80u, 0xF0}}},
        // Invalid forms change nothing.
        {"neg with rB field set", XO(104, 3, 4, 1, 0, 0), {{3, 9, K}, {4, 1, K}}, {{3, 9, K}}, 3},
        {"subfze with rB field set", XO(200, 3, 4, 2, 0, 0), {{3, 9, K}}, {{3, 9, K}}, 3},
        {"subfme with rB field set", XO(232, 3, 4, 2, 0, 0), {{3, 9, K}}, {{3, 9, K}}, 3},
    });
}

// XER holds SO and OV in its top two bits, so a result that leaves them unknown turns a full mask
// into 0x3FFFFFFF. CR0 is the top four bits of CR, so an unknown CR0 leaves 0x0FFFFFFF. The value
// bits are still computed and checked in both cases.
TEST_F(SimOpcode31, OverflowAndRecordForms) {
    // CR0 reads LT, GT, EQ, SO from the top: addo. of 0x7FFFFFFF and 1 gives a negative result
    // with SO set, so 1001 or 0x9. The add. row yields 2, so GT, 0x4. The defined divwo is -7 / 2,
    // which truncates toward zero to -3, 0xFFFFFFFD.
    check_cases({
        // mullwo: the product 2^31 has a zero high word and still overflows.
        {"mullwo of 0x10000 * 0x8000", XO(235, 3, 4, 5, 1, 0), {{4, 0x10000, K}, {5, 0x8000, K}, {rw::xer, 0, K}},
         {{3, 0x80000000u, K}, {rw::xer, xer_so | xer_ov, K}}},
        {"mullwo without overflow clears OV, keeps SO", XO(235, 3, 4, 5, 1, 0),
         {{4, 0xFFFFFFFF, K}, {5, 0x7FFFFFFF, K}, {rw::xer, xer_so | xer_ov, K}},
         {{3, 0x80000001u, K}, {rw::xer, xer_so, K}}},
        {"mullwo's XER bits follow an unknown product", XO(235, 3, 4, 5, 1, 0),
         {{4, 2, 0xFF}, {5, 3, K}, {rw::xer, 0, K}}, {{3, 6, 0xFF}, {rw::xer, 0, 0x3FFFFFFF}}},
        // divw by zero: rD unchanged and unknown; OE sets OV and SO.
        {"divw by zero", XO(491, 3, 4, 5, 0, 0), {{3, 0x1234, K}, {4, 7, K}, {5, 0, K}}, {{3, 0x1234, 0}}},
        {"divwo by zero", XO(491, 3, 4, 5, 1, 1), {{3, 0x1234, K}, {4, 7, K}, {5, 0, K}, {rw::xer, 0, K}},
         {{3, 0x1234, 0}, {rw::xer, xer_so | xer_ov, 0x3FFFFFFF}}},
        {"divwo of 0x80000000 by -1", XO(491, 3, 4, 5, 1, 0),
         {{3, 5, K}, {4, 0x80000000, K}, {5, 0xFFFFFFFF, K}, {rw::xer, 0, K}},
         {{3, 5, 0}, {rw::xer, xer_so | xer_ov, 0x3FFFFFFF}}},
        {"divwuo by zero", XO(459, 3, 4, 5, 1, 0), {{3, 5, K}, {4, 1, K}, {5, 0, K}}, {{3, 5, 0}}},
        {"divwo defined clears OV", XO(491, 3, 4, 5, 1, 0), {{4, 0xFFFFFFF9, K}, {5, 2, K}, {rw::xer, xer_ov, K}},
         {{3, 0xFFFFFFFDu, K}, {rw::xer, 0, K}}},
        // Rc: CR0 from the result and its mask.
        {"add. of an unknown result leaves CR0 unknown", XO(266, 3, 4, 5, 0, 1),
         {{4, 1, 0}, {5, 1, K}, {rw::cr, 0, K}}, {{rw::cr, 0x40000000, 0x0FFFFFFF}}},
        {"addo. sets OV, SO and CR0 with SO", XO(266, 3, 4, 5, 1, 1),
         {{4, 0x7FFFFFFF, K}, {5, 1, K}, {rw::xer, 0, K}, {rw::cr, 0, K}},
         {{3, 0x80000000u, K}, {rw::xer, xer_so | xer_ov, K}, {rw::cr, 0x90000000, K}}},
    });
}

// --- compares, isel, trap, CR and XER moves -------------------------------------------------

TEST_F(SimOpcode31, ComparesIselAndMoves) {
    // CR field n sits at shift 28 - 4n: 1 < 2 in field 3 sets LT, 8 << 16 = 0x00080000. mtcrf's
    // mask 0x81 picks fields 0 and 7, so 0xABCDEF01 leaves 0xA0000001; field 7 becomes unknown
    // although its source bits are known, because the register as a whole is not. isel's bit
    // number goes in at shift 6 and counts from the top of CR, so bit 2 is 0x20000000.
    check_cases({
        {"cmp of known registers",
         X(0, 3 << 2, 4, 5),
         {{4, 1, K}, {5, 2, K}, {rw::cr, 0, K}},
         {{rw::cr, 0x00080000, K}}},
        {"cmpl with an unknown operand: field unknown",
         X(32, 1 << 2, 4, 5),
         {{4, 1, 0xFFFF}, {5, 2, K}, {rw::cr, 0, K}},
         {{rw::cr, 0x08000000, 0xF0FFFFFF}}},
        // The Part's edge case: isel with rA field 0 selects a known 0.
        {"isel r3,0,r5,2 with CR bit 2 set",
         X(15, 3, 0, 5) | (2u << 6),
         {{0, 77, 0}, {5, 9, K}, {rw::cr, 0x20000000, K}},
         {{3, 0, K}}},
        {"isel takes rB and its mask when the bit is clear",
         X(15, 3, 4, 5) | (2u << 6),
         {{4, 1, K}, {5, 9, 0xF}, {rw::cr, 0, K}},
         {{3, 9, 0xF}}},
        {"mfcr is known only when CR is", X(19, 3, 0, 0), {{rw::cr, 0x12345678, 0xFFFFFFF0}}, {{3, 0x12345678, 0}}},
        {"mfcr with rA set is invalid", X(19, 3, 1, 0), {{3, 7, K}}, {{3, 7, K}}, 3},
        {"mtcrf fields from an unknown register are unknown",
         (31u << 26) | (4u << 21) | (0x81u << 12) | (144u << 1),
         {{4, 0xABCDEF01, 0xFF}, {rw::cr, 0, K}},
         {{rw::cr, 0xA0000001, 0x0FFFFFF0}}},
        {"mtcrf with bit 11 set is invalid",
         (31u << 26) | (4u << 21) | (1u << 20) | (0xFFu << 12) | (144u << 1),
         {{rw::cr, 5, K}},
         {{rw::cr, 5, K}},
         3},
        {"mcrxr: XER to 0, known",
         X(512, 2 << 2, 0, 0),
         {{rw::xer, 0xE000007F, 0}, {rw::cr, 0, 0}},
         {{rw::xer, 0, K}, {rw::cr, 0x00E00000, 0x00F00000}}},
        {"mcrxr with bits 9-20 set is invalid",
         X(512, 2 << 2, 1, 0),
         {{rw::xer, 0xE0000000, K}},
         {{rw::xer, 0xE0000000, K}},
         3},
        {"mfmsr is known only when MSR is", X(83, 3, 0, 0), {{rw::msr, 0x9032, 0xFFFF}}, {{3, 0x9032, 0}}},
        {"mtmsr takes rS's mask", X(146, 5, 0, 0), {{5, 0x8000, 0xF000}}, {{rw::msr, 0x8000, 0xF000}}},
        {"mtmsr with rB set is invalid", X(146, 5, 0, 1), {{rw::msr, 1, K}}, {{rw::msr, 1, K}}, 3},
    });
}

// The first two words have rt = 1, which sets the L bit of a compare and asks for 64-bit operands.
// 523 is extended opcode 11 with the OE bit, 512, added.
TEST_F(SimOpcode31, WideComparesAndUnlistedFormsStop) {
    for (uint32_t insn : {X(0, 1, 4, 5), X(32, 1, 4, 5), X(1, 0, 0, 0), X(523, 3, 4, 5)}) {
        SCOPED_TRACE(insn);
        install(known_context());
        // A result of 1 alone means not executed. Here the stop cause and the run state must
        // change as well, which sets these forms apart from the VLE-only ones in classic code,
        // which also return 1 but leave the run going.
        EXPECT_EQ(step(insn), 1);
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
        EXPECT_EQ(*sim_models().run_state, sim_run_stopped);
    }
}

// TO bits select the conditions that trap; 4 is equality. The trap counts as executed, so the
// result is 0, but pc must stay on the tw instead of moving past it.
TEST_F(SimOpcode31, TrapStopsOnTheTw) {
    // tw 4 (equal) with equal operands traps: the run stops on the tw.
    set_reg(3, 5, K);
    set_reg(4, 5, K);
    EXPECT_EQ(step(X(4, 4, 3, 4)), 0);
    EXPECT_EQ(reg(rw::pc), code_at);
    EXPECT_EQ(*sim_models().run_state, sim_run_stopped);
    // A condition that does not hold goes on.
    EXPECT_EQ(step(X(4, 0x10, 3, 4)), 0);
    // TO 0x10 is signed less-than, and 5 is not less than 5, so pc moves on by one word. The step
    // also shows that a run stopped by the previous tw can be started again.
    EXPECT_EQ(reg(rw::pc), code_at + 4);
    EXPECT_EQ(*sim_models().run_state, sim_run_running);
}

// --- the instruction-set and core gates -----------------------------------------------------

TEST_F(SimOpcode31, VleOnlyFormsInClassicCodeAndClassicOnlyFormsInVleCode) {
    // In classic code the VLE forms are not executed, and the run is not stopped.
    for (uint32_t insn : {X(14, 0, 3, 4), X(56, 3, 4, 5), X(16, 0, 0, 0), X(193, 1, 2, 3)}) {
        // r4 is the ra field of X(56, 3, 4, 5), which is that form's destination in VLE code.
        // Finding 0x1234 there afterwards shows that the shift did not take place.
        set_reg(4, 0x1234, K);
        EXPECT_EQ(step(insn), 1) << insn;
        EXPECT_EQ(reg(rw::stop_cause), 0u) << insn;
        EXPECT_EQ(reg(4), 0x1234u) << insn;
    }
    // In VLE code the classic-only forms behave the same.
    reg(rw::vle_mode) = 1;
    // These go straight to sim_opcode31 and not through step, so nothing is fetched and pc plays
    // no part. The stop cause, which step would clear, is cleared by hand in the loop.
    for (uint32_t insn : {X(535, 1, 3, 4), X(597, 3, 4, 4), X(371, 3, 12, 8), X(6, 0, 0, 0)}) {
        reg(rw::stop_cause) = 0;
        EXPECT_EQ(sim_opcode31(core(), insn), 1) << insn;
        EXPECT_EQ(reg(rw::stop_cause), 0u) << insn;
    }
}

// The CR forms differ in what they keep of the mask. e_crxor adds its target bit when both inputs
// are known, turning 0x7FFFFFFF into K. e_crand clears the whole mask. e_mcrf carries the unknown
// field 1 over to field 7 and so ends with 0xF0FFFFF0.
TEST_F(SimOpcode31, VleOnlyFormsInVleCode) {
    reg(rw::vle_mode) = 1;
    // Shift masks move with the value and gain the vacated bits: 0x0000FFFF shifted left by 8 is
    // 0x00FFFF00, plus the low byte 0xFF gives 0x00FFFFFF. A rotation by 4 turns 0xFF into 0xFF0.
    // The count needs its low five bits known, so r5's mask 0x0F is not enough and the whole
    // result becomes unknown.
    struct {
        const char* what;
        uint32_t insn;
        // Applied to the same context row after row, so a row has to list each word that its
        // expected values depend on.
        std::vector<reg_value> before, after;
        int result;
    } cases[] = {
        {"e_slwi: vacated bits are known", X(56, 4, 3, 8), {{4, 0x12345678, 0x0000FFFF}},
         {{3, 0x34567800, 0x00FFFFFF}}, 0},
        {"e_srwi: vacated bits are known", X(568, 4, 3, 4, 1), {{4, 0x80000000, 0}, {rw::cr, 0, K}},
         {{3, 0x08000000, 0xF0000000}, {rw::cr, 0x40000000, 0x0FFFFFFF}}, 0},
        {"e_rlw with a known count rotates the mask", X(280, 4, 3, 5), {{4, 0x80000001, 0x000000FF}, {5, 4, 0x1F}},
         {{3, 0x00000018, 0x00000FF0}}, 0},
        {"e_rlw with an unknown count", X(280, 4, 3, 5), {{4, 0x80000001, K}, {5, 4, 0x0F}}, {{3, 0x18, 0}}, 0},
        {"e_rlwi rotates the mask", X(312, 4, 3, 16), {{4, 0xABCD1234, 0xFFFF0000}}, {{3, 0x1234ABCD, 0x0000FFFF}}, 0},
        {"e_cmph compares the low halfwords signed", X(14, 1 << 2, 3, 4),
         {{3, 0x0000FFFF, 0xFFFF}, {4, 0xFFFF0001, 0xFFFF}, {rw::cr, 0, K}}, {{rw::cr, 0x08000000, K}}, 0},
        {"e_cmphl compares them unsigned", X(46, 0, 3, 4), {{3, 0xFFFF, K}, {4, 1, K}, {rw::cr, 0, K}},
         {{rw::cr, 0x40000000, K}}, 0},
        {"e_mcrf copies a field and its knowledge", X(16, 7 << 2, 1 << 2, 0),
         {{rw::cr, 0x0A000000, 0xF0FFFFFF}}, {{rw::cr, 0x0A00000A, 0xF0FFFFF0}}, 0},
        {"e_mcrf with bits 14-20 set is invalid", X(16, 7 << 2, 1 << 2, 1), {{rw::cr, 5, K}}, {{rw::cr, 5, K}}, 3},
        {"e_crxor knows its bit when both inputs are", X(193, 0, 1, 2), {{rw::cr, 0x40000000, 0x7FFFFFFF}},
         {{rw::cr, 0xC0000000, K}}, 0},
        {"e_crand forgets the CR", X(257, 0, 1, 2), {{rw::cr, 0x60000000, K}}, {{rw::cr, 0xE0000000, 0}}, 0},
        {"dcbz with a CT field is invalid in VLE code", X(1014, 1, 3, 4), {}, {}, 3},
        {"sync with bits set is invalid in VLE code", X(598, 1, 0, 0), {}, {}, 3},
        {"mbar with rA set is invalid in VLE code", X(854, 0, 1, 0), {}, {}, 3},
    };
    // Unlike check_cases this loop installs no fresh context: registers and CR carry over from one
    // row to the next, and vle_mode stays at 1 throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& r : c.before) set_reg(r.word, r.value, r.mask);
        EXPECT_EQ(sim_opcode31(core(), c.insn), c.result);
        for (const auto& r : c.after) {
            EXPECT_EQ(reg(r.word), r.value) << "word " << r.word;
            EXPECT_EQ(known(r.word), r.mask) << "mask of word " << r.word;
        }
    }
}

// Which instructions run depends on the flags given to sim_configure. The same word can execute
// quietly on one core, execute and still stop the run on another, or be refused.
TEST_F(SimOpcode31, CoreGates) {
    struct {
        const char* what;
        uint32_t flags;
        uint32_t insn;
        int result;
        // Independent of result: "stops but executes" is 0 with a stop cause, an unimplemented
        // form is 1 with one, and an invalid form is 3 without one.
        bool stops;
    } cases[] = {
        {"wrteei on a classic core stops but executes", 0, X(163, 0, 0, 0) | 0x8000, 0, true},
        {"wrteei on an SPE core", sim_cpu_spe, X(163, 0, 0, 0) | 0x8000, 0, false},
        {"wrteei with reserved bits set", sim_cpu_spe, X(163, 0, 1, 0), 3, false},
        {"wrtee on a Book E prefix core", sim_cpu_booke_prefix, X(131, 5, 0, 0), 0, false},
        {"mfdcr on a classic core stops but executes", 0, X(323, 3, 1, 0), 0, true},
        {"mtdcr on a prefix core", sim_cpu_booke_prefix, X(451, 3, 1, 0), 0, false},
        {"dcbtls on a classic core is unimplemented", 0, X(166, 0, 3, 4), 1, true},
        {"dcbtls on an SPE core", sim_cpu_spe, X(166, 0, 3, 4), 0, false},
        {"tlbsync on a classic core is unimplemented", 0, X(566, 0, 0, 0), 1, true},
        {"tlbivax on an SPE core does nothing", sim_cpu_spe, X(786, 0, 3, 4), 0, false},
        {"icbt in classic code is tlbsync's", 0, X(22, 0, 3, 4), 1, true},
        {"dccci elsewhere than a prefix core stops, executed", sim_cpu_spe, X(454, 0, 3, 4), 0, true},
        {"iccci on a prefix core", sim_cpu_booke_prefix, X(966, 0, 3, 4), 0, false},
        {"the classic form 275 with rB set is invalid", 0, X(275, 0, 0, 1), 3, false},
        {"dcba with bits 6-10 set is invalid", 0, X(758, 1, 3, 4), 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.flags);
        install(known_context());
        // The source of the wrtee row, which reads r5. The other rows do not depend on it.
        set_reg(5, msr_ee, K);
        EXPECT_EQ(step(c.insn), c.result);
        EXPECT_EQ(reg(rw::stop_cause), c.stops ? sim_stop_unimplemented : 0u);
    }
    // wrteei and wrtee set MSR[EE] (and its known bit) when they execute.
    configure(sim_cpu_spe);
    install(known_context());
    // With MSR wholly unknown beforehand, a known bit found afterwards can only come from wrteei.
    // The 0x8000 added to the instruction is its E operand, the top bit of the rb field.
    known(rw::msr) = 0;
    ASSERT_EQ(step(X(163, 0, 0, 0) | 0x8000), 0);
    EXPECT_EQ(reg(rw::msr), msr_ee);
    EXPECT_EQ(known(rw::msr), msr_ee);
    // The wrteei above left EE set and known. An unknown 0 in r5 must now take away both the value
    // bit and the mask bit.
    set_reg(5, 0, 0);
    ASSERT_EQ(step(X(131, 5, 0, 0)), 0);
    EXPECT_EQ(reg(rw::msr), 0u);
    EXPECT_EQ(known(rw::msr), 0u) << "wrtee takes rS's EE bit knowledge";
}

// --- special-purpose registers ------------------------------------------------------------------------

TEST_F(SimOpcode31, SprMovesAndTheirMasks) {
    // Reads follow three rules: LR, ESR and DEAR pass their mask on, XER counts as known only if
    // fully known, and DEC and the time base are never known. Writes to 80, 81 and 82 take nothing
    // from rS: the number alone decides EE and RI, and those two bits, 0x8002, become known even
    // when MSR was not.
    check_cases({
        {"mfspr XER is known only when XER is", mfspr(3, 1), {{rw::xer, 0x20000000, 0xF0000000}}, {{3, 0x20000000, 0}}},
        {"mfspr LR keeps LR's mask", mfspr(3, 8), {{rw::lr, 0x1234, 0xFF}}, {{3, 0x1234, 0xFF}}},
        {"mfspr SRR1 is whole", mfspr(3, 27), {{rw::srr1, 0x8000, K}}, {{3, 0x8000, K}}},
        {"mfspr DEC is never known", mfspr(3, 22), {{rw::dec, 99, K}}, {{3, 99, 0}}},
        {"mfspr of the time base write numbers reads it, unknown", mfspr(3, 285), {{rw::tbu, 7, K}}, {{3, 7, 0}}},
        {"mfspr 268 reads TBL", mfspr(3, 268), {{rw::tbl, 0x55, K}}, {{3, 0x55, 0}}},
        {"mfspr ESR reads the alignment exception's word", mfspr(3, 62), {{rw::esr, 0x00800000, K}},
         {{3, 0x00800000, K}}},
        {"mfspr DEAR", mfspr(3, 61), {{rw::dear, 0x1003, 0xFF}}, {{3, 0x1003, 0xFF}}},
        {"mtspr XER takes rS's mask", mtspr(1, 3), {{3, 0xE0000000, 0xF0000000}}, {{rw::xer, 0xE0000000, 0xF0000000}}},
        {"mtspr DEC: mask 0", mtspr(22, 3), {{3, 100, K}, {rw::dec, 5, K}}, {{rw::dec, 100, 0}}},
        {"mtspr PVR does not write", mtspr(287, 3), {{3, 1, K}, {rw::pvr, 0x80210022, K}}, {{rw::pvr, 0x80210022, K}}},
        {"mtspr 80 sets EE and RI", mtspr(80, 3), {{rw::msr, 0, 0}}, {{rw::msr, 0x8002, 0x8002}}},
        {"mtspr 81 clears EE, sets RI", mtspr(81, 3), {{rw::msr, 0x8000, K}}, {{rw::msr, 0x0002, K}}},
        {"mtspr 82 clears EE and RI", mtspr(82, 3), {{rw::msr, 0x8002, 0}}, {{rw::msr, 0, 0x8002}}},
        {"mtspr SPRG6", mtspr(278, 3), {{3, 0xCAFE, 0xFF}}, {{rw::sprg4 + 2, 0xCAFE, 0xFF}}},
        {"mtspr MAS3", mtspr(627, 3), {{3, 0xCAFE, K}}, {{rw::mas0 + 3, 0xCAFE, K}}},
        {"mtspr 631", mtspr(631, 3), {{3, 0xF, K}}, {{rw::mas_631, 0xF, K}}},
        {"mtspr L1FINV0", mtspr(1016, 3), {{3, 0x01000020, K}}, {{rw::l1finv0, 0x01000020, K}}},
    });
    // A decrementer written negative from non-negative is pending.
    install(known_context());
    // The sign change is what counts, so DEC is first given a non-negative value. The write to
    // 0x80000000 then turns its top bit from 0 to 1 and must raise the pending flag.
    set_reg(rw::dec, 1, K);
    set_reg(3, 0x80000000, K);
    ASSERT_EQ(step(mtspr(22, 3)), 0);
    EXPECT_EQ(sim_eng().decrementer_pending, 1);
}

// Each number is written from r3 and read into r4, a different register, so a move that did
// nothing could not pass by finding the written value still in place.
TEST_F(SimOpcode31, SprRoundTrips) {
    // mtspr then mfspr of every SPR the simulator keeps as a register word.
    const struct {
        uint32_t spr;
        // Equals the written value for a plain register word. The last three rows are the ones
        // whose write rule has to be spelled out.
        uint32_t back;  // what mfspr returns after 0xA5A50005 was written
    } sprs[] = {
        {1, 0xA5A50005},    {8, 0xA5A50005},    {9, 0xA5A50005},   {22, 0xA5A50005},  {26, 0xA5A50005},
        {27, 0xA5A50005},   {48, 0xA5A50005},   {54, 0xA5A50005},  {58, 0xA5A50005},  {59, 0xA5A50005},
        {61, 0xA5A50005},   {62, 0xA5A50005},   {63, 0xA5A50005},  {272, 0xA5A50005}, {273, 0xA5A50005},
        {274, 0xA5A50005},  {275, 0xA5A50005},  {276, 0xA5A50005}, {277, 0xA5A50005}, {278, 0xA5A50005},
        {279, 0xA5A50005},  {284, 0xA5A50005},  {285, 0xA5A50005}, {340, 0xA5A50005},
        {624, 0xA5A50005},  {625, 0xA5A50005},  {626, 0xA5A50005}, {627, 0xA5A50005}, {628, 0xA5A50005},
        {631, 0xA5A50005},  {638, 0xA5A50005},  {1008, 0xA5A50005}, {1016, 0xA5A50005},
        {287, 0x11112222},  // PVR is not written
        {336, 0},           // TSR: the bits written as ones are cleared
        {1010, 0xA5A50005 & ~0x102u},  // L1CSR0 keeps no command bit
    };
    // SPR 638 is a context word only on a core with this flag. Without it the access would go to
    // the models and the check for empty logs would fail.
    configure(sim_cpu_immr_638);
    for (const auto& r : sprs) {
        SCOPED_TRACE(r.spr);
        install(known_context());
        // The new context gets the recording callbacks, so that a move which leaves the context
        // shows up in the logs.
        sim_context_install(sim_ctx(), recording_memory::read, recording_memory::write);
        // Differs from the value written below, so a PVR that was wrongly overwritten can be told
        // from one that kept its value.
        set_reg(rw::pvr, 0x11112222, K);
        set_reg(3, 0xA5A50005, K);
        ASSERT_EQ(step(mtspr(r.spr, 3)), 0);
        ASSERT_EQ(step(mfspr(4, r.spr)), 0);
        EXPECT_EQ(reg(4), r.back);
        // step clears the logs on entry, so this looks at the mfspr. A number that the context
        // does not keep would show a read here.
        EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty()) << "a register word, not the models'";
    }
}

TEST_F(SimOpcode31, OtherSprsAndDcrsGoToTheModels) {
    // An SPR the context does not keep: SPR space at SPR * 4, address known.
    set_reg(3, 0x12345678, 0xFFFF);
    // The address is 560 * 4 = 0x8C0. The kind carries the space together with the width, so the
    // same number in another space is a different access. The written mask is r3's, not a full
    // one.
    ASSERT_EQ(step(mtspr(560, 3)), 0);
    ASSERT_EQ(recording_memory::writes.size(), 1u);
    EXPECT_EQ(recording_memory::writes[0].address, 560u * 4);
    EXPECT_EQ(recording_memory::writes[0].kind, sim_kind(sim_space_spr, 4));
    EXPECT_EQ(recording_memory::writes[0].address_known, K);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0xFFFFu);
    recording_memory::read_known = 0x00FF00FF;
    // The value comes back from the recorded memory, where the mtspr put it. The mask is the one
    // the read callback reports, not the 0xFFFF that went with the write.
    ASSERT_EQ(step(mfspr(4, 560)), 0);
    EXPECT_EQ(reg(4), 0x12345678u);
    EXPECT_EQ(known(4), 0x00FF00FFu) << "the callback's mask";
    // DCRs likewise in DCR space.
    configure(sim_cpu_booke_prefix);
    set_reg(3, 0xABCD, K);
    // A DCR number is split like an SPR number: 0x12 in the ra field and 1 in rb make 0x12 + 32 =
    // 0x32. The prefix-core flag set above lets the mtdcr run without stopping.
    ASSERT_EQ(step(X(451, 3, 0x12, 0x1)), 0);  // DCR 0x32
    ASSERT_EQ(recording_memory::writes.size(), 1u);
    EXPECT_EQ(recording_memory::writes[0].address, 0x32u * 4);
    EXPECT_EQ(recording_memory::writes[0].kind, sim_kind(sim_space_dcr, 4));
    // The internal memory map register is a context word on the cores that
    // have it, outside the back-end.
    configure(sim_cpu_immr_638);
    set_reg(rw::immr, 0xFF000000, K);
    ASSERT_EQ(step(mfspr(5, 638)), 0);
    EXPECT_EQ(reg(5), 0xFF000000u);
    EXPECT_TRUE(recording_memory::reads.empty());
    // On this core 745 is an ordinary number and must reach the read callback, while the 638 just
    // read did not.
    ASSERT_EQ(step(mfspr(5, 745)), 0);
    EXPECT_EQ(recording_memory::reads.size(), 1u) << "745 is not this core's";
    // On a core with the register at 745 the numbers change places.
    configure(sim_cpu_immr_745);
    recording_memory::reset();
    set_reg(3, 0xFE000000, K);
    ASSERT_EQ(step(mtspr(745, 3)), 0);
    ASSERT_EQ(step(mfspr(6, 745)), 0);
    EXPECT_EQ(reg(6), 0xFE000000u);
    // Both SPR numbers stand for the same context word, rw::immr; the configuration decides which
    // of the two reaches it.
    EXPECT_EQ(reg(rw::immr), 0xFE000000u);
    EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty());
    ASSERT_EQ(step(mfspr(6, 638)), 0);
    EXPECT_EQ(recording_memory::reads.size(), 1u) << "638 is not this core's";
}

// The time base number is split in halves like an SPR number: 12 + 8 * 32 = 268 and 13 + 8 * 32 =
// 269. The result is unknown although the words were set with a full mask.
TEST_F(SimOpcode31, MftbReadsTheTimeBaseAndRefusesOtherNumbers) {
    set_reg(rw::tbl, 0x11, K);
    set_reg(rw::tbu, 0x22, K);
    ASSERT_EQ(step(X(371, 3, 12, 8)), 0);  // TBR 268
    EXPECT_EQ(reg(3), 0x11u);
    EXPECT_EQ(known(3), 0u);
    ASSERT_EQ(step(X(371, 3, 13, 8)), 0);  // TBR 269
    EXPECT_EQ(reg(3), 0x22u);
    // The number is 14 + 8 * 32 = 270. Unlike the invalid forms in CoreGates, this one returns 3
    // and sets a stop cause too.
    EXPECT_EQ(step(X(371, 3, 14, 8)), 3);
    EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
}

// --- indexed loads and stores ---------------------------------------------------------------------------

TEST_F(SimOpcode31, IndexedReplayChecksAndRepairs) {
    // replay_address is set once and stays in force for the following steps until it is changed,
    // so each register pair below is checked against the same 0x2000. Hook calls also pile up
    // until they are cleared.
    put_words(0x2000, {0xCAFEF00D});
    // The Part's edge case: r4 known, r5 unknown: r5 = R - r4, known, read at R.
    set_reg(4, 0x1F00, K);
    // The value 0x55 is deliberately wrong and its mask is 0, so the repair may replace it: 0x2000
    // - 0x1F00 = 0x100.
    set_reg(5, 0x55, 0);
    sim_eng().replay_address = 0x2000;
    ASSERT_EQ(step(X(23, 3, 4, 5)), 0);
    EXPECT_EQ(reg(5), 0x100u);
    EXPECT_EQ(known(5), K);
    // The correction is the recorded address minus the simulated one: 0x2000 - 0x1F55 = 0xAB.
    EXPECT_EQ(ctx().sp_correction, 0x2000u - (0x1F00u + 0x55u));
    ASSERT_EQ(recording_memory::reads.size(), 1u);
    EXPECT_EQ(recording_memory::reads[0].address, 0x2000u);
    EXPECT_EQ(reg(3), 0xCAFEF00Du);
    EXPECT_TRUE(hook_recorder::calls.empty());
    // r5 known, r4 unknown: r4 is repaired.
    set_reg(4, 0, 0);
    // The same repair from the other side: 0x2000 - 0x10 = 0x1FF0 goes into r4.
    set_reg(5, 0x10, K);
    ASSERT_EQ(step(X(23, 3, 4, 5)), 0);
    EXPECT_EQ(reg(4), 0x1FF0u);
    EXPECT_EQ(known(4), K);
    // Both known and disagreeing: reported, nothing repaired, the simulated address used.
    set_reg(4, 0x3000, K);
    // The simulated address is 0x3000 + 4 = 0x3004. The hook gets the recorded address first and
    // the simulated one second.
    set_reg(5, 4, K);
    ASSERT_EQ(step(X(23, 3, 4, 5)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "mismatch:unexpected load address");
    EXPECT_EQ(hook_recorder::calls[0].a, 0x2000u);
    EXPECT_EQ(hook_recorder::calls[0].b, 0x3004u);
    EXPECT_EQ(reg(4), 0x3000u);
    EXPECT_EQ(recording_memory::reads[0].address, 0x3004u);
    // Neither known: nothing happens, the address is unknown.
    hook_recorder::calls.clear();
    set_reg(4, 0x3000, 0);
    // A mask of 0xFF is not full, so r5 counts as unknown. With two unknown registers one recorded
    // address cannot settle both, hence no repair.
    set_reg(5, 4, 0xFF);
    ASSERT_EQ(step(X(23, 3, 4, 5)), 0);
    EXPECT_EQ(reg(4), 0x3000u);
    EXPECT_EQ(recording_memory::reads[0].address_known, 0u);
    EXPECT_TRUE(hook_recorder::calls.empty());
    // rA field 0: rB takes the recorded address (reported when known and different).
    set_reg(5, 0x1234, 0);
    ASSERT_EQ(step(X(23, 3, 0, 5)), 0);
    EXPECT_EQ(reg(5), 0x2000u);
    EXPECT_EQ(known(5), K);
    // With a single register in the address there is no doubt which one is wrong, so a known value
    // is reported and replaced as well. With two registers it is only reported.
    set_reg(5, 0x1234, K);
    ASSERT_EQ(step(X(23, 3, 0, 5)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(reg(5), 0x2000u);
    // Stores check against the store address.
    hook_recorder::calls.clear();
    sim_eng().replay_address = 0;
    // The load address is set to 0 so that the store check is the one in play. The store goes to
    // 0x2000 + 8 = 0x2008, which differs from the recorded 0x2000.
    sim_eng().replay_store_address = 0x2000;
    set_reg(4, 0x2000, K);
    set_reg(5, 8, K);
    ASSERT_EQ(step(X(151, 3, 4, 5)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "mismatch:unexpected store address");
    // The floating-point stores are not checked.
    hook_recorder::calls.clear();
    // r4 and r5 still add up to 0x2008, the same disagreement that was just reported for stwx.
    ASSERT_EQ(step(X(727, 3, 4, 5)), 0);
    EXPECT_TRUE(hook_recorder::calls.empty());
}

TEST_F(SimOpcode31, IndexedFormsAndTheirMasks) {
    // The first word lies in memory as 80 01 7F 02, so each load picks a different part: lhzx gets
    // 80 01, lhbrx turns the same two bytes into 0x0180, and lwbrx gives 02 7F 01 80.
    put_words(0x2000, {0x80017F02, 0x11223344});
    struct {
        const char* what;
        uint32_t insn;
        uint32_t value;
        // lhax extends the mask as it does the value: bit 15 of 0xFFFF is set, so the upper half
        // becomes known. The other loads pass 0xFFFF through, lbzx included.
        uint32_t mask;  // the read reports 0xFFFF
    } loads[] = {
        {"lhzx", X(279, 3, 4, 5), 0x8001, 0xFFFF},
        {"lhax sign-extends value and mask", X(343, 3, 4, 5), 0xFFFF8001, 0xFFFFFFFF},
        {"lwbrx reverses the value, not the mask", X(534, 3, 4, 5), 0x027F0180, 0xFFFF},
        {"lhbrx swaps the halfword's bytes", X(790, 3, 4, 5), 0x0180, 0xFFFF},
        {"lbzx", X(87, 3, 4, 5), 0x80, 0xFFFF},
    };
    for (const auto& c : loads) {
        SCOPED_TRACE(c.what);
        set_reg(4, 0x1000, K);
        set_reg(5, 0x1000, K);
        recording_memory::read_known = 0xFFFF;
        ASSERT_EQ(step(c.insn), 0);
        EXPECT_EQ(reg(3), c.value);
        EXPECT_EQ(known(3), c.mask);
    }
    recording_memory::read_known = K;
    // A halfword at an odd address within a word is one access; across a
    // word boundary it is split.
    set_reg(4, 0x2001, K);
    // The halfword at 0x2001 is 01 7F, inside one word and so one read. At 0x2003 its bytes are 02
    // and 11, the second from the next word, so two reads are joined to 0x0211.
    set_reg(5, 0, K);
    ASSERT_EQ(step(X(279, 3, 4, 5)), 0);
    ASSERT_EQ(recording_memory::reads.size(), 1u);
    EXPECT_EQ(reg(3), 0x017Fu);
    set_reg(4, 0x2003, K);
    ASSERT_EQ(step(X(279, 3, 4, 5)), 0);
    ASSERT_EQ(recording_memory::reads.size(), 2u);
    EXPECT_EQ(reg(3), 0x0211u);
    // Update forms: the address into rA with its mask; invalid forms change nothing.
    set_reg(4, 0x2000, 0xFFFF);
    // The address is 0x2000 + 4. r4 gets it with the AND of both masks, 0xFFFF & K = 0xFFFF.
    set_reg(5, 4, K);
    ASSERT_EQ(step(X(55, 3, 4, 5)), 0);
    EXPECT_EQ(reg(3), 0x11223344u);
    EXPECT_EQ(reg(4), 0x2004u);
    EXPECT_EQ(known(4), 0xFFFFu);
    // An update form needs a register to update, so rA field 0 is invalid, and so is a load whose
    // rA is also its target, as in X(55, 4, 4, 5). Neither a register nor memory may change.
    for (uint32_t insn : {X(55, 3, 0, 5), X(55, 4, 4, 5), X(183, 3, 0, 5), X(567, 1, 0, 5)}) {
        set_reg(3, 9, K);
        set_reg(4, 0x2000, K);
        EXPECT_EQ(step(insn), 3) << insn;
        EXPECT_EQ(reg(3), 9u);
        EXPECT_EQ(reg(4), 0x2000u);
        EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty());
    }
    // Byte-reversed stores and the reservation store.
    set_reg(3, 0xA1B2C3D4, 0xFF);
    // stwbrx writes D4 C3 B2 A1, but r3's mask 0xFF goes to the callback as it stands. The later
    // stores hit the same word, and sthbrx replaces just its upper half with CD AB.
    set_reg(4, 0x3000, K);
    set_reg(5, 0, K);
    ASSERT_EQ(step(X(662, 3, 4, 5)), 0);
    EXPECT_EQ(word_at(0x3000), 0xD4C3B2A1u);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0xFFu);
    set_reg(6, 0x1234ABCD, K);
    ASSERT_EQ(step(X(918, 6, 4, 5)), 0);
    EXPECT_EQ(word_at(0x3000), 0xCDABB2A1u);
    // CR starts wholly unknown so that the check can tell what stwcx. makes known: CR0 alone, mask
    // 0xF0000000. Its value is EQ, 2, plus SO copied from XER, 1.
    set_reg(rw::cr, 0, 0);
    set_reg(rw::xer, xer_so, K);
    ASSERT_EQ(step(X(150, 3, 4, 5, 1)), 0);
    EXPECT_EQ(word_at(0x3000), 0xA1B2C3D4u);
    EXPECT_EQ(reg(rw::cr), 0x30000000u) << "stwcx. succeeds without a reservation: EQ with SO";
    EXPECT_EQ(known(rw::cr), 0xF0000000u);
    // stfiwx stores the FPR's low word.
    set_reg(rw::fpr0 + 2, 0xFFFFFFFF, K);
    // An FPR takes two words from fpr0 on, high word first, so f1 is at +2 and +3. The high word
    // is all ones to show that it is not the one stored.
    set_reg(rw::fpr0 + 3, 0x87654321, 0xFFFF);
    ASSERT_EQ(step(X(983, 1, 4, 5)), 0);
    EXPECT_EQ(word_at(0x3000), 0x87654321u);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0xFFFFu);
}

TEST_F(SimOpcode31, StwuxOnTheStackPointerAllocatesAFrame) {
    // Storing with update through r1 is how code opens a frame: 0x8000 - 64 = 0x7FC0. The hook
    // gets the new stack pointer and the frame size as a positive number.
    set_reg(1, 0x8000, K);
    set_reg(5, 0xFFFFFFC0, K);  // -64
    set_reg(3, 0x8000, K);
    ASSERT_EQ(step(X(183, 3, 1, 5)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "stack_allocated");
    EXPECT_EQ(hook_recorder::calls[0].a, 0x7FC0u);
    EXPECT_EQ(hook_recorder::calls[0].b, 64u);
    EXPECT_EQ(reg(1), 0x7FC0u);
    // Not with an unknown address, nor in the back-end.
    hook_recorder::calls.clear();
    // The address is now known only in part, so no frame may be reported, although r1 is again the
    // base and the offset is negative.
    set_reg(5, 0xFFFFFFC0, 0xFF);
    ASSERT_EQ(step(X(183, 3, 1, 5)), 0);
    EXPECT_TRUE(hook_recorder::calls.empty());
}

// --- string transfers -------------------------------------------------------------------------------------

TEST_F(SimOpcode31, StringLoadsAndStoresPieceByPiece) {
    // The words lie in memory as the bytes 11 to CC in ascending order, so a loaded value shows
    // directly which addresses it came from.
    put_words(0x1000, {0x11223344, 0x55667788, 0x99AABBCC});
    // The Part's edge case: lswi r5,r4,5 at 0x1000.
    set_reg(4, 0x1000, K);
    // r6 starts as unknown ones. The load fills only its top byte, and the three bytes below must
    // end up zero and known.
    set_reg(6, 0xFFFFFFFF, 0);
    ASSERT_EQ(step(X(597, 5, 4, 5)), 0);
    EXPECT_EQ(reg(5), 0x11223344u);
    EXPECT_EQ(reg(6), 0x55000000u);
    EXPECT_EQ(known(6), K);
    ASSERT_EQ(recording_memory::reads.size(), 2u);
    EXPECT_EQ(recording_memory::reads[0].kind, 4);
    EXPECT_EQ(recording_memory::reads[1].kind, 1);
    // At an address = 2 (mod 4): halfwords, never across a register, the
    // last byte alone.
    set_reg(4, 0x1002, K);
    // Nine bytes from 0x1002: 33 44 55 66 fill r30, 77 88 99 AA fill r31 and BB goes to the top of
    // r0. Four halfwords and one byte do it.
    ASSERT_EQ(step(X(597, 30, 4, 9)), 0);
    std::vector<int> widths;
    for (const auto& r : recording_memory::reads) widths.push_back(r.kind);
    EXPECT_EQ(widths, (std::vector<int>{2, 2, 2, 2, 1}));
    EXPECT_EQ(reg(30), 0x33445566u);
    EXPECT_EQ(reg(31), 0x778899AAu);
    EXPECT_EQ(reg(0), 0xBB000000u) << "r31 wraps to r0";
    // At an odd address the bytes and the register never pair up: bytes only.
    set_reg(4, 0x1001, K);
    // Six bytes from 0x1001 are 22 to 77. r30 takes the first four, and 66 77 go to the upper half
    // of r31.
    ASSERT_EQ(step(X(597, 30, 4, 6)), 0);
    EXPECT_EQ(recording_memory::reads.size(), 6u);
    EXPECT_EQ(reg(31), 0x66770000u);
    // A piece's known bits go into its place in the register.
    recording_memory::read_known = 0x0000FF00;
    set_reg(4, 0x1000, K);
    ASSERT_EQ(step(X(597, 5, 4, 4)), 0);
    EXPECT_EQ(known(5), 0x0000FF00u);
    recording_memory::read_known = K;
    // lswx with an unknown count: every loaded register unknown.
    set_reg(rw::xer, 6, 0xFFFFFF00);
    set_reg(7, 0, K);
    ASSERT_EQ(step(X(533, 5, 4, 7)), 0);
    EXPECT_EQ(reg(6), 0x55660000u);
    EXPECT_EQ(known(5), 0u);
    EXPECT_EQ(known(6), 0u);
    // A count of 0 does nothing.
    set_reg(rw::xer, 0, K);
    set_reg(5, 1, K);
    ASSERT_EQ(step(X(533, 5, 4, 7)), 0);
    EXPECT_TRUE(recording_memory::reads.empty());
    EXPECT_EQ(reg(5), 1u);
    // stswi: the register bytes from the most significant one.
    set_reg(8, 0xA1A2A3A4, K);
    // Seven bytes are stored: four from r8, then B1 B2 B3 from r9. r9's mask differs from r8's so
    // that the check at the end can tell which register a piece came from.
    set_reg(9, 0xB1B2B3B4, 0xFF000000);
    set_reg(4, 0x3002, K);
    ASSERT_EQ(step(X(725, 8, 4, 7)), 0);
    EXPECT_EQ(word_at(0x3000), 0x0000A1A2u);
    EXPECT_EQ(word_at(0x3004), 0xA3A4B1B2u);
    EXPECT_EQ(word_at(0x3008), 0xB3000000u);
    widths.clear();
    for (const auto& w : recording_memory::writes) widths.push_back(w.kind);
    EXPECT_EQ(widths, (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(recording_memory::writes[3].value_known, 0xFF000000u) << "each piece carries its register's mask";
}

// --- cache, TLB and the CTS model -----------------------------------------------------------------------

TEST_F(SimOpcode31, CacheInstructionsWriteNoMemory) {
    // The block is 32 bytes of non-zero words, so a form that cleared or dropped the line would
    // show. Its first and last words are checked after the loop, and the logs after each form.
    put_words(0x2000, {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777,
                       0x88888888});
    set_reg(4, 0x2000, K);
    set_reg(5, 0, K);
    for (uint32_t xo : {54u, 86u, 470u, 982u, 246u, 278u, 758u, 598u, 854u}) {
        EXPECT_EQ(step(X(xo, 0, 4, 5)), 0) << xo;
        EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty()) << xo;
    }
    EXPECT_EQ(word_at(0x2000), 0x11111111u);
    EXPECT_EQ(word_at(0x201C), 0x88888888u);
}

// dcbz stores zero words over the data cache block that holds EA, aligned
// down: 32 bytes where the core names no line size, else its line (16 on
// the MPC8xx, 32 on the 4xx, 6xx and e500, 128 where a core has them).
TEST_F(SimOpcode31, DcbzZeroesTheAlignedCacheBlock) {
    struct case_t {
        uint8_t line;
        // first is ea rounded down to the block size: 0x2035 with 16 bytes gives 0x2030, 0x2091
        // with 128 gives 0x2080. Each ea lies inside its block, so the rounding matters.
        uint32_t ea, first;
    } cases[] = {{0, 0x2013, 0x2000}, {16, 0x2035, 0x2030}, {32, 0x203C, 0x2020}, {128, 0x2091, 0x2080}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.line));
        sim_cpu_config cpu{0, false, 0};
        cpu.dcache_line = c.line;
        sim_configure(cpu);
        install(known_context());
        // The filled range reaches beyond the block on both sides, so a zero written too low or
        // too high is found by the loop that compares each word.
        for (uint32_t a = 0x1F00; a < 0x2200; a += 4) put_words(a, {0xA5A5A5A5});
        recording_memory::install();
        // The address is the sum of both registers: for ea 0x2013, r4 = 0x2003 and r5 = 0x10.
        set_reg(4, c.ea - 0x10, K);
        set_reg(5, 0x10, K);
        ASSERT_EQ(step(X(1014, 0, 4, 5)), 0);
        const uint32_t bytes = c.line ? c.line : 32;
        // The block is cleared by word writes in ascending order: 4 for a 16-byte line, 8 for 32
        // and 32 for 128.
        ASSERT_EQ(recording_memory::writes.size(), bytes / 4);
        EXPECT_TRUE(recording_memory::reads.empty());
        for (uint32_t k = 0; k < bytes / 4; ++k) {
            EXPECT_EQ(recording_memory::writes[k].address, c.first + 4 * k);
            EXPECT_EQ(recording_memory::writes[k].value, 0u);
        }
        for (uint32_t a = 0x1F00; a < 0x2200; a += 4)
            EXPECT_EQ(word_at(a), a >= c.first && a < c.first + bytes ? 0u : 0xA5A5A5A5u) << std::hex << a;
        // rA field 0 takes EA from rB alone; VLE code zeroes the same block.
        recording_memory::reset();
        set_reg(5, c.ea, K);
        ASSERT_EQ(step(X(1014, 0, 0, 5)), 0);
        EXPECT_EQ(recording_memory::writes.size(), bytes / 4);
        reg(rw::vle_mode) = 1;
        // A direct call to sim_opcode31 does not clear the logs as step does, so without this the
        // writes of the previous dcbz would be counted too.
        recording_memory::reset();
        EXPECT_EQ(sim_opcode31(core(), X(1014, 0, 0, 5)), 0);
        EXPECT_EQ(recording_memory::writes.size(), bytes / 4);
        reg(rw::vle_mode) = 0;
    }
    // The configuration outlives the context, so the last row's 128-byte line is taken back at the
    // end.
    sim_configure(sim_cpu_config{});
}

TEST_F(SimOpcode31, ClassicNoOperationForms) {
    // Vector loads and stores, stream touches, TLB invalidations: nothing in
    // classic code (no access, no register), not executed in VLE code.
    const uint32_t xos[] = {6, 7, 38, 39, 71, 103, 135, 167, 199, 231, 306, 342, 359, 370, 374, 462, 487, 822,
                            998, 1010};
    for (uint32_t xo : xos) {
        SCOPED_TRACE(xo);
        install(known_context());
        sim_context_install(sim_ctx(), recording_memory::read, recording_memory::write);
        set_reg(3, 0x2000, K);
        set_reg(4, 0x10, K);
        // A copy of the context with the operands already set, to compare with after the step.
        const sim_context before = sim_ctx();
        ASSERT_EQ(step(X(xo, 5, 3, 4)), 0);
        EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty());
        // Compares the register words below rw::pc, four bytes each. pc has to be left out because
        // the step moves it.
        EXPECT_EQ(std::memcmp(before.reg, sim_ctx().reg, 4 * rw::pc), 0);
        reg(rw::vle_mode) = 1;
        EXPECT_EQ(sim_opcode31(core(), X(xo, 5, 3, 4)), 1);
        EXPECT_EQ(reg(rw::stop_cause), 0u);
    }
}

TEST_F(SimOpcode31, TheCacheModelHearsMaintenanceOnlyWhenActive) {
    configure(sim_cpu_spe);
    install(known_context());
    sim_context_install(sim_ctx(), recording_memory::read, recording_memory::write);
    set_reg(4, 0x2000, K);
    // The partial mask shows that the model is given the mask of the address along with the
    // address itself, 0x2000 + 0x40 = 0x2040.
    set_reg(5, 0x40, 0xFFFFFF00);
    // Not without the MPC55XX model.
    ASSERT_EQ(step(X(86, 0, 4, 5)), 0);
    EXPECT_TRUE(hook_recorder::calls.empty());
    // The step before this ran the same dcbf in silence; from here on the model counts as active
    // and must be told.
    hook_recorder::mmu = sim_mmu_mpc55xx;
    // For the lock forms the first argument is 1 for the data cache and 0 for the instruction
    // cache, and the last two are 1 to lock and 0 to clear a lock. icbi with rA field 0 takes r5
    // alone, hence 0x40.
    struct {
        uint32_t insn;
        const char* what;
        std::vector<uint32_t> args;
    } cases[] = {
        {X(86, 0, 4, 5), "cache_line_flush", {1, 0x2040, 0xFFFFFF00}},
        {X(86, 2, 4, 5), "cache_line_flush", {2, 0x2040, 0xFFFFFF00}},
        {X(470, 0, 4, 5), "cache_line_invalidate", {1, 0x2040, 0xFFFFFF00}},
        {X(982, 0, 0, 5), "cache_line_invalidate", {0, 0x40, 0xFFFFFF00}},
        {X(166, 0, 4, 5), "cache_line_lock", {1, 0x2040, 0xFFFFFF00, 1, 1, 1}},
        {X(134, 0, 4, 5), "cache_line_lock", {1, 0x2040, 0xFFFFFF00, 1, 1, 1}},
        {X(486, 0, 4, 5), "cache_line_lock", {0, 0x2040, 0xFFFFFF00, 0, 1, 1}},
        {X(390, 0, 4, 5), "cache_line_lock", {1, 0x2040, 0xFFFFFF00, 1, 0, 0}},
        {X(230, 0, 4, 5), "cache_line_lock", {0, 0x2040, 0xFFFFFF00, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insn);
        hook_recorder::calls.clear();
        ASSERT_EQ(step(c.insn), 0);
        ASSERT_EQ(hook_recorder::calls.size(), 1u);
        EXPECT_EQ(hook_recorder::calls[0].what, c.what);
        EXPECT_EQ(hook_recorder::calls[0].args, c.args);
    }
    // The back-end never tells the model.
    hook_recorder::calls.clear();
    // The flag is set by hand and cleared again before the next step. Within it both a cache
    // instruction and a PID write must stay silent, while the same PID write is reported once the
    // flag is gone.
    sim_eng().in_backend = 1;
    EXPECT_EQ(sim_opcode31(core(), X(86, 0, 4, 5)), 0);
    EXPECT_EQ(sim_opcode31(core(), mtspr(48, 3)), 0);
    sim_eng().in_backend = 0;
    EXPECT_TRUE(hook_recorder::calls.empty());
    // PID writes invalidate the branch buffers.
    ASSERT_EQ(step(mtspr(48, 3)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "branch_buffers_invalidate");
}

TEST_F(SimOpcode31, L1csr0AndL1finv0Commands) {
    configure(sim_cpu_spe);
    install(known_context());
    hook_recorder::mmu = sim_mmu_mpc55xx;
    // CINV known: invalidate, then the way-disable bits way by way.
    set_reg(3, 0x8A400003u, K);  // WID way 0, WDD way 0 and 2, AWDD, CINV, CE
    ASSERT_EQ(step(mtspr(1010, 3)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 9u);
    EXPECT_EQ(hook_recorder::calls[0].what, "cache_invalidate_all");
    // Bit 0 of each entry is the way's WID bit and bit 1 its WDD bit: way 0 has both, 3, and way 2
    // has WDD alone, 2. Ways 4 to 7 have no bits of their own and take 2 from AWDD.
    const uint32_t bits[8] = {3, 0, 2, 0, 2, 2, 2, 2};
    for (uint32_t way = 0; way < 8; ++way) {
        EXPECT_EQ(hook_recorder::calls[1 + way].what, "cache_way_lock");
        EXPECT_EQ(hook_recorder::calls[1 + way].args, (std::vector<uint32_t>{0, way, bits[way]})) << way;
    }
    EXPECT_EQ(reg(rw::l1csr0), 0x8A400001u) << "CINV is a command, not kept";
    // The Part's edge case: CINV set but its known bit clear.
    hook_recorder::calls.clear();
    // 0x103 is CLFC, CINV and CE, and the mask leaves out bit 1, CINV. An unknown command is not
    // carried out, so the first call is the flash clear, and the register still drops both command
    // bits.
    set_reg(3, 0x00000103u, 0xFFFFFFFD);
    ASSERT_EQ(step(mtspr(1010, 3)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 9u) << "CLFC is known and set";
    EXPECT_EQ(hook_recorder::calls[0].what, "cache_lock_flash_clear");
    EXPECT_EQ(reg(rw::l1csr0), 0x00000001u);
    hook_recorder::calls.clear();
    // Without CLFC no known command is left, so neither a command nor a way update reaches the
    // model. CE is kept, and the mask is r3's.
    set_reg(3, 0x00000003u, 0xFFFFFFFD);
    ASSERT_EQ(step(mtspr(1010, 3)), 0);
    EXPECT_TRUE(hook_recorder::calls.empty());
    EXPECT_EQ(reg(rw::l1csr0), 0x00000001u);
    EXPECT_EQ(known(rw::l1csr0), 0xFFFFFFFDu);
    // L1FINV0: invalidate, flush, both, nothing.
    struct {
        // The order in the list is checked too: command 2 has to flush before it invalidates, or
        // modified data would be lost before it was written back.
        uint32_t command;
        std::vector<std::string> calls;
    } finv[] = {{0, {"cache_setway_invalidate"}},
                {1, {"cache_setway_flush"}},
                {2, {"cache_setway_flush", "cache_setway_invalidate"}},
                {3, {}}};
    for (const auto& f : finv) {
        hook_recorder::calls.clear();
        // The top byte 3 is the way and 5 << 5 the set. The set argument is the whole value
        // shifted right by 5, with the way bits still in it: 0x180005.
        set_reg(3, 0x03000000u | (5u << 5) | f.command, K);
        ASSERT_EQ(step(mtspr(1016, 3)), 0);
        std::vector<std::string> seen;
        for (const auto& c : hook_recorder::calls) {
            seen.push_back(c.what);
            EXPECT_EQ(c.args, (std::vector<uint32_t>{0, (0x03000000u | (5u << 5) | f.command) >> 5, 3, K}));
        }
        EXPECT_EQ(seen, f.calls) << f.command;
    }
}

TEST_F(SimOpcode31, TlbweWritesTheModelsEntryFromTheMasRegisters) {
    configure(sim_cpu_spe);
    install(known_context());
    hook_recorder::mmu = sim_mmu_mpc55xx;
    set_reg(rw::mas0, 0x10050000, K);      // TLB1, ESEL 5
    // TSIZE 3 stands for 4^3 KB, 64 KB, which is the 1 << 16 among the arguments.
    set_reg(rw::mas0 + 1, 0x80001300, K);  // V, TID 0, TS 1, TSIZE 3
    set_reg(rw::mas0 + 2, 0x40000018, K);  // EPN, W and I
    // The mask of this register goes to the model as the second argument, while the address
    // argument keeps only the page bits, 0x00200000, without the low 0x15.
    set_reg(rw::mas0 + 3, 0x00200015, 0xFFFFF000);
    set_reg(rw::mas_631, 0x12, K);
    ASSERT_EQ(step(X(978, 0, 0, 0)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "tlb_write_entry");
    EXPECT_EQ(hook_recorder::calls[0].args,
              (std::vector<uint32_t>{3, 0xFFFFF000, 5, 1, 1, 0, 0x40000000, 0x00200000, 2, 1u << 16, 1, 0x18}));
    // A TID makes the entry private; the largest page size wraps to 0.
    hook_recorder::calls.clear();
    // The TID is 0x42, so the shared argument falls to 0 and the TID itself follows it. TSIZE 11
    // is 4^11 KB = 2^32 bytes, which does not fit in 32 bits and becomes 0.
    set_reg(rw::mas0 + 1, 0x00420B00, K);
    ASSERT_EQ(step(X(978, 0, 0, 0)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].args[4], 0u);
    EXPECT_EQ(hook_recorder::calls[0].args[5], 0x42u);
    EXPECT_EQ(hook_recorder::calls[0].args[9], 0u);
    EXPECT_EQ(hook_recorder::calls[0].args[10], 0u);
    // The Part's edge case: MAS0 not fully known does nothing.
    hook_recorder::calls.clear();
    // The bits that pick the table and the entry are still known, in the upper half. The write is
    // skipped all the same, because the word must be known as a whole.
    known(rw::mas0) = 0xFFFF0000;
    ASSERT_EQ(step(X(978, 0, 0, 0)), 0);
    EXPECT_TRUE(hook_recorder::calls.empty());
}

}  // namespace
}  // namespace ksx::test

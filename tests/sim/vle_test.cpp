// VLE instructions: field decoding, known masks, branches, loads and stores
// with their replay checks and invalid forms, and the system forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "sim/sim_loadstore.h"
#include "sim/sim_vle.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// Every register in these tables is a value paired with a mask whose set bits are the bits the
// simulator knows. K is the mask of a wholly known register, and 0 that of a wholly unknown one.
constexpr uint32_t K = sim_known;

// --- encodings --------------------------------------------------------------------------
constexpr uint32_t h(uint32_t half) { return half << 16; }
// RY comes before RX in the argument list, as in the encoding, so rr(0x04, 2, 1) gives the
// halfword 0x0421 with RX = r1. Nothing is masked: a field above 15 would spill into its
// neighbour.
constexpr uint32_t rr(uint32_t op, uint32_t ry, uint32_t rx) { return h((op << 8) | (ry << 4) | rx); }
// The selector fills the three upper nibbles and the register the lowest one: r_form(13, 3) is the
// halfword 0x00D3.
constexpr uint32_t r_form(uint32_t sel, uint32_t rx) { return h((sel << 4) | rx); }
// top nibbles 2 and 6: bits 4-6 select, bits 7-11 the immediate
constexpr uint32_t imm5(uint32_t nibble, uint32_t sel, uint32_t ui5, uint32_t rx) {
    // The raw five bits go in, not the operand they stand for. imm5(2, 0, 31, 4) is 0x21F4, and
    // since that form adds one to the field, the handler adds 32.
    return h((nibble << 12) | (sel << 9) | (ui5 << 4) | rx);
}
// sd is the unscaled field; the handler multiplies it by the access width. The same sd of 1 is
// therefore offset 2 for se_lhz and offset 4 for se_lwz.
constexpr uint32_t sd4(uint32_t nibble, uint32_t sd, uint32_t rz, uint32_t rx) {
    return h((nibble << 12) | (sd << 8) | (rz << 4) | rx);
}
// The immediate is UI8 placed in byte SCL, counted from the low end, with the other bytes filled
// with copies of F: F=1, SCL=1, UI8=0x12 gives 0xFFFF12FF. In the logical forms the rd slot is the
// source and the ra slot the destination, the reverse of the arithmetic ones.
constexpr uint32_t sci8(uint32_t xo, uint32_t rc, uint32_t rd, uint32_t ra, uint32_t f, uint32_t scl, uint32_t ui8) {
    return (6u << 26) | (rd << 21) | (ra << 16) | (xo << 12) | (rc << 11) | (f << 10) | (scl << 8) | ui8;
}
// The cast and the mask keep the low byte of the two's complement, so a displacement of -8 is
// stored as 0xF8 and does not disturb the opcode bits above it.
constexpr uint32_t d8(uint32_t xo, uint32_t rt, uint32_t ra, int32_t d) {
    return (6u << 26) | (rt << 21) | (ra << 16) | (xo << 8) | (uint32_t(d) & 0xFF);
}
// The 20-bit value is split in three: bits 0-10 stay in place, bits 11-15 go to the RA position
// and bits 16-19 to bit 11 upward. Bit 15 of the word stays clear, which keeps e_li apart from the
// i16a and i16l forms that set it. For 0x80000 the middle part is 0 and the top part 8.
constexpr uint32_t e_li(uint32_t rd, uint32_t v) {
    return (28u << 26) | (rd << 21) | (((v >> 11) & 31) << 16) | (((v >> 16) & 15) << 11) | (v & 0x7FF);
}
// The upper five immediate bits take the slot at bit 21, where most forms keep RT, because the
// register here sits in the RA slot. The constant 0x10 sets bit 15 of the word and sel fills the
// three bits below the next one.
constexpr uint32_t i16a(uint32_t sel, uint32_t ra, uint32_t si) {
    return (28u << 26) | (((si >> 11) & 31) << 21) | (ra << 16) | ((0x10 | sel) << 11) | (si & 0x7FF);
}
// The mirror image of i16a: the register is in the slot at bit 21 and the upper five immediate
// bits are in the RA slot. The wrong helper would therefore swap register and immediate bits
// without any compile error.
constexpr uint32_t i16l(uint32_t sel, uint32_t rd, uint32_t ui) {
    return (28u << 26) | (rd << 21) | (((ui >> 11) & 31) << 16) | ((0x18 | sel) << 11) | (ui & 0x7FF);
}
// bo is the two-bit condition: 0 branches on a clear CR bit, 1 on a set one, 2 and 3 decrement CTR
// and branch when it is nonzero or zero. The displacement is a signed 16-bit byte count whose
// lowest bit gives way to lk.
constexpr uint32_t e_bc(uint32_t bo, uint32_t bi, int32_t bd, uint32_t lk = 0) {
    return (30u << 26) | (8u << 22) | (bo << 20) | (bi << 16) | (uint32_t(bd) & 0xFFFE) | lk;
}
// Bit 25 stays clear here and is set by the constant 8 << 22 in e_bc; that bit separates the two
// forms. The displacement is cut to 25 bits, so negative ones wrap into the field.
constexpr uint32_t e_b(int32_t bd, uint32_t lk = 0) { return (30u << 26) | (uint32_t(bd) & 0x01FFFFFE) | lk; }

// Fixture for running single VLE handlers without the step loop. A test sets registers and masks,
// calls vexec and looks at what the handler left in the context, so nothing but the handler
// changes the state in between.
class SimVle : public SimTest {
protected:
    // The table-driven tests call this again for each row, so a row starts from a fresh fixture in
    // VLE mode and cannot lean on what an earlier row left behind.
    void SetUp() override {
        SimTest::SetUp();
        reg(rw::vle_mode) = 1;
    }
    // Runs one VLE instruction's handler as the loop would call it (the PC
    // is not advanced); returns its result.
    static int vexec(uint32_t word) {
        // The first halfword alone decides the length. It is stored in the engine before the call
        // because the loop adds it to the PC afterwards: a taken branch must leave the PC at its
        // target minus this length, which is why the expected PCs in the tests carry a "- 2" or "-
        // 4".
        const int length = sim_vle_is_32bit(uint16_t(word >> 16)) ? 4 : 2;
        sim_eng().insn_length = length;
        return sim_vle_handler(sim_tables(), word, length)(core(), word);
    }
    // Sets value and mask together; a row that wants an operand partly unknown gives a mask other
    // than K.
    static void set_regs(const std::vector<reg_value>& v) {
        for (const reg_value& r : v) set_reg(r.word, r.value, r.mask);
    }
    // Value and mask are compared separately, so the value is checked even where the mask says it
    // is unknown. se_add of 5 and a partly known 7 must still give 12, with mask 0.
    static void expect_regs(const std::vector<reg_value>& v, const char* what) {
        for (const reg_value& r : v) {
            EXPECT_EQ(reg(r.word), r.value) << what << " word " << r.word;
            EXPECT_EQ(known(r.word), r.mask) << what << " mask of word " << r.word;
        }
    }
};

// Registers named in before are set on top of the fixture's state, and just those named in after
// are checked. A side effect on another register goes unnoticed unless the row lists it.
struct reg_case {
    const char* what;
    uint32_t insn;
    std::vector<reg_value> before, after;
};

// Register results and known masks of the arithmetic, logic, move and
// immediate forms, including the field edge cases.
TEST_F(SimVle, RegisterFormsAndTheirKnownMasks) {
    // Arithmetic loses the whole result's mask if an operand bit is unknown, while logic and
    // shifts work bit by bit. se_or with masks 0xFF00FFFF and 0xFFFF00FF leaves 0xFF0000FF. se_srw
    // by 8 moves the mask 0x0000FFFF down to 0x000000FF and adds the eight vacated zero bits,
    // giving 0xFF0000FF. se_mullw of 0x10001 by itself is 0x100020001, of which the low word
    // 0x20001 stays.
    const reg_case cases[] = {
        {"se_mr: field 8 is r24, the mask copied", rr(0x01, 15, 8), {{31, 7, 0x00FF}}, {{24, 7, 0x00FF}}},
        {"se_mtar: ARX 0 is r8", rr(0x02, 9, 0), {{25, 0x55, K}}, {{8, 0x55, K}}},
        {"se_mfar: ARY 15 is r23", rr(0x03, 15, 1), {{23, 0x66, 0xF0}}, {{1, 0x66, 0xF0}}},
        {"se_add: whole-known", rr(0x04, 2, 1), {{1, 5, K}, {2, 7, K}}, {{1, 12, K}}},
        {"se_add: one operand partly known", rr(0x04, 2, 1), {{1, 5, K}, {2, 7, 0xFFFF}}, {{1, 12, 0}}},
        {"se_mullw", rr(0x05, 2, 1), {{1, 0x10001, K}, {2, 0x10001, K}}, {{1, 0x20001, K}}},
        {"se_sub: RX - RY", rr(0x06, 2, 1), {{1, 5, K}, {2, 7, K}}, {{1, 0xFFFFFFFE, K}}},
        {"se_subf: RY - RX", rr(0x07, 2, 1), {{1, 5, K}, {2, 7, K}}, {{1, 2, K}}},
        {"se_not: mask unchanged", r_form(2, 3), {{3, 0x0F0F0F0F, 0xFF}}, {{3, 0xF0F0F0F0, 0xFF}}},
        {"se_neg", r_form(3, 3), {{3, 1, K}}, {{3, 0xFFFFFFFF, K}}},
        {"se_mflr", r_form(8, 3), {{rw::lr, 0x1234, 0xFF00}}, {{3, 0x1234, 0xFF00}}},
        {"se_mtctr", r_form(11, 3), {{3, 0x99, 0xF}}, {{rw::ctr, 0x99, 0xF}}},
        {"se_extsb", r_form(13, 3), {{3, 0x1280, K}}, {{3, 0xFFFFFF80, K}}},
        {"se_extzh", r_form(14, 3), {{3, 0xFFFF8000, K}}, {{3, 0x8000, K}}},
        {"se_addi: OIM5 31 adds 32", imm5(2, 0, 31, 4), {{4, 1, K}}, {{4, 33, K}}},
        {"se_addi: a partly known RX becomes unknown", imm5(2, 0, 0, 4), {{4, 1, 0xFF}}, {{4, 2, 0}}},
        {"se_subi: OIM5 0 subtracts 1", imm5(2, 2, 0, 4), {{4, 0, K}}, {{4, 0xFFFFFFFF, K}}},
        {"se_bmaski 0: all ones", imm5(2, 6, 0, 5), {{5, 0, 0}}, {{5, 0xFFFFFFFF, K}}},
        {"se_bmaski 1", imm5(2, 6, 1, 5), {{5, 0, 0}}, {{5, 1, K}}},
        {"se_andi", imm5(2, 7, 6, 5), {{5, 0xFF, K}}, {{5, 6, K}}},
        {"se_li: IM7 127, constant", h(0x4800 | (127 << 4) | 6), {{6, 0, 0}}, {{6, 127, K}}},
        {"se_or: AND of the masks", rr(0x44, 2, 1), {{1, 0xF0, 0xFF00FFFF}, {2, 0x0F, 0xFFFF00FF}},
         {{1, 0xFF, 0xFF0000FF}}},
        {"se_andc", rr(0x45, 2, 1), {{1, 0xFF, K}, {2, 0x0F, K}}, {{1, 0xF0, K}}},
        {"se_srw by 32 gives 0", rr(0x40, 2, 1), {{1, 0xFFFFFFFF, K}, {2, 32, K}}, {{1, 0, K}}},
        {"se_srw: shift rule, vacated bits known", rr(0x40, 2, 1), {{1, 0xF000, 0x0000FFFF}, {2, 8, K}},
         {{1, 0xF0, 0xFF0000FF}}},
        {"se_slw: an unknown amount gives an unknown result", rr(0x42, 2, 1), {{1, 1, K}, {2, 4, 0xFFFFFFF0}},
         {{1, 16, 0}}},
        {"se_slw by 40: AND of both masks", rr(0x42, 2, 1), {{1, 1, 0xFF0}, {2, 40, 0xF0FF}}, {{1, 0, 0xF0}}},
        {"se_bclri: the bit becomes known", imm5(6, 0, 0, 7), {{7, 0xFFFFFFFF, 0}}, {{7, 0x7FFFFFFF, 0x80000000}}},
        {"se_bgeni 31", imm5(6, 1, 31, 7), {{7, 0xFF, 0}}, {{7, 1, K}}},
        {"se_bseti", imm5(6, 2, 4, 7), {{7, 0, 0}}, {{7, 0x08000000, 0x08000000}}},
        {"se_srawi: unknown sign leaves the vacated bits unknown", imm5(6, 5, 4, 7), {{7, 0x80000000, 0x7FFFFFFF}},
         {{7, 0xF8000000, 0x07FFFFFF}}},
        {"se_slwi: vacated low bits known", imm5(6, 6, 4, 7), {{7, 0x1, 0}}, {{7, 0x10, 0xF}}},
        {"e_add16i: RA 0 is a register", (7u << 26) | (3u << 21) | 0x8000, {{0, 0x10000, K}}, {{3, 0x8000, K}}},
        {"e_li: LI20 0x80000 sign-extends", e_li(3, 0x80000), {{3, 0, 0}}, {{3, 0xFFF80000, K}}},
        {"e_li: LI20 0x7FFFF", e_li(3, 0x7FFFF), {{3, 0, 0}}, {{3, 0x7FFFF, K}}},
        {"e_ori: SCI8 F=1 SCL=1 UI8=0x12", sci8(13, 0, 0, 3, 1, 1, 0x12), {{0, 0, K}}, {{3, 0xFFFF12FF, K}}},
        {"e_ori: SCI8 F=0 SCL=3", sci8(13, 0, 0, 3, 0, 3, 0x12), {{0, 0, K}}, {{3, 0x12000000, K}}},
        {"e_andi: RA takes RS's mask", sci8(12, 0, 4, 3, 0, 0, 0x0F), {{4, 0xFF, 0xFF}}, {{3, 0x0F, 0xFF}}},
        {"e_mulli", sci8(10, 0, 3, 4, 0, 0, 3), {{4, 7, K}}, {{3, 21, K}}},
        {"e_or2i: the mask kept", i16l(0, 5, 0x8001), {{5, 0x10000, 0xFFFF0000}}, {{5, 0x18001, 0xFFFF0000}}},
        {"e_or2is", i16l(2, 5, 0x8001), {{5, 1, K}}, {{5, 0x80010001, K}}},
        {"e_lis", i16l(4, 5, 0xFFFF), {{5, 1, 0}}, {{5, 0xFFFF0000, K}}},
        {"e_add2is", i16a(2, 6, 0x8000), {{6, 1, K}}, {{6, 0x80000001, K}}},
        {"e_mull2i: sign-extended", i16a(4, 6, 0xFFFF), {{6, 5, K}}, {{6, 0xFFFFFFFB, K}}},
        {"e_rlwinm MB 30 ME 1: mask 0xC0000003, known (kS & m) | ~m", (29u << 26) | (3u << 21) | (4u << 16) | (30u << 6) | (1u << 1) | 1,
         {{3, 0xFFFFFFFF, 0}}, {{4, 0xC0000003, 0x3FFFFFFC}}},
        {"e_rlwimi", (29u << 26) | (3u << 21) | (4u << 16) | (24u << 6) | (31u << 1),
         {{3, 0x000000AB, 0x0000FFFF}, {4, 0x11111111, 0xFFFF0000}}, {{4, 0x111111AB, 0xFFFF00FF}}},
    };
    for (const reg_case& c : cases) {
        // Must come before set_regs, since it resets the state that the row's registers are
        // written into.
        SetUp();
        set_regs(c.before);
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        expect_regs(c.after, c.what);
    }
}

// nibble is the expected CR field as LT, GT, EQ, SO from 8 down to 1. nibble_known says whether
// the four bits as a group must be known or unknown; the value is compared in both cases.
struct cr_case {
    const char* what;
    uint32_t insn;
    std::vector<reg_value> before;
    uint32_t field, nibble;
    bool nibble_known;
};

// Compares and recording forms: the CR field written and whether it is
// known.
TEST_F(SimVle, ComparesAndRecordingForms) {
    // The e_cmpi and e_cmpli rows use the rd slot of sci8 for more than a register: its low two
    // bits pick the CR field and the bit of value 4 picks the unsigned compare, so 1 | 4 is
    // e_cmpli into field 1. In the e_and2i. row, 0x10000 & 0xFFFF is 0 and gives EQ, but RD has
    // unknown upper bits, so CR0 is unknown although the immediate clears those bits.
    const cr_case cases[] = {
        {"se_cmph: 0x8000 below 1 as halfwords", rr(0x0E, 2, 1), {{1, 0x8000, K}, {2, 1, K}}, 0, 8, true},
        {"se_cmphl: 0x8000 above 1", rr(0x0F, 2, 1), {{1, 0x8000, K}, {2, 1, K}}, 0, 4, true},
        {"se_cmp: unknown operand", rr(0x0C, 2, 1), {{1, 1, K}, {2, 1, 0}}, 0, 2, false},
        {"se_cmpl", rr(0x0D, 2, 1), {{1, 0xFFFFFFFF, K}, {2, 1, K}}, 0, 4, true},
        {"se_cmpli: OIM5 31 is 32", imm5(2, 1, 31, 1), {{1, 32, K}}, 0, 2, true},
        {"se_cmpi: UI5 31", imm5(2, 5, 31, 1), {{1, 0xFFFFFFFF, K}}, 0, 8, true},
        {"se_btsti: bit 0 set", imm5(6, 3, 0, 1), {{1, 0x80000000, K}}, 0, 4, true},
        {"se_btsti: bit 1 clear", imm5(6, 3, 1, 1), {{1, 0x80000000, K}}, 0, 2, true},
        {"se_subi.: zero", imm5(2, 3, 0, 1), {{1, 1, K}}, 0, 2, true},
        {"se_and.", rr(0x47, 2, 1), {{1, 0xF0, K}, {2, 0x0F, K}}, 0, 2, true},
        {"e_cmp16i 0xFFFF is -1", i16a(3, 1, 0xFFFF), {{1, 0xFFFFFFFF, K}}, 0, 2, true},
        {"e_cmpl16i 0xFFFF is 65535", i16a(5, 1, 0xFFFF), {{1, 0xFFFFFFFF, K}}, 0, 4, true},
        {"e_cmph16i: low halfwords signed", i16a(6, 1, 0x0001), {{1, 0x12348000, K}}, 0, 8, true},
        {"e_cmphl16i: low halfwords unsigned", i16a(7, 1, 0x0001), {{1, 0x12348000, K}}, 0, 4, true},
        {"e_cmpi into CR field 3", sci8(10, 1, 3, 1, 0, 0, 5), {{1, 0xFFFFFFFF, K}}, 3, 8, true},
        {"e_cmpli into CR field 1", sci8(10, 1, 1 | 4, 1, 0, 0, 5), {{1, 0xFFFFFFFF, K}}, 1, 4, true},
        {"e_addi.: negative", sci8(8, 1, 3, 1, 0, 0, 0), {{1, 0x80000000, K}}, 0, 8, true},
        {"e_and2i.: CR0 from RD's mask", i16l(1, 3, 0xFFFF), {{3, 0x10000, 0xFFFF}}, 0, 2, false},
        {"e_add2i.", i16a(1, 3, 0xFFFF), {{3, 1, K}}, 0, 2, true},
    };
    for (const cr_case& c : cases) {
        SetUp();
        // CR starts wholly known, so a compare of unknown operands has to clear its field's mask
        // actively; had CR started unknown, a handler that ignored the mask would pass those rows.
        set_reg(rw::cr, 0, K);
        set_regs(c.before);
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        EXPECT_EQ(field_nibble(reg(rw::cr), c.field), c.nibble) << c.what;
        EXPECT_EQ(field_nibble(known(rw::cr), c.field), c.nibble_known ? 0xFu : 0u) << c.what;
    }
}

// An algebraic right shift sets CA when the value is negative and a one bit is shifted out.
// 0x80000000 by 33 loses its only one and sets CA; by 4 it loses just zeros; 0x7FFFFFFF loses ones
// but is positive. For e_subfic CA means no borrow: 5 - 5 sets it and 4 - 5 clears it. The e_addic
// row adds 0xFFFFFFFF to 1, which carries out of the word.
TEST_F(SimVle, CarriesOfShiftsAndImmediates) {
    struct {
        const char* what;
        uint32_t insn;
        std::vector<reg_value> before, after;
        bool carry;
    } cases[] = {
        {"se_sraw 0x80000000 by 33", rr(0x41, 2, 1), {{1, 0x80000000, K}, {2, 33, K}}, {{1, 0xFFFFFFFF, K}}, true},
        {"se_sraw: nothing lost", rr(0x41, 2, 1), {{1, 0x80000000, K}, {2, 4, K}}, {{1, 0xF8000000, K}}, false},
        {"se_sraw: positive", rr(0x41, 2, 1), {{1, 0x7FFFFFFF, K}, {2, 4, K}}, {{1, 0x07FFFFFF, K}}, false},
        {"se_srawi: a one shifted out", imm5(6, 5, 1, 1), {{1, 0xFFFFFFFF, K}}, {{1, 0xFFFFFFFF, K}}, true},
        {"e_addic: carry out", sci8(9, 0, 3, 1, 1, 0, 0xFF), {{1, 1, K}}, {{3, 0, K}}, true},
        {"e_subfic: SCI8 not below RA", sci8(11, 0, 3, 1, 0, 0, 5), {{1, 5, K}}, {{3, 0, K}}, true},
        {"e_subfic: SCI8 below RA", sci8(11, 0, 3, 1, 0, 0, 4), {{1, 5, K}}, {{3, 0xFFFFFFFF, K}}, false},
    };
    for (const auto& c : cases) {
        SetUp();
        // CA is preset to the opposite of the expected result, so a handler that leaves it alone
        // fails the row, whether the row expects set or clear.
        set_ca(!c.carry);
        set_regs(c.before);
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        expect_regs(c.after, c.what);
        EXPECT_EQ(ca(), c.carry) << c.what;
    }
}

// --- branches ---------------------------------------------------------------------------------

TEST_F(SimVle, Branches) {
    // Displacements of the 16-bit forms are signed halfword counts: the field 0xFE is -2, so se_b
    // goes to pc - 4, and 0x10 in se_bl goes to pc + 0x20. A branch not taken leaves the PC where
    // it was, since the loop then adds the length.
    const uint32_t pc = 0x2000;
    struct {
        const char* what;
        uint32_t insn;
        std::vector<reg_value> before, after;
        // Zero lets the handler decide from CR and CTR; the other values impose the recorded
        // direction on it. An imposed direction still has the side effects: e_bc with CTR 9
        // replayed as not taken leaves CTR at 8, and e_bcl still writes LR. When the deciding bit
        // or CTR is unknown and no direction is imposed, the resulting PC is expected to have mask
        // 0.
        uint32_t override_value = 0;
    } cases[] = {
        {"se_b backwards", h(0xE800 | 0xFE), {}, {{rw::pc, pc - 4 - 2, K}, {rw::lr, 0, K}}},
        {"se_bl", h(0xE900 | 0x10), {}, {{rw::pc, pc + 0x20 - 2, K}, {rw::lr, pc + 2, K}}},
        {"se_bc: CR0[EQ] set, taken", h(0xE000 | (1 << 10) | (2 << 8) | 0x08), {{rw::cr, 0x20000000, K}},
         {{rw::pc, pc + 0x10 - 2, K}}},
        {"se_bc: unknown CR bit, not taken", h(0xE000 | (1 << 10) | (2 << 8) | 0x08), {{rw::cr, 0, 0}},
         {{rw::pc, pc, 0}}},
        {"se_bc: replayed taken", h(0xE000 | (1 << 10) | (2 << 8) | 0x08), {{rw::cr, 0, 0}},
         {{rw::pc, pc + 0x10 - 2, K}}, sim_branch_taken},
        {"se_blrl: to the old LR, then LR after itself", h(0x0005), {{rw::lr, 0x3001, 0xFFFFFFFE}},
         {{rw::pc, 0x3000 - 2, K}, {rw::lr, pc + 2, K}}},
        {"se_bctr: bit 0 cleared and known", h(0x0006), {{rw::ctr, 0x4003, 0xFF00}}, {{rw::pc, 0x4002 - 2, 0xFF01}}},
        {"se_blr: replayed not taken does nothing", h(0x0004), {{rw::lr, 0x3000, K}}, {{rw::pc, pc, K}},
         sim_branch_not_taken},
        {"e_b", e_b(-0x100), {}, {{rw::pc, pc - 0x100 - 4, K}}},
        {"e_bl", e_b(0x100, 1), {}, {{rw::pc, pc + 0x100 - 4, K}, {rw::lr, pc + 4, K}}},
        {"e_bc BO32=10: CTR decremented even when not taken", e_bc(2, 0, 0x40), {{rw::ctr, 1, K}},
         {{rw::ctr, 0, K}, {rw::pc, pc, K}}},
        {"e_bc BO32=10: taken", e_bc(2, 0, 0x40), {{rw::ctr, 2, K}}, {{rw::ctr, 1, K}, {rw::pc, pc + 0x40 - 4, K}}},
        {"e_bc BO32=11", e_bc(3, 0, -0x40), {{rw::ctr, 1, K}}, {{rw::ctr, 0, K}, {rw::pc, pc - 0x40 - 4, K}}},
        {"e_bc BO32=10: unknown CTR", e_bc(2, 0, 0x40), {{rw::ctr, 5, 0xFF}}, {{rw::pc, pc + 0x40 - 4, 0}}},
        {"e_bcl not taken writes LR too (as bcl does)", e_bc(1, 6, 0x40, 1), {{rw::cr, 0, K}, {rw::lr, 0x77, K}},
         {{rw::pc, pc, K}, {rw::lr, pc + 4, K}}},
        {"e_bcl replayed not taken writes LR", e_bc(0, 6, 0x40, 1), {{rw::cr, 0, K}, {rw::lr, 0x77, K}},
         {{rw::pc, pc, K}, {rw::lr, pc + 4, K}}, sim_branch_not_taken},
        {"e_bcl taken", e_bc(0, 6, 0x40, 1), {{rw::cr, 0, K}, {rw::lr, 0x77, K}},
         {{rw::pc, pc + 0x40 - 4, K}, {rw::lr, pc + 4, K}}},
        {"e_bc replayed not taken still decrements CTR", e_bc(2, 0, 0x40), {{rw::ctr, 9, K}},
         {{rw::ctr, 8, K}, {rw::pc, pc, K}}, sim_branch_not_taken},
    };
    for (const auto& c : cases) {
        SetUp();
        set_reg(rw::pc, pc, K);
        // LR is zeroed before the row's own registers go in, so the se_b row can show that a
        // branch without link leaves it at 0, while the e_bcl rows replace it with 0x77 to show it
        // being overwritten.
        set_reg(rw::lr, 0, K);
        set_regs(c.before);
        // Written for each row, also when it is zero, so that the direction imposed by one row
        // does not carry over to the next.
        sim_eng().branch_override = c.override_value;
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        expect_regs(c.after, c.what);
    }
}

// --- loads and stores -------------------------------------------------------------------------

TEST_F(SimVle, LoadAndStoreWidths) {
    put_words(0x5000, {0x8899AABB, 0xCCDDEEFF});
    struct {
        const char* what;
        uint32_t insn;
        // For ordinary data memory the recorded kind is the access width in bytes. The signed
        // loads are told apart by the value: the halfword 0xCCDD at 0x5004 must arrive as
        // 0xFFFFCCDD.
        uint32_t expect_kind, expect_address, expect_value;
    } cases[] = {
        {"se_lbz: SD4 x 1", sd4(8, 3, 5, 1), 1, 0x5003, 0xBB},
        {"se_lhz: SD4 x 2", sd4(10, 1, 5, 1), 2, 0x5002, 0xAABB},
        {"se_lwz: SD4 x 4", sd4(12, 1, 5, 1), 4, 0x5004, 0xCCDDEEFF},
        {"e_lbzu: a byte", d8(0, 5, 1, 1), 1, 0x5001, 0x99},
        {"e_lhzu: a halfword", d8(1, 5, 1, 2), 2, 0x5002, 0xAABB},
        {"e_lwzu: a word", d8(2, 5, 1, 4), 4, 0x5004, 0xCCDDEEFF},
        {"e_lhau: a halfword sign-extended", d8(3, 5, 1, 4), 2, 0x5004, 0xFFFFCCDD},
        {"e_lha", (14u << 26) | (5u << 21) | (1u << 16) | 6, 2, 0x5006, 0xFFFFEEFF},
        {"e_lwz: negative D", (20u << 26) | (5u << 21) | (1u << 16) | 0xFFFC, 4, 0x4FFC, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        // The words lie in big-endian order from 0x5000: 88 99 AA BB CC DD EE FF. That gives 0xBB
        // for the byte at 0x5003 and 0xAABB for the halfword at 0x5002. The word at 0x4FFC lies
        // below them and is expected to read as 0.
        put_words(0x5000, {0x8899AABB, 0xCCDDEEFF});
        recording_memory::install();
        reg(rw::vle_mode) = 1;
        set_reg(1, 0x5000, K);
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        ASSERT_EQ(recording_memory::reads.size(), 1u) << c.what;
        EXPECT_EQ(recording_memory::reads[0].kind, int(c.expect_kind)) << c.what;
        EXPECT_EQ(recording_memory::reads[0].address, c.expect_address) << c.what;
        EXPECT_EQ(reg(5), c.expect_value) << c.what;
        // Among these rows the ones with primary opcode 6 are the update forms, which write the
        // effective address back to RA. The others must leave the base at 0x5000.
        const bool update = (c.insn >> 26) == 6;
        EXPECT_EQ(reg(1), update ? c.expect_address : 0x5000u) << c.what;
    }
}

// Narrow stores take the low end of the register: from 0xAABBCCDD a byte store writes 0xDD and a
// halfword store 0xCCDD. The same SD4 field of 2 reaches 0x5002, 0x5004 and 0x5008 as the width
// grows. In the update rows base_after equals the address written; in the others the base keeps
// 0x5000.
TEST_F(SimVle, StoresAndTheirUpdateForms) {
    struct {
        const char* what;
        uint32_t insn;
        uint32_t expect_kind, expect_address, expect_value, base_after;
    } cases[] = {
        {"se_stb", sd4(9, 2, 5, 1), 1, 0x5002, 0xDD, 0x5000},
        {"se_sth", sd4(11, 2, 5, 1), 2, 0x5004, 0xCCDD, 0x5000},
        {"se_stw", sd4(13, 2, 5, 1), 4, 0x5008, 0xAABBCCDD, 0x5000},
        {"e_stbu", d8(4, 5, 1, -1), 1, 0x4FFF, 0xDD, 0x4FFF},
        {"e_sthu", d8(5, 5, 1, 2), 2, 0x5002, 0xCCDD, 0x5002},
        {"e_stwu", d8(6, 5, 1, -8), 4, 0x4FF8, 0xAABBCCDD, 0x4FF8},
        {"e_stb: RA 0 is the address zero", (13u << 26) | (5u << 21) | 0x100, 1, 0x100, 0xDD, 0x5000},
        {"e_sth", (23u << 26) | (5u << 21) | (1u << 16) | 0x10, 2, 0x5010, 0xCCDD, 0x5000},
    };
    for (const auto& c : cases) {
        SetUp();
        recording_memory::install();
        reg(rw::vle_mode) = 1;
        set_reg(1, 0x5000, K);
        set_reg(5, 0xAABBCCDD, K);
        EXPECT_EQ(vexec(c.insn), sim_executed) << c.what;
        ASSERT_EQ(recording_memory::writes.size(), 1u) << c.what;
        EXPECT_EQ(recording_memory::writes[0].kind, int(c.expect_kind)) << c.what;
        EXPECT_EQ(recording_memory::writes[0].address, c.expect_address) << c.what;
        EXPECT_EQ(recording_memory::writes[0].value, c.expect_value) << c.what;
        EXPECT_EQ(reg(1), c.base_after) << c.what;
    }
}

// An update form needs an RA other than 0 to write back to, and an update load also an RA other
// than RT, as both results would go to one register. A multiple transfer covers RT to r31, so RA
// must lie below RT: with RT 28 and RA 29 the load would overwrite its own base. RA 0 with RT 0
// fails the same test.
TEST_F(SimVle, InvalidFormsReturnThreeBeforeAnyAccess) {
    struct {
        const char* what;
        uint32_t insn;
    } cases[] = {
        {"e_lbzu RA 0", d8(0, 5, 0, 4)},
        {"e_lwzu RA = RT", d8(2, 5, 5, 4)},
        {"e_stwu RA 0", d8(6, 5, 0, 4)},
        {"e_lmw RA not below RT", d8(8, 28, 29, 0)},
        {"e_stmw RA = RT", d8(9, 28, 28, 0)},
        {"e_lmw RA 0 and RT 0", d8(8, 0, 0, 0)},
        {"undefined D8 opcode 7 with RA 0", d8(7, 5, 0, 0)},
    };
    for (const auto& c : cases) {
        SetUp();
        recording_memory::install();
        reg(rw::vle_mode) = 1;
        // The registers used as bases hold a usable address, so a handler that missed the check
        // would go on to an access and show up in the recorded reads or writes.
        set_reg(5, 0x5000, K);
        set_reg(28, 0x5000, K);
        set_reg(29, 0x5000, K);
        EXPECT_EQ(vexec(c.insn), sim_invalid_form) << c.what;
        EXPECT_TRUE(recording_memory::reads.empty() && recording_memory::writes.empty()) << c.what;
        // r5 is the target or source in several rows; an unchanged value shows that neither a load
        // result nor an updated address was written before the form was rejected.
        EXPECT_EQ(reg(5), 0x5000u) << c.what;
    }
}

TEST_F(SimVle, ReplayRepairsAnUnknownBaseFromTheRecordedAddress) {
    recording_memory::install();
    reg(rw::vle_mode) = 1;
    set_reg(1, 0x1234, 0);
    // Loads are checked against replay_address and stores against replay_store_address. The base
    // is worked out backwards: the SD4 field 2 is offset 8 for a word, so a recorded 0x7008 means
    // r1 = 0x7000, which then counts as known. As r1 is the stack pointer, the difference 0x7000 -
    // 0x1234 = 0x5DCC is also kept in sp_correction.
    sim_eng().replay_address = 0x7008;
    EXPECT_EQ(vexec(sd4(12, 2, 3, 1)), sim_executed);  // se_lwz r3,8(r1)
    EXPECT_EQ(reg(1), 0x7000u);
    EXPECT_EQ(known(1), K);
    EXPECT_EQ(ctx().sp_correction, 0x7000u - 0x1234u);
    ASSERT_EQ(recording_memory::reads.size(), 1u);
    EXPECT_EQ(recording_memory::reads[0].address, 0x7008u);
    // An unknown base cannot contradict the recording, so the repair above must happen without a
    // mismatch report.
    EXPECT_TRUE(hook_recorder::calls.empty());

    // A known base that disagrees is reported, then repaired.
    set_reg(1, 0x7100, K);
    // Here the base is known, and it gives 0x7100 + 8 = 0x7108 against the recorded 0x7008. The
    // hook receives the recorded address first and the computed one second, and the recorded one
    // wins: r1 ends at 0x7008 - 8 = 0x7000.
    sim_eng().replay_store_address = 0x7008;
    EXPECT_EQ(vexec(sd4(13, 2, 3, 1)), sim_executed);  // se_stw r3,8(r1)
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, std::string("mismatch:") + sim_msg_store_address);
    EXPECT_EQ(hook_recorder::calls[0].a, 0x7008u);
    EXPECT_EQ(hook_recorder::calls[0].b, 0x7108u);
    EXPECT_EQ(reg(1), 0x7000u);
}

TEST_F(SimVle, MultipleTransfersSplitOutsideTheBackEndAndFaultInIt) {
    put_words(0x5000, {0x11111111, 0x22222222, 0x33333333});
    recording_memory::install();
    reg(rw::vle_mode) = 1;
    set_reg(1, 0x5000, K);
    // e_lmw r30,2(r1): two misaligned words, each split in two halfwords.
    EXPECT_EQ(vexec(d8(8, 30, 1, 2)), sim_executed);
    // The words start at 0x5002 and 0x5006, so each is put together from the end of one stored
    // word and the start of the next: 1111 and 2222, then 2222 and 3333. That makes four halfword
    // reads for two registers.
    EXPECT_EQ(reg(30), 0x11112222u);
    EXPECT_EQ(reg(31), 0x22223333u);
    EXPECT_EQ(recording_memory::reads.size(), 4u);

    // In the back-end the misaligned address raises the alignment exception
    // (with the VLE bit in ESR) and nothing moves.
    recording_memory::reset();
    // r30 still holds the result of the first load; it is zeroed so that the later check for 0
    // proves the faulting instruction loaded nothing.
    set_reg(30, 0, K);
    reg(rw::pc) = 0x2000;
    // Just the one instruction runs with the back-end flag set. It is cleared directly afterwards
    // because the e_stmw below expects the behaviour outside the back-end.
    sim_eng().in_backend = 1;
    EXPECT_EQ(vexec(d8(8, 30, 1, 2)), sim_executed);
    sim_eng().in_backend = 0;
    EXPECT_TRUE(recording_memory::reads.empty());
    EXPECT_EQ(reg(30), 0u);
    // DEAR holds the misaligned effective address, 0x5000 + 2, and SRR0 the address of the
    // faulting instruction itself, so that it can be run again. The handler still returns
    // sim_executed: taking the exception is its result.
    EXPECT_EQ(reg(rw::dear), 0x5002u);
    EXPECT_EQ(reg(rw::esr) & 0x20u, 0x20u);
    EXPECT_EQ(reg(rw::srr0), 0x2000u);
    // An exception redirects the PC as a branch does, leaving it one instruction length below the
    // vector 0x600, because the loop will add the 4 bytes of e_lmw.
    EXPECT_EQ(reg(rw::pc) + 4, 0x600u);

    // e_stmw r31,-4(r1) aligned: one word.
    recording_memory::reset();
    // With RT 31 the range RT to r31 is a single register. The address 0x5000 - 4 is a multiple of
    // four, so the word goes out in one access instead of two halves.
    set_reg(31, 0xABCD, K);
    EXPECT_EQ(vexec(d8(9, 31, 1, -4)), sim_executed);
    ASSERT_EQ(recording_memory::writes.size(), 1u);
    EXPECT_EQ(recording_memory::writes[0].address, 0x4FFCu);
    EXPECT_EQ(recording_memory::writes[0].value, 0xABCDu);
}

// --- system forms and the loop ------------------------------------------------------------------

TEST_F(SimVle, SystemForms) {
    // se_sc: the system-call vector, SRR0 after the instruction.
    set_reg(rw::pc, 0x2000, K);
    // The MSR value is set so that its copy in SRR1 can be recognised after the exception.
    set_reg(rw::msr, 0x8000, K);
    EXPECT_EQ(vexec(h(0x0002)), sim_executed);
    // SRR0 is 0x2002 and not 0x2000: a system call returns to the following instruction, and se_sc
    // is two bytes long. For the same reason the PC stands at 0xC00 - 2.
    EXPECT_EQ(reg(rw::srr0), 0x2002u);
    EXPECT_EQ(reg(rw::srr1), 0x8000u);
    EXPECT_EQ(reg(rw::pc) + 2, 0xC00u);

    // se_rfi: MSR from SRR1, PC from SRR0 with bit 0 cleared and known.
    set_reg(rw::srr0, 0x3001, 0xFFFFFFF0);
    set_reg(rw::srr1, 0x1234, 0xFF);
    EXPECT_EQ(vexec(h(0x0008)), sim_executed);
    EXPECT_EQ(reg(rw::pc) + 2, 0x3000u);
    // Of the PC's mask, bits 4-31 come from SRR0. Bit 0 is added because the return clears it
    // whatever SRR0 held, so it is known to be zero: 0xFFFFFFF0 | 1.
    EXPECT_EQ(known(rw::pc), 0xFFFFFFF1u);
    EXPECT_EQ(reg(rw::msr), 0x1234u);
    // The mask moves with the value: MSR is known just where SRR1 was, in its low byte.
    EXPECT_EQ(known(rw::msr), 0xFFu);

    // se_rfci from CSRR0/CSRR1.
    set_reg(rw::csrr0, 0x4000, K);
    set_reg(rw::csrr1, 0x22, K);
    EXPECT_EQ(vexec(h(0x0009)), sim_executed);
    EXPECT_EQ(reg(rw::pc) + 2, 0x4000u);
    EXPECT_EQ(reg(rw::msr), 0x22u);

    // se_rfdi reads DSRR1 and DSRR0 in the special-register space.
    recording_memory::install();
    reg(rw::vle_mode) = 1;
    EXPECT_EQ(vexec(h(0x000A)), sim_executed);
    ASSERT_EQ(recording_memory::reads.size(), 2u);
    // In the special-register space the address is the register number times four. DSRR1, number
    // 575, is read before DSRR0, number 574, and the order is part of what is checked. The kind
    // combines the space with the width of 4.
    EXPECT_EQ(recording_memory::reads[0].address, 575u * 4);
    EXPECT_EQ(recording_memory::reads[0].kind, sim_kind(sim_space_spr, 4));
    EXPECT_EQ(recording_memory::reads[1].address, 574u * 4);

    // Undefined system and R-form values stop as not executed.
    for (uint32_t insn : {h(0x0003), h(0x000B), h(0x0010), h(0x0040), h(0x0800), h(0x2800), h(0x4300), h(0x6E00),
                          h(0xEA00), h(0xF000), sci8(15, 0, 1, 1, 0, 0, 0), sci8(10, 1, 8, 1, 0, 0, 0),
                          e_bc(0, 0, 0) | (1u << 22), (28u << 26) | (0x10u << 11), d8(0x0A, 1, 2, 0)}) {
        // Cleared before each word, so that the cause checked below was set by this word and not
        // left by the one before it.
        reg(rw::stop_cause) = 0;
        EXPECT_EQ(vexec(insn), sim_not_executed) << std::hex << insn;
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented) << std::hex << insn;
    }
}

TEST_F(SimVle, TheLoopRunsVleCodeAndStopsOnSeIllegal) {
    // A lambda without captures converts to the plain function pointer that the dismode service
    // takes. The other services keep their defaults, as the structure is copied from them and just
    // this member replaced.
    int (*vle_code)() = [] { return 3; };
    sim_debugger_services d = sim_default_debugger_services();
    d.dismode = vle_code;
    sim_install_debugger_services(d);
    // se_li r3,5; an opcode-4 word (skipped); e_add16i r3,r3,1; se_illegal
    const uint8_t code[] = {0x48, 0x53, 0x10, 0x00, 0x00, 0x00, 0x1C, 0x63, 0x00, 0x01, 0x00, 0x00};
    // The words have lengths 2, 4, 4 and 2, so they start at offsets 0, 2, 6 and 10. A wrong
    // length for any of the first three would make the loop decode from the middle of a word.
    ASSERT_TRUE(load_bytes(code_base, code, sizeof code));
    set_reg(3, 0, K);
    reg(rw::pc) = code_base;
    sim_models().start(sim_models().context);
    EXPECT_EQ(sim_run(10), 0);
    // 5 from se_li plus 1 from e_add16i. The opcode-4 word between them must neither stop the run
    // nor change r3.
    EXPECT_EQ(reg(3), 6u);
    EXPECT_EQ(reg(rw::pc), code_base + 10);  // on se_illegal
    EXPECT_EQ(*sim_models().run_state, sim_run_stopped);
    // se_illegal stops the run without a cause, unlike the undefined words in SystemForms, which
    // leave sim_stop_unimplemented here.
    EXPECT_EQ(reg(rw::stop_cause), 0u);
}

// Every record of the list is reached by the table entries, with the
// lengths the first halfword gives.
TEST_F(SimVle, EveryRecordIsFoundFromItsOwnEncoding) {
    for (const sim_insn_desc& d : sim_vle_insns()) {
        if (d.flags & sif_unimplemented) continue;  // the catch-all of undefined D8 opcodes
        const int length = sim_vle_is_32bit(uint16_t(d.match >> 16)) ? 4 : 2;
        // The addresses are compared, not the contents, so a lookup that ends at another record
        // with the same fields would fail. The next check makes sure the dispatch table, a
        // separate path, leads to the same record's handler.
        EXPECT_EQ(sim_vle_lookup(d.match, length), &d) << d.name;
        EXPECT_EQ(sim_vle_handler(sim_tables(), d.match, length), d.exec) << d.name;
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// --- VLE instructions against their classic twins ------------------------------------------------
//
// Each VLE form runs beside the classic instruction that computes the same
// with the same operands, on boundary and random operands and every
// CA/SO preset; GPRs, CR, XER, LR and CTR must agree. The classic handlers
// are the ones the qemu reference groups check (tools/ppcref.py); the VLE
// groups there (tools/ppcgen_vle.py) run whole VLE programs through the
// back-end against their classic twins on qemu itself.

constexpr uint32_t x_form(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t rc = 0) {
    // In the logical and shift forms the rt slot is the source and the ra slot the destination, so
    // callers place operands by slot and not by role. rc is the record bit that makes and. out of
    // and.
    return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc;
}
// Takes the immediate as it stands in the word; sign extension or a shift by 16 is left to the
// instruction. For compares the rt slot holds the CR field shifted left by two, so field 2 is
// passed as 8.
constexpr uint32_t classic_d(uint32_t op, uint32_t rt, uint32_t ra, uint32_t imm) {
    return (op << 26) | (rt << 21) | (ra << 16) | (imm & 0xFFFF);
}
// op 20 is rlwimi and 21 is rlwinm. Simple shifts are written as rotates: srwi by 7 rotates left
// by 32 - 7 = 25 and keeps bits 7 to 31, and slwi by 7 rotates by 7 and keeps bits 0 to 24.
constexpr uint32_t classic_m(uint32_t op, uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me,
                             uint32_t rc = 0) {
    return (op << 26) | (rs << 21) | (ra << 16) | (sh << 11) | (mb << 6) | (me << 1) | rc;
}
// A 16-bit register field (0-7, 8-15 for r24-r31) and the register it names.
constexpr uint32_t gpr_of(uint32_t field) { return field < 8 ? field : field + 16; }

// Both words must name the same registers and the same operand value, since they are run from one
// and the same starting state; what names the pair in a failure.
struct twin {
    const char* what;
    uint32_t vle, classic;
};

// Runs a VLE word and a classic word from identical contexts and compares the snapshots that
// state() takes. There are no expected values: the classic handler's result is the reference.
class SimVleTwins : public SimVle {
protected:
    // The mode and the length must be set back here because the VLE run leaves VLE mode on and
    // possibly a length of 2, and state() uses the length to work out the branch target.
    static void run_classic(uint32_t w) {
        reg(rw::vle_mode) = 0;
        sim_eng().insn_length = 4;
        sim_classic_handler(sim_tables(), w)(core(), w);
    }
    static void run_vle(uint32_t w) {
        reg(rw::vle_mode) = 1;
        vexec(w);
    }
    // The registers compared, and the branch target taken (0xFFFFFFFF: the
    // next instruction, whose address differs by the lengths).
    static std::vector<uint32_t> state() {
        // The index printed in a failure follows this order: 0-31 are the GPRs, 32 is CR, 33 XER,
        // 34 LR, 35 CTR and 36 the branch target.
        std::vector<uint32_t> s(ctx().reg, ctx().reg + 32);
        for (int w : {rw::cr, rw::xer, rw::lr, rw::ctr}) s.push_back(reg(w));
        // A taken branch leaves the PC at target minus length, so adding the length gives a target
        // that is comparable between 2-byte and 4-byte forms. An unmoved PC is replaced by a
        // marker, as start_pc + 2 and start_pc + 4 would otherwise differ for two instructions
        // that both just fall through.
        s.push_back(reg(rw::pc) == start_pc ? 0xFFFFFFFFu : reg(rw::pc) + uint32_t(sim_eng().insn_length));
        return s;
    }
    static constexpr uint32_t start_pc = 0x40000;
    static void check(const std::vector<twin>& twins, uint32_t seed) {
        // In the first ten rounds register r takes entry (r + round) % 10, so each register passes
        // through the ten values and neighbouring registers hold neighbouring entries. In round 0,
        // r3 is 0x7FFFFFFF and r4 is 0x80000000. The later rounds use random values.
        const uint32_t boundary[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFF, 0x8000, 0xFFFF, 32, 33};
        const uint32_t xer_presets[] = {0, xer_ca, xer_so, xer_so | xer_ca};
        uint32_t x = seed;
        // A xorshift generator: the same seed gives the same operands on every run, so a failing
        // round can be repeated. The seed must not be zero, since zero would produce zeros
        // forever. x is captured by reference, so the sequence continues from one twin to the
        // next.
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (const twin& t : twins) {
            for (int round = 0; round < 40; ++round) {
                sim_context start = known_context();
                for (int r = 0; r < 32; ++r) start.reg[r] = round < 10 ? boundary[(size_t(r) + size_t(round)) % 10] : next();
                start.reg[rw::xer] = xer_presets[round % 4];
                start.reg[rw::cr] = next();
                // CTR values of 1 and 2 reach zero and stay above it after one decrement, so the
                // branches that count see both outcomes; random values alone would hardly ever hit
                // 1.
                start.reg[rw::ctr] = round % 3 == 0 ? 1 : round % 3 == 1 ? 2 : next();
                start.reg[rw::pc] = start_pc;
                install(start);
                run_vle(t.vle);
                const std::vector<uint32_t> vle = state();
                // The context is put back before the second run; otherwise the classic word would
                // start from the VLE word's results, which matters since many forms overwrite one
                // of their operands.
                install(start);
                run_classic(t.classic);
                const std::vector<uint32_t> classic = state();
                for (size_t i = 0; i < vle.size(); ++i)
                    EXPECT_EQ(vle[i], classic[i]) << t.what << " round " << round << " word " << i;
            }
        }
    }
};

TEST_F(SimVleTwins, ThirtyTwoBitForms) {
    // The SCI8 value and the classic immediate must agree after extension: F=1 with UI8 0x80 is
    // 0xFFFFFF80, the same as a sign-extended 0xFF80, and SCL 2 with 0x5A is 0x5A0000, which is
    // what oris makes of 0x5A. Bit 0 of the opcode-29 words tells e_rlwinm from e_rlwimi and is no
    // record bit, so the classic rc stays 0.
    check({
              {"e_add16i / addi", (7u << 26) | (3u << 21) | (4u << 16) | 0x8001, classic_d(14, 3, 4, 0x8001)},
              {"e_addi / addi", sci8(8, 0, 3, 4, 1, 0, 0x80), classic_d(14, 3, 4, 0xFF80)},
              {"e_addic / addic", sci8(9, 0, 3, 4, 0, 0, 0x7F), classic_d(12, 3, 4, 0x7F)},
              {"e_addic. / addic.", sci8(9, 1, 3, 4, 1, 0, 0x01), classic_d(13, 3, 4, 0xFF01)},
              {"e_subfic / subfic", sci8(11, 0, 3, 4, 0, 0, 0x20), classic_d(8, 3, 4, 0x20)},
              {"e_mulli / mulli", sci8(10, 0, 3, 4, 1, 0, 0xF0), classic_d(7, 3, 4, 0xFFF0)},
              {"e_andi. / andi.", sci8(12, 1, 3, 4, 0, 1, 0xF0), classic_d(28, 3, 4, 0xF000)},
              {"e_ori / ori", sci8(13, 0, 3, 4, 0, 0, 0x5A), classic_d(24, 3, 4, 0x5A)},
              {"e_ori SCL 2 / oris", sci8(13, 0, 3, 4, 0, 2, 0x5A), classic_d(25, 3, 4, 0x5A)},
              {"e_xori / xori", sci8(14, 0, 3, 4, 0, 1, 0xA5), classic_d(26, 3, 4, 0xA500)},
              {"e_li / li", e_li(3, 0xFFFF8), classic_d(14, 3, 0, 0xFFF8)},
              {"e_lis / lis", i16l(4, 3, 0x8765), classic_d(15, 3, 0, 0x8765)},
              {"e_or2i / ori", i16l(0, 3, 0x8001), classic_d(24, 3, 3, 0x8001)},
              {"e_or2is / oris", i16l(2, 3, 0x8001), classic_d(25, 3, 3, 0x8001)},
              {"e_and2i. / andi.", i16l(1, 3, 0xF00F), classic_d(28, 3, 3, 0xF00F)},
              {"e_and2is. / andis.", i16l(5, 3, 0xF00F), classic_d(29, 3, 3, 0xF00F)},
              {"e_add2is / addis", i16a(2, 3, 0x8001), classic_d(15, 3, 3, 0x8001)},
              {"e_mull2i / mulli", i16a(4, 3, 0xFFFE), classic_d(7, 3, 3, 0xFFFE)},
              {"e_cmp16i / cmpwi", i16a(3, 3, 0x8000), classic_d(11, 0, 3, 0x8000)},
              {"e_cmpl16i / cmplwi", i16a(5, 3, 0x8000), classic_d(10, 0, 3, 0x8000)},
              {"e_cmpi / cmpwi", sci8(10, 1, 2, 3, 1, 0, 0x00), classic_d(11, 2 << 2, 3, 0xFF00)},
              {"e_cmpli / cmplwi", sci8(10, 1, 4 | 3, 3, 0, 1, 0x80), classic_d(10, 3 << 2, 3, 0x8000)},
              {"e_rlwinm / rlwinm", (29u << 26) | (4u << 21) | (3u << 16) | (5u << 11) | (30u << 6) | (2u << 1) | 1,
               classic_m(21, 4, 3, 5, 30, 2)},
              {"e_rlwimi / rlwimi", (29u << 26) | (4u << 21) | (3u << 16) | (9u << 11) | (4u << 6) | (20u << 1),
               classic_m(20, 4, 3, 9, 4, 20)},
          },
          0x1234567);
}

// Branches without link (the classic forms write LR also when not taken).
TEST_F(SimVleTwins, Branches) {
    // Classic displacements count in words while VLE ones count in halfwords, so a twin exists
    // just for multiples of four, and the displacements below are chosen that way. BO 4 and 12
    // test a clear or set CR bit; 16 and 18 decrement CTR and branch on nonzero or zero.
    auto bc = [](uint32_t bo, uint32_t bi, int32_t bd) {
        return (16u << 26) | (bo << 21) | (bi << 16) | (uint32_t(bd) & 0xFFFC);
    };
    check({
              {"e_b / b", e_b(-0x1234), (18u << 26) | (uint32_t(-0x1234) & 0x03FFFFFC)},
              {"e_bc 00 / bc 4 (CR bit clear)", e_bc(0, 13, 0x100), bc(4, 13, 0x100)},
              {"e_bc 01 / bc 12 (CR bit set)", e_bc(1, 2, -0x100), bc(12, 2, -0x100)},
              {"e_bc 10 / bdnz", e_bc(2, 0, 0x40), bc(16, 0, 0x40)},
              {"e_bc 11 / bdz", e_bc(3, 0, 0x40), bc(18, 0, 0x40)},
              {"se_bc 0 / bc 4", h(0xE000 | (0 << 10) | (1 << 8) | 0x10), bc(4, 1, 0x20)},
              {"se_bc 1 / bc 12", h(0xE000 | (1 << 10) | (3 << 8) | 0xF0), bc(12, 3, -0x20)},
              {"se_b / b", h(0xE800 | 0x7E), (18u << 26) | 0xFC},
          },
          0x2468ACE);
}

TEST_F(SimVleTwins, SixteenBitForms) {
    // Y is 9 so that the upper half of the 16-bit register fields is used: gpr_of adds 16 and
    // gives r25. A handler taking the field as a plain register number would use r9 and differ.
    const uint32_t X = 3, Y = 9;  // r3 and r25
    const uint32_t rx = gpr_of(X), ry = gpr_of(Y);
    // subf computes RB - RA, so se_sub, which is RX - RY, needs ry in the ra slot, while se_subf
    // has rx there. se_subi holds its operand minus one: field 4 subtracts 5, which is addi of
    // 0xFFFB. se_cmpli adds one as well, but se_cmpi does not. For mflr and mtctr the low half of
    // the register number goes in the ra slot, 8 for LR and 9 for CTR.
    check({
              {"se_add / add", rr(0x04, Y, X), x_form(266, rx, rx, ry)},
              {"se_mullw / mullw", rr(0x05, Y, X), x_form(235, rx, rx, ry)},
              {"se_sub / subf", rr(0x06, Y, X), x_form(40, rx, ry, rx)},
              {"se_subf / subf", rr(0x07, Y, X), x_form(40, rx, rx, ry)},
              {"se_cmp / cmpw", rr(0x0C, Y, X), x_form(0, 0, rx, ry)},
              {"se_cmpl / cmplw", rr(0x0D, Y, X), x_form(32, 0, rx, ry)},
              {"se_mr / mr", rr(0x01, Y, X), x_form(444, ry, rx, ry)},
              {"se_srw / srw", rr(0x40, Y, X), x_form(536, rx, rx, ry)},
              {"se_sraw / sraw", rr(0x41, Y, X), x_form(792, rx, rx, ry)},
              {"se_slw / slw", rr(0x42, Y, X), x_form(24, rx, rx, ry)},
              {"se_or / or", rr(0x44, Y, X), x_form(444, rx, rx, ry)},
              {"se_andc / andc", rr(0x45, Y, X), x_form(60, rx, rx, ry)},
              {"se_and. / and.", rr(0x47, Y, X), x_form(28, rx, rx, ry, 1)},
              {"se_not / not", r_form(2, X), x_form(124, rx, rx, rx)},
              {"se_neg / neg", r_form(3, X), x_form(104, rx, rx, 0)},
              {"se_extsb / extsb", r_form(13, X), x_form(954, rx, rx, 0)},
              {"se_extsh / extsh", r_form(15, X), x_form(922, rx, rx, 0)},
              {"se_extzb / clrlwi 24", r_form(12, X), classic_m(21, rx, rx, 0, 24, 31)},
              {"se_extzh / clrlwi 16", r_form(14, X), classic_m(21, rx, rx, 0, 16, 31)},
              {"se_srawi / srawi", imm5(6, 5, 7, X), x_form(824, rx, rx, 7)},
              {"se_srwi / srwi", imm5(6, 4, 7, X), classic_m(21, rx, rx, 25, 7, 31)},
              {"se_slwi / slwi", imm5(6, 6, 7, X), classic_m(21, rx, rx, 7, 0, 24)},
              {"se_addi / addi", imm5(2, 0, 31, X), classic_d(14, rx, rx, 32)},
              {"se_subi / addi", imm5(2, 2, 4, X), classic_d(14, rx, rx, 0xFFFB)},
              {"se_cmpli / cmplwi", imm5(2, 1, 15, X), classic_d(10, 0, rx, 16)},
              {"se_cmpi / cmpwi", imm5(2, 5, 31, X), classic_d(11, 0, rx, 31)},
              {"se_mflr / mflr", r_form(8, X), x_form(339, rx, 8, 0)},
              {"se_mtctr / mtctr", r_form(11, X), x_form(467, rx, 9, 0)},
          },
          0x89ABCDE);
}

// Every record's words, with random fields, beside the classic twin the
// compiler of VLE code would take for them: on random operands and on
// operands that all point into a data window (so that loads and stores of
// any base reach memory), the registers, the branch target and the bytes
// around the twin's effective address must agree.
TEST_F(SimVleTwins, EveryClassicTwinDoesWhatItsVleWordDoes) {
    uint32_t x = 0x13579BDF;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Bases in the odd rounds lie from window + 0x8000 to window + 0x17FFF. A signed 16-bit
    // displacement then leads to an address between 0x20000 and 0x3FFFE, below the start_pc of
    // 0x40000.
    constexpr uint32_t window = 0x20000;
    for (const sim_insn_desc& d : sim_vle_insns()) {
        const int length = sim_vle_is_32bit(uint16_t(d.match >> 16)) ? 4 : 2;
        for (int fill = 0; fill < 40; ++fill) {
            // Random bits go just where the record's mask leaves them free, so the opcode stays
            // intact and the operands vary.
            uint32_t word = d.match | (next() & ~d.mask);
            // A 16-bit instruction sits in the upper halfword. The lower one is outside the mask
            // and was filled with random bits, so it is cleared again.
            if (length == 2) word &= 0xFFFF0000u;
            // Now and then the RA (RX) field at zero: r0, which some
            // classic forms read as zero.
            if (fill % 4 == 1) word &= ~(0x001F0000u & ~d.mask);
            uint32_t classic = 0;
            // Words that another record claims, or that have no classic equivalent, are passed
            // over without a failure. The list of names at the end of the test guards against this
            // hiding a form that must have a twin.
            if (sim_vle_lookup(word, length) != &d || !sim_vle_classic_twin(word, length, classic)) continue;
            const uint32_t primary = classic >> 26;
            const bool access = primary >= 32 && primary <= 47;  // the D-form loads and stores, lmw and stmw
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(testing::Message() << d.name << " " << std::hex << word << " / " << classic << " round "
                                                << round);
                // Even rounds use random registers, odd rounds registers that point into the
                // window: round 1 aligned to words, round 3 at any byte. Memory is prepared and
                // compared in the odd rounds alone.
                sim_context start = known_context();
                for (int r = 0; r < 32; ++r)
                    start.reg[r] = round % 2 ? window + 0x8000 + (next() & (round == 1 ? 0xFFFC : 0xFFFF)) : next();
                start.reg[rw::xer] = next() & (xer_so | xer_ca);
                start.reg[rw::cr] = next();
                // The values 0 to 2 cover a decrement that wraps, one that reaches zero and one
                // that does not.
                start.reg[rw::ctr] = round == 0 ? 1 : next() % 3;
                start.reg[rw::lr] = next();
                start.reg[rw::pc] = start_pc;
                const uint32_t ra = (classic >> 16) & 31;
                // The address is worked out from the classic word: RA 0 counts as zero and the
                // displacement is sign-extended, so 0xFFFC is -4. Starting 8 bytes lower makes the
                // 16-byte buffer span the 8 bytes before the address and the first 8 from it on,
                // which shows a store that goes too low or too wide.
                const uint32_t ea = (ra ? start.reg[ra] : 0) + uint32_t(int32_t(int16_t(classic & 0xFFFF))) - 8;
                uint8_t bytes[16], after[2][16];
                for (uint8_t& b : bytes) b = uint8_t(next());
                std::vector<uint32_t> state_of[2];
                // Index 0 holds the VLE run and index 1 the classic one, in state_of as well as in
                // after.
                for (int classic_run = 0; classic_run < 2; ++classic_run) {
                    const bool memory = access && round % 2;
                    if (memory) {
                        // Loaded anew before both runs, as a store in the VLE run would otherwise
                        // change what the classic run finds.
                        ASSERT_TRUE(load_bytes(ea, bytes, sizeof bytes));
                    }
                    install(start);
                    if (classic_run)
                        run_classic(classic);
                    else
                        run_vle(word);
                    // The next instruction's address, a VLE word's fall-through
                    // taken as the classic one's.
                    state_of[classic_run] = state();
                    // This replaces the last entry of state() with a real address. A 2-byte word
                    // that falls through ends at start_pc + 2 and is counted as start_pc + 4 to
                    // match the classic run. LR gets no such adjustment, so a linking form agrees
                    // just when both words have the same length.
                    uint32_t next_pc = reg(rw::pc) + uint32_t(sim_eng().insn_length);
                    if (!classic_run && next_pc == start_pc + uint32_t(length)) next_pc = start_pc + 4;
                    state_of[classic_run].back() = next_pc;
                    if (memory) {
                        ASSERT_TRUE(peek_bytes(ea, after[classic_run], sizeof bytes));
                    }
                }
                for (size_t i = 0; i < state_of[0].size(); ++i)
                    EXPECT_EQ(state_of[0][i], state_of[1][i]) << "word " << i;
                if (access && round % 2) {
                    // Compared apart from the registers, since a store leaves no trace in them: a
                    // wrong width or byte order shows up here alone.
                    EXPECT_EQ(std::memcmp(after[0], after[1], sizeof bytes), 0) << "bytes at the effective address";
                }
            }
        }
    }
    // The forms the compiler must take: moves, arithmetic, logic, shifts,
    // compares, loads, stores and branches of both lengths.
    for (const char* name : {"se_add", "se_mr", "se_cmp", "se_cmpi", "se_lwz", "se_stw", "se_b", "se_bc", "se_slwi",
                             "e_add16i", "e_addi", "e_cmpi", "e_cmp16i", "e_lwz", "e_stw", "e_lwzu", "e_stwu", "e_b",
                             "e_bl", "e_bc", "e_li", "e_lis", "e_rlwinm", "e_ori", "e_lmw", "e_stmw"}) {
        // Stays false if no record has the name, so a renamed or removed record fails as well as
        // one that lost its twin.
        bool found = false;
        for (const sim_insn_desc& d : sim_vle_insns()) {
            if (std::string_view(d.name) != name) continue;
            uint32_t classic;
            const int length = sim_vle_is_32bit(uint16_t(d.match >> 16)) ? 4 : 2;
            // The record's own match with its free bits of the register
            // fields of the forms at r3 and r4 (the branches' displacements
            // even).
            const uint32_t word = d.match | (~d.mask & (length == 2 ? 0x00340000u : (4u << 21) | (3u << 16)));
            // The register choice meets the rules for update and multiple forms: with RT 4 and RA
            // 3, RA is not 0, differs from RT and lies below it. In the 16-bit forms 0x34 gives RY
            // 3 and RX 4.
            found = sim_vle_classic_twin(word, length, classic);
        }
        EXPECT_TRUE(found) << name << " has a classic twin";
    }
}

}  // namespace
}  // namespace ksx::test

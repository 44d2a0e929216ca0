/*
 * Builds the assembler's lookup tables once: keywords for mnemonics and registers, and instruction
 * records that pair an opcode template with operand kinds and field encoders. For a listed
 * mnemonic build() asks simplified() first, which holds the hand-written aliases, directives and
 * special-register moves, and turns to described() only when that finds nothing. described()
 * derives records from the shared instruction description, with slot_of() translating its
 * operands. A mnemonic keyword leads to a candidate entry, and that entry to up to three records,
 * among which the written operands decide. asm_find_keyword() scans the keywords in table order,
 * so the order in which build() adds them settles which of two equal names wins.
 */
#include "disasm/asm_table.h"

#include <cctype>
#include <string>
#include <vector>

#include "disasm/asm_names.h"
#include "ppc/ppc_insn.h"
#include "ppc/ppc_lists.h"

namespace ksx {
namespace {

// --- encoders by field ------------------------------------------------------------------

constexpr asm_encoder reg_at(int shift, int width = 5) { return {asm_op::reg, uint8_t(shift), uint8_t(width)}; }
constexpr asm_encoder field_at(int shift, int width) { return {asm_op::field, uint8_t(shift), uint8_t(width)}; }
constexpr asm_encoder enc(asm_op op, int shift = 0, int width = 0) { return {op, uint8_t(shift), uint8_t(width)}; }

// Shift of a register or 5-bit field of the shared description.
int field_shift(ppc_field f) {
    // Shifts count from the low end of the instruction word, so rd covers bits 21 to 25. The
    // result -1 means the field is not a plain 5-bit one, and slot_of() then refuses the operand
    // or handles the field by name.
    switch (f) {
    case ppc_field::rd: return 21;
    case ppc_field::ra: return 16;
    case ppc_field::rb: return 11;
    case ppc_field::rc6: return 6;
    case ppc_field::me: return 1;
    default: return -1;
    }
}

// Pairs what an operand may be (the accepted kinds) with how its value goes into the word. make()
// and described() copy both halves into the same slot index of a record.
struct slot_spec {
    uint32_t kind;
    asm_encoder e;
};

// The slot of an operand of the shared description; false for operands the
// assembler does not take (vector registers, VLE fields).
bool slot_of(const ppc_operand_spec& op, ppc_form form, bool branch_i, bool absolute, slot_spec& out) {
    // May be -1 here; the cases below that use it test it first, because a negative shift would
    // wrap when narrowed to uint8_t.
    const int sh = field_shift(op.field);
    switch (op.kind) {
    case ppc_opnd::gpr:
        if (sh < 0) return false;
        out = {ak_reg, reg_at(sh)};
        return true;
    case ppc_opnd::fpr:
        if (sh < 0) return false;
        out = {ak_fpr, reg_at(sh)};
        return true;
    case ppc_opnd::crf:
        // The same operand kind sits in different places, so the field decides the shift. With
        // bi_field the operand names a CR field but lands in BI, next to a condition bit, hence
        // the special encoder.
        switch (op.field) {
        case ppc_field::crfd: out = {ak_u3, field_at(23, 3)}; return true;
        case ppc_field::crfs: out = {ak_u3, field_at(18, 3)}; return true;
        case ppc_field::crfs_low: out = {ak_u3, field_at(0, 3)}; return true;
        case ppc_field::bi_field: out = {ak_crbit, enc(asm_op::crf_bi)}; return true;
        default: return false;
        }
    case ppc_opnd::crbit:
        if (sh < 0) return false;
        out = {ak_crbit, field_at(sh, 5)};
        return true;
    case ppc_opnd::uimm:
    case ppc_opnd::simm:
    case ppc_opnd::number:
        // The field picks the encoder here, not the signedness of the operand kind: the three
        // kinds share one list, and a field without its own case falls through to the plain 5-bit
        // handling.
        switch (op.field) {
        case ppc_field::l: out = {ak_lbit, field_at(21, 1)}; return true;
        case ppc_field::simm: out = {ak_imm16, enc(asm_op::s16)}; return true;
        case ppc_field::uimm: out = {ak_imm16, enc(asm_op::u16)}; return true;
        case ppc_field::neg_simm: out = {ak_imm16, enc(asm_op::neg16)}; return true;
        case ppc_field::crm: out = {ak_u10, field_at(12, 8)}; return true;
        case ppc_field::fm: out = {ak_u10, field_at(17, 8)}; return true;
        case ppc_field::imm4: out = {ak_u4, field_at(12, 4)}; return true;
        case ppc_field::e_bit: out = {ak_small, field_at(15, 1)}; return true;
        case ppc_field::crfd: out = {ak_u3, field_at(23, 3)}; return true;
        case ppc_field::crfs: out = {ak_u3, field_at(18, 3)}; return true;
        case ppc_field::spr: out = {ak_spr, enc(asm_op::spr)}; return true;
        default:
            if (sh < 0) return false;
            // Only the form tells this immediate from an ordinary 5-bit one in the same position,
            // so it has to be tested before the general unsigned slot is chosen.
            if (form == ppc_form::rd_simm5) {
                out = {ak_small, enc(asm_op::simm5, sh, 5)};
                return true;
            }
            out = {ak_u5, field_at(sh, 5)};
            return true;
        }
    case ppc_opnd::disp:
        // For the ev_ fields the last argument is the exponent of the access size: 3 for 8 bytes,
        // 2 for 4 and 1 for 2.
        switch (op.field) {
        case ppc_field::simm: out = {ak_disp, enc(asm_op::disp_d)}; return true;
        case ppc_field::de: out = {ak_disp, enc(asm_op::disp_de)}; return true;
        case ppc_field::ev_d8: out = {ak_disp, enc(asm_op::disp_ev, 0, 3)}; return true;
        case ppc_field::ev_d4: out = {ak_disp, enc(asm_op::disp_ev, 0, 2)}; return true;
        case ppc_field::ev_d2: out = {ak_disp, enc(asm_op::disp_ev, 0, 1)}; return true;
        default: return false;
        }
    case ppc_opnd::target:
        // The width member of these encoders carries the absolute-address choice, not a bit count.
        // The two kinds are kept apart because an I-form branch has a far longer displacement
        // field than a conditional one.
        if (branch_i)
            out = {ak_target_i, enc(asm_op::br_i, 0, absolute ? 1 : 0)};
        else
            out = {ak_target_b, enc(asm_op::br_b, 0, absolute ? 1 : 0)};
        return true;
    // SPR, DCR and PMR numbers share one encoder, since their instructions split the number into
    // halves the same way; only the accepted kind differs.
    case ppc_opnd::spr: out = {ak_spr, enc(asm_op::spr)}; return true;
    case ppc_opnd::dcr: out = {ak_dcr, enc(asm_op::spr)}; return true;
    case ppc_opnd::pmr: out = {ak_pmr, enc(asm_op::spr)}; return true;
    case ppc_opnd::sr: out = {ak_sr, reg_at(16, 4)}; return true;
    default: return false;
    }
}

// Immediates that take only unsigned values (a negative one is refused,
// its subtracting form is SUBI).
bool unsigned_immediate(std::string_view name) {
    // Names are compared whole, so the dotted ADDIC. needs its own entry; ADDIC does not cover it.
    static constexpr std::string_view names[] = {"ADDI", "ADDIC", "ADDIC.", "ADDIS", "TDI", "TWI"};
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

// Everything build() collects. Candidates hold indexes into records and keywords hold indexes into
// candidates, so entries may be appended but not reordered or removed afterwards.
struct builder {
    std::vector<asm_instruction> records;
    std::vector<asm_keyword> keywords;
    std::vector<asm_candidates> candidates;
    std::vector<std::string_view> missing;
    std::vector<std::string> names;  // storage of generated names (stable: reserved)
};

// The returned pointer is kept in records and keywords. A reallocation of names would move short
// strings, whose characters lie inside the string object, and leave those pointers dangling;
// build() therefore reserves the storage before the first call.
const char* keep_name(builder& b, const std::string& n) {
    b.names.push_back(n);
    return b.names.back().c_str();
}

// Slots are filled in the order the operands are written, which need not be the order of their
// fields in the word. The caller must pass no more slots than a record holds; slots not filled
// keep their defaults.
asm_instruction make(uint8_t set, uint32_t opcode, const char* name, std::initializer_list<slot_spec> slots) {
    asm_instruction r;
    r.set = set;
    r.opcode = opcode;
    r.name = name;
    int i = 0;
    for (const slot_spec& s : slots) {
        r.kinds[i] = s.kind;
        r.enc[i] = s.e;
        ++i;
    }
    return r;
}

// Slots used by the hand-written records.
constexpr slot_spec s_rd{ak_reg, {asm_op::reg, 21, 5}};
constexpr slot_spec s_ra{ak_reg, {asm_op::reg, 16, 5}};
constexpr slot_spec s_rb{ak_reg, {asm_op::reg, 11, 5}};
// For aliases such as MR rA,rS, which the architecture defines as OR rA,rS,rS: one written
// register has to fill two fields.
constexpr slot_spec s_rs_twice{ak_reg, {asm_op::reg_twice, 21, 5}};
// Takes a CR field, while s_bi below takes a complete CR bit number. BI is four times the field
// plus the condition bit, so BEQ CR3 needs 4 * 3 + 2 = 14, with the 2 already in the opcode.
constexpr slot_spec s_crf_bi{ak_crbit, {asm_op::crf_bi, 0, 0}};
constexpr slot_spec s_bi{ak_crbit, {asm_op::field, 16, 5}};
constexpr slot_spec s_target_b{ak_target_b, {asm_op::br_b, 0, 0}};
constexpr slot_spec s_target_ba{ak_target_b, {asm_op::br_b, 0, 1}};
constexpr slot_spec s_crfd{ak_u3, {asm_op::field, 23, 3}};
constexpr slot_spec s_s16{ak_imm16, {asm_op::s16, 0, 0}};
constexpr slot_spec s_u16{ak_imm16, {asm_op::u16, 0, 0}};
// Serves the subtracting aliases, which are additions of the negated value: SUBI with 5 has to
// store -5, that is 0xFFFB.
constexpr slot_spec s_neg16{ak_imm16, {asm_op::neg16, 0, 0}};
constexpr slot_spec s_spr{ak_spr, {asm_op::spr, 0, 0}};
constexpr slot_spec s_sprg{ak_sprg, {asm_op::sprg, 0, 0}};
// CRSET and CRCLR repeat their single bit number in all three CR operand fields; CRNOT and CRMOVE
// repeat only the source, which is what s_crb2 is for.
constexpr slot_spec s_crb3{ak_u5, {asm_op::field3x, 0, 0}};
constexpr slot_spec s_crb2{ak_u5, {asm_op::field2x, 0, 0}};
constexpr slot_spec s_crbd{ak_u5, {asm_op::field, 21, 5}};
constexpr slot_spec s_crba{ak_u5, {asm_op::field, 16, 5}};
constexpr slot_spec s_la{ak_disp_la, {asm_op::disp_la, 0, 0}};
constexpr slot_spec s_small{ak_small, {asm_op::none, 0, 0}};  // first value of a two-value rotate
constexpr slot_spec s_sh6{ak_small, {asm_op::sh6, 0, 6}};
constexpr slot_spec s_mb6{ak_small, {asm_op::mb6, 0, 6}};
// The width member holds the rot_ code of the alias here, not a field width.
constexpr slot_spec rot(int which) { return {ak_small, {asm_op::rotate, 0, uint8_t(which)}}; }

constexpr uint32_t P(uint32_t primary) { return primary << 26; }
// The extended opcode starts at bit 1, which leaves bit 0 for Rc or LK. X(31, 444) gives
// 0x7C000000 | 0x378 = 0x7C000378.
constexpr uint32_t X(uint32_t primary, uint32_t xo) { return P(primary) | xo << 1; }

// Branch conditions: name, BO, bit within the CR field.
struct condition {
    // BO 12 branches when the bit is set and 4 when it is clear; bits 0 to 3 are LT, GT, EQ and
    // SO. LE is therefore "not GT": BO 4 with bit 1.
    const char* name;
    uint32_t bo;
    uint32_t bit;
};
constexpr condition conditions[] = {
    {"LT", 12, 0}, {"LE", 4, 1}, {"EQ", 12, 2}, {"GE", 4, 0}, {"GT", 12, 1}, {"NL", 4, 0},
    {"NE", 4, 2},  {"NG", 4, 1}, {"SO", 12, 3}, {"NS", 4, 3}, {"UN", 12, 3}, {"NU", 4, 3},
};
// The decrementing forms: name, BO, whether they take a condition bit.
struct dec_form {
    const char* name;
    uint32_t bo;
    bool bit;
};
constexpr dec_form dec_forms[] = {
    {"BDNZ", 16, false}, {"BDZ", 18, false}, {"BDNZF", 0, true}, {"BDNZT", 8, true},
    {"BDZF", 2, true},   {"BDZT", 10, true}, {"BF", 4, true},    {"BT", 12, true},
};
// Trap conditions: name, TO.
struct trap_cond {
    // TO is a sum of conditions: 16 signed less, 8 signed greater, 4 equal, 2 unsigned less, 1
    // unsigned greater. LE is 16 + 4 = 20 and LGE is 4 + 1 = 5.
    const char* name;
    uint32_t to;
};
constexpr trap_cond traps[] = {
    {"LT", 16}, {"LE", 20}, {"EQ", 4},  {"GE", 12}, {"GT", 8},  {"NL", 12}, {"NE", 24},
    {"NG", 20}, {"LLT", 2}, {"LLE", 6}, {"LGE", 5}, {"LGT", 1}, {"LNL", 5}, {"LNG", 6},
};

// DCR names of the 403 moves (MFBEAR ... MTIOCR move device control
// registers).
bool dcr_name(std::string_view n) {
    static constexpr std::string_view names[] = {"BEAR", "BESR", "EXISR", "EXIER", "IOCR"};
    for (std::string_view d : names)
        if (d == n) return true;
    // Accepts three-character names starting with BR and names of whatever length starting with
    // DMA. This tests the spelling only; the number still has to come from the sprs table.
    return (n.size() == 3 && n.substr(0, 2) == "BR") || n.substr(0, 3) == "DMA";
}

// The SPR number of a name for a mnemonic of that variant.
bool spr_number(std::string_view name, uint16_t variant, uint32_t& out) {
    // Mnemonics of the Book E set name the Book E registers.
    const bool booke = (variant & (asm_v_booke | asm_m_set8)) != 0;
    // The comma expression stores the number and then returns true. These fixed names are answered
    // before the table and regardless of the variant.
    if (name == "XER") return out = 1, true;
    if (name == "CTR") return out = 9, true;
    if (name == "DSISR") return out = 18, true;
    if (name == "DAR") return out = 19, true;
    if (name == "DEC") return out = 22, true;
    if (name == "SRR0") return out = 26, true;
    if (name == "SRR1") return out = 27, true;
    for (const asm_names::spr_name& s : asm_names::sprs) {
        if (s.name != name) continue;
        // One name may stand in the table for both sets with different numbers, so an entry of the
        // other set is skipped and the search goes on. An entry with neither flag serves both.
        if ((s.variant & asm_v_booke) && !booke) continue;
        if ((s.variant & asm_v_classic) && booke) continue;
        out = s.number;
        return true;
    }
    return false;
}

// Declared ahead because simplified() consults it for MF and MT names before treating the rest of
// the name as a register.
void described(builder& b, std::string_view m, uint16_t flags, std::vector<asm_instruction>& out);

// The hand-written records of a mnemonic (simplified forms and moves);
// false when the mnemonic is none of them.
bool simplified(builder& b, std::string_view m, uint16_t flags, std::vector<asm_instruction>& out) {
    const uint8_t set = (flags & asm_m_set8) ? asm_set_booke : asm_set_classic;
    const std::string name(m);
    // Stored even when no alias matches, so a mnemonic can use several places in b.names: one here
    // and one for each usable-looking record that described() starts.
    const char* nm = keep_name(b, name);
    auto add = [&](uint32_t opcode, std::initializer_list<slot_spec> slots) {
        out.push_back(make(set, opcode, nm, slots));
    };
    // Branches with a condition.
    for (const condition& c : conditions) {
        const std::string cc = c.name;
        for (int lk = 0; lk < 2; ++lk)
            for (int aa = 0; aa < 2; ++aa) {
                // The link suffix comes before the absolute one, as in BNELA. The comparison is
                // for the whole name, so BNE does not swallow BNEL or BNELR.
                if (name != "B" + cc + (lk ? "L" : "") + (aa ? "A" : "")) continue;
                const uint32_t op = P(16) | c.bo << 21 | c.bit << 16 | uint32_t(aa) << 1 | uint32_t(lk);
                // The first record has no CR field and leaves the upper BI bits zero, meaning CR0.
                // Plain BEQ is 16 << 26 | 12 << 21 | 2 << 16 = 0x41820000.
                add(op, {aa ? s_target_ba : s_target_b});
                add(op, {s_crf_bi, aa ? s_target_ba : s_target_b});
                return true;
            }
        for (int lk = 0; lk < 2; ++lk) {
            const uint32_t lkb = uint32_t(lk);
            if (name == "B" + cc + "CTR" + (lk ? "L" : "")) {
                add(X(19, 528) | c.bo << 21 | c.bit << 16 | lkb, {});
                add(X(19, 528) | c.bo << 21 | c.bit << 16 | lkb, {s_crf_bi});
                return true;
            }
            if (name == "B" + cc + "LR" + (lk ? "L" : "")) {
                add(X(19, 16) | c.bo << 21 | c.bit << 16 | lkb, {});
                add(X(19, 16) | c.bo << 21 | c.bit << 16 | lkb, {s_crf_bi});
                return true;
            }
        }
    }
    for (const dec_form& d : dec_forms) {
        const std::string dn = d.name;
        for (int lk = 0; lk < 2; ++lk) {
            for (int aa = 0; aa < 2; ++aa) {
                if (name != dn + (lk ? "L" : "") + (aa ? "A" : "")) continue;
                const uint32_t op = P(16) | d.bo << 21 | uint32_t(aa) << 1 | uint32_t(lk);
                const slot_spec t = aa ? s_target_ba : s_target_b;
                // These names do not say which condition is tested, so the operand has to give the
                // full CR bit number instead of a CR field.
                if (d.bit)
                    add(op, {s_bi, t});
                else
                    add(op, {t});
                return true;
            }
            const uint32_t lkb = uint32_t(lk);
            if (name == dn + "LR" + (lk ? "L" : "")) {
                if (d.bit)
                    add(X(19, 16) | d.bo << 21 | lkb, {s_bi});
                else
                    add(X(19, 16) | (d.bo | 0) << 21 | lkb, {});
                return true;
            }
            // Only BF (4) and BT (12) get a CTR form: the others decrement CTR, which the
            // architecture does not allow in a branch that also takes its target from CTR.
            if (d.bo == 4 || d.bo == 12) {
                if (name == dn + "CTR" + (lk ? "L" : "")) {
                    add(X(19, 528) | d.bo << 21 | lkb, {s_bi});
                    return true;
                }
            }
        }
    }
    // Traps.
    for (const trap_cond& t : traps) {
        if (name == "TW" + std::string(t.name)) return add(X(31, 4) | t.to << 21, {s_ra, s_rb}), true;
        if (name == "TW" + std::string(t.name) + "I") return add(P(3) | t.to << 21, {s_ra, s_s16}), true;
    }
    // The arrays behind the slot lists live only as long as the plains array, so make() has to
    // copy the slots into the record before this function returns.
    struct plain {
        const char* name;
        uint32_t opcode;
        std::initializer_list<slot_spec> slots;
    };
    // Fixed operands are already in the opcode. MFTBL carries SPR 268 as 12 in the low half and 8
    // in the high half (8 * 32 + 12), BCTR and BLR carry BO 20 for "branch always", MTCR selects
    // all eight CR fields with 0xFF, and the ISEL names carry the CR0 bit number at bit 6.
    const plain plains[] = {
        {"TRAP", X(31, 4) | 31u << 21, {}},
        {"NOP", P(24), {}},
        {"LI", P(14), {s_rd, s_s16}},
        {"LIS", P(15), {s_rd, s_s16}},
        {"LA", P(14), {s_rd, s_la}},
        {"SUBI", P(14), {s_rd, s_ra, s_neg16}},
        {"SUBIS", P(15), {s_rd, s_ra, s_neg16}},
        {"SUBIC", P(12), {s_rd, s_ra, s_neg16}},
        {"SUBIC.", P(13), {s_rd, s_ra, s_neg16}},
        {"MR", X(31, 444), {s_ra, s_rs_twice}},
        {"MR.", X(31, 444) | 1, {s_ra, s_rs_twice}},
        {"NOT", X(31, 124), {s_ra, s_rs_twice}},
        {"NOT.", X(31, 124) | 1, {s_ra, s_rs_twice}},
        {"EVMR", P(4) | 535, {s_rd, {ak_reg, {asm_op::reg_twice, 16, 5}}}},
        {"EVNOT", P(4) | 536, {s_rd, {ak_reg, {asm_op::reg_twice, 16, 5}}}},
        {"CRSET", X(19, 289), {s_crb3}},
        {"CRCLR", X(19, 193), {s_crb3}},
        {"CRNOT", X(19, 33), {s_crbd, s_crb2}},
        {"CRMOVE", X(19, 449), {s_crbd, s_crb2}},
        {"ROTLW", P(23) | 31u << 1, {{ak_reg, reg_at(16)}, s_rd, s_rb}},
        {"ROTLW.", P(23) | 31u << 1 | 1, {{ak_reg, reg_at(16)}, s_rd, s_rb}},
        {"MTCR", X(31, 144) | 0xFFu << 12, {s_rd}},
        {"MFTBL", X(31, 371) | 12u << 16 | 8u << 11, {s_rd}},
        {"MFTBU", X(31, 371) | 13u << 16 | 8u << 11, {s_rd}},
        {"MFSPRG", X(31, 339) | 16u << 16 | 8u << 11, {s_rd, s_sprg}},
        {"MTSPRG", X(31, 467) | 16u << 16 | 8u << 11, {s_sprg, s_rd}},
        {"ISELLT", X(31, 15), {s_rd, s_ra, s_rb}},
        {"ISELGT", X(31, 15) | 1u << 6, {s_rd, s_ra, s_rb}},
        {"ISELEQ", X(31, 15) | 2u << 6, {s_rd, s_ra, s_rb}},
        {"BCTR", X(19, 528) | 20u << 21, {}},
        {"BCTRL", X(19, 528) | 20u << 21 | 1, {}},
        {"BLR", X(19, 16) | 20u << 21, {}},
        {"BLRL", X(19, 16) | 20u << 21 | 1, {}},
        // The 4xx TLB writes of the high and low word (TLBWE with WS 0 and 1).
        {"TLBWEHI", X(31, 978), {s_rd, s_ra}},
        {"TLBWELO", X(31, 978) | 1u << 11, {s_rd, s_ra}},
        // 64-bit integer and conversion instructions.
        {"CNTLZD", X(31, 58), {s_ra, s_rd}},
        {"CNTLZD.", X(31, 58) | 1, {s_ra, s_rd}},
        {"EXTSW", X(31, 986), {s_ra, s_rd}},
        {"DIVD", X(31, 489), {s_rd, s_ra, s_rb}},
        {"DIVDO", X(31, 489) | 0x400, {s_rd, s_ra, s_rb}},
        {"DIVDU", X(31, 457), {s_rd, s_ra, s_rb}},
        {"DIVDUO", X(31, 457) | 0x400, {s_rd, s_ra, s_rb}},
        {"MULHD", X(31, 73), {s_rd, s_ra, s_rb}},
        {"MULHDU", X(31, 9), {s_rd, s_ra, s_rb}},
        {"MULLD", X(31, 233), {s_rd, s_ra, s_rb}},
        {"MULLDO", X(31, 233) | 0x400, {s_rd, s_ra, s_rb}},
        {"SLD", X(31, 27), {s_ra, s_rd, s_rb}},
        {"SRD", X(31, 539), {s_ra, s_rd, s_rb}},
        {"SRAD", X(31, 794), {s_ra, s_rd, s_rb}},
        {"TD", X(31, 68), {{ak_u5, {asm_op::field, 21, 5}}, s_ra, s_rb}},
        {"TDI", P(2), {{ak_u5, {asm_op::field, 21, 5}}, s_ra, s_u16}},
        // 64-bit rotates (MD, MDS and XS forms): rA, rS, then SH, rB, MB or ME.
        {"RLDICL", P(30) | 0u << 2, {{ak_reg, reg_at(16)}, s_rd, s_sh6, s_mb6}},
        {"RLDICR", P(30) | 1u << 2, {{ak_reg, reg_at(16)}, s_rd, s_sh6, s_mb6}},
        {"RLDIC", P(30) | 2u << 2, {{ak_reg, reg_at(16)}, s_rd, s_sh6, s_mb6}},
        {"RLDIMI", P(30) | 3u << 2, {{ak_reg, reg_at(16)}, s_rd, s_sh6, s_mb6}},
        {"RLDCL", P(30) | 8u << 1, {{ak_reg, reg_at(16)}, s_rd, s_rb, s_mb6}},
        {"RLDCR", P(30) | 9u << 1, {{ak_reg, reg_at(16)}, s_rd, s_rb, s_mb6}},
        {"SRADI", P(31) | 413u << 2, {{ak_reg, reg_at(16)}, s_rd, s_sh6}},
        {"FCFID", X(63, 846), {{ak_fpr, reg_at(21)}, {ak_fpr, reg_at(11)}}},
        {"FCTID", X(63, 814), {{ak_fpr, reg_at(21)}, {ak_fpr, reg_at(11)}}},
        {"FCTIDZ", X(63, 815), {{ak_fpr, reg_at(21)}, {ak_fpr, reg_at(11)}}},
        {"EQU", 0, {}},
        {"ORG", 0, {{ak_imm16 | ak_target_i, {asm_op::org, 0, 0}}}},
        {"UNDEF", 0, {{ak_small, {asm_op::undef, 0, 0}}}},
    };
    for (const plain& p : plains) {
        if (name != p.name) continue;
        asm_instruction r = make(set, p.opcode, nm, p.slots);
        if (name == "UNDEF") r.size = 2;
        // EQU and ORG are directives with no instruction word of their own, so their size is set
        // to 0 in place of the record's default.
        if (name == "EQU" || name == "ORG") r.size = 0;
        out.push_back(r);
        return true;
    }
    // MFTB rD and MFTB rD,TBR.
    if (name == "MFTB") {
        // Without a second operand the time base's lower half is meant, so SPR 268 is built in.
        // The other record leaves the SPR field zero for its operand to fill.
        add(X(31, 371) | 12u << 16 | 8u << 11, {s_rd});
        add(X(31, 371), {s_rd, s_spr});
        return true;
    }
    // Compares without the L operand, with and without the CR field.
    struct cmpw {
        const char* name;
        uint32_t opcode;
        slot_spec last;
    };
    // The L bit stays zero in all four opcodes, which makes them word compares. The signed forms
    // take a signed immediate and the logical one an unsigned immediate.
    const cmpw cmps[] = {
        {"CMPW", X(31, 0), s_rb}, {"CMPLW", X(31, 32), s_rb}, {"CMPWI", P(11), s_s16}, {"CMPLWI", P(10), s_u16}};
    for (const cmpw& c : cmps) {
        if (name != c.name) continue;
        add(c.opcode, {s_crfd, s_ra, c.last});
        // With no CR field written, the crfD bits stay zero and the result goes to CR0.
        add(c.opcode, {s_ra, c.last});
        return true;
    }
    // Rotate and shift mnemonics.
    struct rotate {
        const char* name;
        uint32_t opcode;
        uint8_t which;
        bool two;
    };
    // Primary 21 is RLWINM and 20 is RLWIMI, which inserts into the old value of rA. The shift and
    // mask fields must be computed from the written values: SLWI by 4 means SH 4, MB 0 and ME 31 -
    // 4 = 27.
    const rotate rotates[] = {
        {"ROTLWI", P(21), rot_rotlwi, false}, {"ROTRWI", P(21), rot_rotrwi, false},
        {"SLWI", P(21), rot_slwi, false},     {"SRWI", P(21), rot_srwi, false},
        {"CLRLWI", P(21), rot_clrlwi, false}, {"CLRRWI", P(21), rot_clrrwi, false},
        {"CLRLSLWI", P(21), rot_clrlslwi, true}, {"EXTLWI", P(21), rot_extlwi, true},
        {"EXTRWI", P(21), rot_extrwi, true},  {"INSLWI", P(20), rot_inslwi, true},
        {"INSRWI", P(20), rot_insrwi, true},
    };
    for (const rotate& r : rotates)
        for (int dot = 0; dot < 2; ++dot) {
            if (name != std::string(r.name) + (dot ? "." : "")) continue;
            const uint32_t op = r.opcode | uint32_t(dot);
            // In the two-value forms the slot of the first value writes nothing by itself, so the
            // encoder in the last slot has to account for both values.
            if (r.two)
                add(op, {{ak_reg, reg_at(16)}, s_rd, s_small, rot(r.which)});
            else
                add(op, {{ak_reg, reg_at(16)}, s_rd, rot(r.which)});
            return true;
        }
    // SUB and SUBC: SUBF and SUBFC with the operands swapped.
    struct swapped {
        const char* name;
        uint32_t xo;
    };
    const swapped subs[] = {{"SUB", 40}, {"SUBC", 8}};
    for (const swapped& s : subs)
        for (int oe = 0; oe < 2; ++oe)
            for (int rc = 0; rc < 2; ++rc) {
                if (name != std::string(s.name) + (oe ? "O" : "") + (rc ? "." : "")) continue;
                // SUBF computes rB - rA, so the first source goes into the rB field. SUB R3,R4,R5
                // becomes SUBF R3,R5,R4, which is 0x7C652050.
                add(X(31, s.xo) | uint32_t(oe) << 10 | uint32_t(rc), {s_rd, s_rb, s_ra});
                return true;
            }
    // Moves from and to a named special register.
    if (name.size() > 2 && (name.compare(0, 2, "MF") == 0 || name.compare(0, 2, "MT") == 0)) {
        // Instructions of their own (MFMSR, MTMSR, MFCR ...) come first.
        described(b, m, flags, out);
        if (!out.empty()) return true;
        const bool to = name[1] == 'T';
        const std::string reg = name.substr(2);
        uint32_t number = 0;
        if (dcr_name(reg)) {
            for (const asm_names::spr_name& s : asm_names::sprs)
                if (s.name == reg) {
                    // The number is stored with its halves swapped: the low five bits go to bit 16
                    // and the high five to bit 11.
                    const uint32_t f = (s.number & 31) << 16 | (s.number >> 5 & 31) << 11;
                    if (to)
                        add(X(31, 451) | f, {s_rd});
                    else
                        add(X(31, 323) | f, {s_rd});
                    return true;
                }
            // A name that looks like a DCR but is not in the table is not tried as an SPR; without
            // a record from elsewhere the mnemonic ends up in the missing list.
            return false;
        }
        if (!spr_number(reg, flags, number)) return false;
        // The time base is written through other SPR numbers than it is read through, so a write
        // replaces the number just looked up. For 284 the halves below are 28 at bit 16 and 8 at
        // bit 11.
        if (to && (reg == "TBL" || reg == "TBU")) number = reg == "TBL" ? 284 : 285;
        const uint32_t f = (number & 31) << 16 | (number >> 5 & 31) << 11;
        if (to)
            add(X(31, 467) | f, {s_rd});
        else
            add(X(31, 339) | f, {s_rd});
        return true;
    }
    return false;
}

// Upper-case name of a shared-description record with its suffixes.
std::string upper(std::string_view s) {
    std::string out(s);
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The records of the shared description that a mnemonic names.
void described(builder& b, std::string_view m, uint16_t flags, std::vector<asm_instruction>& out) {
    const ppc_family* families[] = {&ppc_family_primary(), &ppc_family_op19(), &ppc_family_op31(),
                                    &ppc_family_op59(),    &ppc_family_op63(), &ppc_family_op4_spe()};
    for (const ppc_family* fam : families)
        for (const ppc_insn_desc& r : fam->records) {
            const std::string base = upper(r.name);
            // A prefix match is only a first filter. ADDI starts with ADD, but the rest "I" is no
            // suffix combination and the record is dropped below.
            if (m.substr(0, base.size()) != base) continue;
            const std::string_view rest = m.substr(base.size());
            uint32_t bits = 0;
            bool aa = false;
            bool ok = false;
            // The suffix combinations the record allows, in the order they are written.
            for (int v = 0; v < 16 && !ok; ++v) {
                const bool oe = v & 1, rc = v & 2, lk = v & 4, a = v & 8;
                if ((oe && !(r.suffix & sx_oe)) || (rc && !(r.suffix & sx_rc)) || (lk && !(r.suffix & sx_lk)) ||
                    (a && !(r.suffix & sx_aa)))
                    continue;
                // The suffix is rebuilt in written order: O, L, A, then the dot. For ADDO. the
                // base is ADD and the rest "O.", giving bits 0x400 | 1; for BLA the rest "LA"
                // gives 1 | 2. Rc and LK share bit 0.
                std::string s;
                if (oe) s += "O";
                if (lk) s += "L";
                if (a) s += "A";
                if (rc) s += ".";
                if (s != rest) continue;
                bits = (oe ? 0x400u : 0) | (rc || lk ? 1u : 0) | (a ? 2u : 0);
                aa = a;
                ok = true;
            }
            if (!ok) continue;
            // A record gated to the Book E set alone belongs to set 8.
            const bool booke_only = r.gate.any_of == pf_booke_spe || (flags & asm_m_set8);
            asm_instruction rec;
            rec.set = booke_only || fam == &ppc_family_op4_spe() ? asm_set_booke : asm_set_classic;
            rec.opcode = r.match | bits;
            // An X-form name that ends in '.' (STWCX.) records: Rc is set.
            if (base.back() == '.' && (r.mask & 0x7FE) && !(r.mask & 1)) rec.opcode |= 1;
            rec.name = keep_name(b, std::string(m));
            const bool branch_i = (r.match >> 26) == 18 || (r.match >> 26) == 22;  // b, be
            int slot = 0;
            bool usable = true;
            for (const ppc_operand_spec& op : ppc_form_of(r.form).ops) {
                if (op.kind == ppc_opnd::end) break;
                slot_spec s{};
                // One operand the assembler cannot take drops the whole record; keeping the rest
                // would accept a line with too few operands and encode it wrongly.
                if (!slot_of(op, r.form, branch_i, aa, s)) {
                    usable = false;
                    break;
                }
                // Done here because slot_of() sees only the operand and its form, not the mnemonic
                // that calls for the unsigned range.
                if (s.e.op == asm_op::s16 && unsigned_immediate(m)) s.e.op = asm_op::u16;
                rec.kinds[slot] = s.kind;
                rec.enc[slot] = s.e;
                ++slot;
            }
            if (!usable) continue;
            // The same encoding twice (records that differ only in their
            // gate) is kept once.
            bool dup = false;
            for (const asm_instruction& o : out)
                if (o.opcode == rec.opcode && std::equal(o.kinds, o.kinds + asm_slots, rec.kinds)) dup = true;
            if (!dup) out.push_back(rec);
        }
}

builder build() {
    builder b;
    // Has to come before the first keep_name() and stay above the number of names generated,
    // registers included; see keep_name() for what a reallocation would break.
    b.names.reserve(4096);
    for (const asm_names::mnemonic_name& mn : asm_names::mnemonics) {
        std::vector<asm_instruction> found;
        if (!simplified(b, mn.name, mn.flags, found)) described(b, mn.name, mn.flags, found);
        if (found.empty()) {
            // With no keyword added, a lookup of this name does not find a mnemonic; it is only
            // listed as missing.
            b.missing.push_back(mn.name);
            continue;
        }
        asm_candidates c;
        // A candidate entry has room for three records. Further ones are ignored, so the order in
        // which they were found matters.
        for (size_t i = 0; i < found.size() && i < 3; ++i) {
            if (mn.flags & asm_m_set8) found[i].set = asm_set_booke;
            // The index is taken before the push, so it names the record about to be added;
            // k.number below relies on the same order for candidates.
            c.record[i] = int16_t(b.records.size());
            b.records.push_back(found[i]);
        }
        asm_keyword k;
        k.name = mn.name;
        k.token = asm_tok_mnemonic;
        k.number = uint16_t(b.candidates.size());
        // Only the two CPU-set flags are kept, as asm_find_keyword() filters by them; the set8
        // flag has already taken effect on the records.
        k.variant = mn.flags & (asm_v_classic | asm_v_booke);
        b.candidates.push_back(c);
        b.keywords.push_back(k);
    }
    // Register names.
    auto reg = [&b](std::string_view name, uint8_t cls, uint32_t number, uint16_t variant = 0) {
        asm_keyword k;
        k.name = name;
        k.token = asm_tok_register;
        k.reg_class = cls;
        k.reg_number = number;
        k.variant = variant;
        b.keywords.push_back(k);
    };
    for (int i = 0; i < 32; ++i) reg(keep_name(b, "R" + std::to_string(i)), arc_gpr, uint32_t(i));
    for (int i = 0; i < 32; ++i) reg(keep_name(b, "GPR" + std::to_string(i)), arc_gpr, uint32_t(i));
    for (int i = 0; i < 32; ++i) reg(keep_name(b, "FPR" + std::to_string(i)), arc_gpr, uint32_t(i));
    for (int i = 0; i < 32; ++i) reg(keep_name(b, "F" + std::to_string(i)), arc_fpr, uint32_t(i));
    for (int i = 0; i < 8; ++i) reg(keep_name(b, "CR" + std::to_string(i)), arc_crf, uint32_t(i));
    // The numbers are bit positions within a CR field, the same as the bit column of the branch
    // conditions.
    reg("LT", arc_cond, 0);
    reg("GT", arc_cond, 1);
    reg("EQ", arc_cond, 2);
    reg("SO", arc_cond, 3);
    reg("MQ", arc_class16, 0);
    reg("RTCU", arc_class16, 4);
    reg("RTCL", arc_class16, 5);
    reg("SDR1", arc_class16, 25);
    // Added before the sprs table, so these names resolve to this class even if the table lists
    // them too.
    reg("XER", arc_class18, 1);
    reg("CTR", arc_class18, 9);
    reg("DSISR", arc_class18, 18);
    reg("DAR", arc_class18, 19);
    reg("DEC", arc_class18, 22);
    reg("SRR0", arc_class18, 26);
    reg("SRR1", arc_class18, 27);
    // The variant goes along so that a name with a different number in each set resolves according
    // to the CPU.
    for (const asm_names::spr_name& s : asm_names::sprs) reg(s.name, arc_spr, s.number, s.variant);
    return b;
}

}  // namespace

const asm_tables& asm_get_tables() {
    // Both statics are built on the first call, in this order. The builder must outlive the call
    // because records and keywords point into its names.
    static const builder b = build();
    static const asm_tables t{b.records, b.keywords, b.candidates, b.missing};
    return t;
}

const asm_keyword* asm_find_keyword(std::string_view word, bool booke) {
    // Mnemonics come before registers in the list, so a mnemonic wins over a register of the same
    // spelling.
    for (const asm_keyword& k : asm_get_tables().keywords) {
        if (k.name.size() != word.size()) continue;
        bool same = true;
        // Only the typed word is converted, so table names must be upper case to be found.
        for (size_t i = 0; i < word.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(word[i])) == k.name[i];
        if (!same) continue;
        // A name of the wrong CPU set does not end the search, since the same spelling may follow
        // for the other set. Null is returned when no entry fits.
        if ((k.variant & asm_v_booke) && !booke) continue;
        if ((k.variant & asm_v_classic) && booke) continue;
        return &k;
    }
    return nullptr;
}

}  // namespace ksx

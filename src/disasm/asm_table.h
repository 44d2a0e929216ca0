// The line assembler's tables: the instruction records (opcode word with
// every operand field 0, the operand kinds each slot accepts and the
// encoder that places the slot's operand), the keyword table of mnemonics
// and register names, and the candidate index (up to three records per
// mnemonic, tried in order).
//
// The plain instructions are taken from the shared instruction description
// (ppc/ppc_lists.h) by name, so that assembler and disassembler agree on
// every encoding; the simplified mnemonics (branch conditions, traps,
// rotates and shifts, SPR moves and the others) are records of our own.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ksx {

// --- operand kinds: what a slot accepts --------------------------------------------
// An operand fits a slot when its mask (asm_operand_mask_*) and the slot's
// kind share a bit.
enum : uint32_t {
    ak_none = 0x1,        // no operand
    ak_reg = 0x2,         // register field
    ak_crbit = 0x4,       // condition-register bit or field of a branch
    ak_lbit = 0x8,        // L bit of the compares
    ak_u3 = 0x10,         // 3-bit field
    ak_u5 = 0x20,         // 5-bit field
    ak_small = 0x40,      // 1-, 5- and 8-bit fields, rotate amounts, UNDEF
    ak_u10 = 0x80,        // up to 10-bit fields (CRM, FM)
    ak_imm16 = 0x100,     // 16-bit immediate, ORG
    ak_target_b = 0xB00,  // B-form branch target
    ak_target_i = 0x1200, // I-form branch target
    ak_disp = 0x4000,     // displacement forms
    ak_disp_la = 0x6000,  // LA
    ak_fpr = 0x40000,
    ak_spr = 0x400000,
    ak_dcr = 0x800000,
    ak_sr = 0x1000000,
    ak_u4 = 0x2000000,    // IMM of MTFSFI
    ak_sprg = 0x4000000,  // SPRG number
    ak_pmr = 0x8000000,
};

// Masks of the operand forms.
enum : uint32_t {
    am_gpr = 0x1A0006,
    am_fpr = 0x40000,
    am_crf = 0x20014,
    am_cond = 0x34,
    am_spr_name = 0xADE01FE,
    am_generic = 0x1000000,  // SRn, SPRn and the SPR/DCR/PMR digit forms
    am_class16 = 0x8C00000,
    am_num01 = 0xEDA1BFE,
    am_num2_7 = 0xEC01BF4,
    am_num8_31 = 0xEC01BE4,
    am_num8 = 0x8C01BC0,
    am_num10 = 0x8C01B80,
    am_num16 = 0x8C01B00,
    am_num_any = 0x1200,
    am_suffixed = 0x8C01B00,
    am_here = 0x1C00,
    am_here_8 = 0x1C00,
    am_here_16 = 0x1800,
    am_here_any = 0x1000,
    am_disp = 0x4000,
};

// Instruction sets of a record; a record is usable when the CPU's set mask
// (asm_set_mask) shares a bit with it.
enum : uint8_t { asm_set_classic = 7, asm_set_booke = 8 };
constexpr uint32_t asm_set_mask(bool booke) { return booke ? 15u : 7u; }

// --- encoders ----------------------------------------------------------------------------
// An encoder is an operation and its field: the shift of the field's lowest
// bit in the word and its width.
enum class asm_op : uint8_t {
    none,       // the slot takes no operand
    reg,        // register number into the field (no check)
    reg_twice,  // the same register into the field and into bits 16-20 (NOT, MR)
    crf_bi,     // condition-register field into bits 11-13 of BI (value x 4)
    sprg,       // SPRG number into bits 12-15
    field,      // unsigned number checked against the field width
    field3x,    // the same 5-bit value into bits 6-10, 11-15, 16-20 (CRSET)
    field2x,    // the same 5-bit value into bits 11-15, 16-20 (CRNOT)
    simm5,      // signed 5-bit number (-16..31) into bits 11-15 (EVSPLATI)
    u16,        // unsigned 16 bits
    s16,        // signed or unsigned 16 bits
    neg16,      // the two's complement of an unsigned 16-bit value
    spr,        // split SPR/DCR/PMR field
    disp_d,     // displacement and base (D form)
    disp_la,    // LA: the D form after the base-register check
    disp_de,    // DE form: signed 12-bit displacement into bits 4-15, base
    disp_ev,    // SPE displacement scaled by 2^width into bits 16-20
    br_i,       // I-form target (width 1: absolute)
    br_b,       // B-form target (width 1: absolute)
    rotate,     // rotate/shift mnemonic (width: which one), last operand slot
    sh6,        // 6-bit shift of the 64-bit rotates: bits 0-4 to bits 16-20, bit 5 to bit 30
    mb6,        // 6-bit mask begin or end of the 64-bit rotates: bits 0-4 to bits 21-25, bit 5 to bit 26
    org,
    undef,
};

struct asm_encoder {
    asm_op op = asm_op::none;
    uint8_t shift = 0;  // lowest bit of the field, bit 0 the least significant of the word
    uint8_t width = 0;
};

// The rotate and shift mnemonics.
enum : uint8_t {
    rot_rotlwi, rot_rotrwi, rot_slwi, rot_srwi, rot_clrlwi, rot_clrrwi, rot_clrlslwi, rot_extlwi, rot_extrwi,
    rot_inslwi, rot_insrwi,
};

constexpr int asm_slots = 5;

struct asm_instruction {
    uint8_t set = asm_set_classic;
    uint32_t opcode = 0;
    const char* name = "";
    uint32_t kinds[asm_slots] = {ak_none, ak_none, ak_none, ak_none, ak_none};
    asm_encoder enc[asm_slots] = {};
    uint8_t size = 4;
};

// Pseudo-instructions by name.
enum class asm_pseudo : uint8_t { none, equ, org, undef };

// --- keywords ------------------------------------------------------------------------------
enum : uint8_t { asm_tok_mnemonic = 3, asm_tok_register = 17 };
// Variant words: valid only with, or only without, the Book E set.
enum : uint16_t { asm_v_classic = 256, asm_v_booke = 512, asm_m_set8 = 0x1000 };

// Register classes.
enum : uint8_t {
    arc_crf = 1,
    arc_spr = 2,
    arc_cond = 4,
    arc_class16 = 16,
    arc_class18 = 18,
    arc_gpr = 32,
    arc_fpr = 128,
};
constexpr uint32_t asm_generic_number = 0xFF00;  // SRn and SPRn carry 0xFF00 + n

struct asm_keyword {
    std::string_view name;
    uint8_t token = asm_tok_mnemonic;
    uint16_t number = 0;   // mnemonic: its candidate entry
    uint16_t variant = 0;
    uint8_t reg_class = 0;
    uint32_t reg_number = 0;
};

struct asm_candidates {
    int16_t record[3] = {-1, -1, -1};
};

struct asm_tables {
    std::span<const asm_instruction> records;
    std::span<const asm_keyword> keywords;
    std::span<const asm_candidates> candidates;
    // Mnemonics of the keyword list that no record implements.
    std::span<const std::string_view> missing;
};
const asm_tables& asm_get_tables();

// The first keyword of that name (any case) that passes the variant
// filter, or null.
const asm_keyword* asm_find_keyword(std::string_view word, bool booke);

}  // namespace ksx

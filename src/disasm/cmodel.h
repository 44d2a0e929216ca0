// The compression models of compressed PowerPC code: a model record chosen
// by a model code when the processor is selected, and the operations the
// compressed-code frame calls through it (translate a block of code words
// into instructions, scan, patch and restore a breakpoint, branch
// targets). The second-generation model (kind 1) decodes with a
// vocabulary of class definitions and half-word tables that the program
// supplies (SYStem.LOADVOC files, ELF ".sqz_dib_data" sections).
//
// The layer knows nothing of the debugger: it works on the code words it
// is handed and answers with status codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "disasm/cmodel_gen1.h"

namespace ksx {

// Status codes of the model operations.
enum : int {
    cmodel_ok = 0,
    cmodel_fail = -1,            // selection or vocabulary failure
    cmodel_end = -2,             // read past the end of the code words
    cmodel_room = -3,            // output room used up
    cmodel_breakpoint = -4,      // breakpoint pattern met
    cmodel_out_of_step = -5,     // first generation: streams drift apart
    cmodel_mismatch = -6,        // first generation: layout or sync-marker mismatch
    cmodel_no_breakpoint = -7,   // restore found no breakpoint code
    cmodel_no_start = -8,        // first generation: no block start found
    cmodel_incomplete = -9,      // request incomplete
    cmodel_bad_class = -10,      // bad code width or unconfigured class
    cmodel_odd_class = -100,     // odd class length
    cmodel_bad_kind = -101,      // bad class kind
};

// Model codes.
inline constexpr uint32_t cmodel_code_vocabulary = 0x33000000u;

// One translated instruction of the second generation (8 bytes).
struct vocab_output {
    uint32_t address;   // compressed address
    uint32_t word;      // instruction word
};

// The translate request. Code words hold their first stream bit in bit 31.
struct cmodel_request {
    const uint32_t* code = nullptr;
    uint32_t key = 0;          // byte address of the first word
    uint32_t start = 0;        // compressed address of the first instruction
    uint32_t count = 0;        // code words
    vocab_output* out = nullptr;
    uint32_t room = 0;         // entries
    uint32_t* out_count = nullptr;
    uint32_t* end = nullptr;   // the address after the last instruction
    // First generation: per entry the alternate address (may be null) and
    // the class byte of the addresses.
    uint32_t* alternate = nullptr;
    uint8_t class_byte = 0;
};

// One class of the vocabulary.
struct vocab_half {
    int width = 0;
    int routine = 0;             // vocab_routine
    const uint16_t* base = nullptr;
};
enum vocab_routine : int {
    vr_none = 0,
    vr_table = 1,
    vr_zero = 2,
    vr_branch_signed = 3,   // K 12
    vr_branch = 4,          // K 13
    vr_literal = 5,
};
struct vocab_class {
    uint32_t config = 0;
    int index = 0;
    int prefix = 4;
    bool table_swap = false;
    bool result_swap = false;
    vocab_half upper, lower;
    int length() const { return prefix + upper.width + lower.width; }
};

struct vocab_state {
    uint32_t size = 0;            // 512, 1,024 or 2,048
    vocab_class classes[16];
    uint16_t table_a[4096] = {};
    uint16_t table_b[4096] = {};
};

struct cmodel_record {
    int kind = -1;                // 0 table model, 1 vocabulary model, -1 none
    int variant = 0;
    std::shared_ptr<vocab_state> vocab;
    std::shared_ptr<const gen1_tables> tables;  // kind 0
};

// Model codes of the first generation: variant 1 (0x04000000,
// 0x31000000) and variant 2 (0x30100000, 0x30200000); 0 for another code.
int cmodel_gen1_variant(uint32_t code);
// The decoder table set of a first-generation variant. The sets are data
// of the processors' decompressors and are registered by whoever supplies
// them; a variant without a set cannot be selected.
void cmodel_register_gen1_tables(int variant, std::shared_ptr<const gen1_tables> tables);

// Selects the model of a code; the vocabulary model reads its image.
// -1 for an unknown code (the record is cleared) or a refused vocabulary
// (the previous model stays).
int cmodel_select(cmodel_record& m, uint32_t code, const uint8_t* image, size_t image_size);
// 0x1000000 for kind 0, 0x2000000 for kind 1, 0 for none.
uint32_t cmodel_kind_flag(const cmodel_record& m);

// Operations; a kind that lacks one, or no model, answers 1.
int cmodel_translate(const cmodel_record& m, const cmodel_request& r);
int cmodel_scan(const cmodel_record& m, const cmodel_request& r);
// The breakpoint patch of the instruction at `address` into two code words
// read at `key`.
int cmodel_patch_breakpoint(const cmodel_record& m, uint32_t key, uint32_t address, const uint32_t in[2],
                            uint32_t out[2]);
// Restores the original bits from `saved` into `current`.
int cmodel_restore(const cmodel_record& m, uint32_t key, uint32_t address, uint32_t current[2],
                   const uint32_t saved[2]);
int cmodel_branch_target(const cmodel_record& m, uint32_t address, uint32_t word, uint32_t* out);

// The vocabulary's loader, for tests and the fuzz target.
int vocab_load(vocab_state& v, const uint8_t* image, size_t size);

}  // namespace ksx

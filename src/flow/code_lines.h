// The code-line cache of flow decoding: decoders follow the program
// instruction by instruction and must know for each address whether it is
// a branch, of which kind, where a direct branch goes and whether it
// touches data. Reading and disassembling target memory for every
// instruction would be far too slow, so decoded lines of 32 instruction
// words (128 bytes) are kept in one pool: hash tables of 10,007 buckets,
// probed linearly in steps of 17, whose entries come from fixed areas, so
// that no lookup allocates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "flow/flow_services.h"

namespace ksx {

inline constexpr uint32_t code_buckets = 10007;
inline constexpr uint32_t code_probe_step = 17;
inline constexpr int code_probe_limit = 100;
inline constexpr int code_line_words = 32;
inline constexpr uint32_t code_line_bytes = 128;
inline constexpr uint32_t code_no_line = 0xFFFFFFFFu;
// The class given to a direct target without a class of its own.
inline constexpr uint32_t code_target_class = 0x11100000u;
// Access-class bits of the instruction sets on VLE-capable cores.
inline constexpr uint32_t code_class_classic = 0x200000u;
inline constexpr uint32_t code_class_vle = 0x400000u;
// The emulator error of code that cannot be decompressed or translated.
inline constexpr int code_error_decompression = 122;
// The part of an access class that keys a line.
inline constexpr uint32_t code_class_key_mask = 0xFFFF;

// Class words of decoded instructions. Bit 0 marks an instruction without
// a direct target; decoders follow a direct target only for even words.
enum code_class : int32_t {
    ccl_no_target = 1,       // bit: no direct target
    ccl_link = 2,            // bit of the direct branches: with link
    ccl_cond = 0,            // bc
    ccl_cond_link = 2,
    ccl_branch = 4,          // b
    ccl_branch_link = 6,
    ccl_change_of_flow = 8,  // added on VLE-capable and MPC55xx lines
    ccl_plain = 1,
    ccl_bclr = 17,
    ccl_bclr_link = 19,
    ccl_bcctr = 33,
    ccl_bcctr_link = 35,
    ccl_rfi = 65,
    ccl_rfci = 129,
    ccl_mtspr_lr = 257,
    ccl_mtspr_ctr = 513,
    ccl_mtmsr = 1025,
    ccl_mtspr_ictrl = 1537,
    ccl_mtspr_srr1 = 2049,
    ccl_mtspr_csrr1 = 4097,
    ccl_mtspr_pid = 16385,
    ccl_isync = 32769,
    ccl_data_trace = 49153,  // mtlr at the start of a data-trace routine
};

// Change-of-flow flags (the disassembler's encoding).
enum code_flow_flag : uint8_t {
    cff_direct = 0x01,
    cff_direct_cond = 0x02,
    cff_indirect = 0x04,
    cff_indirect_cond = 0x08,
    cff_return = 0x10,
    cff_link = 0x40,
    cff_change_mask = 0x0F,
};

// Data byte of an instruction: size in bytes in bits 0-6, bit 7 a store.
inline constexpr uint8_t code_data_store = 0x80;

struct code_line_entry {
    uint32_t read_status = 1;
    uint32_t use_stamp = 0;
    uint32_t address = code_no_line;
    uint32_t address_class = 0;
    uint32_t use_count = 0;
    uint8_t variant = 0;  // code_line_variant, part of the key
    uint32_t targets[code_line_words] = {};
    uint32_t raw[code_line_words] = {};
    uint16_t classes[code_line_words] = {};  // class words reach 0xC001
    uint8_t data[code_line_words] = {};
    uint8_t flags[code_line_words] = {};
    // VLE cores: one slot per halfword.
    uint32_t half_targets[2 * code_line_words] = {};
    uint32_t half_raw[2 * code_line_words] = {};
    uint16_t half_classes[2 * code_line_words] = {};
    uint8_t half_data[2 * code_line_words] = {};
    uint8_t half_lengths[2 * code_line_words] = {};
    uint8_t half_flags[2 * code_line_words] = {};
};

// Compressed code: a block of 32 << s address units (s the decompressor's
// address shift) as the list of its decoded instructions, at most 192.
inline constexpr int code_list_max = 192;
struct code_list_entry {
    uint32_t key = code_no_line;
    uint32_t key_class = 0;
    uint32_t use_count = 0;
    uint32_t count = 0;
    uint32_t following = 0;  // the address after the block's last instruction
    uint16_t classes[code_list_max];
    uint32_t targets[code_list_max];
    uint32_t addresses[code_list_max];
    uint32_t raw[code_list_max];
    uint8_t data[code_list_max];
};

// A show-cycle address of compressed code translated (class 0: failed).
struct code_translation_entry {
    uint32_t key = code_no_line;
    uint32_t use_count = 0;
    uint32_t address = 0;
    uint32_t access_class = 0;
};

// Which classification a line was filled with; part of its key.
enum code_line_variant : uint8_t { clv_classic = 0, clv_vle = 1, clv_data_trace = 2 };

struct code_pool {
    std::unique_ptr<code_line_entry*[]> table;
    std::unique_ptr<code_line_entry[]> area;
    uint32_t used = 0;          // bump pointer into area
    code_line_entry* current = nullptr;
    uint8_t current_variant = clv_classic;
    uint32_t fill_counter = 0;
    size_t size = 0;            // code_pool_size when made
    bool with_lists = false;    // CCOMP tables present
    std::unique_ptr<code_list_entry*[]> list_table;
    std::unique_ptr<code_list_entry[]> list_area;
    uint32_t list_used = 0;
    std::unique_ptr<code_translation_entry*[]> translation_table;
    std::unique_ptr<code_translation_entry[]> translation_area;
    uint32_t translation_used = 0;
    uint32_t data_mode = 0;     // the trace's data-access mode flags (no loads 0x20, no stores 0x40)
    uint32_t last_error = 0;    // emulator error of the last failed read
    bool allocated() const { return table != nullptr; }
};

// Size of the pool's parts for a CCOMP setting.
size_t code_pool_size(bool ccomp);
// Allocates the pool: false when out of memory.
bool code_pool_make(code_pool& p, bool ccomp);
void code_pool_release(code_pool& p);
void code_caches_reset(code_pool& p);

// The class word of the instruction at address, or -1 when its line cannot
// be read. With target set and an even class word, the direct target and
// its class (the line's class low 16 bits, or code_target_class) are
// stored; data receives the data byte.
int32_t code_line_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                         uint32_t* target, uint32_t* target_class, uint8_t* data);
// The same with the classification for data-trace decoding (ONCHIP, LOGGER).
int32_t data_trace_line_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                               uint32_t* target, uint32_t* target_class, uint8_t* data);
// The VLE-capable line holding the address, or null (p.last_error then holds
// the read status).
const code_line_entry* code_line_lookup_vle(code_pool& p, const flow_services& s, uint32_t address,
                                            uint32_t access_class);
// Compressed code (class 0x11070000 plus the class byte), through the
// disassembler's decompressor: the class word of the instruction at the
// address, with its direct target, the next instruction's address, the
// data byte and the word; -1 with code_error_decompression when the block
// cannot be decompressed or no instruction starts at the address.
int32_t code_list_lookup(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                         uint32_t* target, uint32_t* next, uint8_t* data, uint32_t* raw);
// A show-cycle address: without bit 7 of the status byte a plain program
// address (class 0x11100000); with it translated into compressed code
// through the translation cache. 1, or 0 with code_error_decompression.
int ccomp_address_translate(code_pool& p, const flow_services& s, uint32_t* address, uint32_t* access_class,
                            uint8_t status);

// The instruction at address: its 4 bytes (most significant first), data
// words ((size + 3) / 4, 0 without access) and direct target; returns the
// flags byte or -1.
int code_fetch_info(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                    uint8_t raw[4], int* data_words, uint32_t* target);
// The same from VLE-capable lines: halfword slots on VLE pages.
int code_fetch_info_vle(code_pool& p, const flow_services& s, uint32_t address, uint32_t access_class,
                        uint8_t raw[4], int* length, int* data_words, int* third, uint32_t* target);

// Classification of one classic instruction word at an address, as a line
// fill does it (exposed for the table walk of the tests).
struct code_word_class {
    int32_t word_class = ccl_plain;
    uint8_t flags = 0;
    uint8_t data = 0;
    uint32_t target = 0;
};
code_word_class code_classify_word(const flow_services& s, uint32_t core, uint32_t data_mode, uint32_t word,
                                   uint32_t address, code_line_variant variant);

}  // namespace ksx

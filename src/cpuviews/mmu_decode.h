// The translation structures of the target read as bytes: TLB entries of
// the e200/e500, 603e-type, 4xx and MPC8xx cores, the hashed page table
// and the BAT registers of the 603e-type cores, and the two-level page
// tables of the MPC8xx hardware and of the supported operating systems.
//
// Everything here reads the target through `mmu_reader` (bytes of one
// address in the order the target holds them), so the same code serves the
// commands, the windows, the automatic scan and the tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

// Reads length bytes at a into out: link_result_done (1) or an emulator
// error code.
struct mmu_reader {
    void* owner;
    int (*read)(void* owner, const address_value& a, uint8_t* out, uint32_t length, int width);
    bool little_endian;  // entry words in host order (little-endian targets)
};
uint32_t mmu_word(const mmu_reader& r, const uint8_t* p);

// --- TLB images ------------------------------------------------------------------------

inline constexpr uint32_t tlb_class_base = 0x000C0008u;  // + TLB number: e200/e500, 603e-type
inline constexpr uint32_t tlb_class_4xx = 0x000C0000u;
inline constexpr uint32_t mmu_spr_class = 0x00010000u;   // "SPR:" at SPR number x 4

// tlb_4xx: the one TLB of the 403, 405 and 440, read through its SPRs (no image of its own).
enum tlb_number : uint8_t { tlb_dtlb = 0, tlb_itlb = 1, tlb_tlb0 = 2, tlb_tlb1 = 3, tlb_4xx = 4 };

struct tlb_entry_image {
    uint8_t loaded = 0, valid = 0, present = 0, global = 0, cache_bits = 0, ts = 0;
    uint32_t tid = 0;
    address_value log_start{}, log_end{}, phys_start{}, phys_end{};
    uint32_t raw[4] = {};
};

struct tlb_descriptor {
    uint8_t loaded = 0;
    uint8_t number = 0;
    uint32_t count = 0;
    std::vector<tlb_entry_image> entries;
};

// The core families whose TLBs are read.
enum mmu_family : int {
    mfam_none = 0,
    mfam_e500 = 1,  // e200 and e500
    mfam_603 = 2,   // 603e-type, software-loaded TLBs
    mfam_8xx = 3,
    mfam_440 = 4,
    mfam_40x = 5,   // 403, 405
};

// e200/e500: MAS1, MAS2, MAS3, MAS7.
tlb_entry_image tlb_decode_booke(const uint32_t words[4], bool extended_physical);
// 603e-type: tlbhi, tlblo of a set; the segment registers; the TLB's entry
// count (64 or 128; anything else: false, error 10).
bool tlb_decode_603(uint32_t tlbhi, uint32_t tlblo, uint32_t set, uint32_t count, const uint32_t sr[16],
                    tlb_entry_image* out);
// 4xx: the four words as the TLB space holds them (TID, word 0, word 2,
// word 1 on the 440; TID, tag, unused, TLBLO on the 403/405).
tlb_entry_image tlb_decode_4xx(const uint32_t words[4], bool is_440);
// MPC8xx: CAM, RAM0, RAM1 of the instruction or data TLB.
tlb_entry_image tlb_decode_8xx(uint32_t cam, uint32_t ram0, uint32_t ram1, bool instruction);
uint32_t tlb_8xx_page_size(uint32_t cam, bool instruction);
bool tlb_8xx_valid(uint32_t cam, bool instruction);

// Reads and decodes a whole e200/e500 or 603e-type TLB into the image.
// link_result_done, or the read's error, or 10 for other families.
int mmu_tlb_read(const mmu_reader& r, mmu_family f, tlb_descriptor& t, bool extended_physical);

// The dump lines' flag texts.
std::string tlb_flags_booke(const tlb_entry_image& e);
std::string tlb_flags_603(const tlb_entry_image& e);
std::string tlb_flags_440(const uint32_t words[4]);
std::string tlb_flags_40x(const uint32_t words[4]);
std::string tlb_flags_8xx(uint32_t cam, uint32_t ram0, uint32_t ram1, bool instruction);

// --- hashed page table and BATs ----------------------------------------------------------

struct htab_context {
    uint32_t base = 0;  // SDR1 AND 0xFFFF0000
    uint32_t size = 0;  // bytes
    uint32_t hash_mask = 0;
    uint32_t sr[16] = {};
    bool found = false;
    uint32_t attributes = 0;
    std::vector<uint8_t> copy;  // the whole table, when asked for
};
inline constexpr uint32_t htab_table_class = 0x61000000u;  // resolved by the caller
// Fills the context from SDR1 and the segment registers.
void htab_context_set(htab_context& c, uint32_t sdr1, const uint32_t sr[16]);
// Reads SDR1 and the segment registers through the reader.
int htab_context_read(const mmu_reader& r, htab_context& c);
// The PTE lookup: 0, or -1 when a PTEG read fails. The PTEGs are read at
// the table base in `table_class` unless the context holds a copy.
int htab_lookup(const mmu_reader& r, uint32_t table_class, uint32_t logical, uint32_t* physical, htab_context& c);
std::string htab_flags(uint32_t attributes);

struct bat_block {
    bool instruction;
    uint32_t log_start, phys_start, size;
};
// The valid blocks of the 16 BAT words (IBAT0U/L .. DBAT3U/L).
std::vector<bat_block> bat_decode(const uint32_t words[16]);

// --- page-table walks --------------------------------------------------------------------

enum pt_format : int {
    ptf_std = 0,
    ptf_linux = 1,
    ptf_lynxos = 2,
    ptf_linux26 = 5,
    ptf_linuxext = 0x81,
};
inline constexpr int ptf_wide_entries = 0x80;
// Pointer rule of the format: a table pointer as a physical offset.
uint32_t pt_pointer(int format, uint32_t pointer);

struct pt_block_cache {
    uint32_t address = 0xFFFFFFFFu;  // -1: empty
    uint32_t size = 4096;
    std::vector<uint32_t> words;
};

struct pt_trail_step {
    uint32_t base = 0;
    int32_t index = -1;
    uint32_t entry = 0;
};

struct walk_context {
    int format = ptf_std;
    uint32_t table = 0;        // resolved table base offset
    uint32_t table_class = 0;  // class the tables are read in
    uint32_t page_size = 4096;
    int32_t level1_only = -1;  // a level-1 slot restriction: the table is that slot's level-2 table
    bool is_8xx = false;
    bool is_4xx = false;
    uint32_t present_mask = 0x1;  // level-2 present bits (0x801, 0x43 or 0x1)
    pt_block_cache level[2];
    // A space walked through the OS awareness's list of its pages
    // {logical page, physical page} instead of a table.
    bool listed_pages = false;
    std::vector<std::pair<uint32_t, uint32_t>> space_pages;
    // The last walk.
    bool found = false;
    uint32_t stretch = 0;
    uint32_t physical = 0;
    uint32_t physical_class = 0x7F100000u;
    uint32_t flags = 0;
    pt_trail_step trail[2];
};
void walk_context_init(walk_context& w, int format, uint32_t table, uint32_t table_class, uint32_t page_size,
                       uint32_t block_size);
// Walks the context's space through a list of its pages {logical page,
// physical page} (the first pair of a page counts) instead of a table.
void walk_context_list_pages(walk_context& w, std::vector<std::pair<uint32_t, uint32_t>> pages);
// Walks one address: link_result_done or the read's error; the context's
// result fields tell whether it is mapped.
int walk_address(const mmu_reader& r, walk_context& w, uint32_t logical);
// The page-flag text of the last walk (the dump's flags column).
std::string walk_flags_text(const walk_context& w);
// The trail text (table base, [index], =entry, per level read).
std::string walk_trail_text(const walk_context& w);

}  // namespace ksx

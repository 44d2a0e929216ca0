// The debugger's image of the target's address translation: a table of
// ranges, each mapping a stretch of logical addresses of one class and
// address space onto a stretch of physical addresses, with two sorted
// indexes (logical and physical order) and small caches in front of them.
//
// Every translated target access asks `mmu_translate`; the MMU commands,
// the TLB, BAT and hashed-page-table scans and the page-table walks fill
// the table. The table knows nothing of the target: what it needs (the
// automatic page-table scan on a miss, the memory cache to forget) comes
// through `mmu_table_services`.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

// Class-word bits the table reads.
inline constexpr uint32_t mmu_class_runtime = 0x80000000u;   // "E": carried to the translation
inline constexpr uint32_t mmu_class_absolute = 0x40000000u;  // "A": a physical address
inline constexpr uint32_t mmu_class_space_bits = 0x3FFF0000u;
inline constexpr uint32_t mmu_class_default = 0x00100000u;   // no explicit space: the range serves all
inline constexpr uint32_t mmu_class_generic = 0x3F100000u;   // "C:"
inline constexpr uint32_t mmu_class_generic_physical = 0x7F100000u;
inline constexpr uint32_t mmu_class_match_bits = 0x3F100000u;
inline constexpr uint32_t mmu_class_space_id = 0x0000FFFFu;
// The physical start's class word that makes a range transparent or protected.
inline constexpr uint32_t mmu_class_transparent = 0xFFFFFFFFu;
inline constexpr uint32_t mmu_class_protected = 0xFFFFFFFEu;

// The register-like spaces (class bits 16-29) that are never translated.
inline constexpr uint32_t mmu_space_spr = 0x00010000u;
inline constexpr uint32_t mmu_space_dcr = 0x00020000u;
inline constexpr uint32_t mmu_space_pmr = 0x00810000u;
inline constexpr uint32_t mmu_space_dbg = 0x00820000u;
inline constexpr uint32_t mmu_space_tlb = 0x008C0000u;
bool mmu_register_like(uint32_t access_class);

// A result length that means "far": a stretch of 0 or above 2 GB.
inline constexpr uint32_t mmu_length_far = 0x40000000u;

enum mmu_direction : uint8_t {
    mdir_deleted = 0,
    mdir_both = 1,
    mdir_forward = 2,  // logical to physical only
    mdir_reverse = 3,  // physical to logical only
};

enum mmu_kind : uint8_t { mkind_translated = 0, mkind_transparent = 1, mkind_protected = 2 };

// Direction choices of `mmu_range_add` (the choice + 1 is the direction).
enum mmu_direction_choice : int { mchoice_both = 0, mchoice_forward = 1, mchoice_reverse = 2 };

struct mmu_range {
    uint32_t log_start = 0, log_class = 0, log_end = 0, log_end_class = 0;
    uint32_t phys_start = 0, phys_class = 0, phys_end = 0, phys_end_class = 0;
    uint8_t direction = mdir_deleted;
    uint8_t kind = mkind_translated;
};

struct mmu_forward_cache_entry {
    uint32_t key = 0xFFFFFFFFu;  // the class word; -1 never matches
    uint32_t start = 0, end = 0;
    uint32_t physical = 0;  // the physical offset at start
    uint32_t physical_class = 0;
};

struct mmu_reverse_cache_entry {
    uint32_t key = 0xFFFFFFFFu;
    size_t position = 0;
};

struct mmu_space_id_entry {
    uint32_t id = 0;
    uint32_t value = 0;  // the space's translation table ("ttb")
    bool valid = false;
};

struct mmu_state;

// What the table needs of its neighbours.
struct mmu_table_services {
    void* owner;
    // A translation miss of an address with a space id: the automatic scan
    // of that space's tables; 1 when it entered translations.
    int (*autoscan_space)(void* owner, mmu_state& m, const address_value& a);
    // Every index rebuild: the host-side memory cache forgets what it holds.
    void (*memory_cache_invalidate)(void* owner);
};
int mmu_no_autoscan(void* owner, mmu_state& m, const address_value& a);
void mmu_no_cache_invalidate(void* owner);
inline constexpr mmu_table_services mmu_default_table_services{nullptr, mmu_no_autoscan, mmu_no_cache_invalidate};

struct mmu_state {
    mmu_table_services services = mmu_default_table_services;
    // The ranges in creation order (a deque: the indexes point into it).
    std::deque<mmu_range> ranges;
    std::vector<mmu_range*> forward, reverse;
    mmu_forward_cache_entry forward_cache[4];
    int forward_fill = 0;
    mmu_reverse_cache_entry reverse_cache[2];
    int reverse_fill = 0;
    // Settings (MMU commands) and what the debugger core tells.
    bool translation = false;
    bool protection = false;
    bool autoscan = false;
    bool autoscan_latch = false;
    bool windows_enabled = false;
    uint32_t window1_start = 0xFFFFFFFFu, window1_end = 0;
    uint32_t window2_start = 0xFFFFFFFFu, window2_end = 0;
    bool spaces_in_use = false;
    bool extended_physical = false;
    uint32_t physical_mask = 0xFFFFFFFFu;
    // The space-id table and its sorted view of the valid entries.
    std::vector<mmu_space_id_entry> space_ids;
    std::vector<const mmu_space_id_entry*> space_ids_sorted;
};

// --- lookups ---------------------------------------------------------------------------

enum mmu_translate_mode : int {
    mtm_autoscan = 1,  // on a miss ask the automatic scan once
    mtm_force = 2,     // translate even while translation is off
};

// Logical to physical. `length` (optional) gets the bytes from the address
// to the end of the stretch that translates linearly (mmu_length_far when
// 0 or above 0x7FFFFFFF); `range_start` the stretch's start (only with a
// length).
void mmu_translate(mmu_state& m, const address_value& logical, address_value* physical, uint32_t* length,
                   uint32_t* range_start, int mode);
// With the automatic scan when it is on; copies the result into each given
// output; returns the length.
uint32_t mmu_translate_to(mmu_state& m, const address_value& a, address_value* physical, address_value* second,
                          uint32_t* length);
// Without the automatic scan: the full length in `count`, and the length cut
// at the next 4 KB boundary of the physical address (1 .. 4096).
uint32_t mmu_translate_bounded(mmu_state& m, const address_value& a, address_value* physical, uint32_t* count);
// Physical to logical: 0, or -1 when no range maps the physical address.
int mmu_lookup_translation(mmu_state& m, const address_value& physical, address_value* logical);
// Every logical address that maps onto the physical address.
void mmu_for_each_logical_alias(const mmu_state& m, const address_value& physical,
                                void (*callback)(void* context, const address_value& logical), void* context);

// --- maintenance -----------------------------------------------------------------------

// Appends a range; the indexes are not touched. The kind comes from the
// physical start's class word as given. 1 (the table never runs out of
// memory here; the allocator stops the program first).
int mmu_range_add(mmu_state& m, const address_value& log_start, const address_value& log_end,
                  const address_value& phys_start, const address_value& phys_end, int choice);
// For scans: logical-to-physical only when `alias` or when the physical
// start already has a logical mapping, else both ways.
int mmu_range_add_scanned(mmu_state& m, const address_value& log_start, const address_value& log_end,
                          const address_value& phys_start, const address_value& phys_end, bool alias);
void mmu_index_rebuild(mmu_state& m);
void mmu_caches_reset(mmu_state& m, bool clear_latch);
void mmu_cleanup(mmu_state& m);
// Marks the first range overlapping [start, end] of the class deleted: 1, or 0.
int mmu_range_delete_first_match(mmu_state& m, const address_value& start, const address_value& end);
void mmu_ranges_free(mmu_state& m);
// Translation and autoscan off, caches emptied, ranges and space ids freed.
void mmu_reset_translation(mmu_state& m);
// Whether the common windows are enabled and the offset lies in one.
bool mmu_in_common_window(const mmu_state& m, uint32_t offset);

// --- space ids -------------------------------------------------------------------------

int mmu_space_id_add(mmu_state& m, uint32_t id, uint32_t value);
void mmu_space_id_sort(mmu_state& m);
int mmu_space_id_delete(mmu_state& m, uint32_t id);
// The sorted table into two arrays (ids ended by -1); the count.
int mmu_space_id_export(const mmu_state& m, std::vector<int32_t>& ids, std::vector<uint32_t>& values);
// The space id of a value read from the target (a table base): the first
// entry holding it, 0 when none does; with an empty table the fallback's
// low 16 bits.
uint32_t mmu_space_id_of(const mmu_state& m, uint32_t key, uint32_t fallback);

}  // namespace ksx

// The CACHE mode of CTS: caches, TLBs, branch units and buses simulated
// along the replay.
//
// The settings (`cts_cache_settings`) describe every unit once for the
// process; a context copies a unit's description into the head of its
// state block when it first needs the unit. State blocks live in the CTS
// pools and follow the context generations: a block of an older generation
// is copied whole before it is changed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cts/cts_cache_settings.h"
#include "cts/cts_state.h"

namespace ksx {

// --- state blocks ------------------------------------------------------------------------

// Line flag byte.
enum cts_line_flag : uint8_t {
    clf_known = 0x80,
    clf_no_fetch_alloc = 0x40,
    clf_no_data_alloc = 0x20,
    clf_dirty = 0x1E,
    clf_dirty_first = 0x02,
    clf_valid = 0x01,
};
inline constexpr uint8_t clf_new_line = clf_known | clf_valid;

inline constexpr int32_t cts_lookup_miss = -1;
inline constexpr int32_t cts_lookup_unknown = -2;

// Outcomes of the last fetch lookup (the stall accounting reads them).
enum cts_fetch_result : uint32_t { cfr_hit = 16, cfr_miss = 32, cfr_unknown = 64 };

struct cts_cache_state {
    cts_cache_description d;
    uint32_t* tags = nullptr;
    uint8_t* flags = nullptr;
    uint32_t* stamps = nullptr;
    uint32_t* next_way = nullptr;
    int32_t last_miss_set = -1;
    uint32_t pending_words = 0;
    cts_cache_counters n;
    uint32_t last_outcome = 0;
    // The replacement record.
    uint32_t use_clock = 0;
    int32_t first_replaceable = 0;
    int32_t global_next = 0;
    uint8_t lfsr = 0;
    uint64_t random = 0;
    int32_t generation = 0;
    bool shares_lines = false;  // UNIFIEDSPLIT data side: the lines are the instruction cache's
    int line(int set, int way) const { return set * d.ways + way; }
};

// TLB entry flags and real-page attribute bits.
enum cts_tlb_flag : uint8_t { ctf_known = 0x80, ctf_valid = 0x01, ctf_global = 0x02, ctf_space = 0x04 };
enum cts_tlb_attribute : uint32_t { cta_inhibited = 0x08, cta_write_through = 0x10 };

struct cts_tlb_counters {
    uint32_t hits = 0, misses = 0, unknown = 0, victims = 0, flushes = 0;
};

struct cts_tlb_state {
    cts_tlb_description d;
    bool loaded = false;
    uint32_t* effective = nullptr;  // effective page | TID
    uint32_t* real = nullptr;       // real page | attributes
    uint32_t* mask = nullptr;
    uint8_t* flags = nullptr;
    int32_t next_slot = 0;
    int32_t recent[4] = {-1, -1, -1, -1};
    cts_tlb_counters n;
    int32_t generation = 0;
};

// Branch units: the branch target address cache's flag byte.
enum cts_btac_flag : uint8_t { cbt_known = 0x80, cbt_valid = 0x01, cbt_state = 0x30, cbt_taken = 0x20 };

struct cts_branch_counters {
    uint32_t unknown = 0, misses = 0, hits = 0, fails = 0, flushes = 0;
};

struct cts_branch_state {
    cts_branch_unit_description d;
    uint32_t* tags = nullptr;
    uint32_t* targets = nullptr;
    uint8_t* flags = nullptr;
    int32_t next_slot = 0;
    cts_branch_counters n;
    int32_t generation = 0;
};

// --- operations ------------------------------------------------------------------------------

// The current context's blocks (created or copied for the generation); null
// when the unit is not described (TLBs without entries, branch units
// without any).
cts_cache_state* cts_cache_block(cts_state& c, int unit);
cts_cache_state* cts_ic_state(cts_state& c);
cts_cache_state* cts_l2_state(cts_state& c);
cts_cache_state* cts_l3_state(cts_state& c);
// The block that serves data accesses by the L1 architecture.
cts_cache_state* cts_data_state(cts_state& c);
cts_tlb_state* cts_tlb_block(cts_state& c, int unit);
cts_tlb_state* cts_tlb1_state(cts_state& c);
cts_branch_state* cts_branch_block(cts_state& c, int unit);

int32_t cts_cache_index(const cts_cache_state& b, uint32_t logical, uint32_t physical, uint32_t* tag);
int32_t cts_cache_lookup(cts_cache_state& b, int32_t set, uint32_t tag);
int32_t cts_cache_allocate(cts_state& c, cts_cache_state& b, int32_t set, uint32_t tag, cts_granule* entry,
                           uint8_t lock_mask);
void cts_cache_writeback_line(cts_state& c, cts_cache_state& b, int32_t set, int32_t way);
void cts_cache_writeback_tag(cts_state& c, cts_cache_state& b, int32_t set, uint32_t tag);
// Charges the buses: index = type + (sequential != 0).
void cts_bus_account(cts_state& c, const cts_cache_state& b, int type, int sequential, uint32_t address,
                     uint32_t bytes);
int32_t cts_tlb_lookup(cts_state& c, cts_tlb_state& t, uint32_t address, int address_space, uint32_t pid, bool quiet);
uint32_t cts_random_next(uint64_t& state);

// One data read / one instruction fetch through the cache levels.
int32_t cts_cache_read_access(cts_state& c, cts_cache_state& b, uint32_t address, uint32_t bytes, uint32_t valid);
enum cts_fetch_flag : uint32_t { cff_sequential = 0x2, cff_no_allocate = 0x400 };
int32_t cts_cache_fetch_access(cts_state& c, cts_cache_state& b, uint32_t address, uint32_t bytes, uint32_t flags);
// One data write (write policy, allocation, next levels, buses).
void cts_cache_write(cts_state& c, cts_cache_state& l1, uint32_t address, uint32_t bytes, uint32_t address_known);

// Statistics granules of a page.
void cts_page_stats_refine(cts_state& c, cts_page& page, uint32_t address);
cts_granule* cts_page_granule(cts_state& c, cts_page* page, int unit, uint32_t address, uint32_t bytes);

// Maintenance (the simulator's cache, TLB and branch-buffer instructions).
// `side`: 0 instruction, 1 data, 2 second level.
void cts_cache_invalidate_all(cts_state& c, int side);
void cts_cache_lock_flash_clear(cts_state& c, int side);
void cts_cache_way_lock(cts_state& c, int side, int way, int bits);
void cts_cache_line_lock(cts_state& c, int side, uint32_t address, uint32_t valid, int data_access, int allocate,
                         int lock);
void cts_cache_line_invalidate(cts_state& c, int side, uint32_t address, uint32_t valid);
void cts_cache_line_flush(cts_state& c, int side, uint32_t address, uint32_t valid);
void cts_cache_setway_invalidate(cts_state& c, int side, uint32_t set, uint32_t way, uint32_t valid);
void cts_cache_setway_flush(cts_state& c, int side, uint32_t set, uint32_t way, uint32_t valid);
void cts_tlb_write_entry(cts_state& c, int tlb, uint32_t entry, uint32_t valid, uint32_t space, uint32_t global,
                         uint32_t tid, uint32_t effective_page, uint32_t real_page, uint32_t page_size,
                         uint32_t v, uint32_t attributes);
void cts_branch_buffers_invalidate(cts_state& c);

// Takes a block's lines from the target's cache view of the unit (when its
// geometry matches); counters and replacement state start anew.
void cts_cache_rebuild(cts_state& c, cts_cache_state* b, int unit);
// Takes a TLB's entries from the target's TLB of the unit; counters start
// anew, entries the target does not give are unknown.
void cts_tlb_rebuild(cts_state& c, cts_tlb_state* t, int unit);

// --- the step hooks ---------------------------------------------------------------------------

void cts_flow_hook(cts_state& c, uint32_t address, uint32_t access_class, const uint8_t* bytes);
int cts_step_hook(cts_state& c, uint32_t address, uint32_t access_class, const uint8_t* bytes, int length);
void cts_prefetch_step(cts_state& c, cts_branch_state* btac, cts_cache_state* ic);
void cts_btb_update(cts_state& c, cts_branch_state& b, uint32_t branch, uint32_t target, uint32_t state);
// Chart point of the current interval (while an interval is recorded).
void cts_chart_record(cts_state& c, int32_t index);

// --- the memory hooks of the CACHE mode -----------------------------------------------------

void cts_cache_read_hook(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known);
void cts_cache_write_hook(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known);

// --- per-record marks ---------------------------------------------------------------------------

void cts_record_marks_begin(cts_state& c);
void cts_record_marks_end(cts_state& c, uint8_t* marks);
std::string cts_record_marks_column(const uint8_t* marks);

}  // namespace ksx

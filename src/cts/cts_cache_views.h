// The debugger's cache images filled from the replay's cache state while
// CTS is shown in CACHE mode: the CACHE views then show the caches as they
// were at the current CTS position.
#pragma once
#include "cts/cts_state.h"
#include "debug/cache_model.h"

namespace ksx {

// One set of a cache image (cc_instruction, cc_data, cc_level2): its ways
// cleared (tag all ones, no state), then every known line of the replay's
// block: tag, valid, the dirty bits, the lock bits and the line's bytes
// from the replay's memory. The row is marked read. 0 when the replay has
// no block for the cache or its geometry differs from the image's.
int cts_cache_view_set(cts_state& c, cache_descriptor& view, int code, int set);
// Every set of every cache image; the images are marked loaded. Nothing
// unless the CACHE-mode views are valid.
void cts_views_from_cts(cts_state& c, cache_model_state& m);

// One entry of a TLB view (unit: ctu_itlb .. ctu_tlb1) as the replay's
// state holds it. An entry the replay does not know stays not known.
inline constexpr uint32_t cts_tlb_logical_class = 0x3F100000u;
inline constexpr uint32_t cts_tlb_physical_class = 0x7F100000u;
inline constexpr uint32_t cts_tlb_mas_valid = 0x80000000u;
struct cts_tlb_view_row {
    bool known = false;
    uint8_t valid = 0, global = 0, ts = 0;
    uint8_t attributes = 0;  // cta_inhibited, cta_write_through
    uint32_t tid = 0;
    // Logical range in cts_tlb_logical_class, physical in
    // cts_tlb_physical_class.
    uint32_t log_start = 0, log_end = 0, phys_start = 0, phys_end = 0;
    // e200 cores: the entry as MAS-style words (valid bit; effective page
    // with the attribute bits; real page).
    bool mas = false;
    uint32_t mas_words[3] = {};
};
// 1 filled; emulator error 10 (not implemented) without a run record or
// for an entry outside the unit.
int cts_tlb_view_entry(cts_state& c, int unit, int entry, cts_tlb_view_row* out);
// The entries of a unit's TLB in the replay (0: not described).
int cts_tlb_view_entries(const cts_state& c, int unit);

}  // namespace ksx

// The settings of the CACHE mode of CTS: one description per simulated
// cache, TLB, branch unit and bus, and the architecture values that tie
// them together. Process-wide; a context copies a description into the
// head of a unit's state block when it first needs the unit.
#pragma once
#include <cstdint>

namespace ksx {

// --- settings --------------------------------------------------------------------------

enum cts_cache_unit : int { ccu_ic = 0, ccu_dc = 1, ccu_l2 = 2, ccu_l3 = 3, cts_cache_count = 4 };
enum cts_tlb_unit : int { ctu_itlb = 0, ctu_dtlb = 1, ctu_tlb0 = 2, ctu_tlb1 = 3, cts_tlb_count = 4 };
enum cts_branch_unit : int { cbu_btac = 0, cbu_return_stack = 1, cbu_static = 2, cts_branch_unit_count = 3 };
inline constexpr int cts_bus_count_max = 4;

enum cts_write_mode : uint8_t { cwm_copyback = 0, cwm_writethrough = 1, cwm_mmu = 2 };
enum cts_tag_kind : uint8_t { ctk_vivt = 0, ctk_pipt = 1, ctk_vipt = 2, ctk_avivt = 3 };
enum cts_replacement : uint8_t {
    crp_cyclic = 0,
    crp_free_cyclic = 1,
    crp_pseudo_cyclic = 2,
    crp_free_pseudo_cyclic = 3,
    crp_random = 4,
    crp_free_random = 5,
    crp_lru = 6,
    crp_mmu = 7,
    crp_free_pseudo_cyclic_8 = 8,
    crp_lfsr = 9,
};
enum cts_allocation : uint8_t { cal_read_alloc = 0, cal_write_alloc = 1 };
enum cts_architecture : uint8_t { car_unified = 0, car_harvard = 1, car_unified_split = 2 };
enum cts_mmu_architecture : uint8_t { cma_none = 0, cma_mpc55xx = 1 };
enum cts_cycles_mode : uint8_t {
    ccy_core = 0,
    ccy_bus = 1,
    ccy_nonsequential = 2,
    ccy_core_hom = 3,
    ccy_bus_hom = 4,
    ccy_nonsequential_hom = 5,
    ccy_special = 6,
};

// Bits of a policy byte (one byte per level: L1 in byte 0, L2 byte 1, L3 byte 2).
enum cts_policy_bit : uint32_t {
    cpb_cacheable = 0x1,
    cpb_write_through = 0x2,
    cpb_no_write_alloc = 0x4,
};

// Bus access types, the index into a bus's clocks and counts.
enum cts_bus_access : int {
    cba_unknown = 0,
    cba_read = 1,
    cba_readseq = 2,
    cba_readline = 3,
    cba_write = 4,
    cba_writeseq = 5,
    cba_writeline = 6,
    cba_writehalf = 7,
    cts_bus_access_count = 8,
};

struct cts_cache_counters {
    uint32_t hits = 0, misses = 0, unknown = 0, victims = 0, copybacks = 0, writethrus = 0, nawrites = 0, reads = 0,
             writes = 0, flushes = 0, trashes = 0;
};

struct cts_cache_description {
    uint32_t stamp = 0;
    uint32_t state_size = 0;
    uint32_t level_policy = 0;
    int32_t sets = 0;
    int32_t ways = 0;
    int32_t width = 0;
    uint8_t mode = cwm_copyback;
    uint8_t mmu_mode_mask = 0;
    uint8_t tags = ctk_vivt;
    uint8_t replacement = crp_cyclic;
    uint8_t allocation = cal_read_alloc;
    uint8_t has_next_level = 0;
    uint8_t level = 0;
    uint8_t cache_id = 0;
    uint8_t lfsr = 0;
    uint32_t line_mask = 0;
    uint32_t sub_line_mask = 0;
    uint32_t line_size = 0;
    uint32_t line_shift = 0;
    uint32_t set_mask = 0;
};

struct cts_tlb_description {
    uint32_t stamp = 0;
    uint32_t state_size = 0;
    int32_t sets = 0;
    int32_t ways = 0;
    int32_t entries = 0;
    uint8_t replacement = 0;  // 0 NONE, 1 CYCLIC, 2 RANDOM, 3 LRU, 4 MMU
    uint8_t has_next_level = 0;
};

struct cts_branch_unit_description {
    uint32_t stamp = 0;
    uint32_t state_size = 0;
    int32_t entries = 0, second = 0, third = 0;
    int32_t total = 0;
};

struct cts_bus_definition {
    uint32_t start = 0, end = 0xFFFFFFFFu;
    uint32_t level = 0;
    uint32_t cache_mask = 0;
    uint32_t width = 0;  // 4 or 8 bytes; 0 not defined
    uint64_t frequency = 0;
    int32_t clocks[cts_bus_access_count] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// What the selected CPU gives the defaults.
struct cts_cpu_caches {
    struct geometry {
        int32_t sets = 0, ways = 0, width = 0;
        uint8_t replacement = 0, tags = ctk_pipt;
    };
    geometry ic, dc, l2, l3;
    int32_t tlb_l1_entries = 0, tlb0_entries = 0, tlb1_entries = 0;
    uint8_t tlb_l1_replacement = 0, tlb0_replacement = 0, tlb1_replacement = 0;
    uint8_t mmu = cma_none;
    bool e200 = false;
};

struct cts_cache_settings {
    cts_cache_description caches[cts_cache_count];
    cts_tlb_description tlbs[cts_tlb_count];
    cts_branch_unit_description branch_units[cts_branch_unit_count];
    cts_bus_definition buses[cts_bus_count_max];
    uint8_t l1_architecture = car_harvard;
    uint8_t tlb_architecture = car_harvard;
    uint8_t mmu_architecture = cma_none;
    uint8_t cycles_mode = ccy_core;
    int32_t bus_count = 0;
    // Derived from cycles_mode.
    uint8_t cycle_class = ccy_core;
    bool hit_on_miss = false;
    bool special_cycles = false;
    // e200 cores: misaligned words of a burst go uncounted.
    bool e200 = false;
    // Trace time stamp units per target clock (0: no clock known).
    int64_t clock_divisor = 0;
    // Sort order of the address lists: 0 OFF, 1 ADDRESS, 2 VICTIMS.
    uint8_t list_sort = 0;
};

// Fills the derived fields of every description from the settings.
void cts_apply_cache_settings(cts_cache_settings& s);
// The CPU's geometry as the defaults (then applied).
void cts_cache_defaults(cts_cache_settings& s, const cts_cpu_caches& cpu);

}  // namespace ksx

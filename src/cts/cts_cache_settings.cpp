// Derived fields of the CACHE-mode descriptions and the CPU defaults.
#include "cts/cts_cache_settings.h"

#include <initializer_list>

namespace ksx {

namespace {

// Only the widths listed here are usable. Another value, 0 included, gives shift 0, which
// cts_apply_cache_settings takes as the sign to set the cache's sets to 0.
uint32_t shift_of_width(int32_t width) {
    switch (width) {
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    default: return 0;
    }
}

bool power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Bit 0 is set even for a cache without sets. Mode cwm_mmu adds no bit here; mmu_mode_mask records
// it instead. Write-through with read allocation gives 1 | 2 | 4 = 7.
uint8_t policy_byte(const cts_cache_description& d) {
    uint8_t b = 1;
    if (d.mode == cwm_writethrough) b |= 2;
    if (d.allocation == cal_read_alloc) b |= 4;
    return b;
}

}  // namespace

void cts_apply_cache_settings(cts_cache_settings& s) {
    // ccy_special has to be tested first: as 6 it would also pass the >= ccy_core_hom test and
    // give class 3. The HOM modes fold onto their plain ones, so ccy_bus_hom (4) becomes 4 - 3 =
    // 1, ccy_bus.
    s.cycle_class = s.cycles_mode == ccy_special ? uint8_t(ccy_nonsequential)
                    : s.cycles_mode >= ccy_core_hom ? uint8_t(s.cycles_mode - ccy_core_hom)
                                                    : s.cycles_mode;
    s.hit_on_miss = s.cycles_mode >= ccy_core_hom;
    s.special_cycles = s.cycles_mode == ccy_special;
    static constexpr uint8_t ids[cts_cache_count] = {1, 2, 4, 8};
    for (int u = 0; u < cts_cache_count; ++u) {
        cts_cache_description& d = s.caches[u];
        // This must come before the policy bytes are built below, because they read the mode. It
        // overwrites the setting itself, not a derived copy.
        if (s.mmu_architecture == cma_none && d.mode == cwm_mmu) d.mode = cwm_writethrough;
        d.line_size = uint32_t(d.width > 0 ? d.width : 0);
        d.sub_line_mask = 0;
        d.line_mask = d.line_size ? d.line_size - 1 : 0;
        d.line_shift = shift_of_width(d.width);
        if (d.line_shift == 0) d.sets = 0;
        // set_mask selects a set correctly only for a power of two: 128 sets give mask 127. Other
        // counts leave the cache without sets.
        if (!power_of_two(d.sets)) d.sets = 0;
        d.set_mask = d.sets > 0 ? uint32_t(d.sets - 1) : 0;
        d.state_size = uint32_t((d.ways * 12 + 4) * d.sets + 156);
        d.cache_id = ids[u];
    }
    cts_cache_description& l2 = s.caches[ccu_l2];
    cts_cache_description& l3 = s.caches[ccu_l3];
    l2.level = 1;
    l3.level = 2;
    l3.has_next_level = 0;
    for (int u : {ccu_ic, ccu_dc}) {
        cts_cache_description& d = s.caches[u];
        d.level = 0;
        // L1 byte 7, L2 byte 1 and L3 byte 5 give 0x050107. The loop above has already settled the
        // L2 and L3 modes read here.
        d.level_policy = uint32_t(policy_byte(d)) | uint32_t(policy_byte(l2)) << 8 | uint32_t(policy_byte(l3)) << 16;
        d.mmu_mode_mask = uint8_t((d.mode == cwm_mmu ? 1 : 0) | (l2.mode == cwm_mmu ? 2 : 0) |
                                  (l3.mode == cwm_mmu ? 4 : 0));
        if (l2.sets > 0) d.has_next_level = 1;
    }
    if (l3.sets > 0) l2.has_next_level = 1;
    // L2 and L3 carry their own byte in their policy word too.
    l2.level_policy = policy_byte(l2);
    l3.level_policy = policy_byte(l3);
    for (cts_tlb_description& t : s.tlbs) {
        // Without sets the ways are the whole TLB: 16 ways give 16 entries, while 4 sets of 16
        // ways give 64.
        t.entries = t.sets > 0 ? t.sets * t.ways : t.ways;
        if (t.entries < 0) t.entries = 0;
        t.state_size = uint32_t(t.entries * 16 + 104);
    }
    for (cts_branch_unit_description& b : s.branch_units) {
        b.total = b.entries + b.second * b.third;
        b.state_size = uint32_t(b.total * 12 + 64);
    }
    if (s.tlbs[ctu_tlb0].entries > 0 || s.tlbs[ctu_tlb1].entries > 0)
        s.tlbs[ctu_itlb].has_next_level = s.tlbs[ctu_dtlb].has_next_level = 1;
}

void cts_cache_defaults(cts_cache_settings& s, const cts_cpu_caches& cpu) {
    for (cts_cache_description& d : s.caches) d = {};
    for (cts_tlb_description& t : s.tlbs) t = {};
    for (cts_branch_unit_description& b : s.branch_units) b = {};
    s.tlbs[ctu_itlb].ways = s.tlbs[ctu_dtlb].ways = cpu.tlb_l1_entries;
    s.tlbs[ctu_itlb].replacement = s.tlbs[ctu_dtlb].replacement = cpu.tlb_l1_replacement;
    s.tlbs[ctu_tlb0].ways = cpu.tlb0_entries;
    s.tlbs[ctu_tlb0].replacement = cpu.tlb0_replacement;
    s.tlbs[ctu_tlb1].ways = cpu.tlb1_entries;
    s.tlbs[ctu_tlb1].replacement = cpu.tlb1_replacement;
    // The order must follow cts_cache_unit, since u indexes both arrays.
    const cts_cpu_caches::geometry* g[cts_cache_count] = {&cpu.ic, &cpu.dc, &cpu.l2, &cpu.l3};
    for (int u = 0; u < cts_cache_count; ++u) {
        cts_cache_description& d = s.caches[u];
        d.sets = g[u]->sets;
        d.ways = g[u]->ways;
        d.width = g[u]->width;
        d.replacement = g[u]->replacement;
        d.tags = u >= ccu_l2 ? uint8_t(ctk_pipt) : g[u]->tags;
    }
    s.bus_count = 0;
    s.mmu_architecture = cpu.mmu;
    s.l1_architecture = car_harvard;
    s.tlb_architecture = car_harvard;
    s.cycles_mode = ccy_core;
    s.e200 = cpu.e200;
    if (cpu.mmu == cma_mpc55xx) {
        s.l1_architecture = car_unified;
        s.caches[ccu_ic].mode = s.caches[ccu_dc].mode = cwm_mmu;
        s.tlb_architecture = car_unified;
        s.branch_units[cbu_btac].entries = 8;
        s.branch_units[cbu_static].entries = 1;
    }
    // The derived fields come last, from the finished defaults. mmu_architecture is already set,
    // so the cwm_mmu modes chosen for cma_mpc55xx are kept.
    cts_apply_cache_settings(s);
}

}  // namespace ksx

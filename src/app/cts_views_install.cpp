#include "app/cts_views_install.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/cts_install.h"
#include "app/system_record.h"
#include "cts/cts_cache_commands.h"
#include "cts/cts_cache_views.h"
#include "cpuviews/mmu_commands.h"
#include "data/mark_columns.h"
#include "data/mark_lists.h"
#include "screen/win_output.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/search/trace_search.h"

namespace ksx {
namespace {

system_record* g_cts_views_install_system = nullptr;

// The counters of the last read: a word of a marked byte holds its index.
constexpr uint32_t hits_marked = 0x20000000u;
constexpr uint32_t hits_beyond = 0x40000000u;  // outside the filled part
constexpr uint32_t hits_room = 65536;          // positions one read fills
std::vector<cts_granule> g_cts_views_install_counts;
std::vector<uint8_t> g_cts_views_install_present;

template <int Unit>
int read_hits(debugger_state&, const address_value& a, uint32_t count, uint32_t* words, int) {
    const uint32_t n = std::min(count, hits_room);
    if (!cts_hits_per_byte(system_cts(), Unit, a.offset, n, g_cts_views_install_counts, g_cts_views_install_present)) return 37;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = i >= n ? hits_beyond : g_cts_views_install_present[i] ? hits_marked | i : 0;
    return 1;
}

void hits_cells(uint32_t*, int count, const uint32_t* words, char* cell) {
    uint64_t hits = 0, misses = 0;
    for (int i = 0; i < count; ++i) {
        if (words[i] & hits_beyond) {
            std::memcpy(cell, "  ????????", mark_cell_width);
            return;
        }
        if (!(words[i] & hits_marked)) continue;
        const uint32_t index = words[i] & 0xFFFFFF;
        if (index < g_cts_views_install_counts.size()) hits += g_cts_views_install_counts[index].hits, misses += g_cts_views_install_counts[index].misses;
    }
    std::memcpy(cell, cts_hits_cell(hits, misses).data(), mark_cell_width);
}

// The access column (Data.dump /CTS): while CTS shows the recorded history
// a word holds the byte's access marks with access_shown; otherwise none.
constexpr uint32_t access_shown = 0x100;

int read_access(debugger_state&, const address_value& a, uint32_t count, uint32_t* words, int) {
    cts_state& c = system_cts();
    const bool shown = c.view_active && c.run;
    for (uint32_t i = 0; i < count; ++i) words[i] = shown ? access_shown | cts_access_marks(c, a.offset + i) : 0;
    return 1;
}

void access_cells(uint32_t*, int count, const uint32_t* words, char* cell) {
    std::memset(cell, ' ', mark_cell_width);
    uint8_t all = 0xFF, any = 0;
    for (int i = 0; i < count; ++i) {
        if (!(words[i] & access_shown)) return;
        all &= uint8_t(words[i]);
        any |= uint8_t(words[i]);
    }
    if (count > 0) std::memcpy(cell, cts_access_word(all, any), mark_cell_width);
}

template <int Unit>
int accumulate_hits(debugger_state&, const address_value& a, uint32_t length, mark_statistics* stats) {
    cts_list_row sums;
    std::memcpy(&sums, stats->words, sizeof sums);
    if (!length || !cts_hits_in_range(system_cts(), Unit, a.offset, a.offset + (length - 1), &sums)) return 37;
    std::memcpy(stats->words, &sums, sizeof sums);
    return 1;
}

void print_totals(int final, const mark_statistics* stats) {
    std::string t;
    if (final == 0) {
        t = cts_hits_totals(nullptr);
        out_attribute(0xCC00);
    } else {
        cts_list_row sums;
        if (stats) std::memcpy(&sums, stats->words, sizeof sums);
        t = stats ? cts_hits_totals(&sums) : std::string(cts_hits_totals(nullptr).size(), ' ');
        out_attribute(0);
    }
    out_text(t.data(), int(t.size()));
}

static_assert(sizeof(cts_list_row) <= sizeof(mark_statistics));

int open_symbol_list(int kind, int unit) {
    if (!g_cts_views_install_system) return 0;
    const mark_column& column = unit == cun_dc ? dc_hits_mark_column : ic_hits_mark_column;
    return open_address_list_window_2(g_cts_views_install_system->data, g_cts_views_install_system->debugger, kind, column, 0, nullptr);
}

// The chart's samples: the replay's chart points.
int32_t cache_sample_at(void*, int64_t time, int64_t* sample_time, int32_t* count) {
    return cts_chart_find(system_cts(), time, sample_time, count);
}
void cache_sample(void*, int32_t index, int32_t selector, int64_t* time, uint32_t counters[6]) {
    int64_t values[6] = {};
    int64_t t = *time;
    cts_chart_values(system_cts(), index, &t, values, uint32_t(selector));
    if (t) *time = t;
    for (int i = 0; i < 6; ++i) counters[i] = uint32_t(values[i]);
}

// After every move of CTS the debugger's cache and TLB images show the
// replay's caches and TLBs (while the CACHE-mode views are valid); the
// images go stale when they are no longer valid, so that the views read
// the target again.
void (*g_cts_views_install_show_registers)(cts_state& c, const sim_context* state) = nullptr;
void cts_views_show_registers(cts_state& c, const sim_context* state) {
    if (g_cts_views_install_show_registers) g_cts_views_install_show_registers(c, state);
    if (cts_views_valid(c)) {
        cts_views_from_cts(c, cache_model());
        cts_tlb_images_fill(c, mmu_views().tlb);
        c.cache_images_installed = true;
    } else if (c.cache_images_installed) {
        cache_views_invalidate();
        tlb_views_invalidate();
        c.cache_images_installed = false;
    }
}

// REF on the source CTS replays: the cache views' reference snapshot.
void reference_set(trace_store& t, trace_source& s, int32_t record) {
    if (&s != trace_cell_source(t, tc_current)) return;
    cts_reference_record(system_cts(), record);
}

void open_chart(int unit) {
    if (!g_cts_views_install_system) return;
    tchart_option_settings& s = tchart_settings();
    s.cache_selector = unit;
    // The points come from context tracking's processing in CACHE mode of
    // a recording: the window waits for it; without either it draws none.
    cts_state& c = system_cts();
    int32_t first = 0, last = 0, generation = 0;
    s.cts_setting = c.cache_mode && c.services.source_bounds(c, &first, &last, &generation) && last > first ? 1 : 0;
    tchart_settings_chart_defaults(s, tck_cache_chart);
    tchart_open_request r;
    r.kind = tck_cache_chart;
    tchart_open_window(g_cts_views_install_system->trace, r);
}

}  // namespace

// The MMU views' TLB images (DTLB, ITLB, TLB0, TLB1) from the replay's
// TLBs; an entry the replay does not know shows as not present. A TLB the
// replay does not describe keeps the size the target's image had, all
// entries unknown: the target's entries now are not those of the past.
void cts_tlb_images_fill(cts_state& c, tlb_descriptor (&images)[4]) {
    static constexpr int units[4] = {ctu_dtlb, ctu_itlb, ctu_tlb0, ctu_tlb1};
    for (int n = 0; n < 4; ++n) {
        tlb_descriptor& t = images[n];
        const int count = cts_tlb_view_entries(c, units[n]);
        if (count > 0) t.count = uint32_t(count);
        t.number = uint8_t(n);
        t.entries.assign(t.count, tlb_entry_image{});
        for (uint32_t i = 0; i < t.count; ++i) {
            tlb_entry_image& e = t.entries[i];
            e.loaded = 1;
            cts_tlb_view_row r;
            if (count <= 0 || cts_tlb_view_entry(c, units[n], int(i), &r) != 1 || !r.known) continue;
            e.present = 1;
            e.valid = r.valid;
            e.global = r.global;
            e.ts = r.ts;
            e.tid = r.tid;
            e.cache_bits = r.attributes;
            e.log_start.offset = r.log_start;
            e.log_end.offset = r.log_end;
            e.log_start.mode = e.log_end.mode = cts_tlb_logical_class;
            e.phys_start.offset = r.phys_start;
            e.phys_end.offset = r.phys_end;
            e.phys_start.mode = e.phys_end.mode = cts_tlb_physical_class;
            if (r.mas)
                for (int w = 0; w < 3; ++w) e.raw[w] = r.mas_words[w];
        }
        t.loaded = 1;
    }
}

void cts_views_install(system_record& s) {
    g_cts_views_install_system = &s;
    const int width = int(cts_hits_totals(nullptr).size());
    ic_hits_mark_column = mark_column{read_hits<cun_ic>,         hits_cells, "   ic hits", 0,
                                      accumulate_hits<cun_ic>,   print_totals, width, "ICacheHits", 0, nullptr};
    dc_hits_mark_column = mark_column{read_hits<cun_dc>,         hits_cells, "   dc hits", 0,
                                      accumulate_hits<cun_dc>,   print_totals, width, "DCacheHits", 1, nullptr};
    cts_mark_column.read = read_access;
    cts_mark_column.write_cells = access_cells;
    cts_mark_column.shown_by_default = 1;
    cts_cache_views().open_symbol_list = open_symbol_list;
    cts_cache_views().open_chart = open_chart;
    tsearch_list().reference_set = reference_set;
    cts_state& c = system_cts();
    if (c.services.show_registers != cts_views_show_registers) {
        g_cts_views_install_show_registers = c.services.show_registers;
        c.services.show_registers = cts_views_show_registers;
    }
    tchart_view_services sv = tchart_window_services();
    sv.cache_sample_at = cache_sample_at;
    sv.cache_sample = cache_sample;
    tchart_install_window_services(sv);
}

void cts_views_install_reset() {
    g_cts_views_install_counts.clear();
    g_cts_views_install_present.clear();
    system_cts().cache_images_installed = false;
}

}  // namespace ksx

// CTS.CACHE: the settings of the simulated caches, TLBs, branch units and
// buses, and the views of what the CACHE-mode replay counted.
//
// `cts_cache_tables<st>` holds the tables for the state that `st` returns;
// the CTS group includes its root as the CACHE record.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "cts/cts_cache.h"

namespace ksx {

// Unit names of the commands (their record values).
enum cts_unit_name : uint32_t {
    cun_ic = 0,
    cun_dc = 1,
    cun_l2 = 2,
    cun_l3 = 3,
    cun_stalls = 4,
    cun_bus0 = 6,
    cun_bus1 = 7,
    cun_bus2 = 8,
    cun_bus3 = 9,
    cun_itlb = 10,
    cun_dtlb = 11,
    cun_tlb0 = 12,
    cun_tlb1 = 13,
};

// The setting records' parameters.
enum cts_cache_setting : uint32_t {
    ccs_sets = 0,
    ccs_ways = 1,
    ccs_width = 2,
    ccs_mode = 3,
    ccs_tags = 4,
    ccs_replacement = 5,
    ccs_allocation = 6,
    ccs_lfsr = 7,
};

// Whether a unit name is accepted by a setting command.
bool cts_cache_unit_accepted(uint32_t setting, uint32_t unit);
// bus_count from the defined buses (BUS3 down to BUS0).
void cts_bus_count_update(cts_cache_settings& s);

// The views' text (rows as the windows show them; tests read them).
struct cts_reference;
std::vector<std::string> cts_cache_view_lines(cts_state& c);
std::vector<std::string> cts_bpu_view_lines(cts_state& c);
std::vector<std::string> cts_bus_view_lines(cts_state& c);
std::vector<std::string> cts_stalls_view_lines(cts_state& c);
// The status line above every view's table.
std::string cts_view_status_line(const cts_state& c);
// Whether the views have something to show (CACHE mode, CTS on, a run).
bool cts_views_valid(const cts_state& c);

// Address lists: rows of address, hits, misses and victims.
enum cts_list_kind : int { clk_address = 0, clk_set = 1, clk_requests = 2 };
struct cts_list_row {
    uint32_t address = 0;
    uint32_t hits = 0, misses = 0, victims = 0;
};
// ListAddress: the zoom exponent of a range (and bucket argument, 0 none).
int cts_list_zoom(uint32_t start, uint32_t end, uint32_t bucket, bool whole);
std::vector<cts_list_row> cts_list_rows(cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom,
                                        uint32_t address);
std::vector<std::string> cts_list_lines(cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom,
                                        uint32_t address);

// The chart's points (one per 256 records): the point at or before a
// time (-1 before the first; 0 without points), and a point's stacked
// values for a unit (IC..L3, STALLS, BUS0..BUS3 as the unit names).
int32_t cts_chart_find(const cts_state& c, int64_t time, int64_t* point_time, int32_t* count);
void cts_chart_values(const cts_state& c, int32_t index, int64_t* time, int64_t values[6], uint32_t unit);

// The counters of a unit's statistics at each byte of [start, start +
// count) (the granule that holds the byte; with a valid reference the
// difference to it, as its absolute value); `present` is 0 where no granule
// has statistics. False without a CACHE-mode run.
bool cts_hits_per_byte(cts_state& c, int unit, uint32_t start, uint32_t count, std::vector<cts_granule>& out,
                       std::vector<uint8_t>& present);
// The sums of a unit's granules whose address lies in [start, end] (as the
// address list counts them); false without a CACHE-mode run.
bool cts_hits_in_range(cts_state& c, int unit, uint32_t start, uint32_t end, cts_list_row* sums);
// The hit percentage text of a hit column cell (10 characters): blanks
// without accesses.
std::string cts_hits_cell(uint64_t hits, uint64_t misses);
// The totals columns of the symbol lists: header (null) or a row.
std::string cts_hits_totals(const cts_list_row* sums);

// ListModule, ListFunc, ListLine and ListVar (the record's value: the tree
// kind 0, 1, 4, 2) and Chart: the windows of the symbol lists and of the
// trace views, opened through the program's services.
struct cts_cache_view_services {
    // The symbol list of a tree kind with the hit column of a unit (the
    // range arguments are read by it); 1 when a window opened.
    int (*open_symbol_list)(int kind, int unit) = nullptr;
    // The chart of the trace views over the replay's chart points of a unit
    // (IC..L3, STALLS, BUS0..BUS3).
    void (*open_chart)(int unit) = nullptr;
};
cts_cache_view_services& cts_cache_views();
void cts_cache_symbol_list_command(cts_state& c, const cmd_call& call);
void cts_cache_chart_command(cts_state& c, const cmd_call& call);

// The reference snapshot of the views (the trace list's reference record).
void cts_take_reference(cts_state& c, bool valid);
// The trace list made `record` of the replayed source the reference: in
// CACHE mode CTS moves there (unless it is the current record already)
// and the snapshot is taken at the position reached.
void cts_reference_record(cts_state& c, int32_t record);

// What the CTS.CACHE state panel shows: the chosen architectures and cycle
// kind, and a unit's settings by row (IC, DC, L2, L3, then ITLB, DTLB,
// TLB0, TLB1) and column (empty where the unit has no such setting).
enum cts_cache_choice : int { ccc_l1_architecture, ccc_tlb_architecture, ccc_mmu_architecture, ccc_cycles };
enum cts_cache_table_field : int {
    cct_sets,
    cct_ways,
    cct_width,
    cct_mode,
    cct_allocation,
    cct_tags,
    cct_replacement,
    cct_count
};
std::string cts_cache_choice_text(const cts_state& c, int choice);
std::string cts_cache_table_text(const cts_state& c, int row, int field);

using cts_cache_source = cts_state& (*)();
using cts_cache_command = void (*)(cts_state& c, const cmd_call& call);

void cts_cache_state_command(cts_state& c, const cmd_call& call);
void cts_cache_setting_command(cts_state& c, const cmd_call& call);
void cts_cache_architecture_command(cts_state& c, const cmd_call& call);
void cts_cache_define_bus_command(cts_state& c, const cmd_call& call);
void cts_cache_reset_command(cts_state& c, const cmd_call& call);
void cts_cache_view_command(cts_state& c, const cmd_call& call);
void cts_cache_list_command(cts_state& c, const cmd_call& call);
void cts_cache_sort_command(cts_state& c, const cmd_call& call);
void cts_cache_not_here_command(cts_state& c, const cmd_call& call);

// The CPU's caches for the defaults (the installer sets it; tests too).
void cts_cache_set_cpu(cts_state& c, const cts_cpu_caches& cpu);
const cts_cpu_caches& cts_cache_cpu(const cts_state& c);
// CTS.CACHE.RESET and the CPU selection.
void cts_cache_reset_defaults(cts_state& c);

template <cts_cache_source st, cts_cache_command command>
void cts_cache_bound(const cmd_call& call) {
    command(st(), call);
}

// Parameters of the architecture records and of the view records.
enum cts_cache_architecture_kind : uint32_t { cak_l1 = 0, cak_tlb = 1, cak_mmu = 2, cak_cycles = 3 };
enum cts_cache_view_kind : uint32_t { cvk_caches = 0, cvk_bpu = 1, cvk_stalls = 2, cvk_bus = 3 };

struct cts_cache_keywords {
    static constexpr command_record units[] = {
        cmd_header(),
        cmd_value("IC", cun_ic),       cmd_value("DC", cun_dc),       cmd_value("L2", cun_l2),
        cmd_value("L3", cun_l3),       cmd_value("STALLS", cun_stalls), cmd_value("BUS0", cun_bus0),
        cmd_value("BUS1", cun_bus1),   cmd_value("BUS2", cun_bus2),   cmd_value("BUS3", cun_bus3),
        cmd_value("ITLB", cun_itlb),   cmd_value("DTLB", cun_dtlb),   cmd_value("TLB0", cun_tlb0),
        cmd_value("TLB1", cun_tlb1),   cmd_end(),
    };
    static constexpr command_record modes[] = {
        cmd_header(), cmd_value({"CB", "COPYBACK"}, cwm_copyback), cmd_value({"WT", "WRITETHROUGH"}, cwm_writethrough),
        cmd_value("MMU", cwm_mmu), cmd_end(),
    };
    static constexpr command_record tags[] = {
        cmd_header(), cmd_value("VIVT", ctk_vivt), cmd_value("PIPT", ctk_pipt), cmd_value("VIPT", ctk_vipt),
        cmd_value("AVIVT", ctk_avivt), cmd_end(),
    };
    static constexpr command_record cache_replacements[] = {
        cmd_header(),
        cmd_value({"C", "CYCLIC"}, crp_cyclic),
        cmd_value({"FC", "FREECYCLIC"}, crp_free_cyclic),
        cmd_value({"PC", "PSEUDOCYCLIC"}, crp_pseudo_cyclic),
        cmd_value({"FPC", "FREEPSEUDOCYCLIC"}, crp_free_pseudo_cyclic),
        cmd_value({"R", "RANDOM"}, crp_random),
        cmd_value({"FR", "FREERANDOM"}, crp_free_random),
        cmd_value("LRU", crp_lru),
        cmd_value("MMU", crp_mmu),
        cmd_end(),
    };
    static constexpr command_record tlb_replacements[] = {
        cmd_header(),          cmd_value("NONE", 0), cmd_value({"C", "CYCLIC"}, 1), cmd_value({"R", "RANDOM"}, 2),
        cmd_value("LRU", 3),   cmd_value("MMU", 4),  cmd_end(),
    };
    static constexpr command_record allocations[] = {
        cmd_header(), cmd_value({"RA", "READALLOC"}, cal_read_alloc), cmd_value({"WA", "WRITEALLOC"}, cal_write_alloc),
        cmd_end(),
    };
    static constexpr command_record architectures[] = {
        cmd_header(), cmd_value({"U", "UNIFIED"}, car_unified), cmd_value({"H", "HARVARD"}, car_harvard),
        cmd_value({"US", "UNIFIEDSPLIT"}, car_unified_split), cmd_end(),
    };
    static constexpr command_record mmu_architectures[] = {
        cmd_header(), cmd_value("NONE", cma_none), cmd_value("MPC55XX", cma_mpc55xx), cmd_end(),
    };
    static constexpr command_record cycles[] = {
        cmd_header(),
        cmd_value({"C", "CORE"}, ccy_core),
        cmd_value({"B", "BUS"}, ccy_bus),
        cmd_value({"NS", "NONSEQUENTIAL"}, ccy_nonsequential),
        cmd_value({"CHOM", "COREHOM"}, ccy_core_hom),
        cmd_value({"BHOM", "BUSHOM"}, ccy_bus_hom),
        cmd_value({"NSHOM", "NONSEQUENTIALHOM"}, ccy_nonsequential_hom),
        cmd_value({"S", "SPECIAL"}, ccy_special),
        cmd_end(),
    };
    static constexpr command_record bus_types[] = {
        cmd_header(),
        cmd_value("SIMPLE32", 0xF04),
        cmd_value("SIMPLE64", 0xF08),
        cmd_value("SIMPLE64I", 0x108),
        cmd_value("SIMPLE64D", 0x208),
        cmd_end(),
    };
    static constexpr command_record bus_names[] = {
        cmd_header(), cmd_value("BUS0", cun_bus0), cmd_value("BUS1", cun_bus1), cmd_value("BUS2", cun_bus2),
        cmd_value("BUS3", cun_bus3), cmd_end(),
    };
    static constexpr command_record sorts[] = {
        cmd_header(), cmd_value("OFF", 0), cmd_value({"A", "ADDRESS"}, 1), cmd_value({"V", "VICTIMS"}, 2), cmd_end(),
    };
};

template <cts_cache_source st>
struct cts_cache_tables {
    template <cts_cache_command command>
    static constexpr cmd_handler bind = &cts_cache_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command("STATE", bind<cts_cache_state_command>, "emu:t.cts.cache.").label("  state  "),
        cmd_command({"V", "VIEW"}, bind<cts_cache_view_command>, "emu:cts.cache.v").param(cvk_caches).label("  View   "),
        cmd_command({"VBPU", "VIEWBPU"}, bind<cts_cache_view_command>, "emu:cts.cache.vbpu").param(cvk_bpu)
            .label(" ViewBPU "),
        cmd_command({"VS", "VIEWSTALLS"}, bind<cts_cache_view_command>, "emu:cts.cache.vs").param(cvk_stalls),
        cmd_command({"VB", "VIEWBUS"}, bind<cts_cache_view_command>, "emu:cts.cache.vb").param(cvk_bus)
            .label(" ViewBus "),
        cmd_command({"LM", "LISTMODULE"}, bind<cts_cache_symbol_list_command>, "emu:cts.cache.lm").param(0),
        cmd_command({"LF", "LISTFUNC"}, bind<cts_cache_symbol_list_command>, "emu:cts.cache.lf").param(1)
            .label("ListFunc "),
        cmd_command({"LL", "LISTLINE"}, bind<cts_cache_symbol_list_command>, "emu:cts.cache.ll").param(4)
            .label("ListLine "),
        cmd_command({"LV", "LISTVAR"}, bind<cts_cache_symbol_list_command>, "emu:cts.cache.lv").param(2)
            .label(" ListVar "),
        cmd_command({"LA", "LISTADDRESS"}, bind<cts_cache_list_command>, "emu:cts.cache.la").param(clk_address),
        cmd_command({"LS", "LISTSET"}, bind<cts_cache_list_command>, "emu:cts.cache.ls").param(clk_set)
            .label(" ListSet "),
        cmd_command({"LR", "LISTREQUESTS"}, bind<cts_cache_list_command>, "emu:cts.cache.lr").param(clk_requests),
        cmd_command({"C", "CHART"}, bind<cts_cache_chart_command>, "emu:cts.cache.c").label("  Chart  "),
        cmd_command({"S", "SORT"}, bind<cts_cache_sort_command>, "emu:cts.cache.s").label("  Sort   "),
        cmd_command("SETS", bind<cts_cache_setting_command>, "emu:cts.cache.sets").param(ccs_sets).label("  SETS   "),
        cmd_command("WAYS", bind<cts_cache_setting_command>, "emu:cts.cache.ways").param(ccs_ways).label("  WAYS   "),
        cmd_command({"W", "WIDTH"}, bind<cts_cache_setting_command>, "emu:cts.cache.w").param(ccs_width)
            .label("  Width  "),
        cmd_command({"M", "MODE"}, bind<cts_cache_setting_command>, "emu:cts.cache.m").param(ccs_mode)
            .label("  Mode   "),
        cmd_command({"T", "TAGS"}, bind<cts_cache_setting_command>, "emu:cts.cache.t").param(ccs_tags)
            .label("  Tags   "),
        cmd_command({"R", "REPLACEMENT"}, bind<cts_cache_setting_command>, "emu:cts.cache.r").param(ccs_replacement),
        cmd_command({"A", "ALLOCATION"}, bind<cts_cache_setting_command>, "emu:cts.cache.a").param(ccs_allocation),
        cmd_command({"L1A", "L1ARCHITECTURE"}, bind<cts_cache_architecture_command>, "emu:cts.cache.l1a")
            .param(cak_l1),
        cmd_command({"TLBA", "TLBARCHITECTURE"}, bind<cts_cache_architecture_command>, "emu:cts.cache.tlba")
            .param(cak_tlb),
        cmd_command({"MMUA", "MMUARCHITECTURE"}, bind<cts_cache_architecture_command>, "emu:cts.cache.mmua")
            .param(cak_mmu),
        cmd_command({"CY", "CYCLES"}, bind<cts_cache_architecture_command>, "emu:cts.cache.cy").param(cak_cycles)
            .label(" CYcles  "),
        cmd_command({"DB", "DEFINEBUS"}, bind<cts_cache_define_bus_command>, "emu:cts.cache.db").label("DefineBus"),
        cmd_command("LFSR", bind<cts_cache_setting_command>, "emu:cts.cache.lfsr").param(ccs_lfsr).label("  LFSR   "),
        cmd_command({"RES", "RESET"}, bind<cts_cache_reset_command>, "emu:cts.cache.res").label("  RESet  "),
        cmd_end(),
    };
};

}  // namespace ksx

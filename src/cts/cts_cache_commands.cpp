/*
 * Runs the commands that configure the CACHE mode and turns the simulated counters into text
 * views, address lists, hit columns and chart values. As a rule a command reads its arguments
 * first, then asks `ends_preview`, and only afterwards changes settings or opens a window. Views
 * take counters from the current context through `values_of`, or from the page statistics through
 * `cts_list_rows`, and both subtract the snapshot that `cts_take_reference` stores in the state.
 * That snapshot owns copies, so it stays fixed while the replay moves on. Windows keep a small
 * request record and build their lines anew at each draw.
 */
#include "cts/cts_cache_commands.h"
#include "cts/cts_commands.h"
#include "cts/cts_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

// The reference snapshot of the views.
struct cts_reference {
    // Set last by `cts_take_reference`, once the counters, pages and position are filled in.
    // Readers test it together with the pointer before they subtract anything.
    bool valid = false;
    cts_position position = 0;
    int64_t time = 0;
    bool time_known = false;
    cts_cache_counters caches[cts_cache_count];
    cts_tlb_counters tlbs[cts_tlb_count];
    cts_branch_counters branch_units[cts_branch_unit_count];
    cts_cache_context timing;
    struct page {
        uint32_t address = 0;
        // Granule size as a power of two: a shift of 2 means 4-byte granules, so 64 >> 2 = 16 of
        // them per page. It is kept with the copy because the live page is indexed by its own
        // shift, which need not be the same.
        uint32_t shift = 2;
        // One vector per cache, left empty when the page had no statistics for that cache. Readers
        // test for that before they index.
        std::vector<cts_granule> granules[cts_cache_count];
    };
    std::vector<page> pages;
};

namespace {

using keywords = cts_cache_keywords;

constexpr uint32_t all_known = 0xFFFFFFFFu;
constexpr const char* unit_labels[] = {"IC", "DC", "L2", "L3"};

// The unit tests are range checks, so they depend on the order of the unit values: the caches come
// first up to `cun_l3`, and the TLBs form one unbroken run from `cun_itlb` to `cun_tlb1`.
bool is_tlb(uint32_t unit) { return unit >= cun_itlb && unit <= cun_tlb1; }
bool is_cache(uint32_t unit) { return unit <= cun_l3; }

// Closes the argument list, so it must come after the last argument has been read. When it returns
// true the command is only being previewed and has to return before it changes state or opens a
// window.
bool ends_preview() { return args_end() == exec_preview; }

// A number argument: empty gives `empty`; the rules of the settings.
struct number_rule {
    // Both limits are inclusive. They are applied to a number that was typed, not to the value
    // used for an empty argument.
    int64_t low, high;
    bool power_of_two;
};

// Without a debugger, or with an empty argument, the default comes back unchecked. A typed number
// is tested against the lower limit, then the upper one, then the power-of-two rule, and the first
// violation decides which error is raised.
int64_t read_number(cts_state& c, int64_t empty, const number_rule& rule) {
    if (!c.debugger) return empty;
    const uint32_t t = parse_argument(*c.debugger, tm_int | tm_empty);
    if (!(t & tm_int)) return empty;
    const int64_t v = int64_t(par_result().value.i);
    if (v < rule.low) raise_value_too_small();
    if (v > rule.high) raise_value_too_large();
    // A power of two shares no bit with its predecessor: 64 & 63 is 0 and passes, 48 & 47 is 32
    // and is refused. Zero is let through on purpose, since callers use it as the empty value for
    // sets and ways.
    if (rule.power_of_two && v != 0 && (v & (v - 1)) != 0) raise_syntax_error_at_element();
    return v;
}

// A missing keyword is not an error here. The setting and architecture commands pass 0 as `none`,
// so giving the command without a keyword puts the choice back to value 0.
uint32_t optional_keyword(const command_record* table, uint32_t none) {
    if (args_try_keyword(table)) return cmd_last_match()->value;
    return none;
}

// The unit has to be known and also has to fit the setting. `cts_cache_setting_command` relies on
// the second check when it writes through its cache or TLB pointer, so the raise calls must not
// return here.
uint32_t required_unit(uint32_t setting) {
    if (!args_try_keyword(keywords::units)) raise_invalid_command();
    const uint32_t unit = cmd_last_match()->value;
    if (!cts_cache_unit_accepted(setting, unit)) raise_invalid_command();
    return unit;
}

// Scales to thousandths of a percent, so 1 of 4 becomes 1 * 100000 / 4 = 25000. Signs are dropped
// from both operands. A zero denominator gives 11 blanks instead of a division, which keeps the
// column in place, and the result is capped before it is narrowed to 32 bits.
std::string percent_text(int64_t value, int64_t denominator) {
    if (denominator == 0) return std::string(11, ' ');
    const int64_t v = (value < 0 ? -value : value) * 100000 / (denominator < 0 ? -denominator : denominator);
    char b[16];
    const int n = format_percent(b, int32_t(std::min<int64_t>(v, 0x7FFFFFFF)));
    std::string s(b, size_t(n));
    return "   " + s;
}

// Ten digits and a blank make the 11-character column that the headings of the views are spaced
// for. The sign is dropped, because a difference to the reference is shown as a magnitude.
std::string count_text(int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%10lld ", static_cast<long long>(v < 0 ? -v : v));
    return b;
}

// The low 16 bits of a position hold a part within the record. It is printed only when nonzero,
// and without its top bit: record -5 with 0x8003 in the low bits reads "-5.3.", while plain record
// -5 reads "-5.".
std::string position_text(cts_position p) {
    std::string s = std::to_string(cts_record_of(p));
    const uint32_t sub = uint32_t(p) & 0xFFFF;
    if (sub) s += "." + std::to_string(sub & 0x7FFF);
    return s + ".";
}

// The counters the views show: the current context's minus the reference's.
struct view_values {
    cts_cache_counters caches[cts_cache_count];
    // Separates a unit that has nothing but zero counts from one that does not exist. The views
    // leave the row of an absent unit blank.
    bool cache_present[cts_cache_count] = {};
    cts_tlb_counters tlbs[cts_tlb_count];
    bool tlb_present[cts_tlb_count] = {};
    cts_branch_counters branch_units[cts_branch_unit_count];
    bool branch_present[cts_branch_unit_count] = {};
    cts_cache_context timing;
};

// Treats a counter block as a row of 32-bit words and replaces each by the distance to the
// reference. T must therefore consist of `uint32_t` counters alone; the assertion checks the size,
// not the member types. A counter of 5 against a reference of 8 gives 3, so stepping back before
// the reference still shows positive counts.
template <class T>
void subtract(T& a, const T& b) {
    static_assert(sizeof(T) % sizeof(uint32_t) == 0);
    auto* x = reinterpret_cast<uint32_t*>(&a);
    const auto* y = reinterpret_cast<const uint32_t*>(&b);
    for (size_t i = 0; i < sizeof(T) / sizeof(uint32_t); ++i) {
        // The subtraction is done unsigned and then read as signed, so a counter that wrapped
        // since the reference still gives the right distance: 2 - 0xFFFFFFFE is 4. This holds as
        // long as the true distance fits in 31 bits.
        const int32_t d = int32_t(x[i] - y[i]);
        x[i] = uint32_t(d < 0 ? -d : d);
    }
}

// Copies the counters of the units that have a state block, adds the units known from the settings
// alone, and finally subtracts the reference. Without a run the result is all zeros with no unit
// present. The context itself is left untouched, as the subtraction works on the copy.
view_values values_of(const cts_state& c) {
    view_values v;
    if (!c.run) return v;
    const cts_context& x = c.run->context;
    for (int u = 0; u < cts_cache_count; ++u)
        if (const auto* b = static_cast<const cts_cache_state*>(x.units[u])) {
            v.caches[u] = b->n;
            v.cache_present[u] = b->d.sets > 0;
        }
    for (int t = 0; t < cts_tlb_count; ++t)
        if (const auto* b = static_cast<const cts_tlb_state*>(x.units[cu_itlb + t])) {
            v.tlbs[t] = b->n;
            v.tlb_present[t] = b->d.entries > 0;
        }
    for (int u = 0; u < cts_branch_unit_count; ++u)
        if (const auto* b = static_cast<const cts_branch_state*>(x.units[cu_btac + u])) {
            v.branch_units[u] = b->n;
            v.branch_present[u] = b->d.total > 0;
        }
    v.timing = x.cache;
    // Units described but never used in this context show zeros.
    for (int u = 0; u < cts_cache_count; ++u) v.cache_present[u] = v.cache_present[u] || c.cache.caches[u].sets > 0;
    for (int t = 0; t < cts_tlb_count; ++t) v.tlb_present[t] = v.tlb_present[t] || c.cache.tlbs[t].entries > 0;
    for (int u = 0; u < cts_branch_unit_count; ++u)
        v.branch_present[u] = v.branch_present[u] || c.cache.branch_units[u].total > 0;
    // Reference counters of units that had no block at that time are zero, so such units show
    // their full count.
    if (c.reference && c.reference->valid) {
        const cts_reference& r = *c.reference;
        for (int u = 0; u < cts_cache_count; ++u) subtract(v.caches[u], r.caches[u]);
        for (int t = 0; t < cts_tlb_count; ++t) subtract(v.tlbs[t], r.tlbs[t]);
        for (int u = 0; u < cts_branch_unit_count; ++u) subtract(v.branch_units[u], r.branch_units[u]);
        // The timing fields are subtracted one by one instead of through `subtract`, and the
        // larger value is found first so that unsigned fields do not wrap. A new field in
        // `cts_cache_context` that the views show needs its own line here.
        auto diff = [](auto& a, auto b) { a = a > b ? a - b : b - a; };
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 8; ++k) diff(v.timing.bus_counts[i][k], r.timing.bus_counts[i][k]);
            diff(v.timing.bus_clocks[i], r.timing.bus_clocks[i]);
            diff(v.timing.bus_bytes[i], r.timing.bus_bytes[i]);
        }
        diff(v.timing.total_clocks, r.timing.total_clocks);
        diff(v.timing.work_clocks, r.timing.work_clocks);
        diff(v.timing.idle_clocks, r.timing.idle_clocks);
        diff(v.timing.gaps, r.timing.gaps);
        diff(v.timing.instructions, r.timing.instructions);
        diff(v.timing.taken, r.timing.taken);
        diff(v.timing.not_taken, r.timing.not_taken);
        diff(v.timing.stall_clocks, r.timing.stall_clocks);
        diff(v.timing.istall_clocks, r.timing.istall_clocks);
    }
    return v;
}

// The time between reference and current position (ticks), when known.
bool time_difference(const cts_state& c, int64_t* out) {
    // On false, `out` is left unwritten, so the caller has to test the result or preset the
    // variable. The difference is signed: negative means that the current position lies before the
    // reference.
    if (!c.reference || !c.reference->valid || !c.reference->time_known) return false;
    *out = c.current_time - c.reference->time;
    return true;
}

}  // namespace

// --- settings ------------------------------------------------------------------------------------

bool cts_cache_unit_accepted(uint32_t setting, uint32_t unit) {
    // Settings apply to caches and TLBs, not to stalls or buses. A TLB takes ways and replacement,
    // and the number of sets only for TLB0 and TLB1. Caches take every setting. Allowing another
    // setting for TLBs would need a change in `cts_cache_setting_command`, whose remaining cases
    // write through the cache pointer.
    if (unit == cun_stalls || (unit >= cun_bus0 && unit <= cun_bus3)) return false;
    if (is_tlb(unit)) {
        if (setting == ccs_sets) return unit == cun_tlb0 || unit == cun_tlb1;
        return setting == ccs_ways || setting == ccs_replacement;
    }
    return is_cache(unit);
}

// The count is the highest defined index plus one, not the number of defined buses. With buses 0
// and 2 defined it is 3, and bus 1 stays inside the loops as an entry of width 0. It has to be
// brought up to date after a bus definition changes.
void cts_bus_count_update(cts_cache_settings& s) {
    s.bus_count = 0;
    for (int i = cts_bus_count_max - 1; i >= 0; --i)
        if (s.buses[i].width != 0) {
            s.bus_count = i + 1;
            break;
        }
}

void cts_cache_set_cpu(cts_state& c, const cts_cpu_caches& cpu) { c.cache_cpu = cpu; }
const cts_cpu_caches& cts_cache_cpu(const cts_state& c) { return c.cache_cpu; }

// The order matters: the service first fills in the CPU's cache description, the defaults are
// derived from that, and the finished settings are then applied.
void cts_cache_reset_defaults(cts_state& c) {
    c.services.cpu_caches(c, &c.cache_cpu);
    cts_cache_defaults(c.cache, c.cache_cpu);
    cts_apply_settings(c);
}

// Works in two passes over the same setting: the first reads and checks the argument, the second
// stores it. The preview test sits between them, so a preview reports bad arguments but stores
// nothing. After `required_unit` exactly one of the two pointers is set.
void cts_cache_setting_command(cts_state& c, const cmd_call& call) {
    const uint32_t setting = call.rec.value;
    const uint32_t unit = required_unit(setting);
    cts_cache_description* cache = is_cache(unit) ? &c.cache.caches[unit] : nullptr;
    cts_tlb_description* tlb = is_tlb(unit) ? &c.cache.tlbs[unit - cun_itlb] : nullptr;
    int64_t number = 0;
    uint32_t keyword = 0;
    switch (setting) {
    case ccs_sets:
        number = read_number(c, 0, {0, 0x10000, true});
        break;
    case ccs_ways:
        // A cache needs a power of two for its ways, a TLB may have any number up to 0x10000.
        number = read_number(c, 0, {0, 0x10000, cache != nullptr});
        break;
    case ccs_width: {
        // The wide range leaves the decision to the next line: a negative width is reported as too
        // small, while 48 passes the range and is then refused as a syntax error. An empty
        // argument means 16.
        number = read_number(c, 16, {0, 0x7FFFFFFF, false});
        if (number != 16 && number != 32 && number != 64) raise_syntax_error_at_element();
        break;
    }
    case ccs_mode: keyword = optional_keyword(keywords::modes, 0); break;
    case ccs_tags: keyword = optional_keyword(keywords::tags, 0); break;
    case ccs_allocation: keyword = optional_keyword(keywords::allocations, 0); break;
    case ccs_replacement:
        keyword = optional_keyword(cache ? keywords::cache_replacements : keywords::tlb_replacements, 0);
        break;
    case ccs_lfsr:
        number = read_number(c, 0, {0, 255, false});
        break;
    default:
        break;
    }
    if (ends_preview()) return;
    switch (setting) {
    // The conditional yields a reference to the chosen field, so one assignment serves both kinds
    // of unit. Ways and replacement below work in the same way.
    case ccs_sets: (cache ? cache->sets : tlb->sets) = int32_t(number); break;
    case ccs_ways: (cache ? cache->ways : tlb->ways) = int32_t(number); break;
    case ccs_width: cache->width = int32_t(number); break;
    case ccs_mode: cache->mode = uint8_t(keyword); break;
    case ccs_tags: cache->tags = uint8_t(keyword); break;
    case ccs_allocation: cache->allocation = uint8_t(keyword); break;
    case ccs_replacement: (cache ? cache->replacement : tlb->replacement) = uint8_t(keyword); break;
    case ccs_lfsr: cache->lfsr = uint8_t(number); break;
    default: break;
    }
    cts_apply_settings(c);
}

void cts_cache_architecture_command(cts_state& c, const cmd_call& call) {
    static constexpr const command_record* tables[] = {keywords::architectures, keywords::architectures,
                                                       keywords::mmu_architectures, keywords::cycles};
    const uint32_t which = call.rec.value;
    // The table is picked by the command's own value, so the order of `tables` has to follow the
    // `cak_` constants. The L1 and TLB commands share one set of keywords.
    const uint32_t value = optional_keyword(tables[which & 3], 0);
    if (ends_preview()) return;
    switch (which) {
    // The L1 and TLB choices are stored and the command ends there; the MMU and cycles choices go
    // on to `cts_apply_settings`.
    case cak_l1: c.cache.l1_architecture = uint8_t(value); return;
    case cak_tlb: c.cache.tlb_architecture = uint8_t(value); return;
    case cak_mmu: c.cache.mmu_architecture = uint8_t(value); break;
    case cak_cycles: c.cache.cycles_mode = uint8_t(value); break;
    default: return;
    }
    cts_apply_settings(c);
}

// Builds a fresh definition and stores it whole, so fields that are not typed get their defaults,
// not the bus's former values. The arguments are positional, and the loop that runs once serves as
// a way out: the first missing argument ends the reading and keeps what was read so far.
void cts_cache_define_bus_command(cts_state& c, const cmd_call&) {
    if (!args_try_keyword(keywords::bus_names)) raise_invalid_command();
    const int index = int(cmd_last_match()->value - cun_bus0);
    cts_bus_definition bus;
    do {
        if (!c.debugger) break;
        const uint32_t t = parse_argument(*c.debugger, tm_address | tm_addressrange | tm_empty);
        if (!(t & (tm_address | tm_addressrange))) break;
        const expr_value& v = par_result().value;
        if (t & tm_addressrange) {
            bus.start = v.adrr.elemente[0].offset;
            // A range with a single element covers just its start address, as a plain address
            // does.
            bus.end = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : bus.start;
        } else {
            bus.start = bus.end = v.adr.offset;
        }
        if (!args_try_keyword(keywords::bus_types)) break;
        // The keyword value packs two fields: the low byte is the width, bits 8 to 11 are the
        // cache mask. A value of 0x0320 would give width 32 and mask 3.
        const uint32_t type = cmd_last_match()->value;
        bus.width = type & 0xFF;
        bus.cache_mask = (type >> 8) & 0xF;
        uint64_t frequency = 0;
        if (args_frequency(&frequency) == 0) break;
        bus.frequency = frequency;
        // Clock counts are given in the order of the access types and may stop early; the access
        // types after the last number keep their default. A typed count must lie between 1 and
        // 100.
        for (int k = 0; k < cts_bus_access_count; ++k) {
            const uint32_t n = parse_argument(*c.debugger, tm_int | tm_empty);
            if (!(n & tm_int)) break;
            const int64_t clocks = int64_t(par_result().value.i);
            if (clocks < 1) raise_value_too_small();
            if (clocks > 100) raise_value_too_large();
            bus.clocks[k] = int32_t(clocks);
        }
    } while (false);
    if (ends_preview()) return;
    bus.level = 0;
    c.cache.buses[index] = bus;
    cts_bus_count_update(c.cache);
}

void cts_cache_reset_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    cts_cache_reset_defaults(c);
}

void cts_cache_sort_command(cts_state& c, const cmd_call&) {
    const bool given = args_try_keyword(keywords::sorts);
    // Without a keyword the present order is kept, unlike the architecture commands, where a
    // missing keyword sets 0.
    const uint32_t value = given ? cmd_last_match()->value : c.cache.list_sort;
    if (ends_preview()) return;
    c.cache.list_sort = uint8_t(value);
}

// A preview accepts the command, and only its execution raises the error.
void cts_cache_not_here_command(cts_state&, const cmd_call&) {
    if (ends_preview()) return;
    raise_not_implemented();
}

// --- texts -------------------------------------------------------------------------------------------

namespace {

// The name tables are indexed by the stored setting values, so their order must agree with the
// keyword values. The readers below reduce the index by the table length, and a table that grows
// needs its modulus changed with it.
constexpr const char* architecture_names[] = {"Unified", "Harvard", "UnifiedSplit"};
constexpr const char* mmu_names[] = {"NONE", "MPC55XX"};
constexpr const char* cycle_names[] = {"Core", "Bus", "NonSequential", "CoreHOM", "BusHOM", "NonSequentialHOM",
                                       "Special"};
constexpr const char* mode_names[] = {"CopyBack", "WriteThrough", "MMU"};
constexpr const char* allocation_names[] = {"ReadAlloc", "WriteAlloc"};
constexpr const char* tag_names[] = {"VIVT", "PIPT", "VIPT", "AVIVT"};
constexpr const char* replacement_names[] = {"Cyclic", "FreeCyclic", "PseudoCyclic", "FreePseudoCyclic", "Random",
                                             "FreeRandom", "LRU", "MMU", "FreePseudoCyclic", "LFSR"};
constexpr const char* tlb_replacement_names[] = {"NONE", "Cyclic", "Random", "LRU", "MMU"};

}  // namespace

std::string cts_cache_choice_text(const cts_state& c, int choice) {
    const cts_cache_settings& s = c.cache;
    switch (choice) {
    case ccc_l1_architecture: return architecture_names[s.l1_architecture % 3];
    case ccc_tlb_architecture: return architecture_names[s.tlb_architecture % 3];
    case ccc_mmu_architecture: return mmu_names[s.mmu_architecture % 2];
    case ccc_cycles: return cycle_names[s.cycles_mode % 7];
    default: return {};
    }
}

// Rows run through the caches first and then the TLBs, so with four caches row 6 is TLB index 2. A
// row or field outside the table gives an empty text, and the first two TLBs show no set count,
// matching `cts_cache_unit_accepted`.
std::string cts_cache_table_text(const cts_state& c, int row, int field) {
    const cts_cache_settings& s = c.cache;
    if (row >= 0 && row < cts_cache_count) {
        const cts_cache_description& d = s.caches[row];
        switch (field) {
        case cct_sets: return std::to_string(d.sets) + ".";
        case cct_ways: return std::to_string(d.ways) + ".";
        case cct_width: return std::to_string(d.width) + ".";
        case cct_mode: return mode_names[d.mode % 3];
        case cct_allocation: return allocation_names[d.allocation % 2];
        case cct_tags: return tag_names[d.tags % 4];
        case cct_replacement: return replacement_names[d.replacement % 10];
        default: return {};
        }
    }
    const int t = row - cts_cache_count;
    if (t < 0 || t >= cts_tlb_count) return {};
    const cts_tlb_description& d = s.tlbs[t];
    switch (field) {
    case cct_sets: return t < 2 ? std::string() : std::to_string(d.sets) + ".";
    case cct_ways: return std::to_string(d.ways) + ".";
    case cct_replacement: return tlb_replacement_names[d.replacement % 5];
    default: return {};
    }
}

// The common gate of the views: without CACHE mode, an active view and a run there is nothing to
// show, and the line builders return an empty list.
bool cts_views_valid(const cts_state& c) { return c.cache_mode && c.view_active && c.run; }

std::string cts_view_status_line(const cts_state& c) {
    std::string s = (c.run && c.run->busy) ? " BUSY " : "      ";
    // With a valid reference the line adds its position, the distance in records and the time
    // between the two. At record -10 with the reference at -25 the distance reads "C-R: +15."; a
    // negative number brings its own sign and zero has none.
    s += "POS: " + position_text(c.current);
    if (c.reference && c.reference->valid) {
        s += "  REF: " + position_text(c.reference->position);
        const int64_t d = int64_t(cts_record_of(c.current)) - cts_record_of(c.reference->position);
        s += "  C-R: " + std::string(d > 0 ? "+" : "") + std::to_string(d) + ".";
        int64_t t = 0;
        if (time_difference(c, &t)) {
            char b[32];
            // The formatter is given the magnitude, so the sign is written separately in front.
            const int n = format_time_compact(b, t < 0 ? -t : t);
            s += "  " + std::string(t >= 0 ? "+" : "-") + std::string(b, size_t(n));
        }
    }
    return s;
}

// Every unit takes two lines, counts above percentages, and an absent unit keeps both lines
// without figures, so the rows do not shift when the settings change.
std::vector<std::string> cts_cache_view_lines(cts_state& c) {
    std::vector<std::string> l;
    if (!cts_views_valid(c)) return l;
    l.push_back(cts_view_status_line(c));
    static constexpr const char* columns[] = {"unknown", "cached", "hits", "misses", "victims", "flushes",
                                              "copybacks", "writethrus", "nawrites", "reads", "writes", "trashes"};
    std::string head = "cache ";
    for (const char* h : columns) {
        char b[16];
        std::snprintf(b, sizeof b, "%-11s", h);
        head += b;
    }
    l.push_back(head);
    const view_values v = values_of(c);
    static constexpr const char* rows[] = {"   IC", "   DC", "   L2", "   L3", " ITLB", " DTLB", " TLB0", " TLB1"};
    for (int u = 0; u < cts_cache_count; ++u) {
        std::string a = std::string(rows[u]) + " ", b = "      ";
        if (v.cache_present[u]) {
            const cts_cache_counters& n = v.caches[u];
            const int64_t cached = int64_t(n.hits) + n.misses;
            // The total adds up the outcomes of accesses. Victims, flushes, copybacks and
            // writethroughs are left out, although three of them are shown as a share of it. With
            // 90 hits, 10 misses, 100 unknown and nothing else, the total is 200: cached shows 50
            // percent and hits 90 percent, because hits are measured against the cached accesses.
            const int64_t total = int64_t(n.reads) + n.nawrites + n.misses + n.unknown + n.hits + n.writes + n.trashes;
            const int64_t counts[] = {n.unknown, cached, n.hits, n.misses, n.victims, n.flushes,
                                      n.copybacks, n.writethrus, n.nawrites, n.reads, n.writes, n.trashes};
            for (int64_t x : counts) a += count_text(x);
            const std::pair<int64_t, int64_t> percents[] = {
                {n.unknown, total}, {cached, total},      {n.hits, cached},    {n.misses, cached},
                {n.victims, cached}, {n.flushes, total},  {n.copybacks, total}, {n.writethrus, total},
                {n.nawrites, total}, {n.reads, total},    {n.writes, total},    {n.trashes, total}};
            for (const auto& [x, d] : percents) b += percent_text(x, d);
        }
        l.push_back(a);
        l.push_back(b);
    }
    for (int t = 0; t < cts_tlb_count; ++t) {
        std::string a = std::string(rows[4 + t]) + " ", b = "      ";
        if (v.tlb_present[t]) {
            const cts_tlb_counters& n = v.tlbs[t];
            const int64_t looked = int64_t(n.hits) + n.misses, total = looked + n.unknown;
            for (int64_t x : {int64_t(n.unknown), looked, int64_t(n.hits), int64_t(n.misses), int64_t(n.victims),
                              int64_t(n.flushes)})
                a += count_text(x);
            // The blanks stand under the count of looked-up accesses, which gets no percentage, so
            // that the shares of hits and misses stay below their own counts.
            b += percent_text(n.unknown, total) + std::string(11, ' ') + percent_text(n.hits, looked) +
                 percent_text(n.misses, looked) + percent_text(n.victims, looked) + percent_text(n.flushes, total);
        }
        l.push_back(a);
        l.push_back(b);
    }
    return l;
}

std::vector<std::string> cts_bpu_view_lines(cts_state& c) {
    std::vector<std::string> l;
    if (!cts_views_valid(c)) return l;
    l.push_back(cts_view_status_line(c));
    l.push_back("unit  unknown    predictions misses     hits       fails      ");
    const view_values v = values_of(c);
    // Branches come from the replay's taken and not-taken counts, not from the units. They are the
    // base for a unit's share of predictions, while hits, misses and fails are measured against
    // that unit's own predictions.
    const int64_t branches = int64_t(v.timing.taken) + v.timing.not_taken;
    static constexpr const char* rows[] = {"  BTAC", "RSTACK", "STATIC"};
    // Display order of the units. `labels` is written in the same order and must be changed along
    // with it, whereas `u` indexes the counter arrays.
    static constexpr int order[] = {cbu_btac, cbu_static, cbu_return_stack};
    static constexpr const char* labels[] = {"  BTAC", "STATIC", "RSTACK"};
    (void)rows;
    for (int k = 0; k < 3; ++k) {
        const int u = order[k];
        std::string a = std::string(labels[k]), b = "      ";
        if (v.branch_present[u]) {
            const cts_branch_counters& n = v.branch_units[u];
            const int64_t predictions = int64_t(n.misses) + n.hits + n.fails;
            for (int64_t x : {int64_t(n.unknown), predictions, int64_t(n.misses), int64_t(n.hits), int64_t(n.fails)})
                a += count_text(x);
            b += percent_text(n.unknown, predictions + n.unknown) + percent_text(predictions, branches) +
                 percent_text(n.misses, predictions) + percent_text(n.hits, predictions) +
                 percent_text(n.fails, predictions);
        }
        l.push_back(a);
        l.push_back(b);
    }
    l.push_back("      branches   instrs     taken      nottaken   ");
    std::string a = "      ", b = "      ";
    for (int64_t x : {branches, int64_t(v.timing.instructions), int64_t(v.timing.taken), int64_t(v.timing.not_taken)})
        a += count_text(x);
    b += percent_text(branches, v.timing.instructions) + percent_text(v.timing.taken, branches) +
         percent_text(v.timing.not_taken, branches);
    l.push_back(a);
    l.push_back(b);
    return l;
}

std::vector<std::string> cts_bus_view_lines(cts_state& c) {
    std::vector<std::string> l;
    if (!cts_views_valid(c)) return l;
    l.push_back(cts_view_status_line(c));
    l.push_back("      unknown    read       readseq    readline   write      writeseq   writeline  writehalf  "
                "bytes      clocks     bytes/second   clocks/second  used    ");
    const view_values v = values_of(c);
    int64_t span = 0;
    // Rates need a reference with a known time and a distance other than zero. Otherwise the lines
    // stop after the byte and clock counts.
    const bool timed = time_difference(c, &span) && span != 0;
    if (span < 0) span = -span;
    for (int i = 0; i < c.cache.bus_count && i < cts_bus_count_max; ++i) {
        std::string a = " BUS" + std::to_string(i) + " ";
        for (int k = 0; k < cts_bus_access_count; ++k) a += count_text(v.timing.bus_counts[i][k]);
        a += count_text(int64_t(v.timing.bus_bytes[i]));
        a += count_text(int64_t(v.timing.bus_clocks[i]));
        if (timed) {
            auto per_second = [&](uint64_t n) {
                uint64_t factor = uint64_t(time_units_per_second);
                uint64_t d = uint64_t(span);
                // Large counts give up 15 bits in both factor and divisor, which leaves the
                // quotient nearly unchanged but keeps the product smaller in 64 bits. A short span
                // can shift down to 0, so the divisor is raised to 1.
                if (n > 0x10000000u) {
                    factor >>= 15;
                    d >>= 15;
                    if (d == 0) d = 1;
                }
                return n * factor / d;
            };
            char b[32];
            int n = format_byte_size(b, per_second(v.timing.bus_bytes[i]));
            a += std::string(b, size_t(n)) + "  ";
            n = format_frequency(b, per_second(v.timing.bus_clocks[i]));
            a += std::string(b, size_t(n)) + "  ";
            const uint64_t hz = c.cache.buses[i].frequency;
            if (hz) {
                // Converts the bus clocks into time and relates that to the span. One million
                // clocks at 100 MHz are 10 ms; over a span of 40 ms this gives 25000, which is 25
                // percent. A bus without a frequency leaves the column out.
                const uint64_t used = v.timing.bus_clocks[i] * uint64_t(time_units_per_second) / hz * 100000 /
                                      uint64_t(span);
                char p[16];
                const int m = format_percent(p, int32_t(std::min<uint64_t>(used, 0x7FFFFFFF)));
                a += std::string(p, size_t(m));
            }
        }
        l.push_back(a);
    }
    return l;
}

std::vector<std::string> cts_stalls_view_lines(cts_state& c) {
    std::vector<std::string> l;
    if (!cts_views_valid(c)) return l;
    l.push_back(cts_view_status_line(c));
    // The divisor turns clocks into time below, so the view cannot be built without it.
    if (c.cache.clock_divisor <= 0) {
        l.push_back("target clock unknown");
        return l;
    }
    l.push_back("      total      idles      work       stalls     mstalls    istalls    ");
    const view_values v = values_of(c);
    const int64_t work = v.timing.work_clocks, idles = int64_t(v.timing.idle_clocks);
    const int64_t stalls = v.timing.stall_clocks, istalls = v.timing.istall_clocks;
    // Total clocks and memory stalls are derived, not counted: the total is work plus idles, and
    // `mstalls` is what remains of the stalls after the instruction stalls.
    const int64_t total = work + idles, mstalls = stalls - istalls;
    std::string a = "      ";
    for (int64_t x : {total, idles, work, stalls, mstalls, istalls}) a += count_text(x);
    l.push_back(a);
    std::string t = "      ";
    for (int64_t x : {total, idles, work, stalls, mstalls, istalls}) {
        char b[32];
        const int n = format_time_compact(b, x * c.cache.clock_divisor);
        char col[40];
        std::snprintf(col, sizeof col, "%-11.*s", n, b);
        t += col;
    }
    l.push_back(t);
    std::string p = "      " + std::string(11, ' ') + percent_text(idles, total) + percent_text(work, total);
    // Stall shares refer to the work clocks, not to the total. A negative value, which `mstalls`
    // can take, is left blank because `percent_text` would show it as positive.
    for (int64_t x : {stalls, mstalls, istalls}) p += (x < 0) ? std::string(11, ' ') : percent_text(x, work);
    l.push_back(p);
    // The gap count stands in the idles column and the instruction count in the work column.
    l.push_back("      " + std::string(11, ' ') + count_text(v.timing.gaps) + count_text(v.timing.instructions));
    return l;
}

// --- address lists -------------------------------------------------------------------------------------

int cts_list_zoom(uint32_t start, uint32_t end, uint32_t bucket, bool whole) {
    if (whole) return 16;
    const uint64_t span = uint64_t(end) - start + 1;
    const uint64_t want = bucket ? bucket : (span + 15) / 16;
    int i = 0;
    while (i < 30 && (uint64_t(1) << i) < want) ++i;
    return i;
}

namespace {

struct page_visit {
    uint32_t address;
    const cts_page* page;
};

// Rebuilds the address from the path through the table: the directory gives the top 8 bits and
// three levels add 6 bits each, leaving 64 bytes per page. Directory 0x12 with indexes 1, 2 and 3
// leads to 0x120420C0. Entries of the last level are pages, the ones above are further tables,
// which is why the cast depends on the level.
void collect_pages(cts_page_table* t, int level, uint32_t base, std::vector<page_visit>& out) {
    static constexpr int shifts[] = {18, 12, 6};
    for (int i = 0; i < 64; ++i) {
        if (!t->next[i]) continue;
        const uint32_t a = base | (uint32_t(i) << shifts[level]);
        if (level == 2)
            out.push_back({a, static_cast<const cts_page*>(t->next[i])});
        else
            collect_pages(static_cast<cts_page_table*>(t->next[i]), level + 1, a, out);
    }
}

std::vector<page_visit> all_pages(const cts_state& c) {
    std::vector<page_visit> out;
    if (!c.run) return out;
    for (int d = 0; d < 256; ++d)
        if (c.run->context.directory[d]) collect_pages(c.run->context.directory[d], 0, uint32_t(d) << 24, out);
    return out;
}

// The row key of a granule's address, or false when it is not listed.
bool row_key(const cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom, uint32_t address,
             uint32_t granule_address, uint32_t* key) {
    const cts_cache_description& d = c.cache.caches[unit];
    switch (kind) {
    case clk_address:
        // The limits are tested on the granule before rounding, so a row can begin below `start`:
        // with zoom 8 and start 0x1210, granule 0x1234 is counted in row 0x1200.
        if (granule_address < start || granule_address > end) return false;
        *key = granule_address & ~((uint32_t(1) << zoom) - 1);
        return true;
    case clk_set:
        // A cache without sets has no usable set number, so it yields no rows. With a line shift
        // of 5 and a mask of 0x7F, address 0x1234 falls into set 0x11.
        if (d.sets == 0) return false;
        *key = (granule_address >> d.line_shift) & d.set_mask;
        return true;
    default:
        if (d.sets == 0) return false;
        // Keeps the granules that compete with `address` for the same set, and lists each under
        // its own address.
        if (((granule_address >> d.line_shift) & d.set_mask) != ((address >> d.line_shift) & d.set_mask)) return false;
        *key = granule_address;
        return true;
    }
}

using row_map = std::map<uint32_t, cts_list_row>;

void add_granules(const cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom, uint32_t address,
                  uint32_t page_address, uint32_t shift, const cts_granule* g, row_map& rows, int sign) {
    // A page covers 64 bytes, so the shift also sets the number of granules, and `i << shift` is
    // the offset of a granule in the page.
    for (uint32_t i = 0; i < (64u >> shift); ++i) {
        const cts_granule& x = g[i];
        if (!x.hits && !x.misses && !x.victims) continue;
        uint32_t key = 0;
        if (!row_key(c, kind, unit, start, end, zoom, address, page_address + (i << shift), &key)) continue;
        cts_list_row& r = rows[key];
        r.address = key;
        // With a sign of -1 the product is the negated count modulo 2^32, so the reference is
        // taken away by an ordinary addition. A row may pass through a wrapped value in between;
        // `cts_list_rows` turns the final one into a magnitude.
        r.hits += uint32_t(sign) * x.hits;
        r.misses += uint32_t(sign) * x.misses;
        r.victims += uint32_t(sign) * x.victims;
    }
}

}  // namespace

// Adds the live pages to the rows and then subtracts the reference pages. The subtraction goes
// through the same keys, so granules of different size still meet in one row, and a page known to
// just one side counts too. Rows that cancel out completely are dropped.
std::vector<cts_list_row> cts_list_rows(cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom,
                                        uint32_t address) {
    row_map rows;
    if (unit < 0 || unit >= cts_cache_count) return {};
    for (const page_visit& p : all_pages(c)) {
        if (!p.page->statistics[unit]) continue;
        add_granules(c, kind, unit, start, end, zoom, address, p.address, p.page->granularity_shift,
                     reinterpret_cast<const cts_granule*>(p.page->statistics[unit]), rows, 1);
    }
    if (c.reference && c.reference->valid)
        for (const cts_reference::page& p : c.reference->pages)
            if (!p.granules[unit].empty())
                add_granules(c, kind, unit, start, end, zoom, address, p.address, p.shift, p.granules[unit].data(), rows,
                             -1);
    std::vector<cts_list_row> out;
    for (auto& [key, r] : rows) {
        auto absolute = [](uint32_t& v) { v = int32_t(v) < 0 ? uint32_t(-int32_t(v)) : v; };
        absolute(r.hits);
        absolute(r.misses);
        absolute(r.victims);
        if (r.hits || r.misses || r.victims) out.push_back(r);
    }
    // The map already delivers the rows by rising key, so only the order by victims needs sorting.
    // Equal victim counts fall back to the address.
    if (c.cache.list_sort == 2)
        std::stable_sort(out.begin(), out.end(), [](const cts_list_row& a, const cts_list_row& b) {
            return a.victims != b.victims ? a.victims > b.victims : a.address < b.address;
        });
    return out;  // OFF and ADDRESS: in address order
}

std::vector<std::string> cts_list_lines(cts_state& c, int kind, int unit, uint32_t start, uint32_t end, int zoom,
                                        uint32_t address) {
    std::vector<std::string> l;
    if (!cts_views_valid(c)) return l;
    l.push_back(cts_view_status_line(c));
    l.push_back("address    cached     hits                misses     victims    ");
    for (const cts_list_row& r : cts_list_rows(c, kind, unit, start, end, zoom, address)) {
        char b[64];
        std::snprintf(b, sizeof b, "%s%08X ", kind == clk_set ? "S:" : "D:", r.address);
        const int64_t cached = int64_t(r.hits) + r.misses;
        // Two of the three leading blanks of the percentage are cut off, so it sits close to the
        // hit count it belongs to.
        std::string line = b + count_text(cached) + count_text(r.hits) + percent_text(r.hits, cached).substr(2) +
                           count_text(r.misses) + count_text(r.victims);
        l.push_back(line);
    }
    return l;
}

// --- hit columns -------------------------------------------------------------------------------------------

bool cts_hits_per_byte(cts_state& c, int unit, uint32_t start, uint32_t count, std::vector<cts_granule>& out,
                       std::vector<uint8_t>& present) {
    out.assign(count, cts_granule{});
    present.assign(count, 0);
    if (!cts_views_valid(c) || unit < 0 || unit >= cts_cache_count) return false;
    const cts_reference* ref = c.reference && c.reference->valid ? c.reference.get() : nullptr;
    for (uint32_t i = 0; i < count;) {
        const uint32_t a = start + i;
        const uint32_t page_address = a & ~uint32_t(cts_page_bytes - 1);
        // The part of the request that lies in this page: with 64-byte pages, a start at 0x1030
        // and 100 bytes wanted, the first round covers 16 bytes and the next begins at 0x1040.
        const uint32_t in_page = std::min<uint32_t>(count - i, page_address + cts_page_bytes - a);
        const cts_page* p = cts_page_lookup(c, page_address, false);
        const cts_reference::page* rp = nullptr;
        if (ref)
            for (const cts_reference::page& x : ref->pages)
                if (x.address == page_address && !x.granules[unit].empty()) rp = &x;
        for (uint32_t k = 0; k < in_page; ++k) {
            const uint32_t offset = (a + k) & (cts_page_bytes - 1);
            int64_t hits = 0, misses = 0, victims = 0;
            bool any = false;
            if (p && p->statistics[unit]) {
                const cts_granule& g =
                    reinterpret_cast<const cts_granule*>(p->statistics[unit])[offset >> p->granularity_shift];
                hits += g.hits, misses += g.misses, victims += g.victims;
                any = true;
            }
            if (rp) {
                // The reference page has its own shift, so the same byte can have another index
                // than in the live page. Offset 0x15 is granule 5 with a shift of 2 and granule 21
                // with a shift of 0.
                const size_t index = offset >> rp->shift;
                if (index < rp->granules[unit].size()) {
                    const cts_granule& g = rp->granules[unit][index];
                    hits -= g.hits, misses -= g.misses, victims -= g.victims;
                    any = true;
                }
            }
            if (any && (hits || misses || victims)) {
                out[i + k] = cts_granule{uint32_t(std::llabs(hits)), uint32_t(std::llabs(misses)),
                                         uint32_t(std::llabs(victims))};
                present[i + k] = 1;
            }
        }
        i += in_page;
    }
    return true;
}

// Adds to `sums` without clearing it, so the caller has to start from zeros or can gather several
// ranges. The coarse zoom of 30 keeps the list to a few rows, whose magnitudes are then added.
bool cts_hits_in_range(cts_state& c, int unit, uint32_t start, uint32_t end, cts_list_row* sums) {
    if (!cts_views_valid(c)) return false;
    for (const cts_list_row& r : cts_list_rows(c, clk_address, unit, start, end, 30, 0))
        sums->hits += r.hits, sums->misses += r.misses, sums->victims += r.victims;
    return true;
}

std::string cts_hits_cell(uint64_t hits, uint64_t misses) {
    if (!hits && !misses) return std::string(10, ' ');
    // Cuts the percentage column to at most 10 characters, the width of the blank cell above.
    return percent_text(int64_t(hits), int64_t(hits + misses)).substr(1, 10);
}

// A null pointer asks for the heading, whose columns match the figures returned for a real row.
std::string cts_hits_totals(const cts_list_row* r) {
    if (!r) return "cached     hits                misses     victims    ";
    const int64_t cached = int64_t(r->hits) + r->misses;
    return count_text(cached) + count_text(r->hits) + percent_text(r->hits, cached).substr(2) + count_text(r->misses) +
           count_text(r->victims);
}

void cts_cache_chart_command(cts_state&, const cmd_call&) {
    if (!args_try_keyword(cts_cache_keywords::units)) raise_invalid_command();
    const uint32_t unit = uint32_t(cmd_last_match()->value);
    if (unit > cun_bus3 || unit == 5) raise_invalid_command();  // no TLBs
    if (ends_preview()) return;
    if (!cts_cache_views().open_chart) raise_not_implemented();
    cts_cache_views().open_chart(int(unit));
}

// The one shared set of window callbacks, created at the first call. The commands test a callback
// before calling it and report the function as not implemented when it is unset.
cts_cache_view_services& cts_cache_views() {
    static cts_cache_view_services s;
    return s;
}

void cts_cache_symbol_list_command(cts_state&, const cmd_call& call) {
    const int kind = int(call.rec.value);
    int unit = kind == 2 ? cun_dc : cun_ic;
    if (args_try_keyword(cts_cache_keywords::units)) {
        const uint32_t u = uint32_t(cmd_last_match()->value);
        if (u > cun_l3) raise_invalid_command();
        unit = int(u);
    }
    // An installed callback is entered without `ends_preview` having been asked, so the end of the
    // arguments and the preview are left to the callback.
    if (!cts_cache_views().open_symbol_list) {
        if (ends_preview()) return;
        raise_not_implemented();
    }
    cts_cache_views().open_symbol_list(kind, unit);
}

// --- chart points ------------------------------------------------------------------------------------------

int32_t cts_chart_find(const cts_state& c, int64_t time, int64_t* point_time, int32_t* count) {
    *count = 0;
    *point_time = 0;
    if (!c.run) return 0;
    const std::vector<cts_chart_info>& p = c.run->charts;
    *count = (c.run->window_end - c.run->window_start) / 256;
    const int32_t n = std::min<int32_t>(*count, int32_t(p.size()));
    if (n <= 0) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (!p[size_t(i)].written) return 0;
    if (time < p[0].time) return -1;
    int32_t low = 0, high = n - 1;
    while (low < high) {
        // Finds the last point not later than `time`; with points at 10, 20 and 30, time 25 gives
        // index 1. Rounding the middle upwards is needed, since `low = mid` would otherwise repeat
        // forever once two points are left.
        const int32_t mid = (low + high + 1) / 2;
        if (p[size_t(mid)].time <= time)
            low = mid;
        else
            high = mid - 1;
    }
    *point_time = p[size_t(low)].time;
    return low;
}

void cts_chart_values(const cts_state& c, int32_t index, int64_t* time, int64_t values[6], uint32_t unit) {
    for (int i = 0; i < 6; ++i) values[i] = 0;
    *time = 0;
    if (!c.run || index < 0 || size_t(index) >= c.run->charts.size()) return;
    const cts_chart_info& p = c.run->charts[size_t(index)];
    if (!p.written) return;
    *time = p.time;
    if (unit <= cun_l3) {
        const uint32_t* k = p.caches[unit];
        const int64_t c0 = k[0], c1 = k[1], c2 = k[2], c3 = k[3], c4 = k[4], c5 = k[5];
        // The first five values are running sums, each containing the next, so a chart can draw
        // them over one another as bands. The sixth stands alone. Counts of 10, 20, 30, 5, 7 and 3
        // give 70, 60, 30, 27, 20 and 5.
        const int64_t stacked[6] = {c4 + c0 + c5 + c2 + c1, c4 + c5 + c2 + c1, c4 + c5 + c1, c4 + c1, c1, c3};
        std::copy(stacked, stacked + 6, values);
    } else if (unit == cun_stalls) {
        const int64_t s0 = p.total_clocks, s1 = p.work_clocks, s2 = p.further_clocks;
        const int64_t stacked[6] = {s0, s1, s1, s1, s1, s1 - s2};
        std::copy(stacked, stacked + 6, values);
    } else if (unit >= cun_bus0 && unit <= cun_bus3) {
        // A bus has a single figure, so all six values are equal.
        for (int i = 0; i < 6; ++i) values[i] = p.bus_clocks[unit - cun_bus0];
    }
}

// --- the reference ----------------------------------------------------------------------------------------

void cts_take_reference(cts_state& c, bool valid) {
    // The old snapshot goes first, so a call with `valid` false, or one made without an active
    // view, leaves no reference and the views show plain totals.
    c.reference.reset();
    if (!valid || !c.cache_mode || !c.view_active || !c.run) return;
    auto r = std::make_shared<cts_reference>();
    const cts_context& x = c.run->context;
    for (int u = 0; u < cts_cache_count; ++u)
        if (const auto* b = static_cast<const cts_cache_state*>(x.units[u])) r->caches[u] = b->n;
    for (int t = 0; t < cts_tlb_count; ++t)
        if (const auto* b = static_cast<const cts_tlb_state*>(x.units[cu_itlb + t])) r->tlbs[t] = b->n;
    for (int u = 0; u < cts_branch_unit_count; ++u)
        if (const auto* b = static_cast<const cts_branch_state*>(x.units[cu_btac + u])) r->branch_units[u] = b->n;
    r->timing = x.cache;
    for (const page_visit& p : all_pages(c)) {
        cts_reference::page copy;
        copy.address = p.address;
        copy.shift = p.page->granularity_shift;
        for (int u = 0; u < cts_cache_count; ++u)
            if (p.page->statistics[u]) {
                const auto* g = reinterpret_cast<const cts_granule*>(p.page->statistics[u]);
                // Copies the granules by value, as many as the page's granularity calls for. A
                // stored pointer would follow the live statistics and the difference would vanish.
                copy.granules[u].assign(g, g + (64u >> copy.shift));
            }
        r->pages.push_back(std::move(copy));
    }
    r->position = c.current;
    r->time = c.current_time;
    r->time_known = true;
    r->valid = true;
    c.reference = std::move(r);
}

void cts_reference_record(cts_state& c, int32_t record) {
    c.reference.reset();
    // Moves to the record unless the replay already stands there, because the snapshot is taken
    // from the current context. The move has to come before `cts_take_reference`.
    if (c.cache_mode && c.view_active && !(c.current != cts_current_none && cts_record_of(c.current) == record))
        cts_goto(c, csk_goto, cts_at_record(record), 0);
    cts_take_reference(c, true);
}

// --- windows -----------------------------------------------------------------------------------------------

namespace {

// The request behind a window, copied into the window's private memory. It holds the state by
// pointer, so the state has to outlive the window.
struct lines_view {
    cts_state* c;
    int kind;
    int list_kind;
    int unit;
    uint32_t start, end, address;
    int zoom;
};

std::vector<std::string> lines_of(lines_view& v) {
    cts_state& c = *v.c;
    switch (v.kind) {
    case 1: return cts_cache_view_lines(c);
    case 2: return cts_bpu_view_lines(c);
    case 3: return cts_stalls_view_lines(c);
    case 4: return cts_bus_view_lines(c);
    default: return cts_list_lines(c, v.list_kind, v.unit, v.start, v.end, v.zoom, v.address);
    }
}

// Recomputes the lines, so a redraw follows the current position and reference. Clearing to the
// end of the line and of the region removes leftovers of a longer earlier output, and the content
// size is updated from what was drawn.
int lines_draw(window_record* w) {
    auto* v = static_cast<lines_view*>(w->priv);
    const std::vector<std::string> lines = lines_of(*v);
    win_select_region(region_scroll_all);
    int width = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        out_attribute(0);
        out_position(0, int(i));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_height = int(lines.size());
    w->content_width = width;
    return 1;
}

void open_lines(const lines_view& view) {
    // The window is opened with room for the record, which must be filled before the first draw
    // reads it. If no window is given, the command ends quietly.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(lines_view));
    if (!w) return;
    *static_cast<lines_view*>(w->priv) = view;
    w->on_draw = lines_draw;
    lines_draw(w);
    win_output_done();
}

}  // namespace

void cts_cache_state_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    cts_cache_state_open(c);
}

void cts_cache_view_command(cts_state& c, const cmd_call& call) {
    if (ends_preview()) return;
    // The command values start at 0 and the text views in `lines_of` at 1, hence the offset.
    open_lines({&c, 1 + int(call.rec.value), 0, 0, 0, 0, 0, 0});
}

void cts_cache_list_command(cts_state& c, const cmd_call& call) {
    const int kind = int(call.rec.value);
    if (!args_try_keyword(keywords::units)) raise_invalid_command();
    const uint32_t unit = cmd_last_match()->value;
    if (!is_cache(unit)) raise_invalid_command();
    // Starts as a list over the full address space with 64 KB rows; the arguments below narrow it.
    // Kind 5 leads `lines_of` to its default case, the address list.
    lines_view v{&c, 5, kind, int(unit), 0, 0xFFFFFFFFu, 0, 16};
    if (kind == clk_address && c.debugger) {
        const uint32_t t = parse_argument(*c.debugger, tm_address | tm_addressrange | tm_empty);
        uint32_t bucket = 0;
        bool whole = true;
        if (t & (tm_address | tm_addressrange)) {
            const expr_value& x = par_result().value;
            whole = false;
            if (t & tm_addressrange) {
                v.start = x.adrr.elemente[0].offset;
                v.end = x.adrr.elnumber > 1 ? x.adrr.elemente[1].offset : v.start;
            } else {
                v.start = v.end = x.adr.offset;
            }
            const uint32_t b = parse_argument(*c.debugger, tm_int | tm_empty);
            if (b & tm_int) bucket = uint32_t(par_result().value.i);
        }
        v.zoom = cts_list_zoom(v.start, v.end, bucket, whole);
        // Limits the number of rows a typed range may ask for. The full 32-bit space with a bucket
        // of 1 has zoom 0 and 2^32 rows, which is refused.
        if (!whole && ((uint64_t(v.end) - v.start + 1) >> v.zoom) > 0x7FFFFFFEu) raise_value_too_large();
    } else if (kind == clk_requests && c.debugger) {
        const uint32_t t = parse_argument(*c.debugger, tm_address | tm_int);
        v.address = (t & tm_address) ? par_result().value.adr.offset : uint32_t(par_result().value.i);
    }
    if (ends_preview()) return;
    open_lines(v);
}

}  // namespace ksx

/*
 * Reads the definition of one of two on-chip comparators from a command line and makes it take
 * effect. onchip_comparator_define collects the options in a local comparator, with the keyword
 * table and the cycle bit layout picked through installable services. It then stores the result in
 * one file-wide state, moves the breakpoints of the chosen marker, turns the watchpoints' trace
 * actions off and applies the trigger settings. The small helpers place values in the cycle word
 * and translate action options. Other code reaches the shared state through the accessor, reset
 * and service functions, so services have to be installed before commands that depend on them run.
 */
#include "debug/tronchip_comp.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/argument_reader.h"
#include "debug/breakpoints.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/tronchip.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"

namespace ksx {

namespace {

// One instance for the whole process, not a member of debugger_state: a definition made through
// one debugger is seen by all of them.
tronchip_comp_state g_tronchip_comp;

// The options of both tables; the records of each table carry these.
enum comp_option : uint32_t {
    // An option has the same number in both tables, but its effect can differ by table:
    // action_code and the switch in onchip_comparator_define take the table into account.
    co_tenable,
    co_ton,
    co_tbegin,
    co_toff,
    co_tstop,
    co_tuser,
    co_trigger,
    co_break,
    co_address,
    co_cs,
    co_rcs,
    co_read,
    co_write,
    co_data,
    co_fetch,
    co_tsiz,
    co_ext,
    co_cycle,
    co_tc,
    co_tbst,
    co_maa,
};

// This table has no BREAK, TBEGIN, TSTOP or TUSER, and it alone offers DATA, FETCH and CYCLE.
constexpr command_record first_options[] = {
    cmd_header(),
    cmd_value({"TE", "TENABLE"}, co_tenable),
    cmd_value("TON", co_ton),
    cmd_value("TOFF", co_toff),
    cmd_value({"T", "TRIGGER"}, co_trigger),
    cmd_value({"A", "ADDRESS"}, co_address),
    cmd_value({"R", "READ"}, co_read),
    cmd_value({"W", "WRITE"}, co_write),
    cmd_value({"D", "DATA"}, co_data),
    cmd_value({"F", "FETCH"}, co_fetch),
    cmd_value("TSIZ", co_tsiz),
    cmd_value({"X", "EXT"}, co_ext),
    cmd_value("CYCLE", co_cycle),
    cmd_end(),
};
constexpr command_record second_options[] = {
    cmd_header(),
    cmd_value({"TE", "TENABLE"}, co_tenable),
    cmd_value("TON", co_ton),
    cmd_value({"TB", "TBEGIN"}, co_tbegin),
    cmd_value("TOFF", co_toff),
    cmd_value({"TS", "TSTOP"}, co_tstop),
    cmd_value({"TU", "TUSER"}, co_tuser),
    cmd_value({"T", "TRIGGER"}, co_trigger),
    cmd_value({"B", "BREAK"}, co_break),
    cmd_value({"A", "ADDRESS"}, co_address),
    cmd_value("CS", co_cs),
    cmd_value("RCS", co_rcs),
    cmd_value({"R", "READ"}, co_read),
    cmd_value({"W", "WRITE"}, co_write),
    cmd_value("TC", co_tc),
    cmd_value("TSIZ", co_tsiz),
    cmd_value("TBST", co_tbst),
    cmd_value("MAA", co_maa),
    cmd_value({"X", "EXT"}, co_ext),
    cmd_end(),
};

// The counter choice behind an action.
enum counter_choice : uint32_t { cc_direct, cc_gt, cc_le };
// The keyword is optional; without it read_action goes on as if DIRECT had been given and reads no
// count.
constexpr command_record counter_choices[] = {
    cmd_header(),
    cmd_value("DIRECT", cc_direct).label(" direct "),
    cmd_value("GT", cc_gt),
    cmd_value("LE", cc_le),
    cmd_end(),
};

// The values are shift counts applied to bpt_alpha, so CHARLY (2) gives bpt_alpha << 2. The order
// must follow the order of the breakpoint type bits.
constexpr command_record marker_kinds[] = {
    cmd_header(),
    cmd_value({"A", "ALPHA"}, 0),
    cmd_value({"B", "BETA"}, 1),
    cmd_value({"C", "CHARLY"}, 2),
    cmd_value({"D", "DELTA"}, 3),
    cmd_value({"E", "ECHO"}, 4),
    cmd_end(),
};

// Fields of the cycle word that take a value or a bit mask.
struct cycle_field {
    // Position of the field's lowest bit; a value is range-checked against the width before it is
    // shifted here.
    int shift;
    int width;
};
// TC and MAA share bits 1 to 3, so when both are given the later one replaces the earlier.
constexpr cycle_field field_tc_maa{1, 3};
constexpr cycle_field field_tsiz_second{4, 4};
constexpr cycle_field field_tbst{8, 1};
// Bits 9 and 10, directly below the read/write bit 11 of the same table.
constexpr cycle_field field_tsiz_first{9, 2};
constexpr cycle_field field_x_first{0, 3};
// Covers the whole word: a CYCLE option overwrites what earlier options placed there, while later
// options still change their own bits.
constexpr cycle_field field_cycle{0, 32};
// Applies to the separate ext_value and ext_mask, not to the cycle word.
constexpr cycle_field field_ext{0, 8};

// The read/write bit of each table, and the data/fetch bit.
constexpr uint32_t first_rw_bit = 1u << 11;
// Bit 0, just below the TC/MAA field.
constexpr uint32_t second_rw_bit = 1u << 0;
// Bit 6 is also inside the second table's TSIZ field (bits 4 to 7). The two do not meet, because
// DATA and FETCH are keywords of the first table only.
constexpr uint32_t data_bit = 1u << 6;
constexpr uint32_t data_bit_extended = 1u << 12;

// Width 32 is handled apart because shifting a 32-bit one by 32 is undefined. Example: width 2 at
// shift 9 gives 3 << 9 = 0x600.
uint32_t field_bits(const cycle_field& f) { return f.width >= 32 ? 0xFFFFFFFFu : ((1u << f.width) - 1) << f.shift; }

// One value or bit mask for a field: its value and don't-care bits placed;
// a value that does not fit the field is refused.
void read_field(debugger_state& d, const cycle_field& f, uint32_t& value, uint32_t& mask) {
    // Accepts a plain integer or a bit mask; the returned type tells which member of the result is
    // valid.
    const uint32_t type = parse_argument(d, tm_int | tm_bitmask);
    const expr_value& v = par_result().value;
    uint64_t val = 0, dont_care = 0;
    if (type & tm_bitmask) {
        val = v.bitmask.value_bits;
        dont_care = v.bitmask.mask_bits;
    } else {
        // A negative number becomes a huge unsigned one here, so the check below refuses it as too
        // large, even for the 32-bit field.
        val = uint64_t(v.i);
    }
    const uint64_t top = f.width >= 32 ? 0xFFFFFFFFull : (1ull << f.width) - 1;
    // Checked before either word is written, and before the narrowing to 32 bits could hide high
    // bits.
    if (val > top || dont_care > top) raise_value_too_large();
    const uint32_t bits = field_bits(f);
    // Replaces just this field and keeps its neighbours. Example: TSIZ 2 in the second table
    // clears 0xF0 and sets 2 << 4 = 0x20. A plain integer also clears the field's don't-care bits,
    // since dont_care is then 0.
    value = (value & ~bits) | ((uint32_t(val) << f.shift) & bits);
    mask = (mask & ~bits) | ((uint32_t(dont_care) << f.shift) & bits);
}

// A single bit of the cycle word: its value and its don't-care bit cleared.
void set_cycle_bit(onchip_comparator& c, uint32_t bit, bool on) {
    // READ and DATA set their bit, WRITE and FETCH clear it; if both of a pair are given, the last
    // one wins.
    c.cycle_value = on ? (c.cycle_value | bit) : (c.cycle_value & ~bit);
    c.cycle_mask &= ~bit;
}

// The code of an action option in the table: 1, 2 the action; 16 + n the
// trace action n.
constexpr uint32_t trace_code = 16;
// Folds two separate code sets into one number that read_action splits again, so plain action
// codes must stay below 16. TBEGIN and TSTOP yield the same codes as TON and TOFF of the second
// table. TUSER must not be passed in: it would fall into the default and come out as a break.
uint32_t action_code(uint32_t option, int table) {
    const bool first = table == cpt_first_table;
    switch (option) {
    case co_tenable: return trace_code + cpt_enable;
    case co_ton: return trace_code + (first ? cpt1_on : cpt2_on);
    case co_tbegin: return trace_code + cpt2_on;
    case co_toff: return trace_code + (first ? cpt1_off : cpt2_off);
    case co_tstop: return trace_code + cpt2_off;
    case co_trigger: return cpa_trigger;
    default: return cpa_break;
    }
}

// The action with its counter choice; GT and LE read the shared compare
// value.
void read_action(onchip_comparator& c, uint32_t code, bool& counter_given, uint32_t& counter) {
    // Example: TON GT 100 in the second table arrives with code 16 + cpt2_on. It sets trace_action
    // to cpt2_on, counter to 100 and the cpc_trace_gt condition bit.
    uint32_t choice = cc_direct;
    if (args_try_keyword(counter_choices)) choice = cmd_last_match()->value;
    const bool trace = code > 15;
    if (trace) c.trace_action = uint8_t(code - trace_code);
    else c.action = uint8_t(code);
    if (choice == cc_direct) return;
    // GT and LE need a count, so an empty argument is an error here.
    if (args_value(" <count> ") & tm_empty) raise_cmd_error("##cbf_morearg");
    counter = uint32_t(args_value_number());
    counter_given = true;
    // The condition bits are ORed in, so a trace action and a plain action of one comparator can
    // each carry a condition. The count itself is shared, and the last one given counts.
    if (trace) c.counter_condition |= choice == cc_gt ? cpc_trace_gt : cpc_trace_le;
    else c.counter_condition |= choice == cc_gt ? cpc_action_gt : cpc_action_le;
}

// The watchpoints' trace actions give way to the comparators.
void watchpoint_trace_off(onchip_trigger_settings& s) {
    // Index 0 is the ALL entry, so watchpoint n sits at 1 + n. The bus trigger actions are left as
    // they are.
    for (int k : {oak_on, oak_off, oak_trigger})
        for (int n = 0; n < owp_count; ++n) s.actions[k][1 + n] = 0;
    // With the single watchpoints cleared below, trace enable is left on ALL.
    s.actions[oak_enable][0] = 1;
    for (int n = 0; n < owp_count; ++n) s.actions[oak_enable][1 + n] = 0;
}

}  // namespace

// With this answer a definition is read with second_options and the second table's field
// positions.
int onchip_comp_second_table(debugger_state&) { return cpt_second_table; }
bool onchip_comp_plain_cycles(debugger_state&) { return false; }
void onchip_no_trigger_delay(const cmd_call&) { raise_invalid_command(); }

tronchip_comp_state& onchip_comparators() { return g_tronchip_comp; }

// Puts the services back to their initial values too; onchip_comparators_defaults is the one that
// keeps them.
void tronchip_comp_reset() { g_tronchip_comp = tronchip_comp_state{}; }

void onchip_comparators_defaults() {
    // Copied out first because the assignment below overwrites the whole state, services included.
    const onchip_comparator_services services = g_tronchip_comp.services;
    g_tronchip_comp = tronchip_comp_state{};
    g_tronchip_comp.services = services;
}

void onchip_comparator_services_install(const onchip_comparator_services& s) { g_tronchip_comp.services = s; }

// The union of both comparators' marker bits; a comparator defined without an address adds none.
uint32_t onchip_comparator_markers() { return g_tronchip_comp.comp[0].marker | g_tronchip_comp.comp[1].marker; }

// The order of the tests decides for a CPU that carries several family flags: one with both
// cff_55xx and cff_e300 is refused, since the 55xx test comes first.
bool onchip_comparator_family(debugger_state& d) {
    const cpu_profile& p = d.cpu;
    // The order of the family choice of the TrOnchip records: the earlier
    // families take a CPU first. The MPC5xx/8xx trace module that takes
    // trace actions from the watchpoints has the pair too.
    for (uint64_t f : {cff_4xx, cff_56x_nexus})
        if (cpu_has(p, f)) return false;
    // Returns at once, so for these CPUs the service alone decides and the later family tests are
    // not reached.
    if (cpu_has(p, cff_5xx) || cpu_has(p, cff_8xx)) return d.tronchip_services.trace_actions_from_watchpoints(d);
    for (uint64_t f : {cff_55xx_nexus, cff_55xx, cff_85xx})
        if (cpu_has(p, f)) return false;
    return cpu_has(p, cff_8240_8266) || cpu_has(p, cff_e300);
}

void onchip_comparator_define(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tronchip_comp_state& st = g_tronchip_comp;
    // The lowest bit of the command record's value selects the comparator, 0 or 1.
    const int n = int(call.rec.value & 1);
    const int table = st.services.option_table(d);
    const command_record* options = table == cpt_first_table ? first_options : second_options;
    // Starts from defaults, not from the stored comparator: options left out of the command lose
    // their earlier setting. Working on a local copy also keeps the stored one intact until the
    // whole line has been parsed.
    onchip_comparator c;
    bool counter_given = false;
    uint32_t counter = 0;
    bool address_given = false;
    while (args_try_keyword(options)) {
        const uint32_t option = cmd_last_match()->value;
        switch (option) {
        case co_tenable:
        case co_ton:
        case co_tbegin:
        case co_toff:
        case co_tstop:
        case co_trigger:
        case co_break: read_action(c, action_code(option, table), counter_given, counter); break;
        // Set directly, since TUSER takes no counter choice.
        case co_tuser: c.trace_action = cpt2_user; break;
        case co_address: {
            if (!args_try_keyword(marker_kinds)) raise_syntax_error();
            c.marker = uint32_t(bpt_alpha) << cmd_last_match()->value;
            const uint32_t type = parse_argument(d, tm_address | tm_addressrange);
            const expr_value& v = par_result().value;
            // A range with two elements gives start and end; a single address is stored as both,
            // which the breakpoint code below recognises as having no end.
            if ((type & tm_addressrange) && v.adrr.elnumber >= 2) {
                c.start = v.adrr.elemente[0];
                c.end = v.adrr.elemente[1];
            } else {
                c.start = c.end = v.adr;
            }
            address_given = true;
            break;
        }
        case co_cs:
        case co_rcs: {
            if (args_value(" <n> ") & tm_empty) raise_cmd_error("##cbf_morearg");
            // CS n and RCS n share one 32-bit mask, with RCS starting at bit 8: RCS 2 selects bit
            // 10, the same as CS 10. The limits apply to the final bit, which keeps the shift
            // below valid, and repeated options add up.
            const int64_t bit = args_value_number() + (option == co_rcs ? 8 : 0);
            if (bit < 0) raise_value_too_small();
            if (bit > 31) raise_value_too_large();
            c.chip_selects |= 1u << bit;
            break;
        }
        case co_read:
        case co_write:
            set_cycle_bit(c, table == cpt_first_table ? first_rw_bit : second_rw_bit, option == co_read);
            break;
        case co_data:
        case co_fetch:
            set_cycle_bit(c, st.services.extended_cycle_coding(d) ? data_bit_extended : data_bit, option == co_data);
            break;
        case co_tsiz:
            read_field(d, table == cpt_first_table ? field_tsiz_first : field_tsiz_second, c.cycle_value, c.cycle_mask);
            break;
        case co_tc:
        case co_maa: read_field(d, field_tc_maa, c.cycle_value, c.cycle_mask); break;
        case co_tbst: read_field(d, field_tbst, c.cycle_value, c.cycle_mask); break;
        case co_cycle: read_field(d, field_cycle, c.cycle_value, c.cycle_mask); break;
        // Reached for EXT. In the first table X is bits 0 to 2 of the cycle word; in the second it
        // is an 8-bit value of its own, read through 32-bit copies because read_field takes 32-bit
        // references.
        default: {
            if (table == cpt_first_table) {
                read_field(d, field_x_first, c.cycle_value, c.cycle_mask);
                break;
            }
            uint32_t value = c.ext_value, mask = c.ext_mask;
            read_field(d, field_ext, value, mask);
            c.ext_value = uint8_t(value);
            c.ext_mask = uint8_t(mask);
            break;
        }
        }
    }
    // A preview ends here, after the syntax has been checked and before any shared state or
    // breakpoint is touched.
    if (args_end() == exec_preview) return;
    if (!address_given) c.marker = 0;
    st.comp[n] = c;
    // Unlike the comparator, the shared compare value keeps its earlier setting when the command
    // gives no count.
    if (counter_given) st.counter_value = counter;
    if (address_given) {
        // The breakpoints of the marker kind move to the comparator's
        // address; the apply below commits once for all of it.
        address_value lo{}, hi{};
        // Together with the zero start this spans offsets 0 to 0xFFFFFFFF, so breakpoints of this
        // marker kind are removed wherever they lie in that range.
        hi.offset = 0xFFFFFFFFu;
        bp_delete_range(d, lo, &hi, c.marker, bpf_no_commit);
        bp_add_args a;
        a.start = c.start;
        // An end is passed only when it differs from the start in offset or mode; otherwise the
        // breakpoint is added for a single address.
        if (c.end.offset != c.start.offset || c.end.mode != c.start.mode) a.end = &c.end;
        a.types = c.marker;
        a.flags = baf_no_commit;
        bp_add(d, a);
    }
    onchip_trigger_settings& s = d.tronchip;
    watchpoint_trace_off(s);
    // Both comparators are looked at, not just the one defined, so redefining one can change the
    // pairing. A trace action of 3 in comparator 0 always sets it; in comparator 1 it does so
    // unless comparator 0 holds the table's partner action.
    const uint8_t t0 = st.comp[0].trace_action, t1 = st.comp[1].trace_action;
    const uint8_t partner = table == cpt_first_table ? cpt1_off : cpt2_on;
    st.pairing = (t0 == 3 || (t1 == 3 && t0 != partner)) ? 1 : 0;
    // True only while neither comparator has a trace action.
    st.watchpoint_trace = !(t0 || t1);
    if (!st.watchpoint_trace) watchpoint_trace_off(s);
    // Called explicitly because onchip_trigger_apply renews the trace setup only when its own
    // derived words changed, and a new comparator definition may leave those as they were.
    d.tronchip_services.trace_setup_apply(d);
    // Has to come last: the breakpoint changes above were made without a commit and rely on the
    // one done here.
    onchip_trigger_apply(d);
}

// The installed service receives the command unchanged; with onchip_no_trigger_delay it is
// rejected as invalid.
void onchip_trigger_delay(const cmd_call& call) { g_tronchip_comp.services.trigger_delay(call); }

}  // namespace ksx

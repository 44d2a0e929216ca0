// The trace methods and the generic Trace group.
//
// One trace method is current (`trace_method`); the group "Trace" stands for
// it: Trace.List is the current method's List. Every view reaches its
// source through the five trace-source cells (primary, HT, flow,
// secondary, current), which a method's source selection points at its own
// cells, and the Trace group at copies of the current method's
// (`group_cells`). METHOD (only through Trace) selects the method;
// `update_trace_method_menu` locks the keywords of methods the hardware
// lacks and chooses the default. The script functions T.METHOD.<name>()
// tell which method is current.
//
// Of the methods this build holds ONCHIP (onchip.h); the others are known
// by number, keyword and state so that selection and the functions work,
// and their groups come with their own units.
#pragma once
#include <cstdint>

#include "cli/args.h"
#include "core/command_table.h"
#include "expr/functions.h"
#include "trace/onchip.h"
#include "trace/onchip_file.h"
#include "trace/channel_tables.h"
#include "trace/trace_source.h"

namespace ksx {

struct debugger_state;

enum trace_method_number : int8_t {
    tm_analyzer = 0,
    tm_logger = 1,
    tm_snooper = 2,
    tm_onchip = 3,
    tm_kordian = 4,
    tm_probe = 5,
    tm_fdx = 6,
    tm_art = 7,
    tm_la = 8,
    trace_method_count = 9,
};

// One row per method, in method-number order.
struct trace_method_row {
    int8_t number;
    const char* keyword;
    const char* abbreviation;
    const char* label;
    const char* help;
    bool locked_at_start;
    uint32_t panel_bit;  // its sub-panel in the Trace state window
};
inline constexpr trace_method_row trace_method_rows[trace_method_count] = {
    {tm_analyzer, "ANALYZER", "A", "Analyzer", "emu:t.method.a", true, 0x100},
    {tm_logger, "LOGGER", "L", "Logger", "emu:t.method.l", false, 0x200},
    {tm_snooper, "SNOOPER", "SNOOP", "SNOOPer", "emu:t.method.snoop", false, 0x400},
    {tm_onchip, "ONCHIP", "O", "Onchip", "emu:t.method.o", true, 0x800},
    {tm_kordian, "KORDIAN", "K", "Kordian", "emu:t.method.k", true, 0x1000},
    {tm_probe, "PROBE", "P", "Probe", "emu:t.method.p", true, 0x2000},
    {tm_fdx, "FDX", "FDX", "FDX", "emu:t.method.fdx", false, 0x4000},
    {tm_art, "ART", "ART", "ART", "emu:t.method.art", false, 0x80},
    {tm_la, "LA", "LA", "LA", "emu:t.method.la", false, 0x40},
};
constexpr const trace_method_row& trace_method_rows_constexpr(int method) { return trace_method_rows[method]; }

enum trace_cell : int { tc_primary = 0, tc_ht = 1, tc_flow = 2, tc_secondary = 3, tc_current = 4, trace_cell_count = 5 };

// What the trace methods need of the hardware configuration.
struct trace_hardware {
    bool analyzer = false;
    bool dravonel_probe = false;
    bool logic_probe = false;
    int core_number = 0;
    bool simulator = false;      // the target back-end is the simulator
    bool flag_100000 = false;    // hardware flag 0x100000
};

struct trace_store {
    int8_t method = tm_art;
    // The references every view reads: each names a cell holding a source.
    trace_source** cells[trace_cell_count] = {};
    trace_source* group_cells[trace_cell_count] = {};
    trace_source* none_cells[trace_cell_count] = {};
    // State bytes of the methods this build has no unit for.
    int8_t other_state[trace_method_count] = {};
    onchip_method onchip;
    onchip_file_source onchip_file;
    trace_hardware hardware;
    debugger_state* debugger = nullptr;
    // The METHOD keyword list of the store's tables (locked and unlocked
    // from the hardware found).
    const command_record* method_keywords = nullptr;
    // Incremented at every change of trace contents or method state (the
    // views' trace-changed bit).
    uint32_t changes = 0;
    // Views that hold a recording on screen (AutoTEST waits for 0).
    uint32_t view_hold_count = 0;
    // The ONCHIP records carry time stamps.
    uint8_t onchip_timestamps = 0;
    // The analyser channel tables of the hardware seen last.
    channel_state channels;
};

void trace_store_reset(trace_store& t);
// Rebuilds the channel tables when the trace hardware changed.
void trace_channels_update(trace_store& t);
inline void trace_mark_changed(trace_store& t) { ++t.changes; }
// The source in a cell (null when the cell holds none).
trace_source* trace_cell_source(const trace_store& t, int cell);

void trace_method_select(trace_store& t, int method);
void trace_method_select_sources(trace_store& t);
void update_trace_method_menu(trace_store& t);
int trace_method_state(const trace_store& t);
void trace_method_stop(trace_store& t);
void trace_method_init_and_arm(trace_store& t);
// A method's state panel mode code (0 for an unknown method).
uint32_t trace_state_panel_mode(const trace_store& t);

// --- commands ---------------------------------------------------------------------
// A METHOD keyword record: the method's names and help, its number as the
// parameter, locked at start when the row says so.
constexpr command_record trace_method_keyword_record(int method, cmd_handler handler) {
    const trace_method_row& r = trace_method_rows_constexpr(method);
    command_record c = cmd_command({r.abbreviation, r.keyword}, handler, r.help).param(uint32_t(method));
    return r.locked_at_start ? c.starts_locked() : c;
}
using trace_store_fn = trace_store& (*)();
using trace_command = void (*)(trace_store& t, const cmd_call& call);

void trace_group_root(trace_store& t, const cmd_call& call, const command_record* onchip_table,
                      const command_record* generic_table);
// The Trace group's records of a method this build has no unit for:
// STATE opens the Trace state window, METHOD selects; the rest is not
// implemented.
void trace_state_window_command(trace_store& t, const cmd_call& call);
void trace_method_absent(trace_store& t, const cmd_call& call);
void trace_method_command(trace_store& t, const cmd_call& call);
void trace_method_keyword(trace_store& t, const cmd_call& call);
void onchip_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void onchip_state_command(trace_store& t, const cmd_call& call);
void onchip_mode_command(trace_store& t, const cmd_call& call);
// MODE.STACK and MODE STACK alike; MODE alone does nothing.
void onchip_mode_group(trace_store& t, const cmd_call& call);
void onchip_flowtrace_command(trace_store& t, const cmd_call& call);
void onchip_ifsel_command(trace_store& t, const cmd_call& call);
void onchip_size_command(trace_store& t, const cmd_call& call);
void onchip_tdelay_command(trace_store& t, const cmd_call& call);
void onchip_disable_command(trace_store& t, const cmd_call& call);
void onchip_off_command(trace_store& t, const cmd_call& call);
void onchip_arm_command(trace_store& t, const cmd_call& call);
void onchip_init_command(trace_store& t, const cmd_call& call);
void onchip_test_command(trace_store& t, const cmd_call& call);
void onchip_flag_command(trace_store& t, const cmd_call& call);
void onchip_reset_command(trace_store& t, const cmd_call& call);
void onchip_load_command(trace_store& t, const cmd_call& call);
void onchip_save_command(trace_store& t, const cmd_call& call);
void onchip_ref_command(trace_store& t, const cmd_call& call);

// Parameters of onchip_flag_command.
enum onchip_flag_param : uint32_t { ocf_auto_arm = 0, ocf_auto_init = 1, ocf_auto_test = 2 };

// Script functions.
void fn_trace_method_is(trace_store& t, int method, expr_value* r);
void fn_onchip_records(trace_store& t, expr_value* r);
void fn_onchip_state(trace_store& t, expr_value* r);
void fn_onchip_ref(trace_store& t, expr_value* r);

template <trace_store_fn store, trace_command command>
void trace_bound(const cmd_call& call) {
    command(store(), call);
}

template <trace_store_fn store>
struct trace_tables {
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;

    static void trace_root(const cmd_call& call);
    static void onchip_group(const cmd_call& call);

    // The METHOD keywords in the order the user is offered them.
    static constexpr command_record method_keywords[] = {
        cmd_header(),
        trace_method_keyword_record(tm_analyzer, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_art, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_logger, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_snooper, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_fdx, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_onchip, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_kordian, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_probe, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_la, bind<trace_method_keyword>),
        cmd_end(),
    };

    static constexpr command_record ifsel[] = {
        cmd_header(),
        cmd_command("ECM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_ecm),
        cmd_command("DRAM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_dram),
        cmd_command("PCI", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_pci),
        cmd_command("RIO", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_rio),
        cmd_end(),
    };

    static constexpr command_record mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<onchip_mode_command>, "emu:o.m.f").param(ocm_fifo),
        cmd_command({"S", "STACK"}, bind<onchip_mode_command>, "emu:o.m.s").param(ocm_stack),
        cmd_command({"L", "LEASH"}, bind<onchip_mode_command>, "emu:o.m.l").param(ocm_leash),
        cmd_command({"FT", "FLOWTRACE"}, bind<onchip_flowtrace_command>, "emu:o.m.ft").label("FlowTrace"),
        cmd_subtable({"IFS", "IFSEL"}, ifsel, "emu:o.m.ifs"),
        cmd_end(),
    };

    // The ONCHIP table: the common set of a trace method and its own
    // records. The views' sub-commands join with their units.
    static constexpr command_record onchip[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<onchip_state_command>, "emu:o.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:o.m").with_table(mode),
        cmd_command("SIZE", bind<onchip_size_command>, "emu:o.size"),
        cmd_command({"TD", "TDELAY"}, bind<onchip_tdelay_command>, "emu:o.td"),
        cmd_command({"DIS", "DISABLE"}, bind<onchip_disable_command>, "emu:o.dis"),
        cmd_command("OFF", bind<onchip_off_command>, "emu:o.off"),
        cmd_command({"A", "ARM"}, bind<onchip_arm_command>, "emu:o.a"),
        cmd_command({"I", "INIT"}, bind<onchip_init_command>, "emu:o.i"),
        cmd_command("TEST", bind<onchip_test_command>, "emu:o.test"),
        cmd_command({"AA", "AUTOARM"}, bind<onchip_flag_command>, "emu:o.aa").param(ocf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<onchip_flag_command>, "emu:o.ai").param(ocf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<onchip_flag_command>, "emu:o.atest").param(ocf_auto_test),
        cmd_command("REF", bind<onchip_ref_command>, "emu:o.ref"),
        cmd_command("LOAD", bind<onchip_load_command>, "emu:o.load"),
        cmd_command("SAVE", bind<onchip_save_command>, "emu:o.save"),
        cmd_command({"RES", "RESET"}, bind<onchip_reset_command>, "emu:o.res"),
        cmd_end(),
    };

    // The generic Trace table: offered to help and completion, and the
    // table of the methods this build has no unit for; the current
    // method's own table runs the commands of a method that has one.
    static constexpr command_record generic[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<trace_state_window_command>, "emu:t.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<trace_method_absent>, "emu:t.m"),
        cmd_command("SIZE", bind<trace_method_absent>, "emu:t.size"),
        cmd_command({"DIS", "DISABLE"}, bind<trace_method_absent>, "emu:t.dis"),
        cmd_command("OFF", bind<trace_method_absent>, "emu:t.off"),
        cmd_command({"A", "ARM"}, bind<trace_method_absent>, "emu:t.a"),
        cmd_command({"I", "INIT"}, bind<trace_method_absent>, "emu:t.i"),
        cmd_command("TEST", bind<trace_method_absent>, "emu:t.test"),
        cmd_command({"AA", "AUTOARM"}, bind<trace_method_absent>, "emu:t.aa"),
        cmd_command({"AI", "AUTOINIT"}, bind<trace_method_absent>, "emu:t.ai"),
        cmd_command({"ATEST", "AUTOTEST"}, bind<trace_method_absent>, "emu:t.atest"),
        cmd_command("REF", bind<trace_method_absent>, "emu:t.ref"),
        cmd_command("LOAD", bind<trace_method_absent>, "emu:t.load"),
        cmd_command("SAVE", bind<trace_method_absent>, "emu:t.save"),
        cmd_command({"RES", "RESET"}, bind<trace_method_absent>, "emu:t.res"),
        cmd_end(),
    };

    // The groups for the debugger's top table; typed only, so that the top
    // softkey row stays as it is until the trace views join them.
    static constexpr command_record groups[] = {
        cmd_command({"T", "TRACE"}, trace_root, "emu:t").with_table(generic).no_softkey(),
        cmd_command({"O", "ONCHIP"}, onchip_group, "emu:o").with_table(onchip).no_softkey(),
        cmd_end(),
    };
};

template <trace_store_fn store>
void trace_tables<store>::trace_root(const cmd_call& call) {
    trace_group_root(store(), call, onchip, generic);
}
template <trace_store_fn store>
void trace_tables<store>::onchip_group(const cmd_call& call) {
    onchip_root(store(), call, onchip, true);
}

template <trace_store_fn store, int method>
void fn_method_bound(expr_value* r, void* const*) {
    fn_trace_method_is(store(), method, r);
}
template <trace_store_fn store, void (*fn)(trace_store&, expr_value*)>
void fn_onchip_bound(expr_value* r, void* const*) {
    fn(store(), r);
}

template <trace_store_fn store, const expr_function_record* (*rest)()>
struct trace_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "T.METHOD.ANALYZER", fn_method_bound<store, tm_analyzer>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.ONCHIP", fn_method_bound<store, tm_onchip>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.LOGGER", fn_method_bound<store, tm_logger>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.SNOOPER", fn_method_bound<store, tm_snooper>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.KORDIAN", fn_method_bound<store, tm_kordian>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.PROBE", fn_method_bound<store, tm_probe>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.FDX", fn_method_bound<store, tm_fdx>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.ART", fn_method_bound<store, tm_art>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.LA", fn_method_bound<store, tm_la>, ty_boolean, 0, 0, {}},
        {0, "O.RECORDS", fn_onchip_bound<store, fn_onchip_records>, ty_integer, 0, 0, {}},
        {0, "O.STATE", fn_onchip_bound<store, fn_onchip_state>, ty_hex, 0, 0, {}},
        {0, "O.REF", fn_onchip_bound<store, fn_onchip_ref>, ty_integer, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx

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
// and their groups come with their own units. The command tables, which
// join the methods' own records with the views' sub-commands, are in
// traceview/trace_tables.h.
#pragma once
#include <cstdint>
#include <string>

#include "cli/args.h"
#include "core/command_table.h"
#include "expr/functions.h"
#include "trace/onchip.h"
#include "trace/onchip_file.h"
#include "trace/art.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/method_file.h"
#include "trace/snoop.h"
#include "trace/port/port.h"
#include "trace/dorvak/dorvak.h"
#include "trace/dorvak/dorvak_sim.h"
#include "trace/channel_tables.h"
#include "trace/discfg.h"
#include "trace/fdx/fdx.h"
#include "trace/kordian_hooks.h"
#include "trace/probe_hooks.h"
#include "trace/la.h"
#include "trace/logger/logger.h"
#include "trace/name_commands.h"
#include "trace/trace_source.h"

namespace ksx {

struct debugger_state;
struct marks_state;
struct symdb_state;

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
    uint16_t dravonel_pods = 0;  // the Dravonel probe's pods present
    uint8_t dravonel_pod_types[16] = {};  // their identification bytes (0xAA measures)
    bool logic_probe = false;
    bool logic_probe_pattern = false;  // the logic probe has its pattern generator
    int core_number = 0;
    bool simulator = false;      // the target back-end is the simulator
    bool flag_100000 = false;    // hardware flag 0x100000
    int cable_type = 0;          // the debug cable's type (trace-port pin lists)
    // The simulated probe is connected to the core's trace status port
    // (KSX_TRACE_PORT=status): queue status and show cycles of the MPC5xx
    // and MPC8xx cores, the PPC403 and PPC405 trace status.
    bool status_port = false;
    bool trace_port_narrow = false;  // the trace port's narrow setting (MDO2/MDO4)
    int nexus_port = 0;          // the probe's Nexus message port (nexus_port_kind), 0 none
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
    snoop_method snoop;
    method_file_source snoop_file;
    art_method art;
    method_file_source art_file;
    fdx_state fdx;
    logger_method logger;
    analyzer_method analyzer;
    la_method la;
    port_method port;
    dorvak_state dorvak;
    dorvak_sim_probe dorvak_sim;  // the stand-in unit the simulator feeds
    // The KORDIAN method (the Dravonel probe's unit installs it).
    kordian_hooks kordian;
    // The PROBE method (the logic-analyser probe's unit installs it).
    probe_hooks probe;
    // The Trace group while the ANALYZER method is selected: the analyser's
    // own table (its unit installs it); false leaves the generic table.
    bool (*analyzer_trace_group)(trace_store& t, const cmd_call& call) = nullptr;
    // The SAVE/EXPORT dialog that a SAVE or EXPORT typed without a file name
    // opens for the current source (the views install it).
    void (*save_dialog)(trace_store& t, bool export_form) = nullptr;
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
    name_state names;
    tdiscfg_state discfg;
    // The bookmarks the methods' BookMark commands set (flow/marks).
    marks_state* marks = nullptr;
    // The symbol database the views name addresses from (none: addresses).
    symdb_state* symbols = nullptr;
};

void trace_store_reset(trace_store& t);
// A SAVE or EXPORT without a file name: the dialog opens instead (true).
inline bool trace_save_to_dialog(trace_store& t, const std::string& name, bool export_form) {
    if (!name.empty()) return false;
    if (t.save_dialog) t.save_dialog(t, export_form);
    return true;
}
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

// Parameters of onchip_flag_command.
enum onchip_flag_param : uint32_t { ocf_auto_arm = 0, ocf_auto_init = 1, ocf_auto_test = 2 };

// Script functions.
void fn_trace_method_is(trace_store& t, int method, expr_value* r);
void fn_onchip_records(trace_store& t, expr_value* r);
void fn_onchip_state(trace_store& t, expr_value* r);
void fn_onchip_ref(trace_store& t, expr_value* r);

}  // namespace ksx

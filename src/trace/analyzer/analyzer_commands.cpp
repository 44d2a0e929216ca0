/*
 * Carries out the analyser's commands and script functions on the one analyzer_method kept in the
 * trace store. Most handlers read their arguments, return early in a preview pass, then stop the
 * recording, change a setting, send the set-up and call refresh so that views see the change. The
 * root handler chooses the source cells and marks words valid or invalid before it dispatches to a
 * subcommand. The state window is a constant table of elements whose values and texts come from
 * callbacks here. LOAD and SAVE turn recordings into files and back, and the script functions read
 * the same state without changing settings.
 */
#include "trace/analyzer/analyzer_commands.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/softfloat.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/fdx/fdx_commands.h"
#include "trace/method_file.h"
#include "trace/onchip_file.h"
#include "trace/state_panel.h"
#include "trace/trace_save.h"
#include "files/file_layer.h"
#include "core/command_table.h"

namespace ksx {

namespace {

// Returns the analyser ready for use, resetting and starting it on first call. The reset has to
// come first because a null cells[0] is the sign that the method was never set up. Functions that
// read t.analyzer directly skip this step and depend on an earlier call.
analyzer_method& an(trace_store& t) {
    analyzer_method& m = t.analyzer;
    if (!m.cells[0]) analyzer_method_reset(m);
    if (!m.started) {
        analyzer_start(m);
        // Its time stamps make the time columns admissible.
        trace_channels_update(t);
    }
    return m;
}

// Ends nearly every change of a setting or state. The raised load_counter and the refresh bit tell
// readers of the live source that what they hold may be stale, and the store is marked changed as
// well.
void refresh(trace_store& t) {
    analyzer_method& m = t.analyzer;
    analyzer_watch_update(m);
    m.hw.refresh |= 0x20;
    ++m.hw.source.load_counter;
    trace_mark_changed(t);
}

// The trace method's sources again (a kind change).
void reselect(trace_store& t) {
    // Index -1 names no particular method. When the analyser was entered through its own command
    // there is nothing to choose again, so the call is skipped.
    if (t.analyzer.via_trace_method) trace_method_select(t, -1);
}


// --- the state window as a panel ----------------------------------------------------------

enum analyzer_panel_item : int {
    // Numbering starts at spi_method_base because these items travel through the same int as the
    // shared spi_ items, and the switches below handle both sets together.
    anpi_pc = spi_method_base,
    anpi_mode,
    anpi_kind,
    anpi_prestore,
    anpi_posttrace,
    anpi_slave,
    anpi_tdelay,
    anpi_access,
    anpi_level,
    anpi_trigger_a,
    anpi_trigger_b,
    anpi_ht_mode,
    anpi_ht_records,
    anpi_ht_used,
};

// The records of the HT recording.
int64_t ht_used(analyzer_method& m) {
    // The state is asked first so that ht_first and ht_last are current. Both ends are inclusive:
    // first -99 and last 0 give 100 records, while last one below first gives 0.
    trace_source_state(m.ht_source, nullptr);
    const int64_t used = int64_t(m.ht_last) - m.ht_first + 1;
    return used > 0 ? used : 0;
}

// Goes through an(), so drawing the panel starts the analyser if needed. The value and text
// callbacks below read the store directly.
void panel_refresh(state_panel_view& v) { trace_source_state(an(*v.store).hw.source, nullptr); }

// Supplies the number that radio buttons and check boxes compare themselves with; an item without
// a numeric value yields 0.
int panel_value(const state_panel_view& v, int item) {
    const analyzer_method& m = v.store->analyzer;
    const anahw_settings& s = m.hw.settings;
    switch (item) {
        // The hardware state is folded to ans_disable whenever anahw_is_disabled holds, so the
        // DISable button matches whichever raw value stands for it.
        case spi_state: return anahw_is_disabled(m.hw.state) ? int(ans_disable) : m.hw.state;
        case spi_auto_arm: return m.autoarm;
        case spi_auto_init: return m.autoinit;
        case spi_auto_test: return m.autotest != 0;
        case anpi_pc: return m.pc;
        case anpi_mode: return s.mode;
        case anpi_kind: return s.trace_kind;
        case anpi_prestore: return s.prestore;
        case anpi_posttrace: return s.post_trace;
        case anpi_slave: return s.slave;
        case anpi_ht_mode: return m.ht_mode;
        default: return 0;
    }
}

// Counts the analyser's records with both ends inclusive, widened to 64 bits before subtracting.
// First -999 and last 0 give 1000; an empty recording gives 0, never a negative count.
int64_t panel_used(const analyzer_method& m) {
    const int64_t used = int64_t(m.hw.last_record) - m.hw.first_record + 1;
    return used > 0 ? used : 0;
}

// Writes the highest bit first, so 0x05 becomes 00000101.
std::string bits_text(uint8_t v) {
    std::string b;
    for (int i = 7; i >= 0; --i) b += (v >> i) & 1 ? '1' : '0';
    return b;
}

// Supplies the text fields. Counts end in a point, which marks them as decimal, and an item with
// nothing to show gives an empty string.
std::string panel_text(const state_panel_view& v, int item) {
    const analyzer_method& m = v.store->analyzer;
    const anahw_settings& s = m.hw.settings;
    const anahw_sim_trigger_unit& u = m.sim.trigger;
    switch (item) {
        case spi_records: return std::to_string(panel_used(m)) + ".";
        case anpi_ht_records: return std::to_string(ht_used(v.store->analyzer)) + ".";
        case spi_size: return std::to_string(s.size) + ".";
        case anpi_tdelay: {
            // Adding half the size rounds to the nearest percent: a delay of 125 in a size of 1000
            // gives (12500 + 500) / 1000 = 13. The product is formed in 64 bits so a large delay
            // cannot overflow, and a size of 0 shows 0% instead of dividing by zero.
            const uint64_t percent = s.size ? (uint64_t(s.tdelay) * 100 + s.size / 2) / s.size : 0;
            return std::to_string(s.tdelay) + ". (" + std::to_string(percent) + "%)";
        }
        case anpi_access: {
            static constexpr const char* access[] = {"", "C:", "E:", "VM:"};
            // The mask keeps the index within the four entries; entry 0 is empty and stands for no
            // chosen access class.
            return access[m.access_choice & 3];
        }
        // The simulated probe's trigger unit while a program is loaded: the
        // level it stands in, the output lines the program drove since the
        // recording began and its flags.
        case anpi_level: {
            // Without a trigger program there is no level to show. Otherwise the level's name
            // wins; an unnamed level 2 shows as (02) and an unnamed level 0 shows nothing.
            if (u.kind == atk_none) return {};
            const std::string& name = u.level_names[u.level & 7];
            char level[8];
            std::snprintf(level, sizeof level, "(%02u)", unsigned(u.level));
            return !name.empty() ? name : u.level ? std::string(level) : std::string();
        }
        case anpi_trigger_a: return u.kind == atk_none ? std::string() : bits_text(u.outputs_seen);
        case anpi_trigger_b:
            // Packs the two flags into the low bits, flags[0] as bit 0 and flags[1] as bit 1, so
            // only flags[1] being set reads 00000010.
            return u.kind == atk_none ? std::string() : bits_text(uint8_t((u.flags[0] ? 1 : 0) | (u.flags[1] ? 2 : 0)));
        default: return {};
    }
}

// With a size of 0 the record count and the used bar have no scale to be measured against.
bool panel_greyed(const state_panel_view& v, int item) {
    return (item == spi_records || item == spi_used) && v.store->analyzer.hw.settings.size == 0;
}

// The HT bar is scaled to the fixed depth analyzer_ht_depth, whereas the main bar is scaled to the
// size the user has set.
int panel_bar(const state_panel_view& v, int item) {
    analyzer_method& m = v.store->analyzer;
    if (item == anpi_ht_used) return state_panel_fill(uint64_t(ht_used(m)), analyzer_ht_depth);
    return state_panel_fill(uint64_t(panel_used(m)), m.hw.settings.size);
}

constexpr state_panel_source analyzer_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, panel_bar,
                                                   nullptr};

// Each element gives its position, its label and, where it can be operated, the command line it
// stands for, so a click takes the same path as typing. The trigger and break buttons have no
// command because they are states the recording reaches, not ones a user sets. Commands of edit
// fields end in a blank so that the value can follow. The empty element at the end closes the
// table.
constexpr panel_element analyzer_panel[] = {
    sp_frame(0, 0, 66, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, ans_disable, " DISable ", "A.DIS"),
    sp_radio<spi_state>(12, 1, 22, ans_off, "   OFF   ", "A.OFF"),
    sp_radio<spi_state>(23, 1, 33, ans_arm, "   Arm   ", "A.A"),
    sp_radio<spi_state>(34, 1, 44, ans_trigger, " trigger "),
    sp_radio<spi_state>(45, 1, 55, ans_break, "  break  "),
    sp_frame(0, 3, 66, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "A.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "A.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "A.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "A.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "A.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "A.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "A.ATEST"),
    sp_check<anpi_pc>(40, 5, 52, "   PC    ", "A.PC"),
    sp_frame(0, 7, 66, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "A.SIZE "),
    sp_frame(0, 10, 66, 14, "   Mode"),
    sp_radio<anpi_mode>(1, 11, 11, anm_fifo, "  Fifo   ", "A.M.F"),
    sp_radio<anpi_mode>(12, 11, 22, anm_stack, "  Stack  ", "A.M.S"),
    sp_radio<anpi_mode>(23, 11, 33, anm_leash, "  Leash  ", "A.M.L"),
    sp_radio<anpi_kind>(1, 12, 11, ank_bustrace, "BusTrace ", "A.M.BT"),
    sp_radio<anpi_kind>(12, 12, 22, ank_clocktrace, "ClockTrace", "A.M.CT"),
    sp_radio<anpi_kind>(23, 12, 33, ank_flowtrace, "FlowTrace", "A.M.FT"),
    sp_check<anpi_prestore>(1, 13, 13, "Prestore ", "A.M.P"),
    sp_check<anpi_posttrace>(14, 13, 26, "PostTrace", "A.M.PT"),
    sp_check<anpi_slave>(27, 13, 39, "  SLAVE  ", "A.M.SLAVE"),
    sp_frame(0, 15, 66, 18, " trigger"),
    sp_label(1, 16, 9, "TDelay"),
    sp_edit<anpi_tdelay>(9, 16, 30, 32, "A.TD "),
    sp_label(32, 16, 40, "ACCESS"),
    sp_edit<anpi_access>(40, 16, 52, 16, "A.ACCESS "),
    sp_label(1, 17, 9, "level"),
    sp_text<anpi_level>(9, 17, 30, 64),
    sp_label(32, 17, 42, "trigger.a"),
    sp_text<anpi_trigger_a>(42, 17, 52, 12),
    sp_label(53, 17, 63, "trigger.b"),
    sp_text<anpi_trigger_b>(63, 17, 65, 12),
    panel_element{},
};

// The HT panel: the state window of the HT source (Analyzer.state /HT).
constexpr panel_element analyzer_ht_panel[] = {
    sp_frame(0, 0, 66, 3, " Mode HT"),
    sp_radio<anpi_ht_mode>(1, 1, 11, ahm_off, "   OFF   ", "A.M.HT OFF"),
    sp_radio<anpi_ht_mode>(12, 1, 22, ahm_trace, "  Trace  ", "A.M.HT T"),
    sp_radio<anpi_ht_mode>(23, 1, 33, ahm_prestore, "Prestore ", "A.M.HT P"),
    sp_radio<anpi_ht_mode>(34, 1, 44, ahm_selective, "Selective", "A.M.HT S"),
    sp_bar<anpi_ht_used>(1, 2, 11),
    sp_text<anpi_ht_records>(12, 2, 22, 12),
    panel_element{},
};

enum analyzer_state_option : uint32_t { aso_ht = 1 };
constexpr command_record state_options[] = {
    cmd_header(),
    cmd_value("HT", aso_ht),
    cmd_end(),
};

// Reads ON or OFF into a byte switch; false in a preview.
bool read_switch(uint8_t* flag) {
    // Starts from the present setting reduced to 0 or 1 and works on a copy, so the caller's byte
    // stays untouched when the pass is a preview.
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return false;
    *flag = v;
    return true;
}

}  // namespace

// Fills the analyser's own cells and points the group's table at them. Cells 0 and 4 share the
// live source, cell 1 is the HT source or null when there is none, and cell 3 is the loaded file.
// Because the store holds addresses of cells and not the sources themselves, a later change of
// m.cells[0] is seen without selecting again.
void analyzer_select_sources(trace_store& t) {
    analyzer_method& m = t.analyzer;
    if (!m.cells[0]) analyzer_method_reset(m);
    m.cells[0] = analyzer_live_source(m);
    m.cells[1] = analyzer_has_ht(m) ? &m.ht_source : nullptr;
    // The second set of cells gets the same HT source here, because analyzer2_select_sources
    // relies on this function to fill it in.
    m.cells2[1] = m.cells[1];
    m.cells[3] = &m.file.source;
    m.cells[4] = analyzer_live_source(m);
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &m.cells[i];
}

// Runs the first selection for its side effects on the cells, then redirects the group's table to
// cells2. The order matters, since analyzer_select_sources itself points the table at the first
// set.
void analyzer2_select_sources(trace_store& t) {
    analyzer_method& m = t.analyzer;
    analyzer_select_sources(t);
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &m.cells2[i];
}

// Adjusts which mode words the parser accepts for the present hardware. The tables outlive a call,
// so words are set valid explicitly as well as invalid, and a later line overrides an earlier one
// for the same word.
void analyzer_update_command_flags(trace_store& t, const command_record* table, const command_record* mode_table,
                                   const command_record* ht_table) {
    analyzer_method& m = t.analyzer;
    const uint32_t flags = m.hw.env.hw_flags;
    (void)table;  // the trigger unit is there: PROGRAM, REPROGRAM and LEVEL stay
    // The simulated analyser keeps an HT recording.
    const bool ht = analyzer_has_ht(m);
    cmd_table_set_invalid(mode_table, "HT", ht ? 0 : 1);
    cmd_table_set_invalid(mode_table, "PREPOST", 1);
    cmd_table_set_invalid(mode_table, "MASTERBRK", 1);
    cmd_table_set_invalid(mode_table, "SLAVEBRK", 1);
    // The emulator flag takes precedence: the simulator branch is reached only when it is clear.
    if (flags & ahf_emulator) {
        cmd_table_set_invalid(mode_table, "PRESTORE", 1);
        for (const char* name : {"POSTSTORE", "POSTTRACE", "BUSTRACE", "CLOCKTRACE"})
            cmd_table_set_invalid(mode_table, name, 0);
        cmd_table_set_invalid(mode_table, "FLOWTRACE", 1);
    } else if (flags & ahf_simulator) {
        cmd_table_set_invalid(mode_table, "PRESTORE", 1);
        cmd_table_set_invalid(mode_table, "BUSTRACE", 0);
    }
    // The simulated probe records the simulator's bus as the simulator's
    // own recorder does, and holds the target as it does in LEASH mode.
    if ((flags & (ahf_aux_probe | ahf_emulator | ahf_simulator)) || m.simulated_probe)
        cmd_table_set_invalid(mode_table, "LEASH", 0);
    // Every probe of this build records bus cycles; the STOre lines name
    // BUSTRACE, so it stays valid for them to replay.
    cmd_table_set_invalid(mode_table, "BUSTRACE", 0);
    // HT words are locked, not made invalid, when the analyser keeps no HT recording.
    for (const char* name : {"TRACE", "PRESTORE", "SELECTIVE"}) cmd_table_set_locked(ht_table, name, ht ? 0 : 1);
}

// Entry point of the analyser command group. A direct call selects the analyser's sources, with
// second choosing the cells2 set; a call through the trace method leaves the source table as it
// is.
void analyzer_root(trace_store& t, const cmd_call&, const command_record* table, const command_record* mode_table,
                   const command_record* ht_table, bool direct, bool second) {
    analyzer_method& m = an(t);
    // Stored before dispatching because the STATE, LOAD and kind handlers look at it to tell how
    // they were reached.
    m.via_trace_method = !direct;
    analyzer_update_command_flags(t, table, mode_table, ht_table);
    if (direct) {
        if (second)
            analyzer2_select_sources(t);
        else
            analyzer_select_sources(t);
    }
    // METHOD belongs to the trace group, so it is refused when the analyser is addressed directly
    // and made valid again otherwise.
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void analyzer_state_command(trace_store& t, const cmd_call& call) {
    // Hand over before any argument is read, so that the shared state window command can parse the
    // line itself.
    if (t.analyzer.via_trace_method) {
        trace_state_window_command(t, call);
        return;
    }
    // /HT: the state of the HT source, when the analyser keeps one.
    bool ht = false;
    // Options may repeat; each slash is stepped over by hand before its keyword is matched.
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(state_options);
        ht = ht || cmd_last_match()->value == aso_ht;
    }
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.store = &t;
    v.source = &analyzer_panel_source;
    // Asking for /HT on an analyser without an HT recording opens the normal panel and raises no
    // error.
    state_panel_open(ht && analyzer_has_ht(t.analyzer) ? analyzer_ht_panel : analyzer_panel, v, nullptr);
}

// Hands the same table and callbacks to the shared state window, so both ways of opening it show
// one panel.
state_panel_method analyzer_state_panel_method() { return {analyzer_panel, &analyzer_panel_source}; }

// The mode number comes from the value of the matched command record, so a single handler serves
// all the mode words.
void analyzer_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    // Stops the recording in the same way as the OFF command before the setting changes, so the
    // hardware does not get a new mode in the middle of a recording.
    trace_analyzer_break(m.hw, 0);
    m.hw.settings.mode = uint8_t(call.rec.value);
    trace_hw_apply_setup(m.hw);
    trace_analyzer_abort(m.hw);
    refresh(t);
}

// Sets which kind of trace is recorded. The sources are selected again last, when the new kind is
// already stored and sent.
void analyzer_kind_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    trace_analyzer_break(m.hw, 0);
    trace_analyzer_abort(m.hw);
    m.hw.settings.trace_kind = uint8_t(call.rec.value);
    refresh(t);
    trace_hw_apply_setup(m.hw);
    reselect(t);
}

void analyzer_ht_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    trace_analyzer_break(m.hw, 0);
    trace_analyzer_abort(m.hw);
    refresh(t);
    m.ht_mode = uint8_t(call.rec.value);
    // The mode is kept in two places, and both must change before the set-up is sent.
    m.upload.options.ht_mode = m.ht_mode;  // the set-up body carries it to the second channel
    trace_hw_apply_setup(m.hw);
}

// Serves all ON/OFF words of the mode table. The two switches must list the same cases, since a
// word missing from one of them would fall to ht_diag.
void analyzer_switch_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    anahw_settings& s = m.hw.settings;
    // The new value is parsed into a local copy so that the recording is stopped before the
    // setting itself changes; in a preview neither happens.
    uint8_t v = 0;
    switch (call.rec.value) {
    case asw_prestore: v = s.prestore; break;
    case asw_posttrace: v = s.post_trace; break;
    case asw_slave: v = s.slave; break;
    case asw_prepost: v = m.prepost; break;
    case asw_master_break: v = m.master_break; break;
    case asw_slave_break: v = m.slave_break; break;
    default: v = m.ht_diag; break;
    }
    if (!read_switch(&v)) return;
    trace_analyzer_break(m.hw, 0);
    switch (call.rec.value) {
    case asw_prestore: s.prestore = v; break;
    case asw_posttrace: s.post_trace = v; break;
    case asw_slave: s.slave = v; break;
    case asw_prepost: m.prepost = v; break;
    case asw_master_break: m.master_break = v; break;
    case asw_slave_break: m.slave_break = v; break;
    default: m.ht_diag = v; break;
    }
    refresh(t);
    trace_hw_apply_setup(m.hw);
    const uint32_t flags = m.hw.env.hw_flags;
    if ((call.rec.value == asw_prestore || call.rec.value == asw_posttrace) && (flags & (ahf_bus_analyser | ahf_emulator))) {
        // On these probes a change of PRESTORE or POSTTRACE replaces any size set earlier. A bus
        // analyser with prestore on gets half_records; every other combination gets max_records.
        analyzer_set_size(m, s.prestore && (flags & ahf_bus_analyser) ? m.half_records : m.max_records);
        trace_analyzer_abort(m.hw);
    }
    // Comes last because both the switch and the size may have changed by now.
    analyzer_update_derived(m);
}

void analyzer_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    // An empty argument leaves the size as it was. The value is parsed before this test so that a
    // preview still checks the syntax.
    if (args_end() == exec_preview || type == tm_empty) return;
    analyzer_method& m = an(t);
    // The accepted range is 2 up to the analyser's limit, both included. Checking in 64 bits
    // before the cast keeps a huge number from wrapping into the range.
    if (v < 2) raise_value_too_small();
    if (v > int64_t(analyzer_size_limit(m))) raise_value_too_large();
    analyzer_set_size(m, uint32_t(v));
    trace_analyzer_abort(m.hw);
    refresh(t);
}

// Sets the trigger delay either in cycles or as a share of the recording size. With a size of
// 4096, typing 25% gives 4096 * 25 / 100 = 1024.
void analyzer_tdelay_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    interp_state& in = call.interp;
    skip_blanks();
    // "<percent>%" when the argument ends in '%' before a blank, comma or tab.
    const int start = in.scan;
    // Looks ahead without moving the scan position, so an argument that turns out not to be a
    // percentage is still whole for the expression parser.
    int end = start;
    while (in.buffer[end] && in.buffer[end] != ' ' && in.buffer[end] != ',' && in.buffer[end] != '\t' &&
           in.buffer[end] != '\n')
        ++end;
    uint64_t tdelay = 0;
    if (end > start && in.buffer[end - 1] == '%') {
        uint64_t percent = 0;
        for (int i = start; i + 1 < end; ++i) {
            const char c = in.buffer[i];
            // Testing the running value before the next digit is added keeps it below 1010, so a
            // long row of digits cannot overflow.
            if (c < '0' || c > '9' || percent > 100) raise_syntax_error_at_element();
            percent = percent * 10 + uint64_t(c - '0');
        }
        // Catches a lone percent sign, which has no digit before it, and values such as 101 that
        // pass the limit on their last digit.
        if (end < start + 2 || percent > 100) raise_syntax_error_at_element();
        // The digits were read straight from the buffer, so the scan position has to be moved past
        // them before args_end checks the rest of the line.
        in.scan = end;
        if (args_end() == exec_preview) return;
        tdelay = uint64_t(m.hw.settings.size) * percent / 100;
    } else {
        const uint32_t type = args_value_prompted("<cycles>", 0);
        const int64_t v = args_value_number();
        if (args_end() == exec_preview) return;
        if (type == tm_empty) return;
        if (v < 0) raise_value_too_small();
        if (v > int64_t(m.hw.settings.size)) raise_value_too_large();
        tdelay = uint64_t(v);
    }
    // Both branches keep the delay between 0 and the size, so narrowing it loses nothing. The
    // delay has its own send routine and does not need the whole set-up.
    m.hw.settings.tdelay = uint32_t(tdelay);
    trace_hw_send_trigger_delay(m.hw);
    trace_analyzer_abort(m.hw);
    refresh(t);
}

void analyzer_level_command(trace_store&, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none | fname_optional);
    if (args_end() == exec_preview) return;
    if (!name.empty()) raise_cmd_error("##ana_lvlnfd");
}

void analyzer_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    trace_analyzer_disable(an(t).hw);
    refresh(t);
}

void analyzer_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    trace_analyzer_break(an(t).hw, 0);
    refresh(t);
}

// Arms the analyser, first bringing a disabled one back with a break.
void analyzer_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    if (anahw_is_disabled(m.hw.state)) trace_analyzer_break(m.hw, 0);
    analyzer_dram_refresh(m);
    trace_analyzer_arm(m.hw, 0);
    // A target that is already running will not start again, so the hardware is told here that it
    // has started. This follows the arming, and a missing running callback counts as a stopped
    // target.
    if (m.target.running && m.target.running(m.target.context)) trace_target_started(m.hw);
    refresh(t);
}

void analyzer_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    // Must be read before the break, which can change the state. An analyser that was disabled is
    // only broken off, not aborted.
    const bool disabled = anahw_is_disabled(m.hw.state);
    trace_analyzer_break(m.hw, 0);
    if (!disabled) trace_analyzer_abort(m.hw);
    refresh(t);
}

// Goes through the same steps as INIT and then arms, including the notice for a target that is
// already running.
void analyzer_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    const bool disabled = anahw_is_disabled(m.hw.state);
    trace_analyzer_break(m.hw, 0);
    if (!disabled) trace_analyzer_abort(m.hw);
    trace_analyzer_arm(m.hw, 0);
    if (m.target.running && m.target.running(m.target.context)) trace_target_started(m.hw);
    refresh(t);
}

void analyzer_auto_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    // Picks the byte the switch writes to; any value other than the three tested means AutoArm.
    uint8_t* flag = call.rec.value == aau_init   ? &m.autoinit
                    : call.rec.value == aau_test ? &m.autotest
                    : call.rec.value == aau_start ? &m.autostart
                                                  : &m.autoarm;
    if (!read_switch(flag)) return;
    refresh(t);
    trace_hw_apply_setup(m.hw);
}

// Takes either VCC or CLOCK, or up to two numeric levels. NaN marks a level that was not given.
void analyzer_threshold_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    anahw_settings& s = m.hw.settings;
    static constexpr command_record words[] = {
        cmd_header(),
        cmd_command("VCC", nullptr, "").param(1),
        cmd_command("CLOCK", nullptr, "").param(2),
        cmd_end(),
    };
    skip_blanks();
    interp_state& in = call.interp;
    const char c = in.buffer[in.scan];
    // The first letter is checked so that a number goes straight to the value parser. A word that
    // starts with V or C but matches neither keyword is read as an expression.
    if ((c == 'V' || c == 'v' || c == 'C' || c == 'c') && args_match_keyword(words, 0)) {
        const uint32_t mode = cmd_last_match()->value;
        if (args_end() == exec_preview) return;
        s.threshold_mode = uint8_t(mode);
        s.threshold[0] = s.threshold[1] = NAN;
    } else {
        double v[2] = {NAN, NAN};
        for (double& x : v) {
            const uint32_t type = args_value_checked(tm_float | tm_int | tm_empty);
            const expr_result& r = par_result();
            // Scales to millionths, converts to an integer and divides again, which carries the
            // soft-float value into a double with six decimals: 1.4 becomes 1400000 and then 1.4.
            if (type & tm_float)
                x = double(fp_to_i64(fp_mul(r.value.f, fp_from_i32(1000000)))) / 1e6;
            else if (type != tm_empty)
                x = double(args_value_number());
        }
        if (args_end() == exec_preview) return;
        // No first level means mode 1, the same as VCC. A single level serves for both entries, so
        // 1.4 alone stores 1.4 twice; the mode is decided from the first entry alone.
        s.threshold_mode = std::isnan(v[0]) ? 1 : 0;
        if (std::isnan(v[1])) v[1] = v[0];
        s.threshold[0] = v[0];
        s.threshold[1] = v[1];
    }
    trace_hw_set_threshold(m.hw);
    refresh(t);
}

void analyzer_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    analyzer_reset_run(t);
}

// Kept apart from the command so that a reset can run without an argument line. Sources are
// selected again once the reset has put the settings back.
void analyzer_reset_run(trace_store& t) {
    analyzer_reset(an(t));
    refresh(t);
    reselect(t);
}

// With an argument this switches the PC setting; without one it reports the setting and tries to
// show the program counter.
void analyzer_pc_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    const bool typed = call.interp.execute_mode != exec_preview;
    uint8_t v = m.pc;
    skip_blanks();
    // An end of line straight after the blanks means no argument was typed, which must not be
    // passed on to the ON/OFF parser.
    const bool has_value = call.interp.buffer[call.interp.scan] && call.interp.buffer[call.interp.scan] != '\n';
    if (has_value) {
        if (!read_switch(&v)) return;
        m.pc = v;
        if (typed) msg_show_command_info(m.pc ? "analyzer PC is on" : "analyzer PC is off");
        return;
    }
    if (args_end() == exec_preview) return;
    msg_show_command_info(m.pc ? "analyzer PC is on" : "analyzer PC is off");
    // A sample can fail, so up to 20 are tried and the first good one is shown, for example
    // P:00001234. If all fail, only the on/off line appears.
    for (int i = 0; i < 20; ++i) {
        uint32_t offset = 0, access_class = 0;
        if (trace_sample_program_counter(m.hw, &offset, &access_class)) {
            char text[48];
            std::snprintf(text, sizeof text, "P:%08X", offset);
            msg_show_command_info(text);
            return;
        }
    }
}

void analyzer_access_command(trace_store& t, const cmd_call&) {
    analyzer_method& m = an(t);
    const uint32_t type = args_value_checked(uint32_t(av_address) | uint32_t(tm_empty));
    // Copied out of the shared parser result before args_end goes on with the line.
    const address_value a = par_result().value.adr;
    if (args_end() == exec_preview) return;
    // E: sets the top bit; VM: is its own class word. A class alone ("E:")
    // comes back as an empty value that carries the class.
    if (type & tm_address)
        m.access = a.mode;
    else
        m.access = (a.mode >> 16) != 0 ? a.mode : 0;
    // Derives the small access_choice index that the state panel turns into C:, E: or VM:.
    analyzer_update_access_choice(m);
    refresh(t);
}

void analyzer_clock_command(trace_store& t, const cmd_call&) {
    uint64_t hz = 0;
    args_frequency(&hz);
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    m.hw.settings.clock = uint32_t(hz);
    trace_hw_apply_setup(m.hw);
    refresh(t);
}

namespace {

// The alternative sources by letter; OFF goes back to the analyser's own.
constexpr command_record upload_sources[] = {
    cmd_header(),
    cmd_value("A", 0),
    cmd_value("B", 1),
    cmd_value("C", 2),
    cmd_value("D", 3),
    cmd_value("E", 4),
    cmd_value("OFF", 0xFF),
    cmd_end(),
};

}  // namespace

void analyzer_source_command(trace_store& t, const cmd_call&) {
    args_need_keyword(upload_sources);
    const uint32_t v = cmd_last_match()->value;
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    // OFF is stored as 0xFF in the keyword table and becomes -1 here, which selects the analyser's
    // own source; A to E pass on as 0 to 4.
    analyzer_select_upload_source(m, v == 0xFF ? -1 : int(v));
    // The views read the live cells through the group's cell table.
    m.cells[0] = m.cells[4] = analyzer_live_source(m);
    refresh(t);
}

void analyzer_termination_command(trace_store& t, const cmd_call&) {
    analyzer_method& m = an(t);
    uint8_t v = m.hw.settings.termination;
    if (!read_switch(&v)) return;
    m.hw.settings.termination = v;
    trace_hw_apply_setup(m.hw);
    refresh(t);
}

namespace {

enum load_option : uint32_t { lo_config = 1 };
constexpr command_record load_options[] = {
    cmd_header(),
    cmd_value({"C", "CONFIG"}, lo_config),
    cmd_end(),
};

// The whole file, refused beyond what a recording can hold.
std::vector<uint8_t> read_whole_file(const std::string& name) {
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // The handle is closed before the error is raised.
    if (size > method_file_max) {
        file_close(h);
        raise_message("#ana_invformat");
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read is refused like a read error, so callers get either the complete contents or no
    // return. An empty file skips the read and gives an empty vector.
    if (got < 0 || uint64_t(got) != size) raise_message("#ana_invformat");
    return bytes;
}

// The stored record of the hardware's layout.
size_t analyzer_pack(void* context, uint8_t* out, const trace_record* r) {
    const analyzer_method& m = *static_cast<const analyzer_method*>(context);
    // Called with a null record, the function only reports how long a packed record is: it packs
    // an empty one into scratch and leaves out untouched. The scratch buffer must stay at least as
    // large as the longest packed record.
    if (r) return trace_saved_record_pack(m.hw, out, *r);
    uint8_t scratch[64];
    trace_record empty;
    return trace_saved_record_pack(m.hw, scratch, empty);
}

}  // namespace

// Loads a recording and passes it to whichever source it belongs to. The tests run from the most
// specific to the general one, and the analyser's own loader takes what is left.
void analyzer_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    bool config = false;
    if (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(load_options);
        config = cmd_last_match()->value == lo_config;
    }
    if (args_end() == exec_preview) return;
    analyzer_method& m = an(t);
    trace_mark_changed(t);
    // The previous recording goes before the name is looked at, so LOAD without a name simply
    // unloads. It also means that a load which fails leaves no earlier file in place.
    analyzer_file_unload(m.file);
    trace_reset_time_cache(m.file.source);
    if (name.empty()) return;
    std::vector<uint8_t> bytes = read_whole_file(name);
    // On the simulator a recording of the logic-analyser probe switches the
    // method to PROBE, whose loaded recording it becomes.
    if (t.hardware.simulator && t.probe.load_recording(t, bytes, name, config)) return;
    // These helpers return a message key on failure and null on success. Unwrapping has to precede
    // the identification, which looks at the unwrapped bytes.
    if (const char* key = trace_file_unwrap(bytes)) raise_message(key);
    // Through the Trace group on the simulator, another source's recording
    // goes to that source's loader (the configuration switch is theirs).
    const char* text = trace_file_identify(bytes);
    if (m.via_trace_method && (m.hw.env.hw_flags & ahf_simulator) && text == trace_file_onchip_text) {
        // The bytes are moved away here, so the function must return and not fall through to the
        // analyser's loader.
        if (const char* key = onchip_file_take(t.onchip_file, std::move(bytes))) raise_message(key);
        return;
    }
    // This loader gets the file name and not the buffer, so when it declines the bytes are still
    // whole for analyzer_file_take.
    if (m.via_trace_method && t.hardware.simulator && text == trace_file_kordian_text &&
        t.kordian.load_recording(t, name, config))
        return;
    bool other_cpu = false;
    // An unusable file is an error, whereas a recording from another CPU is kept and only draws a
    // warning.
    if (const char* key = analyzer_file_take(m.file, std::move(bytes), false, 0, &other_cpu)) raise_message(key);
    if (other_cpu) msg_show_warning("#ana_invmagic");
}

// Describes the analyser's recording in a form and leaves parsing and writing to the shared save
// command, which receives the live source.
void analyzer_save_command(trace_store& t, const cmd_call& call) {
    analyzer_method& m = an(t);
    recording_form form;
    form.magic = analyzer_magic_text;
    form.export_magic = analyzer_export_magic_text;
    form.progress_text = "Saving Analyzer Data...";
    form.kind = tsk_analyzer;
    form.header.cpu = 0;
    form.header.time_stamps = m.hw.hw.present ? 1 : 0;
    form.header.prestore = m.hw.settings.prestore ? 1 : 0;
    form.header.trigger_unit = m.hw.hw.present ? 1 : 0;
    form.header.port_mode = m.hw.settings.port_mode;
    form.header.format_code = analyzer_file_format_code(m.hw);
    // The callback gets form.context back as its first argument and casts it to analyzer_method,
    // so these two fields have to be set as a pair.
    form.pack = analyzer_pack;
    form.context = &m;
    form.program_address = m.program_address_valid;
    // The port channel map goes with port modes 2 and 3 (the reader reads
    // it only then); this build keeps no port channel assignments.
    static const uint16_t no_port_map[trace_file_port_map_entries] = {};
    if (form.header.port_mode > 1) form.port_map = no_port_map;
    // A recording of trace messages keeps no program flow the file could
    // show again (its records list as they are read from the port, the
    // messages are not kept): the flow layer stacked on it gives the flow
    // section. Status records list as they were recorded and are decoded
    // anew after LOAD.
    if (m.recording_messages) form.flow_source = m.cells[tc_flow];
    recording_save_command(t, call, m.hw.source, form);
}

void analyzer_pload_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none | fname_required);
    if (args_end() == exec_preview) return;
    trace_pload(an(t).hw, name);
}

void analyzer_uploadtest_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    const std::string text = trace_upload_test(an(t).hw);
    msg_show_command_info(text.c_str());
}

// --- script functions ----------------------------------------------------------------

void fn_analyzer_size(trace_store& t, expr_value* r) { r->i = an(t).hw.settings.size; }
// Numeric script functions store into the integer member of the result, and an() starts the
// analyser if a script is the first to ask.
void fn_analyzer_records(trace_store& t, expr_value* r) { r->i = analyzer_records(an(t)); }
void fn_analyzer_state(trace_store& t, expr_value* r) {
    analyzer_method& m = an(t);
    // Asks the source first so that a script polling the state sees the present one. The disabled
    // case is folded to ans_disable just as in the panel.
    trace_source_state(m.hw.source, nullptr);
    r->i = anahw_is_disabled(m.hw.state) ? int64_t(ans_disable) : int64_t(m.hw.state);
}
void fn_analyzer_mode_flow(trace_store& t, expr_value* r) {
    r->i = an(t).hw.settings.trace_kind == ank_flowtrace ? 1 : 0;
}
void fn_analyzer_present(trace_store& t, expr_value* r) { r->i = an(t).hw.hw.present ? 1 : 0; }
void fn_analyzer_pc(trace_store& t, expr_value* r) {
    // -1 is returned when the analyser is absent or all 20 samples fail. It cannot be mistaken for
    // an address, because the 32-bit unsigned offset is never negative once widened.
    r->i = -1;
    analyzer_method& m = an(t);
    if (!m.hw.hw.present) return;
    for (int i = 0; i < 20; ++i) {
        uint32_t offset = 0, access_class = 0;
        if (trace_sample_program_counter(m.hw, &offset, &access_class)) {
            r->i = offset;
            return;
        }
    }
}
void fn_analyzer_ref(trace_store& t, expr_value* r) { r->i = an(t).hw.reference; }
void fn_analyzer_track_record(trace_store& t, expr_value* r) { r->i = an(t).hw.source.cursor; }

namespace {
// Record n of the live source after its state is asked; false when the
// analyser is absent or the source cannot be read.
bool live_record(trace_store& t, int64_t n, trace_record& out) {
    analyzer_method& m = an(t);
    // A negative state means the source could not be asked. The query comes before the read so
    // that the record range is up to date.
    if (!m.hw.hw.present || trace_source_state(m.hw.source, nullptr) < 0) return false;
    return trace_source_read(m.hw.source, int32_t(n), out, trf_all) == trr_ok;
}
}  // namespace

void fn_analyzer_record_address(trace_store& t, expr_value* r, void* const* args) {
    trace_record rec;
    // Cleared first, so a record that cannot be read yields an empty address and not leftover
    // contents.
    r->adr = address_value{};
    if (!live_record(t, fn_arg_int(args, 0), rec)) return;
    r->adr.offset = rec.address.offset;
    r->adr.mode = rec.address.access_class;
}
void fn_analyzer_record_offset(trace_store& t, expr_value* r, void* const* args) {
    trace_record rec;
    // An unreadable record gives 0, which a script cannot tell from a record whose offset really
    // is 0.
    r->i = live_record(t, fn_arg_int(args, 0), rec) ? rec.address.offset : 0;
}
void fn_analyzer_record_data(trace_store& t, expr_value* r, void* const* args) {
    trace_record rec;
    // Takes data word 0 of the record, with the same 0 for a record that cannot be read.
    r->i = live_record(t, fn_arg_int(args, 0), rec) ? trace_record_data_word(rec, 0) : 0;
}
void fn_analyzer_counter(trace_store& t, expr_value* r, void* const* args, int kind) {
    // The caller's kind picks what the counter function returns; the counter itself is named by
    // the text argument.
    r->i = int64_t(trace_counter_function(an(t).hw, fn_arg_text(args, 0), kind));
}
void fn_analyzer_unit(trace_store& t, expr_value* r) { r->i = an(t).hw.hw.present ? 1 : 0; }
void fn_analyzer_false(trace_store&, expr_value* r) { r->i = 0; }
void fn_analyzer_threshold(trace_store& t, expr_value* r) {
    const double v = an(t).hw.settings.threshold[0];
    r->f = fp_from_i64(std::isnan(v) ? 0 : int64_t(v * 1000.0 + (v < 0 ? -0.5 : 0.5)));
    r->f = fp_div(fp_from_i32(1000), r->f);
}

}  // namespace ksx

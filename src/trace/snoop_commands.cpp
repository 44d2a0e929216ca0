// The SNOOPer and ART commands, their state windows and the SNOOPer's
// script functions.
#include "trace/snoop_commands.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/state_panel.h"

namespace ksx {

namespace {

// --- state windows -------------------------------------------------------------------

constexpr window_cell attr_plain = 0x0000;

// Sets the attribute and position before the text, then blanks the rest of the line, so a shorter
// text leaves nothing of a longer one painted earlier on the same row.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}

std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

// Works on a scale of half percents, 0 to 200, and prints half of it. With SIZE 1,024 and 1,023
// records the bar is 199 and the row says 99%. With 1,024 records it says 100% if `full` is set
// and 99% otherwise. SIZE 0 has to return first because the size is the divisor below.
std::string used_row(int32_t first, int32_t last, uint32_t size, bool full) {
    if (size == 0) return "used              SIZE 0";
    // The bounds are inclusive and may be negative: -100..-1 counts 100. An empty recording has
    // last below first (0..-1) and counts 0. Widening before the subtraction keeps the difference
    // of two 32-bit numbers from overflowing.
    const int64_t used = last >= first ? int64_t(last) - first + 1 : 0;
    int64_t bar = used * 200 / size;
    if (used > 0 && bar < 1) bar = 1;
    if (!full && bar > 199) bar = 199;
    return "used     " + std::to_string(used) + " (" + std::to_string(bar / 2) + "%)   SIZE " + std::to_string(size);
}

// Takes a time in trace ticks. The default period of 12,800,000,000 ticks, which belongs to a rate
// of 1 per second, comes out as "1.000000s".
std::string time_text(int64_t t) {
    char b[48];
    const double s = double(t) / double(trace_ticks_per_second);
    std::snprintf(b, sizeof b, "%.6fs", s);
    return b;
}

// Used by both text panels, so the literal codes here have to suit the ART states as well as the
// SNOOPer's. It returns the next free row, and the panels continue from there.
int state_rows(int y, int8_t state) {
    put_row(y++, "state    " + choice("DISable", state == 4) + choice("OFF", state == 0) + choice("Arm", state == 1) +
                     choice("trigger", state == 3) + choice("break", state == 2));
    put_row(y++, "commands RESet  Init  TEST  List");
    return y;
}

// Reads the fields as they stand and fetches nothing itself; snoop_state_panel brings them up to
// date before calling it. The return value is the row after the last one painted.
int snoop_panel(trace_store& t, int y) {
    snoop_method& m = t.snoop;
    y = state_rows(y, m.state);
    put_row(y++, "         " + check("AutoArm", m.auto_arm) + check("AutoInit", m.auto_init) +
                     check("AutoTEST", m.auto_test != 0));
    // The wrapped flag stands for "full" here: a FIFO that has started to overwrite its oldest
    // records may show 100%.
    put_row(y++, used_row(m.first, m.last, m.size, m.wrapped));
    put_row(y++, "Rate     " + time_text(m.period_time) + "  " + std::to_string(m.rate) + "/s   max. " +
                     time_text(m.largest_interval_time));
    put_row(y++, "Mode     " + choice("Fifo", m.buffer_mode == snb_fifo) + choice("Stack", m.buffer_mode == snb_stack) +
                     check("Changes", m.changes) + check("SLAVE", m.slave));
    put_row(y++, "         " + choice("Memory", m.source_mode == snm_memory) + choice("PC", m.source_mode == snm_pc) +
                     choice("PC+MMU", m.source_mode == snm_pc_mmu));
    put_row(y++, "TMode    " + choice("Trace", m.trigger_output == sto_trace) +
                     choice("Program", m.trigger_output == sto_program) +
                     choice("PULSE", m.trigger_output == sto_pulse) + choice("BUSA", m.trigger_output == sto_busa));
    put_row(y++, "TDelay   " + std::to_string(m.trigger_delay));
    put_row(y++, "SELect   " + m.selection);
    put_row(y++, "TValue   " + m.tvalue);
    return y;
}

// The ART counterpart of snoop_panel. It too relies on its caller, art_state_panel, to refresh the
// state and the range first.
int art_panel(trace_store& t, int y) {
    art_method& m = t.art;
    y = state_rows(y, m.state);
    put_row(y++, "         " + check("AutoArm", m.auto_arm) + check("AutoInit", m.auto_init) +
                     check("AutoTEST", m.auto_test));
    put_row(y++, used_row(m.first, m.last, m.size, m.wrapped));
    put_row(y++, "Mode     " + choice("Fifo", m.buffer_mode == arb_fifo) + choice("Stack", m.buffer_mode == arb_stack));
    return y;
}

// --- the ART state window as a panel ---------------------------------------------------------

enum art_panel_item : int { api_mode = spi_method_base };

// The result is dropped and no count is asked for: the call is made for its effect on the fields
// that the value, text and bar functions below read.
void art_panel_refresh(state_panel_view& v) { art_state_callback(v.store->art.live, nullptr); }

// Returns raw codes, not yes or no. The radio elements in the table below carry the same codes
// (ars_* for the state, arb_* for the mode), so the two must be changed together. Items that have
// text or a bar instead answer 0.
int art_panel_value(const state_panel_view& v, int item) {
    const art_method& m = v.store->art;
    switch (item) {
        case spi_state: return m.state;
        case spi_auto_arm: return m.auto_arm;
        case spi_auto_init: return m.auto_init;
        case spi_auto_test: return m.auto_test;
        case api_mode: return m.buffer_mode;
        default: return 0;
    }
}

// An empty range (last below first) counts 0 instead of a negative number, which matters because
// art_panel_bar casts the result to an unsigned type.
int64_t art_used(const art_method& m) { return m.last >= m.first ? int64_t(m.last) - m.first + 1 : 0; }

std::string art_panel_text(const state_panel_view& v, int item) {
    const art_method& m = v.store->art;
    if (item == spi_records) return std::to_string(art_used(m)) + ".";
    if (item == spi_size) return std::to_string(m.size) + ".";
    return {};
}

// With SIZE 0 there is no ring that could fill, so the record count and the bar are greyed while
// the SIZE field stays usable for setting one.
bool art_panel_greyed(const state_panel_view& v, int item) {
    return (item == spi_records || item == spi_used) && v.store->art.size == 0;
}

int art_panel_bar(const state_panel_view& v, int) {
    const art_method& m = v.store->art;
    const int fill = state_panel_fill(uint64_t(art_used(m)), m.size);
    // A ring that has not wrapped is never shown full.
    return !m.wrapped && fill > 199 ? 199 : fill;
}

// The functions keep no state of their own and reach the store through the view they are given, so
// this one constant can serve every view that is opened.
constexpr state_panel_source art_panel_source{art_panel_refresh, art_panel_value, art_panel_text, art_panel_greyed,
                                              art_panel_bar, nullptr};

// Coordinates are columns and rows within the panel, and an empty element ends the table. The
// strings are commands of the ART group, so renaming a command means changing it here too. The
// trigger and break radios carry no command: they display states that can't be chosen from this
// panel.
constexpr panel_element art_state_elements[] = {
    sp_frame(0, 0, 58, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, ars_disable, " DISable ", "ART.DIS"),
    sp_radio<spi_state>(12, 1, 22, ars_off, "   OFF   ", "ART.OFF"),
    sp_radio<spi_state>(23, 1, 33, ars_arm, "   Arm   ", "ART.A"),
    sp_radio<spi_state>(34, 1, 44, ars_trigger, " trigger "),
    sp_radio<spi_state>(45, 1, 55, ars_break, "  break  "),
    sp_frame(0, 3, 58, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "ART.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "ART.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "ART.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "ART.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "ART.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "ART.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "ART.ATEST"),
    sp_frame(0, 7, 58, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "ART.SIZE "),
    sp_frame(0, 10, 58, 12, "   Mode"),
    sp_radio<api_mode>(1, 11, 11, arb_fifo, "  Fifo   ", "ART.M.F"),
    sp_radio<api_mode>(12, 11, 22, arb_stack, "  Stack  ", "ART.M.S"),
    panel_element{},
};

// --- the SNOOPer state window as a panel ------------------------------------------------------

enum snoop_panel_item : int {
    // Numbering starts at spi_method_base so that these items stay apart from the shared spi_*
    // ones; the switches below handle both kinds side by side.
    snpi_buffer = spi_method_base,
    snpi_changes,
    snpi_slave,
    snpi_source,
    snpi_tout,
    snpi_rate,
    snpi_tdelay,
    snpi_select,
    snpi_tvalue,
};

// Brings state, first and last up to date before the panel's items are read; the returned code is
// not needed because the items read the method's fields.
void snoop_panel_refresh(state_panel_view& v) { snoop_state_callback(v.store->snoop.live, nullptr); }

// Serves the radios and check boxes. Rate, TDelay, SELect and TValue fall to the default here,
// since their contents come from snoop_panel_text.
int snoop_panel_value(const state_panel_view& v, int item) {
    const snoop_method& m = v.store->snoop;
    switch (item) {
        case spi_state: return m.state;
        case spi_auto_arm: return m.auto_arm;
        case spi_auto_init: return m.auto_init;
        case spi_auto_test: return m.auto_test != 0;
        case snpi_buffer: return m.buffer_mode;
        case snpi_changes: return m.changes;
        case snpi_slave: return m.slave;
        case snpi_source: return m.source_mode;
        case snpi_tout: return m.trigger_output;
        default: return 0;
    }
}

// Same counting as in used_row: FIFO numbers -n..-1 and STACK numbers 0..n-1 both give n, and the
// initial 0..-1 gives 0.
int64_t snoop_used(const snoop_method& m) { return m.last >= m.first ? int64_t(m.last) - m.first + 1 : 0; }

// SELect and TValue return the text as it was typed, not one rebuilt from the items, so the user
// can edit the original wording. The rate text repeats the form used by snoop_panel.
std::string snoop_panel_text(const state_panel_view& v, int item) {
    const snoop_method& m = v.store->snoop;
    switch (item) {
        case spi_records: return std::to_string(snoop_used(m)) + ".";
        case spi_size: return std::to_string(m.size) + ".";
        case snpi_rate:
            return time_text(m.period_time) + "  " + std::to_string(m.rate) + "/s   max. " +
                   time_text(m.largest_interval_time);
        case snpi_tdelay: return std::to_string(m.trigger_delay) + ".";
        case snpi_select: return m.selection;
        case snpi_tvalue: return m.tvalue;
        default: return {};
    }
}

bool snoop_panel_greyed(const state_panel_view& v, int item) {
    return (item == spi_records || item == spi_used) && v.store->snoop.size == 0;
}

// The fill is capped at 199, one step short of the 200 that used_row treats as 100%, until the
// ring has wrapped. A ring that holds exactly SIZE records but has overwritten none therefore
// still shows as not quite full.
int snoop_panel_bar(const state_panel_view& v, int) {
    const snoop_method& m = v.store->snoop;
    const int fill = state_panel_fill(uint64_t(snoop_used(m)), m.size);
    return !m.wrapped && fill > 199 ? 199 : fill;
}

constexpr state_panel_source snoop_panel_source{snoop_panel_refresh, snoop_panel_value, snoop_panel_text,
                                                snoop_panel_greyed, snoop_panel_bar, nullptr};

// The state radios use bare numbers that must match snoop_state_value: 4 DISable, 0 OFF, 1 Arm, 3
// trigger, 2 break. As in the ART table, trigger and break have no command, and the empty element
// at the end closes the list.
constexpr panel_element snoop_state_elements[] = {
    sp_frame(0, 0, 66, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, 4, " DISable ", "SNOOPer.DIS"),
    sp_radio<spi_state>(12, 1, 22, 0, "   OFF   ", "SNOOPer.OFF"),
    sp_radio<spi_state>(23, 1, 33, 1, "   Arm   ", "SNOOPer.A"),
    sp_radio<spi_state>(34, 1, 44, 3, " trigger "),
    sp_radio<spi_state>(45, 1, 55, 2, "  break  "),
    sp_frame(0, 3, 66, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "SNOOPer.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "SNOOPer.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "SNOOPer.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "SNOOPer.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "SNOOPer.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "SNOOPer.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "SNOOPer.ATEST"),
    sp_frame(0, 7, 66, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "SNOOPer.SIZE "),
    sp_frame(0, 10, 66, 12, "   Rate"),
    sp_text<snpi_rate>(1, 11, 65, 64),
    sp_frame(0, 13, 66, 16, "   Mode"),
    sp_radio<snpi_buffer>(1, 14, 11, snb_fifo, "  Fifo   ", "SNOOPer.M.F"),
    sp_radio<snpi_buffer>(12, 14, 22, snb_stack, "  Stack  ", "SNOOPer.M.S"),
    sp_check<snpi_changes>(23, 14, 35, " Changes ", "SNOOPer.M.C"),
    sp_check<snpi_slave>(36, 14, 48, "  SLAVE  ", "SNOOPer.M.SLAVE"),
    sp_radio<snpi_source>(1, 15, 11, snm_memory, " Memory  ", "SNOOPer.M.M"),
    sp_radio<snpi_source>(12, 15, 22, snm_pc, "   PC    ", "SNOOPer.M.PC"),
    sp_radio<snpi_source>(23, 15, 33, snm_pc_mmu, " PC+MMU  ", "SNOOPer.M.PC+MMU"),
    sp_frame(0, 17, 66, 19, "   TOut"),
    sp_radio<snpi_tout>(1, 18, 11, sto_trace, "  Trace  ", "SNOOPer.TO.T"),
    sp_radio<snpi_tout>(12, 18, 22, sto_program, " Program ", "SNOOPer.TO.P"),
    sp_radio<snpi_tout>(23, 18, 33, sto_pulse, "  PULSE  ", "SNOOPer.TO.PULSE"),
    sp_radio<snpi_tout>(34, 18, 44, sto_busa, "  BUSA   ", "SNOOPer.TO.BUSA"),
    sp_frame(0, 20, 66, 24, " trigger"),
    sp_label(1, 21, 9, "TDelay"),
    sp_edit<snpi_tdelay>(9, 21, 24, 16, "SNOOPer.TD "),
    sp_label(1, 22, 9, "SELect"),
    sp_edit<snpi_select>(9, 22, 65, 256, "SNOOPer.SEL "),
    sp_label(1, 23, 9, "TValue"),
    sp_edit<snpi_tvalue>(9, 23, 65, 256, "SNOOPer.TV "),
    panel_element{},
};

}  // namespace

// The tables and sources have static storage, so what these two functions hand out stays valid for
// the whole run of the program.
state_panel_method art_state_panel_method() { return {art_state_elements, &art_panel_source}; }
state_panel_method snoop_state_panel_method() { return {snoop_state_elements, &snoop_panel_source}; }

namespace {

// --- shared argument pieces --------------------------------------------------------------

// SIZE: nothing given changes nothing; false then.
bool size_argument(uint32_t max, uint32_t* out) {
    // The whole argument is parsed before anything is decided. Callers can then rely on a false
    // result to mean that nothing was stored in *out and that they must leave the method alone.
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    // This comes before the range checks, so a preview of a half-typed line raises no range error
    // from here.
    if (args_end() == exec_preview || type == tm_empty) return false;
    // Both limits are tested on the signed 64-bit value, before the cast to 32 bits could wrap it.
    // The maximum itself is allowed: for the SNOOPer 262,144 passes and 262,145 raises an error.
    if (v < 0) raise_value_too_small();
    if (v > int64_t(max)) raise_value_too_large();
    *out = uint32_t(v);
    return true;
}

// Travels as the untyped context pointer to both convert_record and save_progress. The commands
// fill in the text and the two flags; save_recording sets zero_time before the first record is
// converted.
struct save_context {
    const char* progress_text;
    bool art;
    bool export_form;
    int64_t zero_time;
};

// Turns record n of the source into one file record. The export form takes precedence over the
// method's own layout, so `art` counts only when export_form is false. The layout chosen here has
// to match the record size and magic text passed to save_recording.
void convert_record(void* context, trace_source& s, int32_t n, uint8_t* out) {
    const save_context& c = *static_cast<save_context*>(context);
    trace_record r;
    trace_source_read(s, n, r, trf_all);
    if (c.export_form)
        export_record(out, r, c.zero_time);
    else if (c.art)
        art_save_record(out, r, r.registers);
    else
        snoop_save_record(out, r);
}

// Returning true asks for the save to stop because the user pressed break.
bool save_progress(void* context, int value) {
    const save_context& c = *static_cast<save_context*>(context);
    progress_show(value / 2, c.progress_text);
    return check_user_break_quiet() != 0;
}

// Shared by both Save commands. The range is completed and clamped first, the whole file is then
// built in memory, and the disk is touched last. An error or a break during the conversion thus
// never leaves a half-written file.
void save_recording(trace_source& s, const method_save_arguments& a, const char* magic, uint32_t record_size,
                    save_context& c) {
    int32_t first = a.first, last = a.last;
    trace_default_range(s, first, last);
    trace_clamp_range(s, first, last);
    // Without a valid zero time, exported times are given relative to 0, that is, unshifted.
    c.zero_time = trace_time_valid(s.zero_time) ? s.zero_time : 0;
    method_save_request q{magic, record_size, convert_record, &c, a.packed, save_progress};
    bool interrupted = false;
    std::vector<uint8_t> bytes;
    // An error may be thrown while records are read or converted. The progress display has to go
    // in that case too, so it is hidden and the error passed on unchanged.
    try {
        bytes = method_file_build(s, first, last, q, &interrupted);
    } catch (...) {
        progress_hide();
        throw;
    }
    progress_hide();
    // An interrupted save writes nothing: the file keeps what it held.
    if (interrupted) return print_interrupted();
    method_file_write(a.name.c_str(), bytes);
}

}  // namespace

// Refresh first, paint second: in the other order the rows would show the state and record count
// of the previous refresh.
int snoop_state_panel(trace_store& t, int y) {
    snoop_state_callback(t.snoop.live, nullptr);
    return snoop_panel(t, y);
}

int art_state_panel(trace_store& t, int y) {
    art_state_callback(t.art.live, nullptr);
    return art_panel(t, y);
}

// --- the SNOOPer group -----------------------------------------------------------------------

void snoop_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    // Remembers how the group was entered, because the state command later behaves differently for
    // the two ways. It must be set before the dispatch at the end, which runs the subcommand.
    t.snoop.via_trace = !direct;
    if (direct) snoop_select_sources(t);
    // METHOD is barred when the group is entered directly and allowed when it is not. The mark is
    // written both ways on every call, so a value left by an earlier entry can't carry over; it
    // has to be in place before the dispatch looks the word up.
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void snoop_state_command(trace_store& t, const cmd_call& call) {
    // Reached through the trace, the general trace state window is opened instead. The arguments
    // are left unread on this path, so that command can parse them itself.
    if (t.snoop.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.store = &t;
    v.source = &snoop_panel_source;
    state_panel_open(snoop_state_elements, v, nullptr);
}

void snoop_mode_command(trace_store& t, const cmd_call& call) {
    // The pattern for the commands here: args_end closes the argument list, and in a preview the
    // command leaves before it has changed anything. Side effects therefore belong below this
    // line.
    if (args_end() == exec_preview) return;
    snoop_method& m = t.snoop;
    const uint32_t v = call.rec.value & 0xFF;
    // The record's value packs two things: the low byte is the new mode, and the smk_source bit
    // tells whether it is a source mode or a buffer mode.
    if (call.rec.value & smk_source) {
        // A selection and its trigger values belong to the source they were made for, so both go,
        // even when the same source is chosen again. A change between Fifo and Stack keeps them.
        m.has_selection = m.has_tvalue = false;
        m.selection.clear();
        m.tvalue.clear();
        m.item_count = 0;
        snoop_stop(t);
        m.source_mode = uint8_t(v);
    } else {
        // Sampling stops before the mode changes, so no samples are stored under a mixture of old
        // and new rules.
        snoop_stop(t);
        m.buffer_mode = uint8_t(v);
    }
    // The setup is sent after the field has its new value, since it is built from the method's
    // fields. Clearing follows because old records would otherwise be numbered by the new buffer
    // mode.
    snoop_control(t, snc_setup);
    snoop_clear(t);
}

void snoop_flag_command(trace_store& t, const cmd_call& call) {
    snoop_method& m = t.snoop;
    // AutoArm is the fallback: any value not listed in the switch changes that flag.
    uint8_t* flag = &m.auto_arm;
    switch (call.rec.value) {
    case snf_auto_init: flag = &m.auto_init; break;
    case snf_auto_test: flag = &m.auto_test; break;
    case snf_changes: flag = &m.changes; break;
    case snf_slave: flag = &m.slave; break;
    default: break;
    }
    // Parsing works on a copy, normalised to 0 or 1. The flag itself is written only after the
    // line has been accepted, so an error or a preview leaves it as it was.
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    // A flag change sends the new setup but neither stops the sampler nor clears the recording
    // from here.
    snoop_control(t, snc_setup);
}

void snoop_size_command(trace_store& t, const cmd_call&) {
    uint32_t v = 0;
    if (!size_argument(snoop_size_max, &v)) return;
    // The stop has to come before the new ring: snoop_set_size drops the old one, which the
    // sampler may still be writing to. The recording is lost in any case, hence the clear at the
    // end.
    snoop_stop(t);
    snoop_set_size(t.snoop, v);
    snoop_control(t, snc_setup);
    snoop_clear(t);
}

namespace {
// The values are widths in bytes and go straight into an item's size, so they can't be renumbered.
enum format_size : uint32_t { fs_byte = 1, fs_word = 2, fs_tbyte = 3, fs_long = 4, fs_tword = 6, fs_quad = 8 };
constexpr command_record formats[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, fs_byte),
    cmd_value({"W", "WORD"}, fs_word),
    cmd_value({"TB", "TBYTE"}, fs_tbyte),
    cmd_value({"L", "LONG"}, fs_long),
    cmd_value({"TW", "TWORD"}, fs_tword),
    cmd_value({"Q", "QUAD"}, fs_quad),
    cmd_end(),
};
enum select_option : uint32_t { sel_dialog = 1 };
constexpr command_record select_options[] = {
    cmd_header(),
    cmd_value("DIALOG", sel_dialog),
    cmd_end(),
};

// Takes the half-open range from..to. If it holds nothing but blanks, the first loop runs up to
// `to` and the second has nothing left to do, which gives an empty string.
std::string trimmed(const char* from, const char* to) {
    while (from < to && (*from == ' ' || *from == '\t')) ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t')) --to;
    return std::string(from, to);
}
}  // namespace

// Parses into local items and copies them to the method only once the whole line is accepted. A
// syntax error in the last address therefore leaves the old selection in force.
void snoop_select_command(trace_store& t, const cmd_call& call) {
    snoop_method& m = t.snoop;
    interp_state& in = call.interp;
    skip_blanks();
    // The start and end of the list are kept as offsets so that the text can be stored just as
    // typed, with its formats but without the options that follow.
    const size_t text_from = in.scan;
    snoop_item items[snoop_items_max];
    int count = 0;
    // A format holds for all the single addresses after it until the next one. In "%W a b %L c"
    // the sizes are 2, 2 and 4; before any format it is 1.
    uint32_t format = fs_byte;
    for (;;) {
        const char c = skip_blanks();
        if (c == 0 || c == '/') break;
        if (c == '%') {
            ++in.scan;
            args_need_keyword(formats);
            format = cmd_last_match()->value;
            continue;
        }
        // Tested before another address is parsed, so exactly 16 items followed by the end of the
        // line or an option are fine and the 17th raises the error.
        if (count == snoop_items_max) raise_cmd_error("##cbf_nomorearg");
        const uint32_t type = args_value_checked(av_address | av_addressrange | tm_empty);
        const expr_value& v = par_result().value;
        // A range brings its own size and ignores the format. The end is inclusive: 0x100 to 0x107
        // gives 8 bytes, the most allowed. The length is computed in 64 bits because 0 to
        // 0xFFFFFFFF would wrap to 0 in 32 bits and pass the test.
        if (type & tm_addressrange) {
            const address_value& a = v.adrr.elemente[0];
            const uint32_t end = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : a.offset;
            if (end < a.offset || uint64_t(end) - a.offset + 1 > 8) raise_cmd_error("##cbf_serror");
            items[count].logical = a;
            items[count].size = end - a.offset + 1;
        } else if (type & tm_address) {
            items[count].logical = v.adr;
            items[count].size = format;
        } else {
            break;
        }
        m.target.runtime_address(m.target.context, items[count].logical, &items[count].translated,
                                 &items[count].access);
        items[count].trigger_enable = 0;
        ++count;
    }
    // The scan may already stand past the blanks before a '/' or the end of the line; trimmed
    // removes them below.
    const size_t text_to = in.scan;
    bool dialog = false;
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(select_options);
        if (cmd_last_match()->value == sel_dialog) dialog = true;
    }
    if (args_end() == exec_preview) return;
    const std::string text = trimmed(in.buffer + text_from, in.buffer + text_to);
    // With /DIALOG the text just fills the dialog's field. The method keeps its present selection,
    // and nothing is stopped or cleared here.
    if (dialog) {
        m.target.select_dialog(m.target.context, text.c_str());
        return;
    }
    // Trigger values are matched to items by position, so those of the old selection would apply
    // to the wrong addresses.
    m.has_tvalue = false;
    m.tvalue.clear();
    m.has_selection = true;
    m.selection = text;
    // Entries beyond count keep what they held before; item_count is what marks them as not in
    // use. An empty SELect is accepted and leaves a count of 0, after which Arm reports that there
    // are no items unless some have been added.
    for (int i = 0; i < count; ++i) m.items[i] = items[i];
    m.item_count = count;
    snoop_control(t, snc_setup);
    snoop_clear(t);
}

void snoop_rate_command(trace_store& t, const cmd_call&) {
    // Accepts either a rate in samples per second or a period with a time unit, and both end up as
    // a whole-number rate.
    const uint32_t type = args_value_checked(tm_int | tm_time | tm_empty);
    const expr_value& v = par_result().value;
    uint32_t rate = 0;
    if (type & tm_time) {
        // At the default 12,800,000,000 ticks for one second, 12,800 ticks are one microsecond.
        // That is the period of snoop_rate_max, so a shorter one is refused.
        if (v.i < 12'800) raise_cmd_error("##cbf_serror");
        // The division rounds down: a period of 3 ms is 38,400,000 ticks and becomes a rate of
        // 333. The sampling period is then derived from this rate and so may differ slightly from
        // the one typed.
        const int64_t r = trace_ticks_per_second / v.i;
        // A period above one second has no rate.
        if (r < 1) raise_value_too_small();
        rate = uint32_t(r);
    } else if (type != tm_empty) {
        const int64_t r = args_value_number();
        if (r < 0 || r > int64_t(snoop_rate_max)) raise_value_too_large();
        // A rate of 0 has no period.
        if (r == 0) raise_value_too_small();
        rate = uint32_t(r);
    }
    // With no argument the rate is still 0 here and must not reach snoop_set_rate, which derives
    // the periods from it.
    if (args_end() == exec_preview || type == tm_empty) return;
    snoop_stop(t);
    snoop_set_rate(t.snoop, rate);
    snoop_control(t, snc_setup);
    snoop_clear(t);
}

// Takes one value per selected item, in the order of SELect. As there, values are collected
// locally first and reach the items after the line has been accepted.
void snoop_tvalue_command(trace_store& t, const cmd_call& call) {
    snoop_method& m = t.snoop;
    interp_state& in = call.interp;
    skip_blanks();
    const size_t text_from = in.scan;
    // Masks start at 0 and stay so for plain numbers and addresses; a bit mask argument brings its
    // own.
    uint64_t values[snoop_items_max] = {}, masks[snoop_items_max] = {};
    int count = 0;
    // Bounded by the selected items, so with no selection no value is parsed at all. What is left
    // on the line is up to args_end.
    while (count < snoop_items_max && count < m.item_count) {
        const uint32_t type = args_value_checked(tm_int | tm_bitmask | av_address | tm_empty);
        const expr_value& v = par_result().value;
        if (type & tm_bitmask) {
            values[count] = v.bitmask.value_bits;
            masks[count] = v.bitmask.mask_bits;
        } else if (type & tm_address) {
            values[count] = v.adr.offset;
        } else if (type != tm_empty) {
            values[count] = uint64_t(args_value_number());
        } else {
            break;
        }
        ++count;
    }
    const size_t text_to = in.scan;
    if (args_end() == exec_preview) return;
    m.has_tvalue = true;
    m.tvalue = trimmed(in.buffer + text_from, in.buffer + text_to);
    // Runs over all the selected items, not just those given a value: the ones past count lose
    // their earlier trigger value and are switched off as triggers.
    for (int i = 0; i < m.item_count; ++i) {
        snoop_item& it = m.items[i];
        std::memset(it.trigger_value, 0, 8);
        std::memset(it.trigger_mask, 0xFF, 8);
        if (i >= count) {
            it.trigger_enable = 0;
            continue;
        }
        const int bytes = it.size == 2 ? 2 : it.size == 4 ? 4 : 1;
        // Values are stored lowest byte first. For a 2-byte item and the number 0x1234 the value
        // bytes become 34 12 and the mask bytes 00 00, while the remaining mask bytes keep the
        // 0xFF set above.
        for (int b = 0; b < bytes; ++b) {
            it.trigger_value[b] = uint8_t(values[i] >> (8 * b));
            it.trigger_mask[b] = uint8_t(masks[i] >> (8 * b));
        }
        it.trigger_enable = 1;
    }
    snoop_control(t, snc_setup);
    snoop_clear(t);
}

void snoop_tdelay_command(trace_store& t, const cmd_call& call) {
    snoop_method& m = t.snoop;
    interp_state& in = call.interp;
    skip_blanks();
    uint32_t value = 0;
    bool given = true;
    // The percent test looks at the raw text without moving the scan position, so the word still
    // has to be consumed by args_word. Percentages refer to the SIZE in force now; the result is
    // stored as a record count and does not follow a later change of SIZE here.
    if (snoop_tdelay_percent(in.buffer + in.scan, m.size, &value)) {
        args_word("<percent>", 0, nullptr);
    } else {
        const uint32_t type = args_value_prompted("<records>", 0);
        const int64_t v = args_value_number();
        // For an empty argument the limits are skipped and the value is meaningless; `given` makes
        // the command return before it is used.
        given = type != tm_empty;
        if (given && v < 0) raise_value_too_small();
        if (given && v > int64_t(UINT32_MAX)) raise_value_too_large();
        value = uint32_t(v);
    }
    if (args_end() == exec_preview || !given) return;
    trace_mark_changed(t);
    snoop_stop(t);
    m.trigger_delay = value;
    // No clear follows, unlike after a change of size, rate or selection: this command leaves the
    // samples already taken in place.
    snoop_control(t, snc_setup);
}

// Changes what a trigger does by sending a new setup; it neither stops the sampler nor clears the
// recording itself.
void snoop_tout_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    t.snoop.trigger_output = uint8_t(call.rec.value);
    snoop_control(t, snc_setup);
}

void snoop_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Sampling is ended before the state goes to DISable.
    snoop_stop(t);
    snoop_control(t, sns_disable);
}

void snoop_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    snoop_stop(t);
}

void snoop_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Without items or ring there is nothing to sample: say so rather than
    // stay in the state it was.
    if (t.snoop.item_count == 0) raise_message("#snoop_noitems");
    if (t.snoop.size == 0) raise_message("#snoop_nosize");
    snoop_arm(t);
}

// Stops before clearing, so that a running sampler can't put new samples into the ring just
// emptied.
void snoop_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    snoop_stop(t);
    snoop_clear(t);
}

void snoop_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    snoop_test(t);
}

void snoop_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    snoop_reset_defaults(t);
}

void snoop_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    // The file goes into snoop_file, a source separate from the live recording, so loading does
    // not overwrite the samples in the ring. The magic text and record size are the ones
    // snoop_save_command uses for the non-export form.
    method_file_load(t, t.snoop_file, name.c_str(), snoop_magic_text, snoop_record_size);
}

void snoop_save_command(trace_store& t, const cmd_call& call) {
    method_save_arguments a;
    if (!method_save_arguments_read(call, a)) return;
    snoop_method& m = t.snoop;
    if (m.state == sns_disable) raise_message("#ana_disabled");
    // Saving is limited to OFF and break, because in the other states the ring may still change
    // while its records are being converted.
    if (m.state != sns_off && m.state != sns_break) raise_message("#ana_isarmed");
    // Updates first and last, from which save_recording takes the default range and its limits.
    snoop_state_callback(m.live, nullptr);
    const bool export_form = call.rec.value == 1;
    // A true result means the dialog has taken over the request, so nothing is written here.
    if (trace_save_to_dialog(t, a.name, export_form)) return;
    save_context c{"Saving Snoop Data...", false, export_form, 0};
    // Magic text, record size and the context's export_form must agree, since convert_record picks
    // the layout by that flag alone.
    save_recording(m.live, a, export_form ? snoop_export_magic_text : snoop_magic_text,
                   export_form ? export_record_size : snoop_record_size, c);
}

// Needs no test for an empty recording: 0..-1 gives -1 - 0 + 1 = 0. The refresh before it makes a
// script see the current count even when no window is open.
void fn_snoop_records(trace_store& t, expr_value* r) {
    snoop_state_callback(t.snoop.live, nullptr);
    r->i = int64_t(t.snoop.last) - t.snoop.first + 1;
}

// Scripts get the bare state code: 0 OFF, 1 Arm, 2 break, 3 trigger, 4 DISable. Renumbering the
// states would break them.
void fn_snoop_state(trace_store& t, expr_value* r) {
    snoop_state_callback(t.snoop.live, nullptr);
    r->i = t.snoop.state;
}

// The record number that counts as the reference of the recording, refreshed first because it can
// change as samples arrive.
void fn_snoop_ref(trace_store& t, expr_value* r) {
    snoop_state_callback(t.snoop.live, nullptr);
    r->i = t.snoop.reference;
}

// --- the ART group ---------------------------------------------------------------------------

void art_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    // Same entry as snoop_root: the flag is for art_state_command, and both it and the METHOD mark
    // must be set before the dispatch.
    t.art.via_trace = !direct;
    if (direct) art_select_sources(t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void art_state_command(trace_store& t, const cmd_call& call) {
    if (t.art.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.store = &t;
    v.source = &art_panel_source;
    state_panel_open(art_state_elements, v, nullptr);
}

void art_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    art_method& m = t.art;
    // Any active state falls back to OFF, but a disabled method stays disabled: choosing a mode
    // does not switch it on.
    if (m.state != ars_disable) m.state = ars_off;
    m.buffer_mode = uint8_t(call.rec.value);
    art_control(t, arc_mark);
    art_init(t);
}

void art_flag_command(trace_store& t, const cmd_call& call) {
    art_method& m = t.art;
    // As in snoop_flag_command, any value other than the two tested means AutoArm.
    uint8_t* flag = call.rec.value == snf_auto_init ? &m.auto_init : call.rec.value == snf_auto_test ? &m.auto_test
                                                                                                    : &m.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    art_control(t, arc_mark);
}

void art_size_command(trace_store& t, const cmd_call&) {
    uint32_t v = 0;
    if (!size_argument(art_size_max, &v)) return;
    // The ring is replaced first; the recording is then initialised so that its positions fit the
    // new size.
    art_set_size(t.art, v);
    art_control(t, arc_mark);
    art_init(t);
}

void art_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    art_control(t, ars_disable);
}

void art_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    art_control(t, ars_off);
}

void art_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // From DISable this command just switches the method to OFF and initialises it. A second Arm
    // is needed to record, as art_arm is not reached on this path.
    if (t.art.state == ars_disable) {
        art_control(t, ars_off);
        art_init(t);
        return;
    }
    art_arm(t);
}

void art_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Goes to OFF unconditionally, so Init also brings a disabled method back into use, which
    // art_mode_command avoids.
    art_control(t, ars_off);
    art_init(t);
}

// Starts a fresh recording in one step: off, empty, armed. Unlike Arm, it arms from DISable as
// well, because the state is moved to OFF first.
void art_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    if (t.art.state != ars_off) art_control(t, ars_off);
    art_init(t);
    art_arm(t);
}

void art_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    art_reset_defaults(t);
}

void art_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    // Loads into art_file and leaves the live ART recording as it is.
    method_file_load(t, t.art_file, name.c_str(), art_magic_text, art_record_size);
}

void art_save_command(trace_store& t, const cmd_call& call) {
    method_save_arguments a;
    if (!method_save_arguments_read(call, a)) return;
    art_method& m = t.art;
    // As with the SNOOPer, a recording is saved only in OFF or break, when it no longer grows.
    if (m.state != ars_off && m.state != ars_break) raise_message("#ana_isarmed");
    art_state_callback(m.live, nullptr);
    const bool export_form = call.rec.value == 1;
    if (trace_save_to_dialog(t, a.name, export_form)) return;
    // The second field selects the ART layout in convert_record, which stores the registers with
    // each record; the export form ignores it.
    save_context c{"Saving Art Data...", true, export_form, 0};
    save_recording(m.live, a, export_form ? art_export_magic_text : art_magic_text,
                   export_form ? export_record_size : art_record_size, c);
}

}  // namespace ksx

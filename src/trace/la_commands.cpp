// The LA command handlers, its state window and script functions; the
// table is in traceview/trace_tables.h.
#include "trace/la_commands.h"

#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/state_panel.h"
#include "trace/trace_save.h"

namespace ksx {

namespace {

// Parses the LA commands, draws the method's state as a window panel or as plain text rows, and
// answers three script functions. la_root runs first and notes how the group was entered, which
// la_state_command reads later to pick its window. The handlers finish parsing their arguments and
// leave on a preview before they touch the method, so a preview changes no LA setting. After that
// they work on the store's la_method, mainly through the la_* functions. The panel refresh, the
// text rows and the script functions first call la_source_state on the live source, then read the
// method's fields.
constexpr window_cell attr_plain = 0x0000;

// Clears from the end of the text to the end of the line, so a shorter row leaves nothing of a
// longer one drawn there before.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}
std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

// --- the state window as a panel ----------------------------------------------------------

enum la_panel_item : int { lapi_mode = spi_method_base };

void la_panel_refresh(state_panel_view& v) { la_source_state(v.store->la.live, nullptr); }

// auto_test has three values, so it is compared with lat_off: a test held by a list window (2)
// still shows as checked.
int la_panel_value(const state_panel_view& v, int item) {
    const la_method& m = v.store->la;
    switch (item) {
        case spi_state: return m.state;
        case spi_auto_arm: return m.auto_arm;
        case spi_auto_init: return m.auto_init;
        case spi_auto_test: return m.auto_test != lat_off;
        case lapi_mode: return m.mode;
        default: return 0;
    }
}

// Counts an inclusive range: -100 to -1 is 100 records, and the empty range 0 to -1 gives 0. The
// subtraction is done in 64 bits because record numbers are signed and could overflow 32. The
// result is not negative, which la_panel_bar relies on when it casts to unsigned.
int64_t la_used(const la_method& m) { return m.last >= m.first ? int64_t(m.last) - m.first + 1 : 0; }

std::string la_panel_text(const state_panel_view& v, int item) {
    const la_method& m = v.store->la;
    if (item == spi_records) return m.size ? std::to_string(la_used(m)) + "." : "n/a";
    if (item == spi_size) return m.size ? std::to_string(m.size) + "." : "n/a";
    return {};
}

// Greys the record count and the bar while SIZE is 0; the SIZE field stays active so that a size
// can be entered.
bool la_panel_greyed(const state_panel_view& v, int item) {
    return (item == spi_records || item == spi_used) && v.store->la.size == 0;
}

int la_panel_bar(const state_panel_view& v, int) {
    const la_method& m = v.store->la;
    return state_panel_fill(uint64_t(la_used(m)), m.size);
}

constexpr state_panel_source la_panel_source{la_panel_refresh, la_panel_value, la_panel_text, la_panel_greyed,
                                             la_panel_bar, nullptr};

// The trigger and break buttons carry no command: they show states that the user cannot select
// here. The item given in angle brackets is the number that la_panel_value, la_panel_text and
// la_panel_greyed receive.
constexpr panel_element la_state_elements[] = {
    sp_frame(0, 0, 58, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, las_disable, " DISable ", "LA.DIS"),
    sp_radio<spi_state>(12, 1, 22, las_off, "   OFF   ", "LA.OFF"),
    sp_radio<spi_state>(23, 1, 33, las_arm, "   Arm   ", "LA.A"),
    sp_radio<spi_state>(34, 1, 44, las_trigger, " trigger "),
    sp_radio<spi_state>(45, 1, 55, las_break, "  break  "),
    sp_frame(0, 3, 58, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "LA.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "LA.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "LA.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "LA.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "LA.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "LA.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "LA.ATEST"),
    sp_frame(0, 7, 58, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "LA.SIZE "),
    sp_frame(0, 10, 58, 12, "   Mode"),
    sp_radio<lapi_mode>(1, 11, 11, lam_fifo, "  Fifo   ", "LA.M.F"),
    sp_radio<lapi_mode>(12, 11, 22, lam_stack, "  Stack  ", "LA.M.S"),
    panel_element{},
};

}  // namespace

// Hands out the same elements and source that la_state_command opens, so both windows stay alike.
// Both objects are static, so the pointers remain valid.
state_panel_method la_state_panel_method() { return {la_state_elements, &la_panel_source}; }

// Writes four rows from y on and returns the next free row. Both branches for the used row write
// one line, so the height does not depend on SIZE.
int la_state_panel(trace_store& t, int y) {
    la_method& m = t.la;
    la_source_state(m.live, nullptr);
    const int8_t s = m.state;
    put_row(y++, "state    " + choice("DISable", s == las_disable) + choice("OFF", s == las_off) +
                     choice("Arm", s == las_arm) + choice("trigger", s == las_trigger) + choice("break", s == las_break));
    put_row(y++, "commands RESet  Init  TEST  List  " + check("AutoArm", m.auto_arm) + check("AutoInit", m.auto_init) +
                     check("AutoTEST", m.auto_test != lat_off));
    // Besides showing n/a, this keeps the division by SIZE below from dividing by zero.
    if (m.size == 0) {
        put_row(y++, "used     n/a   SIZE n/a");
    } else {
        const int64_t used = int64_t(m.last) - m.first + 1;
        // The bar counts in half percents: 300 of 1000 records give 60, printed as 30%. The
        // product needs 64 bits, since a full buffer of 0x1000000 records gives more than 3.3
        // billion.
        int64_t bar = used * 200 / m.size;
        if (used > 0 && bar < 1) bar = 1;
        if (used < int64_t(m.size) && bar > 199) bar = 199;
        put_row(y++, "used     " + std::to_string(used) + " (" + std::to_string(bar / 2) + "%)   SIZE " +
                         std::to_string(m.size));
    }
    put_row(y++, "Mode     " + choice("Fifo", m.mode == lam_fifo) + choice("Stack", m.mode == lam_stack));
    return y;
}

// Both the flag and the sources must be set before the dispatch, because the handler it runs
// depends on them. A direct LA command selects the LA sources; one that came through the trace
// group leaves the selection alone.
void la_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    t.la.via_trace = !direct;
    if (direct) la_select_sources(t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void la_state_command(trace_store& t, const cmd_call& call) {
    // Delegates before any argument is parsed, so the trace window's handler finds them all still
    // unread.
    if (t.la.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.store = &t;
    v.source = &la_panel_source;
    state_panel_open(la_state_elements, v, nullptr);
}

void la_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // The method is switched off before the mode changes. A disabled method skips this, but still
    // takes the new mode.
    if (t.la.state != las_disable) la_off(t);
    t.la.mode = uint8_t(call.rec.value);
    // -1 names no state, so the current one is kept.
    la_set_state(t, -1);
    la_init(t);
}

void la_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    // An empty entry leaves SIZE and the recording as they are.
    if (args_end() == exec_preview || type == tm_empty) return;
    // The limits are tested on the 64-bit value, before the cast could turn -1 into 0xFFFFFFFF. 0
    // and la_size_max itself are accepted.
    if (v < 0) raise_value_too_small();
    if (v > int64_t(la_size_max)) raise_value_too_large();
    la_set_size(t, uint32_t(v));
    la_set_state(t, -1);
    la_init(t);
}

void la_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    la_set_state(t, las_disable);
}

void la_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    la_method& m = t.la;
    if (m.state != las_disable) {
        la_off(t);
        return;
    }
    la_off(t);
    trace_mark_changed(t);
    la_off(t);
    // Reached only when leaving DISable: requests a re-read and sets the range 0 to -1, which
    // la_used counts as empty.
    m.reread = 1;
    m.first = 0;
    m.last = -1;
}

void la_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // From DISable, Arm goes through la_off and la_init and returns without calling la_arm.
    if (t.la.state == las_disable) {
        la_off(t);
        la_init(t);
        return;
    }
    la_arm(t);
}

void la_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    la_off(t);
    la_init(t);
}

void la_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    la_test(t);
}

void la_flag_command(trace_store& t, const cmd_call& call) {
    la_method& m = t.la;
    // Every parameter other than laf_auto_arm and laf_auto_init selects AutoTEST. The choice is
    // parsed into a copy, so a preview leaves the flag untouched. A held AutoTEST (2) is replaced
    // by plain on or off once the command runs.
    uint8_t* flag = call.rec.value == laf_auto_arm ? &m.auto_arm : call.rec.value == laf_auto_init ? &m.auto_init
                                                                                                 : &m.auto_test;
    // AutoTEST held by a window toggles as ON.
    uint8_t v = *flag ? 1 : 0;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    *flag = v;
    la_set_state(t, -1);
}

void la_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    la_reset(t);
}

void la_load_command(trace_store& t, const cmd_call& call) {
    std::string name;
    // The name may be omitted; it then reaches la_file_load empty, which just unloads.
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    la_file_load(t, int(call.rec.value), name.c_str());
}

void la_save_command(trace_store& t, const cmd_call& call) {
    recording_form form;
    // One handler serves SAVE and EXPORT, so the form carries both magics. They must match the
    // texts LOAD and IMPORT look for, or the files could not be read back.
    form.magic = "kestrel LA data";
    form.export_magic = "kestrel analyzer export data";
    form.kind = tsk_la;
    form.header.time_stamps = 1;
    recording_save_command(t, call, t.la.live, form);
}

void fn_la_records(trace_store& t, expr_value* r) {
    la_source_state(t.la.live, nullptr);
    // Inclusive count in 64 bits; the empty range 0 to -1 yields 0.
    r->i = int64_t(t.la.last) - t.la.first + 1;
}

void fn_la_state(trace_store& t, expr_value* r) {
    la_source_state(t.la.live, nullptr);
    r->i = t.la.state;
}

void fn_la_ref(trace_store& t, expr_value* r) {
    la_source_state(t.la.live, nullptr);
    r->i = t.la.reference;
}

}  // namespace ksx

// The function statistic windows (STATistic.Func, TREE and LINKage): each
// keeps its own evaluation state and advances it one time slice per paint,
// showing the state field, the summary line, the column headings and one
// line per entry in display order.
#include "traceview/profile/eta.h"
#include "traceview/statistic/tstat_window.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/text_lines.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/local_menu.h"
#include "debug/address_menu.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "flow/marks/marks_commands.h"
#include "trace/trace_methods.h"
#include "traceview/eval/teval_cts.h"
#include "symbols/symtext.h"
#include "traceview/list/tlist_window.h"
#include "traceview/statistic/tstat_columns.h"
#include "traceview/statistic/tstat_config_dialog.h"
#include "traceview/statistic/tstat_symbol.h"
#include "traceview/chart/tchart_window.h"
#include "debug/debugger_state.h"

namespace ksx {

// One cell rendered into text, padded or cut to the column's width.
std::string tstat_render_cell(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    // The cell's own writer draws into this zeroed buffer; the last byte is held back so that the
    // text stays terminated even when a cell fills it.
    char buf[320] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(0, 0);
    c.cell(s, e, c);
    std::string t(buf);
    t.resize(size_t(c.width), ' ');
    for (char& ch : t)
        if (ch == 0) ch = ' ';
    return t;
}

// Gives a column's heading at exactly the column's width, so that the bars between columns meet
// those of tstat_render_cell below. A column without heading text is a bar column and gets the
// scale's labels instead.
std::string tstat_heading(const tstat_column& c) {
    std::string t;
    if (c.heading) {
        t = c.heading;
    } else {
        char ticks[128] = {}, labels[128] = {};
        // The scale has one position less than the column has characters; a column argument of 1
        // asks for the logarithmic scale. Only the labels are used, the tick marks are dropped.
        bar_scale_build(ticks, labels, nullptr, c.width - 1, c.argument == 1);
        t = labels;
    }
    t.resize(size_t(c.width), ' ');
    return t;
}

namespace {

constexpr int name_column = 25;
// Width of the field at the start of the summary line. The fixed texts put there, such as "
// PROCESSING " and "  OVERFLOW  ", are 12 characters long, and paint() overwrites exactly this
// many characters when it refreshes the field alone.
constexpr int state_field = 12;
// Shortest time between two redraws of partial results while an evaluation is running.
constexpr uint32_t refresh_ms = 1000;

enum func_option : uint32_t {
    fo_intr = 1,
    fo_intrtask,
    fo_accumulate,
    fo_incremental,
    fo_full,
    fo_file,
    fo_ht,
    fo_flow,
    // take_shared_option has no case for this value; the commands catch its false answer and
    // choose the primary cell.
    fo_bus,
    fo_sort,
    fo_track,
};

// TASKState takes the options of the function group but INTR and
// INTRTASK.
constexpr command_record task_state_options[] = {
    cmd_header(),
    cmd_value({"S", "SORT"}, fo_sort),
    cmd_value({"T", "TRACK"}, fo_track),
    cmd_value({"A", "ACCUMULATE"}, fo_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, fo_incremental),
    cmd_value({"FULL", "FULL"}, fo_full),
    cmd_value({"FILE", "FILE"}, fo_file),
    cmd_value({"HT", "HT"}, fo_ht),
    cmd_value({"FT", "FLOWTRACE"}, fo_flow),
    cmd_value({"BT", "BUSTRACE"}, fo_bus),
    cmd_end(),
};

// INTR and INTRTASK are parsed here for every function command; tstat_func_command raises an error
// for them where the sub-command does not take them.
constexpr command_record func_options[] = {
    cmd_header(),
    cmd_value({"INTR", "INTR"}, fo_intr),
    cmd_value({"INTRTASK", "INTRTASK"}, fo_intrtask),
    cmd_value({"S", "SORT"}, fo_sort),
    cmd_value({"T", "TRACK"}, fo_track),
    cmd_value({"A", "ACCUMULATE"}, fo_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, fo_incremental),
    cmd_value({"FULL", "FULL"}, fo_full),
    cmd_value({"FILE", "FILE"}, fo_file),
    cmd_value({"HT", "HT"}, fo_ht),
    cmd_value({"FT", "FLOWTRACE"}, fo_flow),
    cmd_value({"BT", "BUSTRACE"}, fo_bus),
    cmd_end(),
};

// The window's own data (the window record's private area holds a pointer
// to it).
struct tstat_window {
    // Not owned: the store is the one the opening command ran on, and close() leaves it alone.
    trace_store* store = nullptr;
    int cell = tc_current;
    // Owned by the window: set up by the command after open_stat_window and released with
    // teval_free in close().
    teval_state eval;
    uint32_t param = 0;
    int accumulate = 0;
    // 1 shows partial results during the evaluation, 0 (/FULL) shows only the header lines until
    // it has finished.
    int incremental = 1;
    // Tick count from which partial results may be drawn again; compared by signed difference, so
    // it may wrap.
    uint32_t next_refresh = 0;
    // True while the evaluation has not reached its end. paint() goes on calling teval_run as long
    // as it is set.
    bool busy = true;
    // Makes the next paint restart the evaluation before it runs a slice. It starts true, so the
    // first paint does so too.
    bool restart_pending = true;
    // The store's change count and the source's load count at the last check; a difference from
    // the current ones means the results are out of date.
    uint32_t seen_changes = 0;
    uint32_t seen_load = 0;
    bool has_time = true;
    // One element more than the largest number of columns; the loops over it stop at the first
    // column whose flags are 0.
    tstat_column columns[tstat_columns_max + 1];
    int32_t widths[tstat_columns_max + 1];
    std::vector<std::string> lines;  // what was drawn last
    // The engine is given the address of this member, not its value, so the window data must stay
    // at one place in memory while the evaluation state exists.
    trace_source* source_slot = nullptr;
    bool task_states = false;  // the TASKState window: one line per task
    // Counts entries from 0 and leaves out the fixed header lines, in display order rather than by
    // entry slot.
    int selected_line = -1;    // display line of the selected entry, -1 none
    // The selection was made with the right button (the pop-up's), and a
    // right press is on its way to the selection.
    bool right_selected = false;
    // Set by the right-button event and consumed by the press event that follows it.
    bool right_pending = false;
    int table = tft_func;      // the format table of its columns (Config)
    // /Track: the window follows the tracked program address; the address
    // it saw last and a selection still to be made.
    bool track = false;
    // Set by prepare() and taken by the next paint that builds lines, because only then is there
    // an order to search.
    bool pending_select = false;
    uint32_t tracked_address = 0;
    // Last address the window has taken notice of; prepare() acts only when the tracked address
    // differs from it.
    address_value track_seen{};
    bool track_seen_valid = false;
};

// The selection of the statistic windows (one for all of them): the entry,
// its address range and class, and the records of its first, longest and
// last call.
struct tstat_selection {
    // False means that the other members hold no entry; a press resets the whole structure before
    // it selects anew.
    bool selected = false;
    int32_t entry = teval_none;
    uint32_t link_address = 0, start = 0, end = 0, access_class = 0;
    // Each is trace_record_unset when the entry has no such call; the menu then greys the matching
    // List item.
    int32_t first_record = trace_record_unset, max_record = trace_record_unset, last_record = trace_record_unset;
};
// Shared by every window of this file. A window therefore also checks its own selected_line before
// it treats the selection as one of its lines.
struct tstat_window_state {
    tstat_selection selection;
};
tstat_window_state g_tstat_window;
tstat_window_services g_tstat_window_services;

// The private area holds a pointer to the data, not the data itself. Null comes back for a null
// window, a window without private area and one already closed.
tstat_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tstat_window**>(w->priv) : nullptr; }

std::string time_text(int64_t t) {
    char buf[32] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(0, 0);
    win_put_time10(t);
    return std::string(buf);
}

// Shows progress by uncovering the word letter by letter. With records -999 to 0 and the cursor at
// -499, 500 * 12 / 1000 gives 6, so the field reads " PROCE" and six blanks.
std::string progress_field(const tstat_window& v, const trace_source& src) {
    const int64_t f = trace_source_first(src), l = trace_source_last(src);
    int64_t d = 0;
    // The 64-bit product cannot overflow for 32-bit record numbers, and the +1 keeps the divisor
    // above 0 for a source with a single record. An empty source, with its last record before its
    // first, leaves the count at 0.
    if (l >= f) d = std::min<int64_t>((int64_t(v.eval.cursor) - f) * state_field / (l - f + 1), state_field);
    // A cursor still before the first record would give a negative count, which substr would take
    // as a huge length.
    if (d < 0) d = 0;
    const std::string text = " PROCESSING ";
    std::string out = text.substr(0, size_t(d));
    out += std::string(size_t(state_field - d), ' ');
    return out;
}

// Words for the end of the summary line. Overflow and underflow of the tables and the stack name
// the record where it happened; with no error only an accumulating window has something to say.
std::string status_words(const tstat_window& v) {
    const teval_state& s = v.eval;
    auto at = [&](const char* what) { return std::string(what) + " at " + std::to_string(s.status_record); };
    switch (s.status) {
        case tes_ok: return v.accumulate ? "ACCUMULATE" : "";
        case tes_entries_full: return at("function overflow");
        case tes_too_deep: return at("stack overflow");
        case tes_underflow: return at("stack underflow");
        case tes_tasks_full: return at("task overflow");
        case tes_no_memory: return "memory overflow";
        case tes_overflow: return "memory overflow, resized";
        case tes_conversion: return "trace correlation failed";
        default: return "";
    }
}

void draw(window_record* w, const std::vector<std::string>& lines, bool busy = false) {
    // The first three lines are the fixed header, so build_lines and every replacement text in
    // paint() supply at least three.
    const tstat_window* v = data_of(w);
    win_draw_text_lines(w, lines, 3, busy, v ? v->selected_line : -1);
}

// A tracked address waiting: the first entry in display order that holds
// it becomes the selected line, scrolled to the middle of the window.
void take_pending_selection(window_record* w, tstat_window& v) {
    if (!v.pending_select) return;
    // Cleared before the search, so each tracked address is tried once; an address that no entry
    // holds leaves the old selection and the scroll position alone.
    v.pending_select = false;
    const int line = tstat_line_holding(v.eval, v.tracked_address);
    if (line < 0) return;
    v.selected_line = line;
    tstat_scroll_to_middle(w, line);
}

// Builds the complete text from the present results, finished or not: an empty print line, the
// summary, the headings and one line per shown entry. The state text must be 12 characters, as
// paint() later replaces that part in place.
std::vector<std::string> build_lines(tstat_window& v, const std::string& state) {
    teval_state& s = v.eval;
    std::vector<std::string> l;
    std::string summary = state;
    summary += s.task_mode == ttl_per_task ? " tasks: " : " funcs: ";
    summary += std::to_string(s.order_count);
    if (v.has_time) {
        summary += "  total: " + time_text(s.total_time);
        if (s.total_interrupt_time) summary += "  intr:" + time_text(s.total_interrupt_time);
    }
    const std::string words = status_words(v);
    if (!words.empty()) summary += "  " + words;
    // The first fixed line is the one a printout shows only.
    l.push_back("");
    l.push_back(summary);
    // Five places are left for the word "range" or " task", so the bar after it falls in the same
    // column as the bar after the entry names.
    std::string head(size_t(name_column - 5), ' ');
    head += v.task_states ? " task|" : "range|";
    for (int i = 0; v.columns[i].flags; ++i) head += tstat_heading(v.columns[i]) + "|";
    l.push_back(head);
    // A call tree shows only the entries not hidden under a folded branch; they stand at the front
    // of the order.
    const int32_t shown = s.mode == tem_tree ? s.visible_count : s.order_count;
    for (int32_t i = 0; i < shown; ++i) {
        const teval_entry& e = s.entries[size_t(s.order[size_t(i)])];
        std::string name = teval_printed_name(e);
        // Too long a name keeps its end: of 30 characters the first 5 are dropped. Shorter names
        // are set to the right by the blanks below.
        if (int(name.size()) > name_column) name = name.substr(name.size() - size_t(name_column));
        std::string line(size_t(name_column - int(name.size())), ' ');
        line += name + "|";
        for (int c = 0; v.columns[c].flags; ++c) line += tstat_render_cell(s, e, v.columns[c]) + "|";
        l.push_back(line);
    }
    return l;
}

// Advances the evaluation by at most one slice and draws what there is. It answers -1 while work
// remains, 1 when the text is final for now (a missing or unreadable source included) and 0 for a
// window without data. The order matters: changes of the source are noticed first, then context
// tracking must be ready, and only then is the evaluation restarted or continued.
int paint(window_record* w) {
    tstat_window* v = data_of(w);
    if (!v) return 0;
    trace_source* src = v->source_slot;
    if (!src) {
        draw(w, {"", "    no file ", ""});
        return 1;
    }
    int argument = 0;
    if (trace_source_state(*src, &argument) == tss_not_readable) {
        // An unreadable live source shows a blank state field; "no file" is said only of a source
        // that is not live.
        draw(w, {"", src->live ? std::string(size_t(state_field), ' ') : "    no file ", ""});
        return 1;
    }
    if (v->store->changes != v->seen_changes || src->load_counter != v->seen_load) {
        // Only a new load of the recording is added to what was accumulated. A mere change in the
        // store evaluates the same records again, and saving then would count them twice.
        if (v->accumulate && src->load_counter != v->seen_load) teval_save_baseline(v->eval);
        v->seen_changes = v->store->changes;
        v->seen_load = src->load_counter;
        v->restart_pending = true;
    }
    // Context tracking: the replayed steps are evaluated once it has
    // processed the source.
    int cts_answer = tca_ready;
    // The evaluation must not run before the replay is ready, so this stands before any restart or
    // slice.
    if (v->eval.cts_mode) {
        int progress = 0;
        cts_answer = teval_cts().prepare_position(*src, teval_cts_any_position, &progress);
        if (cts_answer == tca_not_ready) {
            // Works on a copy: the old results stay on the screen with a new state field, while
            // the stored lines remain as they were built. Before the first result three empty
            // header lines stand in.
            std::vector<std::string> keep = v->lines.empty() ? std::vector<std::string>{"", "", ""} : v->lines;
            // The min keeps substr inside the string when the old summary line is empty or shorter
            // than the field.
            keep[1] = "  WORKING   " + keep[1].substr(std::min(keep[1].size(), size_t(state_field)));
            draw(w, keep, true);
            // Leaves a global note that a window still waits for its evaluation.
            teval_settings().evaluation_pending = true;
            return -1;
        }
    }
    if (v->restart_pending || v->busy) {
        if (v->restart_pending) {
            // Checked only at a restart, since the state cannot be given another size in the
            // middle of a walk.
            if (trace_source_last(*src) - trace_source_first(*src) + 1 > v->eval.record_capacity) {
                // The source grew since the state was sized: size it anew.
                const teval_state old = v->eval;
                teval_free(v->eval);
                // The kind word is packed as in tstat_func_engine_kind: the mode in the low byte,
                // the task mode from bit 8 on. The number after the accumulate flag picks the time
                // base: 2 with a conversion, 1 for context tracking, 0 for neither.
                teval_init(v->eval, old.source_cell, uint32_t(old.mode) | uint32_t(old.task_mode) << 8,
                           v->accumulate != 0, old.conversion ? 2 : old.cts_mode ? 1 : 0, old.sort_criterion,
                           old.sort_visible_first, old.conversion, old.conversion_context);
                // teval_init is not handed these settings, so they are carried over one by one. A
                // new setting that a command stores in the state after teval_init has to be added
                // here too, or it is lost when the source grows.
                v->eval.interrupt_mode = old.interrupt_mode;
                v->eval.options = old.options;
                v->eval.linkage_target = old.linkage_target;
                v->eval.name_width = old.name_width;
                v->eval.symbols = old.symbols;
                v->eval.groups = old.groups;
            }
            // An accumulating window restarts the walk without asking for a full restart, which
            // would drop the earlier results.
            teval_restart(v->eval, !v->accumulate);
            v->restart_pending = false;
            // Gives a short evaluation the chance to finish within the first second without any
            // partial text being drawn.
            v->next_refresh = ticks_ms() + refresh_ms;
        }
        // Runs one slice only, so a long recording does not block the screen; the rest follows in
        // later paints.
        const int r = teval_run(*src, v->eval, false);
        if (r != ter_done) {
            v->busy = true;
            const std::string progress = progress_field(*v, *src);
            // Three cases keep the old lines and renew only the state field: partial results are
            // not wanted, the slice ended for a reason other than more records, or the refresh
            // time has not come. The signed difference stays right when the tick counter wraps:
            // ticks 0xFFFFFFF0 against a refresh at 0x64 give -116, so it is not yet due.
            if (!v->incremental || r != ter_more || int32_t(ticks_ms() - v->next_refresh) < 0) {
                std::vector<std::string> keep = v->lines.empty() ? std::vector<std::string>{"", "", ""} : v->lines;
                keep[1] = progress + keep[1].substr(std::min(keep[1].size(), size_t(state_field)));
                // With /FULL old entry lines are not shown under a running evaluation, only the
                // three header lines.
                if (!v->incremental) keep.resize(3);
                draw(w, keep, true);
                return -1;
            }
            v->next_refresh = ticks_ms() + refresh_ms;
            // Partial results are built from scratch and stored, so later paints within the same
            // second can show them again.
            v->lines = build_lines(*v, progress);
            take_pending_selection(w, *v);
            draw(w, v->lines, true);
            return -1;
        }
        v->busy = false;
    }
    // The evaluation is finished, or was already. The lines are built again at each such paint, so
    // a new order or column choice shows without another evaluation.
    std::string state(size_t(state_field), ' ');
    if (cts_answer == tca_busy)
        state = "  CTS BUSY  ";
    else if (v->eval.status != tes_ok)
        state = "  OVERFLOW  ";
    v->lines = build_lines(*v, state);
    take_pending_selection(w, *v);
    draw(w, v->lines);
    return 1;
}

// Before every repaint: a tracking window takes a new tracked program
// address that another window set, and selects its entry at the paint.
void prepare(window_record* w) {
    // Does nothing for windows opened without /Track or where no debugger supplies a tracked
    // address.
    tstat_window* v = data_of(w);
    if (!v || !v->track || !v->store || !v->store->debugger) return;
    const address_value& a = v->store->debugger->addresses.track_program;
    // Offset and class both have to match; the same offset in another class counts as a move.
    if (v->track_seen_valid && a.offset == v->track_seen.offset && a.mode == v->track_seen.mode) return;
    v->track_seen = a;
    v->track_seen_valid = true;
    v->tracked_address = a.offset;
    v->pending_select = true;
    // Asks for the paint that carries out the selection; without it the request would wait for
    // some other redraw.
    w->update_flags |= wu_redraw;
}

void close(window_record* w) {
    tstat_window* v = data_of(w);
    if (!v) return;
    // The Config window holds pointers to this window's columns, widths and evaluation state, so
    // it has to be told before they are released.
    tstat_config_target_closed(w);
    teval_free(v->eval);
    delete v;
    *static_cast<tstat_window**>(w->priv) = nullptr;
}

// --- selection, events, menu and tool bar --------------------------------------------

int32_t record_of(int64_t position) { return position ? teval_record_of(position) : trace_record_unset; }

// The entry on a display line of the window, teval_none off the entries.
int32_t entry_on_line(const tstat_window& v, int line) {
    // Uses the same count as build_lines, so a line number always means the entry that was drawn
    // there.
    const teval_state& s = v.eval;
    const int32_t shown = s.mode == tem_tree ? s.visible_count : s.order_count;
    if (line < 0 || line >= shown) return teval_none;
    return s.order[size_t(line)];
}

// Makes the entry on a line the window's selected line and copies its data into the shared
// selection. A line off the entries changes nothing; the caller has cleared the old selection
// beforehand.
void select_entry(tstat_window& v, int line) {
    const int32_t slot = entry_on_line(v, line);
    if (slot == teval_none) return;
    v.selected_line = line;
    // Such a line can still be marked in the window, but no address selection is made, so the
    // functions that need one do nothing.
    if (v.eval.task_mode >= ttl_per_task) return;  // the entries are tasks
    const teval_entry& e = v.eval.entries[size_t(slot)];
    tstat_selection& sel = g_tstat_window.selection;
    sel.selected = true;
    sel.entry = slot;
    sel.link_address = e.key_address;
    sel.start = e.range_start;
    sel.end = e.range_end;
    sel.access_class = e.key_class;
    // A position of 0 means there was no such call and is turned into trace_record_unset; other
    // positions are reduced to their record number.
    sel.first_record = record_of(e.created_position);
    sel.max_record = record_of(e.max_internal_position);
    sel.last_record = record_of(e.last_entry_position);
}

std::string hex(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", a);
    return b;
}

// The group the window's commands begin with: CTS for a context-tracking
// evaluation, else the command group of its source.
std::string prefix_of(const tstat_window& v, bool source_name = false) {
    // With source_name true the caller gets the source's own group even for context tracking, for
    // commands that belong to the trace and not to CTS.
    if (v.eval.cts_mode && !source_name) return "CTS";
    return source_command_group_name(v.source_slot ? v.source_slot->kind : tsk_onchip);
}
// Makes a command built from this window read the same loaded file; a live source needs no option,
// as its group name already tells it.
std::string file_suffix(const tstat_window& v) { return v.source_slot && !v.source_slot->live ? " /FILE" : ""; }
std::string accumulate_suffix(const tstat_window& v) { return v.accumulate ? " /Accumulate" : ""; }

// The sub-command naming the window's kind (task mode and call tree).
std::string kind_word(const tstat_window& v, bool tree_words) {
    // Tested before the task mode, which does not tell a TASKState window from the others.
    if (v.task_states) return ".TASKSTATE";
    switch (v.eval.task_mode) {
        // With tree_words false a tree is named like the flat function list; the Chart button asks
        // for that, List all keeps the tree.
        case 1: return tree_words && v.eval.mode == tem_tree ? ".TASKTREE" : ".TASKFUNC";
        case 2: return ".TASK";
        case 3: return ".TASKSRV";
        default: return tree_words && v.eval.mode == tem_tree ? ".TREE" : ".FUNC";
    }
}

tstat_window* current_stat() { return data_of(windows().current); }

void chart_button(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v) return;
    // For a call tree over a loaded file this gives the group name followed by ".Chart.FUNC
    // /FILE".
    const std::string t = prefix_of(*v, v->task_states) + ".Chart" + kind_word(*v, false) + file_suffix(*v);
    cmd_execute(t.c_str());
}

void list_all_button(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v) return;
    // For an accumulating call tree over a loaded file this gives the group name followed by
    // ".STAT.TREE ALL /Accumulate /FILE".
    const std::string t = prefix_of(*v, v->task_states) + ".STAT" + kind_word(*v, true) + " ALL" +
                          accumulate_suffix(*v) + file_suffix(*v);
    cmd_execute(t.c_str());
}

void nesting_button(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v) return;
    std::string t;
    if (v->eval.cts_mode) {
        t = "CTS.List";
    } else {
        t = prefix_of(*v, true);
        // Task mode 1 lists functions together with the tasks, mode 2 the tasks without functions,
        // every other mode the functions alone.
        t += v->eval.task_mode == 1 ? ".List FUNC DEF L.TASK" : v->eval.task_mode == 2 ? ".List DEF L.TASK" : ".List FUNC DEF";
    }
    t += file_suffix(*v);
    cmd_execute(t.c_str());
}

void setup_button(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v) return;
    cmd_execute_in_window_device(prefix_of(*v, true).c_str());
}

void groups_button(const cmd_call&) { cmd_execute("GROUP"); }

// Config: the Statistic Config window for this window's columns and order.
void config_button(const cmd_call&) {
    window_record* w = windows().current;
    tstat_window* v = data_of(w);
    if (!v) return;
    // The request carries pointers into this window's data, so the Config window changes the live
    // columns and order directly; close() ends that link.
    tstat_config_request r;
    r.window = w;
    r.table = v->table;
    r.columns = v->columns;
    r.widths = v->widths;
    r.has_time = v->has_time;
    r.eval = &v->eval;
    tstat_config_open(r);
}

void goto_button(const cmd_call&) { g_tstat_window_services.goto_dialog(); }

// Init: the evaluation starts again from nothing.
void init_button(const cmd_call&) {
    window_record* w = windows().current;
    tstat_window* v = data_of(w);
    if (!v) return;
    // Asks for a full restart here because the one in paint() is not full in an accumulating
    // window and would keep the old results.
    teval_restart(v->eval, true);
    v->restart_pending = true;
    v->busy = true;
    // wu_live is set again beside the redraw, as the evaluation now needs further paints to reach
    // its end.
    w->update_flags |= wu_redraw | wu_live;
}

// List first, max and last: the list at the selected entry's record.
void list_record(int which) {
    tstat_window* v = current_stat();
    const tstat_selection& sel = g_tstat_window.selection;
    if (!v || !sel.selected) return;
    const int32_t n = which == 0 ? sel.first_record : which == 1 ? sel.max_record : sel.last_record;
    // The entry may have no such call; then no list is opened.
    if (n == trace_record_unset) return;
    const std::string t = prefix_of(*v) + ".List " + std::to_string(n) + "." + file_suffix(*v);
    cmd_execute_in_window_device(t.c_str());
}
void list_first_item(const cmd_call&) { list_record(0); }
void list_max_item(const cmd_call&) { list_record(1); }
void list_last_item(const cmd_call&) { list_record(2); }

void linkage_item(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v || !g_tstat_window.selection.selected) return;
    // The new window starts from the selected function's key address and takes over this window's
    // accumulate and file options, so both count the same records.
    const std::string t = prefix_of(*v) + ".STAT.LINK " + hex(g_tstat_window.selection.link_address) + accumulate_suffix(*v) +
                          file_suffix(*v);
    cmd_execute_in_window_device(t.c_str());
}

int stat_event(window_record* w, int code);

// Expand or Collapse: the selected call-tree entry's branch is shown or hidden.
void branch_item(const cmd_call&) {
    window_record* w = windows().current;
    // Sends the window the same event as a finished double click, so folding lives in one place.
    // That event demands a right-button selection, which the press that opened the menu has made.
    if (data_of(w)) stat_event(w, hook_double_done);
}

void duration_item(const cmd_call&) {
    tstat_window* v = current_stat();
    if (!v || !g_tstat_window.selection.selected) return;
    // Passes both ends of the entry's range. The source's own group name is used here even when
    // the window evaluates with context tracking.
    const std::string t = prefix_of(*v, true) + ".STAT.AddressDURation " + hex(g_tstat_window.selection.start) + " " +
                          hex(g_tstat_window.selection.end) + accumulate_suffix(*v) + file_suffix(*v);
    cmd_execute_in_window_device(t.c_str());
}

constexpr command_record statistic_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Statistic"),
    cmd_menu("[:alist]List first", "", list_first_item),
    cmd_menu("[:alist]List max", "", list_max_item),
    cmd_menu("[:alist]List last", "", list_last_item),
    cmd_menu("[:perf]Linkage Analysis", "", linkage_item),
    cmd_menu("[:perf]Duration Analysis", "", duration_item),
    cmd_menu("Expand or Collapse", "", branch_item),
    cmd_menu_separator(),
    cmd_menu_popup("here", address_menu_table),
    cmd_end(),
};

uint32_t entry_address_menu_state(window_record* w, const command_record& r);

// The List entries need the selected entry's record; all of them a selection.
uint32_t statistic_menu_state(window_record* w, const command_record& r) {
    // The bounds of this table tell its own records from those of the "here" submenu, which come
    // to the same state function.
    const command_record* const begin = statistic_menu_table;
    const command_record* const end = begin + sizeof statistic_menu_table / sizeof statistic_menu_table[0];
    // The "here" submenu: the address operations on the selected entry.
    if (&r < begin || &r >= end) return entry_address_menu_state(w, r);
    const tstat_selection& sel = g_tstat_window.selection;
    // The low five bits of the declaration hold the record's kind; titles, separators and submenus
    // are not greyed by the rule below.
    const bool item = (r.declared & 0x1F) == ck_menu;
    if (r.handler == branch_item) {
        // Only the call tree has branches; a leaf has none to fold.
        const tstat_window* v = data_of(w);
        // In a flat list the item is left out altogether, while in a tree it stays visible and is
        // greyed when it cannot act.
        if (!v || v->eval.mode != tem_tree) return lm_left_out;
        // The selection is shared and may outlast the evaluation it was made in, so the slot is
        // checked against this window's entries before it is used. An expansion of 2 marks a leaf.
        if (!sel.selected || sel.entry < 0 || size_t(sel.entry) >= v->eval.entries.size() ||
            v->eval.entries[size_t(sel.entry)].expansion == 2)
            return lm_greyed;
        return local_menu_declared_state(w, r);
    }
    if (item && !sel.selected) return lm_greyed;
    // Each List item needs its own record: an entry can have a first call and still lack a longest
    // or last one.
    if ((r.handler == list_first_item && sel.first_record == trace_record_unset) ||
        (r.handler == list_max_item && sel.max_record == trace_record_unset) ||
        (r.handler == list_last_item && sel.last_record == trace_record_unset))
        return lm_greyed;
    return local_menu_declared_state(w, r);
}

// The address menu acts on the selected entry's range; greyed without one.
uint32_t entry_address_menu_state(window_record* w, const command_record& r) {
    window_address a;
    // Separators keep their normal state, everything else is greyed when the window has no
    // selected address.
    if (!tstat_window_address(w, &a)) return r.kind() == ck_menu_separator ? 0u : uint32_t(lm_greyed);
    return address_menu_local_state(w, r);
}

constexpr local_menu_tables statistic_menu{{statistic_menu_table, statistic_menu_state}, {}, "EMU:DATA"};

constexpr command_record function_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:group]Groups...", "", groups_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:perf]List all", "", list_all_button),
    cmd_menu("[:alist]Nesting", "", nesting_button),
    cmd_menu("[:achart]Func Chart", "", chart_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

// Task lists have neither Groups nor Goto, and show_stat_window gives them no local menu or event
// handler either.
constexpr command_record task_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:perf]List all", "", list_all_button),
    cmd_menu("[:alist]Nesting", "", nesting_button),
    cmd_menu("[:achart]Task Chart", "", chart_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

constexpr command_record task_state_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:perf]List all", "", list_all_button),
    cmd_menu("[:achart]Chart", "", chart_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

// Handles mouse and menu events of the function windows. A right click arrives as two events,
// hook_right_button and then the press, and right_pending carries the knowledge from one to the
// other. Selection comes first; the later events (follow, fold, show code) act on what the press
// selected. The answer is 1 when the event was used and 0 otherwise.
int stat_event(window_record* w, int code) {
    tstat_window* v = data_of(w);
    if (!v) return 0;
    switch (code) {
        case 1:  // the popup opens: the address menu for the selection
            // Rebuilt at each opening, before the "here" submenu can be shown.
            if (v->store && v->store->debugger) build_address_menu(*v->store->debugger, v->store->debugger->address_menu);
            return 1;
        case hook_right_button:  // the press that follows selects for the pop-up
            v->right_pending = true;
            return 0;
        case 2: {  // a press: the entry under the mouse becomes the selection
            const window_ops_state& m = mouse();
            const bool right = v->right_pending;
            // Consumed before the window test, so a press that belongs elsewhere does not leave
            // the mark for a later left press.
            v->right_pending = false;
            if (m.window != w) return 0;
            // The old selection goes first, so a press beside the entries leaves nothing selected.
            g_tstat_window.selection = tstat_selection{};
            v->selected_line = -1;
            v->right_selected = false;
            select_entry(*v, m.line - w->view.fixed_lines_shown + w->view.scroll_line);
            // Set before the test below, because the old mark has to vanish from the screen even
            // when nothing new was hit.
            w->update_flags |= wu_redraw;
            if (v->selected_line < 0) return 0;
            v->right_selected = right;
            // The source's cursor moves to the entry's first call, which
            // tracking lists follow.
            if (v->source_slot && g_tstat_window.selection.first_record != trace_record_unset) {
                v->source_slot->cursor = g_tstat_window.selection.first_record;
                v->source_slot->cursor_valid = 1;
            }
            return 1;
        }
        case hook_select_outside: {
            // The selected entry's first call becomes the source's current
            // record; its address the tracked and the last address.
            const tstat_selection& sel = g_tstat_window.selection;
            // Both tests are needed: the shared selection may come from another window, and a
            // selected line of this window may have set no address.
            if (!sel.selected || v->selected_line < 0) return 0;
            if (v->source_slot && sel.first_record != trace_record_unset) {
                v->source_slot->cursor = sel.first_record;
                v->source_slot->cursor_valid = 1;
            }
            if (v->store && v->store->debugger) {
                const address_value a{0, sel.link_address, sel.access_class, {}};
                // The window does not follow its own move; it follows any
                // later one, whichever window makes it.
                v->track_seen = a;
                // With the new address noted as seen, prepare() finds no difference and this
                // window does not scroll itself.
                v->track_seen_valid = true;
                remember_track_address(v->store->debugger->addresses, a);
                remember_last_address(v->store->debugger->addresses, a);
            }
            return 1;
        }
        case hook_double_done: {
            // After a right-button selection: the call-tree entry's branch is
            // folded or unfolded, and the order rebuilt without it.
            const tstat_selection& sel = g_tstat_window.selection;
            // The selection has to come from a right press in this window; after a left press the
            // event falls through unused.
            if (!v->right_selected || !sel.selected || v->eval.mode != tem_tree) return 0;
            if (sel.entry < 0 || size_t(sel.entry) >= v->eval.entries.size()) return 0;
            teval_entry& e = v->eval.entries[size_t(sel.entry)];
            // A leaf has nothing to fold. Otherwise the value switches between 0 and 1.
            if (e.expansion == 2) return 0;
            e.expansion = e.expansion == 1 ? 0 : 1;
            // Sorting builds the order and the count of visible entries anew, which build_lines
            // reads; no record is evaluated again.
            teval_sort(v->eval);
            win_mark_all_changed();
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 4: {  // a double click: the entry's code
            // Entries of a task list stand for tasks and have no code to show.
            if (v->eval.task_mode >= ttl_per_task || !g_tstat_window.selection.selected) return 0;
            const std::string t = "Data.List P:" + hex(g_tstat_window.selection.link_address);
            cmd_execute_in_window_device(t.c_str());
            return 1;
        }
        default: return 0;
    }
}

// The status line: the selected entry's address and its symbolic form.
void stat_status_text(window_record* w) {
    tstat_window* v = data_of(w);
    const tstat_selection& sel = g_tstat_window.selection;
    if (!v || !sel.selected || v->selected_line < 0) return;
    std::string t = "P:" + hex(sel.link_address) + "  ";
    if (v->eval.symbols) {
        char buf[256] = {};
        // Needs symbol tables; a result of 0 or less adds nothing, and the line then shows the
        // plain address alone.
        const int n = format_address_symbolic(*v->eval.symbols, buf, sel.link_address, sel.access_class);
        if (n > 0) t.append(buf, size_t(n));
    }
    // Blanks up to 72 characters let a short text cover what a longer one left on the status line;
    // longer texts are not cut.
    if (t.size() < 72) t.resize(72, ' ');
    out_text(t.data(), int(t.size()));
}

}  // namespace

// Resets the shared selection only. The services in g_tstat_window_services and the data of open
// windows stay as they are.
void tstat_window_reset() { g_tstat_window = tstat_window_state{}; }

void tstat_no_goto_dialog() {}


// Searches in display order, so with overlapping ranges the upper line wins. An entry matches by
// its key address or by a range with both ends included: 0x100 to 0x1FF holds 0x1FF but not 0x200.
// A range end of 0 means no range. Entries hidden in a folded branch are not found.
int tstat_line_holding(const teval_state& s, uint32_t address) {
    const int32_t shown = s.mode == tem_tree ? s.visible_count : s.order_count;
    for (int32_t line = 0; line < shown; ++line) {
        const teval_entry& e = s.entries[size_t(s.order[size_t(line)])];
        if (e.key_address == address || (e.range_end != 0 && e.range_start <= address && address <= e.range_end))
            return line;
    }
    return -1;
}

void tstat_scroll_to_middle(window_record* w, int line) {
    // At least one line is assumed visible, even in a window no higher than its header.
    const int visible = std::max(1, int(w->view.height) - int(w->view.fixed_lines_shown));
    w->view.scroll_line = std::max(0, line - visible / 2);
}
tstat_window_services& tstat_window_views() { return g_tstat_window_services; }

teval_state* tstat_window_eval(window_record* w) {
    // The paint function identifies the windows of this file. Without this test the private area
    // of some other window would be read as a tstat_window.
    if (!w || w->on_draw != paint) return nullptr;
    tstat_window* v = data_of(w);
    return v ? &v->eval : nullptr;
}

bool tstat_window_address(window_record* w, window_address* out) {
    // Symbol statistic windows keep a selection of their own and are asked first, so callers need
    // not know which kind they have.
    if (tstat_symbol_window_eval(w)) return tstat_symbol_window_address(w, out);
    if (!w || w->on_draw != paint) return false;
    const tstat_window* v = data_of(w);
    const tstat_selection& sel = g_tstat_window.selection;
    if (!v || !sel.selected || v->selected_line < 0 || v->eval.task_mode >= ttl_per_task) return false;
    *out = window_address{};
    out->present = true;
    out->start = address_value{0, sel.start, sel.access_class, {}};
    // An end below the start is replaced by the start, which gives a single address and not a
    // reversed range.
    out->end = address_value{0, sel.end >= sel.start ? sel.end : sel.start, sel.access_class, {}};
    out->range = out->end.offset != out->start.offset;
    return true;
}

int tstat_window_selected_line(window_record* w) {
    if (!w || w->on_draw != paint) return -1;
    const tstat_window* v = data_of(w);
    return v ? v->selected_line : -1;
}

void tstat_sortconfig_command(trace_store&, const cmd_call&) {
    const tchart_sort_request r = tchart_parse_sort(false);
    // In preview the arguments are only checked; no window is touched.
    if (args_end() == exec_preview) return;
    // Neither a criterion nor a scope was given, so there is nothing to change.
    if (r.criterion < 0 && r.scope < 0) return;
    // The current statistic window; typed while a Config window is open,
    // the window that one configures.
    auto eval_of = [](window_record* x) -> teval_state* {
        if (!x) return nullptr;
        if (teval_state* e = tstat_window_eval(x)) return e;
        if (teval_state* e = tstat_symbol_window_eval(x)) return e;
        // A CHART window's entries.
        chart_window_state* c = tchart_of(x);
        return c && c->chart_kind != 0 ? &c->eval : nullptr;
    };
    window_record* w = windows().current;
    // The window to be configured is kept only when the current one has no evaluation state of its
    // own; the lambda accepts function, symbol and chart windows alike.
    if (!eval_of(w)) w = tstat_settings().config_target_window;
    teval_state* e = eval_of(w);
    if (!e) return;
    // A value of -1 means the argument was not given and leaves the window's present setting.
    if (r.criterion >= 0) e->sort_criterion = r.criterion;
    if (r.scope >= 0) e->sort_visible_first = r.scope;
    // The order is made again from the results there are; an unfinished
    // evaluation sorts when it ends.
    const tstat_window* v = w->on_draw == paint ? data_of(w) : nullptr;
    // For symbol and chart windows v is null, so they are sorted at once. A function window still
    // evaluating is left to sort at its end.
    if (!v || !v->busy) teval_sort(*e);
    w->update_flags |= wu_redraw;
}

// Builds the engine's kind word: the mode in the low bits and bits 1-2 of the parameter as the
// task mode from bit 8 on. A parameter with only bit 2 set gives (4 >> 1) & 3 = 2, so 0x200 is
// added to the function mode.
uint32_t tstat_func_engine_kind(uint32_t p) {
    const uint32_t mode = (p & tfp_tree) ? tem_tree : tem_function;
    return mode | ((p >> 1) & 3u) << 8;
}

// The pointer leads into the window's own data: the next paint may change the lines, and closing
// the window frees them.
const std::vector<std::string>* tstat_window_lines(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    const tstat_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

namespace {

// The options the function statistic and TASKState share: the evaluation's
// keeping and the trace cell it reads. False for an option they do not share.
struct stat_window_options {
    int accumulate = 0, incremental = 1, cell = tc_current;
    bool track = false;
    int32_t sort_criterion = -1, sort_visible_first = -1;  // -1: the global ones
};
// Later options overwrite earlier ones, so of /FILE and /HT the last one typed decides the cell. A
// false answer leaves the options untouched and the caller decides what the value means.
bool take_shared_option(stat_window_options& o, uint32_t value) {
    switch (value) {
        case fo_sort: {
            // A criterion and WINDOW or GLOBAL for this window alone.
            const tchart_sort_request r = tchart_parse_sort(false);
            // Either value may come back as -1, which leaves the choice to the global setting.
            o.sort_criterion = r.criterion;
            o.sort_visible_first = r.scope;
            return true;
        }
        case fo_track: o.track = true; return true;
        case fo_accumulate: o.accumulate = 1; return true;
        case fo_incremental: o.incremental = 1; return true;
        case fo_full: o.incremental = 0; return true;
        case fo_file: o.cell = tc_secondary; return true;
        case fo_ht: o.cell = tc_ht; return true;
        case fo_flow: o.cell = tc_flow; return true;
        default: return false;
    }
}

// A statistic window over the cell's source with the columns; the caller
// sets up its evaluation, then shows it.
tstat_window* open_stat_window(trace_store& t, const tstat_column_list& list, const stat_window_options& o,
                               window_record** out) {
    // The private area is given room for one pointer only; the data is allocated separately and
    // freed in close().
    window_record* w = win_open(wo_text8, 0, 3, 0, 3, sizeof(tstat_window*));
    *out = w;
    if (!w) return nullptr;
    auto* v = new tstat_window;
    *static_cast<tstat_window**>(w->priv) = v;
    v->store = &t;
    v->cell = o.cell;
    v->accumulate = o.accumulate;
    v->incremental = o.incremental;
    // Taken over at opening so that the first paint does not see a change that is none;
    // restart_pending starts that evaluation anyway.
    v->seen_changes = t.changes;
    trace_source* src = trace_cell_source(t, o.cell);
    // Without a source the time columns are kept, as nothing speaks against them yet.
    v->has_time = src ? tstat_source_has_time(t, *src) : true;
    v->seen_load = src ? src->load_counter : 0;
    // Needs has_time, which is why the source is looked up first.
    tstat_apply_columns(list, v->has_time, v->columns, v->widths);
    // Has to be set before the command calls teval_init, which receives this member's address.
    v->source_slot = src;
    v->track = o.track;
    if (o.track && t.debugger) {
        // Only a move after the window opened is followed.
        v->track_seen = t.debugger->addresses.track_program;
        // Marks the present tracked address as already seen, so prepare() does not select anything
        // at the first paint.
        v->track_seen_valid = true;
    }
    return v;
}

// Attaches the handlers and paints for the first time. The evaluation state must be complete by
// now, because this paint already runs a slice.
void show_stat_window(window_record* w) {
    tstat_window* v = data_of(w);
    // Also makes the window recognisable to tstat_window_eval and the other functions that compare
    // on_draw with paint.
    w->on_draw = paint;
    w->on_close = close;
    w->on_prepare = prepare;
    // Only windows that list functions get the local menu, the events and the status text; these
    // work on an entry's address, which a task line does not have.
    if (v && v->task_states) {
        w->buttons = task_state_bar;
    } else if (v && v->eval.task_mode >= ttl_per_task) {
        w->buttons = task_bar;
    } else {
        w->buttons = function_bar;
        w->local_menu = &statistic_menu;
        w->on_window_event = stat_event;
        w->on_status_text = stat_status_text;
    }
    w->update_flags |= wu_local_menu;
    w->update_flags |= wu_live;
    paint(w);
    win_output_done();
}

}  // namespace

// Opens the Func, TREE, TASK and LINKage windows; the record's value tells which. The linkage
// target is read first, then the column formats, then the slash options, in the order they stand
// on the command line. No window is created before args_end has accepted the whole line.
void tstat_func_command(trace_store& t, const cmd_call& call) {
    const uint32_t p = call.rec.value;
    const bool linkage = p & tfp_linkage;
    uint32_t linkage_target = 0;
    if (linkage) {
        const uint32_t type = args_value_checked(tm_address | tm_integer | tm_hex | tm_empty);
        if (type == tm_address)
            linkage_target = par_result().value.adr.offset;
        else
            linkage_target = uint32_t(args_value_number());
    }
    tstat_globals& g = tstat_settings();
    // Set back at each command, so an INTR or INTRTASK of an earlier window does not carry over to
    // this one.
    g.interrupt_mode = tim_to_root;
    tstat_column_list list;
    // TASK lists tasks; TASKFunc and TASKSRV list functions per task.
    const int table = (p & tfp_tree) ? tft_tree : linkage ? tft_linkage : p == tfp_task_level2 ? tft_task : tft_func;
    // Must come before the options, as the formats stand between the sub-command and the first
    // slash.
    tstat_parse_formats(list, table);
    stat_window_options o;
    while (skip_blanks() == '/') {
        // Steps over the slash so that the keyword parser starts at the option's name.
        ++interp().scan;
        args_need_keyword(func_options);
        const uint32_t value = cmd_last_match()->value;
        if (value == fo_intr || value == fo_intrtask) {
            // Linkage and task lists do not take the interrupt options; the error points at the
            // option just read.
            if (p & (tfp_linkage | tfp_task_level2)) raise_cmd_error_at_element("##cbf_invcomm");
            g.interrupt_mode = value == fo_intr ? tim_as_call : tim_to_task;
        } else if (!take_shared_option(o, value)) {
            // The option left over by the shared ones is BUSTRACE, which reads the primary cell.
            o.cell = tc_primary;
        }
    }
    if (args_end() == exec_preview) return;
    // The default columns come in only when no format was typed; they depend on the kind of
    // window.
    if (list.count == 0) tstat_default_columns(list, table);

    window_record* w = nullptr;
    tstat_window* v = open_stat_window(t, list, o, &w);
    if (!v) return;
    v->param = p;
    v->table = table;
    // The later re-sizing in paint() has to rebuild this same word from the state's mode and task
    // mode.
    const uint32_t kind = tstat_func_engine_kind(p);
    if (g.mode == tsm_energy)
        teval_init(v->eval, &v->source_slot, kind, o.accumulate != 0, 2, o.sort_criterion, o.sort_visible_first,
                   eta_conversion, nullptr);
    else
        teval_init(v->eval, &v->source_slot, kind, o.accumulate != 0, g.mode == tsm_cts ? 1 : 0, o.sort_criterion,
                   o.sort_visible_first);
    v->eval.name_width = uint8_t(std::min(248, 250));
    v->eval.interrupt_mode = g.interrupt_mode;
    // Option 1 goes with linkage_target and is set for the LINKage window alone.
    v->eval.options = linkage ? 1 : 0;
    v->eval.linkage_target = linkage_target;
    v->eval.symbols = t.symbols;
    // Without marks there are no groups, and the engine gets a null pointer for them.
    v->eval.groups = t.marks ? &t.marks->groups : nullptr;
    // Comes last, since it paints at once and the first slice already uses the settings above.
    show_stat_window(w);
}

void tstat_task_state_command(trace_store& t, const cmd_call&) {
    tstat_column_list list;
    tstat_parse_formats(list, tft_task_state);
    stat_window_options o;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(task_state_options);
        // The option table has no INTR or INTRTASK, so a value not shared can only be BUSTRACE.
        if (!take_shared_option(o, cmd_last_match()->value)) o.cell = tc_primary;
    }
    if (args_end() == exec_preview) return;
    if (list.count == 0) tstat_default_columns(list, tft_task_state);

    window_record* w = nullptr;
    tstat_window* v = open_stat_window(t, list, o, &w);
    if (!v) return;
    // Has to stand before show_stat_window, which chooses the button bar by it, and before the
    // first paint, which writes "task" and not "range" as the heading.
    v->task_states = true;
    v->table = tft_task_state;
    // Uses a fixed engine kind and the plain time base 0, whatever the global statistic mode says.
    teval_init(v->eval, &v->source_slot, tstat_task_state_engine_kind, o.accumulate != 0, 0, o.sort_criterion,
               o.sort_visible_first);
    v->eval.name_width = uint8_t(249);
    v->eval.symbols = t.symbols;
    show_stat_window(w);
}

}  // namespace ksx

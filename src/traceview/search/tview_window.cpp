// The VIEW and GET window.
#include "traceview/search/tview_window.h"

#include <algorithm>
#include <cstdio>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "debug/register_file.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_find_dialog.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_text.h"

namespace ksx {

namespace {

// Limit passed to the item parser for one command's channel list.
constexpr int items_capacity = 800;
// Width of the label column at the start of each line. The literal "record      " in tview_text
// has the same 12 characters, so the two must change together or names and values no longer line
// up.
constexpr int record_label_width = 12;
// Records read beyond the shown one; tview_text clips the range to the source's last record.
constexpr int ahead = 8;

// Stands in until a reader is installed: by returning false it makes tview_text answer NOACCESS
// for the hardware modes, so the pointer can be called without a null test.
bool no_hardware(trace_store&, uint32_t, trace_record&) { return false; }

// The hardware reader the application installed for Get.
struct tview_globals {
    tview_hardware_fn hardware = no_hardware;
};
tview_globals g_tview_window;

enum view_option : uint32_t { vo_file = 1, vo_ht, vo_flow, vo_bus, vo_track };
constexpr command_record view_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, vo_file),
    cmd_value({"HT", "HT"}, vo_ht),
    cmd_value({"FT", "FLOWTRACE"}, vo_flow),
    cmd_value({"BT", "BUSTRACE"}, vo_bus),
    cmd_value({"TR", "TRACK"}, vo_track),
    cmd_end(),
};

// State of one window, allocated apart from the window record because its vectors need real
// construction and destruction. `store` and `source` are bare pointers, so both have to outlive
// the window. `lines` holds the text of the last paint, which tview_window_lines hands out.
struct tview_window {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    uint32_t mode = tvr_view;
    int32_t record = 0;
    int track = tvt_off;
    trace_item_list items;
    std::vector<std::string> lines;
};

// The window's private memory holds just a pointer to the state. The result is null for a null
// window, for one without private memory and after close has cleared the pointer, so callers test
// it before use.
tview_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tview_window**>(w->priv) : nullptr; }

// Gets an item's value as text by pointing the output at a local buffer and running the item's
// print function there. The last byte stays out of the selected size and remains zero, which ends
// the string. An item without a print function comes out as blanks of its width; a negative width
// counts as 0.
std::string printed(const trace_list_item& it, const column_context& c, const trace_record& r,
                    const column_line& cl) {
    char buf[256] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(0, 0);
    if (it.print) it.print(c, r, it, cl);
    std::string t(buf);
    for (char& ch : t)
        if (ch == 0) ch = ' ';
    return tstat_pad(t, std::max(0, int(it.width)));
}

// Appends a piece at the column, starting a new pair of lines when it
// would overflow the width.
void place(std::vector<std::string>& names, std::vector<std::string>& values, const std::string& name,
           const std::string& value, int width) {
    // Name and value take the wider of the two sizes, so both lines of a pair stay equally long
    // and the next column starts at the same place in each.
    const int w = int(std::max(name.size(), value.size()));
    // With width 40 and 33 characters on the line, an 8-character piece makes 41 and starts a new
    // pair; at 32 it still fits, as the blank added after it is not counted. A line holding just
    // the label takes its first piece whatever its size, so no pair is left empty. Width 0 turns
    // breaking off.
    if (width > 0 && int(names.back().size()) + w > width && int(names.back().size()) > record_label_width) {
        names.push_back(std::string(record_label_width, ' '));
        values.push_back(std::string(record_label_width, ' '));
    }
    names.back() += tstat_pad(name, w) + " ";
    values.back() += tstat_pad(value, w) + " ";
}

// The register context a step recorder's record carries: the general
// registers and the special registers of the snapshot, at most 2,048
// characters.
std::string register_context_text(const uint32_t* words) {
    std::string out;
    char b[32];
    // Each entry has the form R0=00000000 with no blank inside, so broken_at_blanks can later
    // split between entries but not between a name and its value.
    auto add = [&](const char* name, uint32_t value) {
        std::snprintf(b, sizeof b, "%s%s=%08X", out.empty() ? "" : " ", name, value);
        out += b;
    };
    for (int i = 0; i < 32; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "R%d", i);
        add(name, words[regw::r0 + i]);
    }
    static constexpr struct {
        const char* name;
        int word;
    } special[] = {{"PC", regw::pc},   {"CR", regw::cr},     {"MSR", regw::msr},   {"LR", regw::lr},
                   {"CTR", regw::ctr}, {"XER", regw::xer},   {"SRR0", regw::srr0}, {"SRR1", regw::srr1}};
    for (const auto& r : special) add(r.name, words[r.word]);
    if (out.size() > 2048) out.resize(2048);
    return out;
}

// A text broken into lines of the width at blanks.
std::vector<std::string> broken_at_blanks(const std::string& text, int width) {
    std::vector<std::string> lines{""};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!lines.back().empty() && int(lines.back().size() + 1 + word.size()) > width) lines.push_back("");
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        at = end + 1;
    }
    return lines;
}

int paint(window_record* w) {
    tview_window* v = data_of(w);
    if (!v) return 0;
    // The item width 0 keeps all channels on one pair of lines, however wide the window is; just
    // the register lines are broken at the view's width.
    v->lines = tview_text(*v->store, v->source, v->items, v->mode, v->record, 0, w->view.width);
    // One fixed line above the names gives the window its title.
    std::vector<std::string> shown{""};
    shown.insert(shown.end(), v->lines.begin(), v->lines.end());
    tstat_draw_lines(w, shown, 1, false);
    return 1;
}

// Before every repaint: a tracking window follows the source's find record
// unless it moved it itself.
void update(window_record* w) {
    tview_window* v = data_of(w);
    if (!v || v->track == tvt_off || !v->source) return;
    // The window that caused the last move keeps its own record; the other tracking windows take
    // over the new one.
    if (tsearch().move_origin == w) return;
    // Redraw is requested just when the record really changes, so an unmoved find record costs no
    // repaint. Without a find record the window stays where it is.
    if (v->source->cursor != trace_record_unset && v->source->cursor != v->record) {
        v->record = v->source->cursor;
        w->update_flags |= wu_redraw;
    }
}

// Declared ahead because event needs it, while its body relies on tview_goto_shown further down.
void goto_shown(window_record* w);

// 2 and 6 redraw; 100 (go to this record) makes the shown record the
// source's find record.
int event(window_record* w, int code) {
    // Code 100 is answered with 1 and ends here; the other codes return 0 even when they request a
    // redraw.
    if (code == 100) {
        goto_shown(w);
        return 1;
    }
    if (code == 2) {
        // A click ends the following that Goto or Find started.
        tview_window* v = data_of(w);
        if (v && v->track == tvt_transient) v->track = tvt_off;
    }
    if (code == 2 || code == 6) w->update_flags |= wu_redraw;
    return 0;
}

// --- the button bar -------------------------------------------------------------------

tview_window* current_view() { return data_of(windows().current); }

// Together with ht_source this tells tlist_record_command which variant of the source the opened
// list has to address.
bool file_source(const tview_window& v) { return v.source && !v.source->live; }
bool ht_source(const tview_window& v) { return v.source && (v.source->flags & tsf_history) != 0; }

// Setup: the source's group alone opens its state window.
void setup_button(const cmd_call&) {
    tview_window* v = current_view();
    if (!v || !v->source) return;
    cmd_execute_in_window_device(source_command_group_name(v->source->kind));
}

// Goto and Find: the trace list's dialogs for the window's source; the
// window follows the record they find until it is clicked.
void follow_for_dialog(tview_window& v) {
    // Only a window that is not following becomes transient. One opened with TRACK keeps
    // tvt_follow, so a later click does not end its following.
    if (v.track == tvt_off) v.track = tvt_transient;
}
void goto_button(const cmd_call&) {
    window_record* w = windows().current;
    tview_window* v = data_of(w);
    if (!v || !v->source || v->mode != tvr_view) return;
    // Following has to be on before the dialog opens, since update ignores the find record of a
    // window whose tracking is off.
    follow_for_dialog(*v);
    tgoto_dialog_open(*v->store, w, v->source);
}
void find_button(const cmd_call&) {
    window_record* w = windows().current;
    tview_window* v = data_of(w);
    if (!v || !v->source || v->mode != tvr_view) return;
    follow_for_dialog(*v);
    tfind_dialog_open(*v->store, w, v->source, nullptr, false);
}

void prev_button(const cmd_call&) { tview_step(windows().current, -1); }
void next_button(const cmd_call&) { tview_step(windows().current, 1); }

// List and Timing open at the shown record.
void open_at_record(int command) {
    // The command text is built from the source's kind, its file and history properties and the
    // shown record, then executed like a typed command. Outside the trace view mode there is no
    // record to open at, so nothing happens.
    tview_window* v = current_view();
    if (!v || !v->source || v->mode != tvr_view) return;
    const std::string t = tlist_record_command(command, v->source->kind, file_source(*v), ht_source(*v), v->record);
    cmd_execute_in_window_device(t.c_str());
}
void list_button(const cmd_call&) { open_at_record(tlc_list); }
void timing_button(const cmd_call&) { open_at_record(tlc_timing); }

constexpr command_record view_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:find]Find...", "", find_button),
    cmd_menu("[:up3d]Prev", "", prev_button),
    cmd_menu("[:down3d]Next", "", next_button),
    cmd_menu("[:alist]List", "", list_button),
    cmd_menu("[:atiming]Timing", "", timing_button),
    cmd_end(),
};

void goto_shown(window_record* w) { tview_goto_shown(w); }

void close(window_record* w) {
    // The dialogs opened from this window were given it as their owner, so they are told before
    // its state is deleted. Clearing the pointer afterwards makes data_of return null for any late
    // call.
    tfind_dialogs_list_closed(w);
    delete data_of(w);
    *static_cast<tview_window**>(w->priv) = nullptr;
}

}  // namespace

// Returns a reference, so the application installs its reader by assigning to the result;
// tview_reset puts no_hardware back.
tview_hardware_fn& tview_hardware_reader() { return g_tview_window.hardware; }
void tview_reset() { g_tview_window = tview_globals{}; }

// Builds names and values as parallel lists of lines, then interleaves them and appends the
// register lines. An unreadable source, a record out of range or a failed read returns early with
// two lines, the label and a short notice. The function changes no window state, so it can be
// called without a window.
std::vector<std::string> tview_text(trace_store& t, trace_source* s, const trace_item_list& items, uint32_t mode,
                                    int32_t record, int width, int context_width) {
    std::vector<std::string> names{"record      "}, values{std::string(record_label_width, ' ')};
    std::vector<std::string> context;
    trace_record r;
    column_line cl;
    if (mode == tvr_view) {
        if (!s || trace_source_state(*s) == tss_not_readable) return {"record      ", "   no file "};
        const int32_t first = trace_source_first(*s), last = trace_source_last(*s);
        // Stepping does not clamp the record, so this is where leaving the trace shows: in a trace
        // from 0 to 99, Next at 99 gives record 100 and "+**********", and Prev leads back in.
        if (record < first || record > last) {
            return {names[0], record < first ? "-**********" : "+**********"};
        }
        // The record with its neighbours, so that the columns find the
        // previous and following records.
        std::vector<trace_record> around;
        int32_t shown_at = -1;
        // For record 5 of a longer trace starting at 0 this reads 4 to 13 and shown_at becomes 1;
        // at the first record there is no predecessor and it becomes 0. The range check above
        // guarantees that the shown record is among those read.
        for (int32_t n = std::max(first, record - 1); n <= std::min(last, record + ahead); ++n) {
            trace_record x;
            const int st = trace_source_read(*s, n, x, trf_all);
            // A failed read of a neighbour also replaces the whole display. The no-access bit
            // selects NOACCESS; other non-zero states show as TRACKING.
            if (st != 0) return {names[0], (st & trr_no_access) ? "NOACCESS" : "TRACKING"};
            if (n == record) shown_at = int32_t(around.size());
            around.push_back(x);
        }
        r = around[size_t(shown_at)];
        cl.time = r.time;
        if (shown_at > 0) {
            // Points into `around`, so the vector must not grow from here on and the items have to
            // be printed before this block ends.
            cl.previous_record = &around[size_t(shown_at - 1)];
            cl.previous = cl.previous_record->time;
        }
        if (size_t(shown_at + 1) < around.size()) cl.next = around[size_t(shown_at + 1)].time;
        // The sign is written separately, so record 0 shows as +0 and -12 as -12. Widening to 64
        // bits before the negation keeps the lowest 32-bit number from overflowing.
        values[0] = tstat_pad(std::string(record < 0 ? "-" : "+") + std::to_string(record < 0 ? -int64_t(record) : record),
                              record_label_width);
        const column_context c = tsearch_column_context(t, *s);
        for (const trace_list_item& it : items.items)
            place(names, values, channel_plain_name(it), printed(it, c, r, cl), width);
        // A step recorder's record shows the registers it saved.
        if (s->kind == tsk_art && r.registers)
            context = broken_at_blanks(register_context_text(r.registers), context_width > 0 ? context_width : 80);
    } else {
        // The record starts out cleared, so what the reader does not fill in has a defined value
        // when the channels print it.
        trace_record_clear(r);
        if (!g_tview_window.hardware(t, mode, r)) return {names[0], "direct      NOACCESS"};
        values[0] = tstat_pad("direct", record_label_width);
        // The levels print as the method's channels do (with its channel
        // map, where it has one).
        column_context c;
        if (s) c = tsearch_column_context(t, *s);
        for (const trace_list_item& it : items.items)
            place(names, values, channel_plain_name(it), printed(it, c, r, cl), width);
    }
    std::vector<std::string> out;
    // Each names line is followed directly by its values line, so a broken display reads as name,
    // value, name, value from top to bottom.
    for (size_t i = 0; i < names.size(); ++i) {
        out.push_back(names[i]);
        out.push_back(values[i]);
    }
    out.insert(out.end(), context.begin(), context.end());
    return out;
}

void tview_command(trace_store& t, const cmd_call& call) {
    const uint32_t mode = call.rec.value;
    // The items come before the options on the command line, so they are parsed for the current
    // source; the source to show is looked up again once the options have chosen a cell.
    trace_source* s = trace_cell_source(t, tc_current);
    trace_channels_update(t);
    trace_item_list items;
    parse_trace_list_items(t.channels, s, 4, tip_list | tim_widen, items, items_capacity);
    // Steps back onto the slash, so that the option loop below finds it.
    if (items.options_follow) --interp().scan;
    const int32_t given = items.args.first;
    int cell = tc_current;
    bool track = false;
    while (skip_blanks() == '/') {
        // The options choose or follow a trace source, so the modes that read the hardware reject
        // them.
        if (mode != tvr_view) raise_cmd_error_at_element("##cbf_invcomm");
        ++interp().scan;
        args_need_keyword(view_options);
        // Each source option overwrites the cell, so the last one given wins; TRACK is independent
        // and combines with any of them.
        switch (cmd_last_match()->value) {
            case vo_file: cell = tc_secondary; break;
            case vo_ht: cell = tc_ht; break;
            case vo_flow: cell = tc_flow; break;
            case vo_bus: cell = tc_primary; break;
            default: track = true; break;
        }
    }
    // In a preview the command line is just parsed and checked; no window opens and no state is
    // allocated.
    if (args_end() == exec_preview) return;
    if (items.items.empty()) append_every_channel();
    // List-mode option items have no value to show.
    std::erase_if(items.items, [](const trace_list_item& it) { return it.control(); });
    s = trace_cell_source(t, cell);
    // Private memory is requested for one pointer. The state is allocated after the window exists,
    // so a failed open leaves nothing to free.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(tview_window*));
    if (!w) return;
    auto* v = new tview_window;
    *static_cast<tview_window**>(w->priv) = v;
    v->store = &t;
    v->source = s;
    v->mode = mode;
    v->record = given != trace_record_unset ? given : 0;
    // With TRACK an existing find record takes precedence over a record given in the command;
    // without one the given record, or 0, is the start.
    if (track && s && s->cursor != trace_record_unset) v->record = s->cursor;
    v->track = track ? tvt_follow : tvt_off;
    v->items = std::move(items);
    w->on_draw = paint;
    w->on_close = close;
    w->on_prepare = update;
    w->on_window_event = event;
    if (mode == tvr_view) {
        w->buttons = view_bar;
        w->update_flags |= wu_toolbar_text;
    }
    w->update_flags |= wu_live;
    // Painting at once fills `lines` before the command returns, so tview_window_lines has the
    // text without waiting for a repaint.
    paint(w);
    win_output_done();
}

void tview_step(window_record* w, int delta) {
    // The draw handler identifies the window's kind. It is compared before data_of, because
    // another kind's private memory must not be read as a tview_window pointer.
    tview_window* v = w && w->on_draw == paint ? data_of(w) : nullptr;
    if (!v || v->mode != tvr_view) return;
    v->record += delta;
    w->update_flags |= wu_redraw;
}

void tview_goto_shown(window_record* w) {
    tview_window* v = data_of(w);
    if (!v || !v->source || v->mode != tvr_view) return;
    // Set before the move, so that update already knows this window as the origin when the find
    // record changes.
    tsearch().move_origin = w;
    tsearch_goto_record(*v->source, v->record);
}

// The pointer refers to the window's own state: the next paint replaces the lines and closing the
// window frees them.
const std::vector<std::string>* tview_window_lines(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    const tview_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

int32_t tview_window_record(window_record* w) {
    const tview_window* v = w && w->on_draw == paint ? data_of(w) : nullptr;
    return v ? v->record : trace_record_unset;
}

}  // namespace ksx

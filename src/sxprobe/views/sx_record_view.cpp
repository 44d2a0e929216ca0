/*
 * Shows a single record, or the probe's current sample, as one line of values under a line of
 * titles. Both commands build a state and pass it to open, which stores it in the module's list
 * and puts a plain pointer to it into the window's private area. The draw, close, event and key
 * functions get the state back through sx_record_view_of, which answers null for other windows.
 * Painting reads the values afresh each time, so keys change only the record number and ask for a
 * redraw.
 */
#include "sxprobe/views/sx_record_view.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_timing_view.h"
#include "sxprobe/views/sx_find_dialog.h"
#include "sxprobe/views/sx_search.h"

namespace ksx {

namespace {

constexpr int items_max = 1200;
constexpr window_cell attr_normal = 0xC400;
constexpr window_cell attr_heading = 0xC800;

// Owns the states. They are held by pointer so that the addresses kept in the windows stay valid
// when the vector grows.
struct view_module {
    std::vector<std::unique_ptr<sx_record_view>> views;
};
view_module& vm() {
    static view_module m;
    return m;
}

// Declared early because sx_record_view_of recognises a record view by this draw function.
int paint(window_record* w);

}  // namespace

// The draw function is compared before priv is read, since the private area of another kind of
// window holds something else.
sx_record_view* sx_record_view_of(window_record* w) {
    if (!w || w->on_draw != paint || !w->priv) return nullptr;
    return *static_cast<sx_record_view**>(w->priv);
}

// The result is seven characters wide for every number, and only the last five digits are shown:
// 123456 gives "+023456" and -42 gives "-000042". Numbers outside the recording give asterisks
// with the sign of the side they lie on.
std::string sx_record_view_number(int32_t n, int32_t first, int32_t last) {
    if (n < first) return "-******";
    if (n > last) return "+******";
    char t[16];
    // Widened before the sign is changed, because negating the smallest int32_t would overflow.
    const int64_t a = n < 0 ? -int64_t(n) : int64_t(n);
    std::snprintf(t, sizeof t, "%c0%05lld", n < 0 ? '-' : '+', static_cast<long long>(a % 100000));
    return t;
}

namespace {

// available becomes false only when there is no sample or no readable recording. A record outside
// the range, or one that fails to read, still counts as available and gives its number without
// values.
std::string value_line(sx_record_view& v, bool& available) {
    sx_record rec;
    available = true;
    std::string line;
    sx_item_source src;
    if (v.direct) {
        if (!sx_current_sample(*v.rec.copy, rec)) {
            available = false;
            return {};
        }
        src.copy = v.rec.copy;
        src.map = &v.rec.copy->display_map;
        line = "direct ";
    } else {
        if (!sx_view_readable(v.rec)) {
            available = false;
            return {};
        }
        const int32_t first = sx_view_first(v.rec), last = sx_view_last(v.rec);
        line = sx_record_view_number(v.record, first, last);
        if (v.record < first || v.record > last || !sx_view_read(v.rec, v.record, rec)) return line;
        line += ' ';
        src = sx_view_item_source(v.rec);
    }
    sx_item_eval e;
    e.src = &src;
    e.number = v.direct ? 0 : v.record;
    e.record = &rec;
    // A direct sample stands alone, without records before or after it.
    if (v.direct) e.previous_offset = e.next_offset = 0;
    for (const sx_list_item& it : v.items) line += sx_item_print(e, it) + ' ';
    return line;
}

int paint(window_record* w) {
    sx_record_view* vp = sx_record_view_of(w);
    if (!vp) return 0;
    sx_record_view& v = *vp;
    w->update_flags |= wu_live;
    // The view jumps only when the tracked record differs from the one last seen. If 10 was seen
    // and the user steps to 11, repaints stay on 11 until the tracked record moves, say to 25.
    if (v.track && v.rec.copy->rec.tracked != v.tracked_seen) {
        v.tracked_seen = v.rec.copy->rec.tracked;
        if (v.tracked_seen != sx_no_record) v.record = v.tracked_seen;
    }
    bool available = true;
    const std::string values = value_line(v, available);
    v.unavailable = !available;
    // Returns before anything is drawn, so the lines of the last successful paint are kept.
    if (!available) return 1;
    std::string head = "record  ";
    for (const sx_list_item& it : v.items) {
        std::string t = it.name;
        // Each title is padded or cut to the item's width plus one blank, in step with the blank
        // value_line puts after each value. With width 8, "x.CLK" takes 9 characters; a negative
        // width counts as 0.
        t.resize(size_t(std::max(it.width, 0)) + 1, ' ');
        head += t;
    }
    v.lines = {head, values};
    win_select_region(region_whole);
    out_attribute(attr_normal);
    out_position(0, 0);
    win_clear_to_eol(attr_normal | ' ');
    out_attribute(attr_heading);
    out_position(0, 1);
    out_text(head.data(), int(head.size()));
    win_clear_to_eol(attr_heading | ' ');
    win_select_region(region_scroll_all);
    out_attribute(attr_normal);
    out_position(0, 0);
    out_text(values.data(), int(values.size()));
    win_clear_to_eol(attr_normal | ' ');
    out_position(0, 1);
    win_clear_to_region_bottom();
    w->content_width = int(std::max(head.size(), values.size()));
    w->content_height = 1;
    return 1;
}

void close_view(window_record* w) {
    sx_record_view* v = sx_record_view_of(w);
    if (!v) return;
    // The find dialogs are told while the state still exists; the erase below destroys it.
    sx_find_dialogs_view_closed(w);
    auto& r = vm().views;
    // From here on v is dangling. Clearing the pointer in the window afterwards makes
    // sx_record_view_of answer null for it, so a second close does nothing.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& p) { return p.get() == v; }), r.end());
    *static_cast<sx_record_view**>(w->priv) = nullptr;
}

// Selecting the line makes the record the recording's current record.
int event(window_record* w, int code) {
    sx_record_view* v = sx_record_view_of(w);
    if (!v || code != 2 || v->direct) return 0;
    if (v->record < sx_view_first(v->rec) || v->record > sx_view_last(v->rec)) return 0;
    sx_goto_record(v->rec, v->record);
    // Marks this record as seen, so that a tracking view does not take its own jump for a move
    // made elsewhere.
    v->tracked_seen = v->record;
    return 1;
}

// Null unless the current window is a record view; the key handlers then do nothing.
window_record* current_view() { return sx_record_view_of(windows().current) ? windows().current : nullptr; }

std::string suffix(const sx_record_view& v) { return v.rec.file ? " /FILE" : ""; }

void run(const std::string& text) { sx_tview_neighbours().execute(text); }

void setup_key(const cmd_call&) { run("Analyzer"); }
void goto_key(const cmd_call&) {
    if (current_view()) sx_goto_dialog_open(current_view());
}
void find_key(const cmd_call&) {
    if (current_view()) sx_find_dialog_open(current_view());
}
// Steps without a limit: beyond either end the view shows the asterisks of sx_record_view_number,
// and stepping back returns to the recording. A null window gives a null state, so the one test
// covers both.
void step_key(const cmd_call& call) {
    window_record* w = current_view();
    sx_record_view* v = sx_record_view_of(w);
    if (!v || v->direct) return;
    v->record += call.rec.value ? 1 : -1;
    w->update_flags |= wu_redraw;
    w->active = 1;
}
void open_key(const cmd_call& call) {
    sx_record_view* v = sx_record_view_of(current_view());
    if (!v || v->direct) return;
    // Record 42 of a file recording gives "A.T 42. /FILE" for the timing window.
    run(std::string(call.rec.value ? "A.T " : "A.L ") + std::to_string(v->record) + "." + suffix(*v));
}

constexpr command_record view_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", setup_key),
    cmd_menu("[:jumpto]Goto...", "  Goto   ", goto_key),
    cmd_menu("[:find]Find...", "  Find   ", find_key),
    cmd_menu("[:back]Back", " [back]  ", step_key).param(0),
    cmd_menu("[:fore]Fore", " [fore]  ", step_key).param(1),
    cmd_menu("[:alist]List", " [List]  ", open_key).param(0),
    cmd_menu("[:atiming]Timing", "[Timing] ", open_key).param(1),
    cmd_end(),
};

enum view_option : uint32_t { vo_file = 1, vo_track };
constexpr command_record view_options[] = {
    cmd_header(),
    cmd_value("FILE", vo_file),
    cmd_value({"T", "TRACK"}, vo_track),
    cmd_end(),
};

// The columns: widened to their titles, without items that need the
// previous record; the single-record set when none is given.
std::vector<sx_list_item> columns_of(const sx_item_list& parsed, sx_copy& c) {
    sx_item_list l = parsed;
    if (l.items.empty()) sx_default_view_set(c, sxu_list | sxm_widen, l, items_max);
    std::vector<sx_list_item> out;
    // Items that compare with the previous record are dropped from the typed list and from the
    // default set alike, as the view holds one record only.
    for (const sx_list_item& it : l.items)
        if (!(it.flags & sxi_needs_previous)) out.push_back(it);
    return out;
}

void open(std::unique_ptr<sx_record_view> state) {
    // Two fixed lines: one a printout shows only, then the titles.
    window_record* w = win_open(wo_text8, 0, 2, 0, 2, sizeof(sx_record_view*));
    // When no window opens, the state is freed on return, since it has not yet been handed to the
    // module.
    if (!w) return;
    // The window returned may already show a record view; its old state has to go before the
    // private pointer is overwritten.
    if (sx_record_view_of(w)) close_view(w);
    vm().views.push_back(std::move(state));
    *static_cast<sx_record_view**>(w->priv) = vm().views.back().get();
    // Has to be set before the first paint, which finds its state only if the draw function
    // matches.
    w->on_draw = paint;
    w->on_close = close_view;
    w->on_window_event = event;
    w->buttons = view_keys;
    w->update_flags |= wu_live;
    paint(w);
    win_output_done();
}

void view_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    sx_item_list parsed;
    sx_list_begin(c, sxk_record, sxu_list | sxm_widen, parsed, items_max);
    bool file = false, track = false;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(view_options);
        if (cmd_last_match()->value == vo_file) file = true;
        else track = true;
    }
    if (args_end() == exec_preview) return;
    auto v = std::make_unique<sx_record_view>();
    v->rec = sx_view_recording{&c, file, false};
    v->track = track;
    // Without a record on the line the view starts at record 0. A tracking view then moves to the
    // tracked record if there is one, and having it noted as seen keeps the first paint from
    // jumping again.
    v->record = parsed.first == sx_no_record ? 0 : parsed.first;
    v->tracked_seen = c.rec.tracked;
    if (track && c.rec.tracked != sx_no_record) v->record = c.rec.tracked;
    v->items = columns_of(parsed, c);
    open(std::move(v));
}

void get_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    sx_item_list parsed;
    sx_list_begin(c, sxk_none, sxu_list | sxm_widen, parsed, items_max);
    if (args_end() == exec_preview) return;
    auto v = std::make_unique<sx_record_view>();
    v->rec = sx_view_recording{&c, false, false};
    // Makes each paint take the current sample, so no record number is taken from the line, and
    // the step, List and Timing keys have no effect.
    v->direct = true;
    v->items = columns_of(parsed, c);
    open(std::move(v));
}

constexpr command_record rows[] = {
    cmd_header(),
    cmd_command({"V", "VIEW"}, view_cmd, "sx:a.v"),
    cmd_command({"G", "GET"}, get_cmd, "sx:a.g"),
    cmd_end(),
};

}  // namespace

const command_record* sx_record_view_rows() { return rows; }
void sx_record_view_reset() { vm().views.clear(); }

}  // namespace ksx

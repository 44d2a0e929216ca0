#include "hll/var_view.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <type_traits>
#include <cstring>
#include <cstdio>
#include <new>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "files/file_layer.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_menus.h"
#include "hll/var_render.h"
#include "hll/var_selection.h"
#include "hostcmd/store.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

// Open flags of the View and Watch windows.
constexpr uint32_t view_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant;
// Cells of an item that does not evaluate.
constexpr window_cell failed_item_blank = 0x2000000u | ' ';
// The debugger's emulator time-out: the drawing goes on past such items.
constexpr int emu_timeout_code = 6;
constexpr int view_initial_lines = 5;
// A selection dragged or copied out is shorter than a command line.
constexpr size_t transfer_text_max = 4200;

// The window's private state: the menus' record first (they read it
// there), then the window's own state.
struct var_view_priv {
    var_menu_window menu;
    var_view_window* view;
};
static_assert(std::is_standard_layout_v<var_view_priv>, "the menus read their record at the start");

var_view_window* state_of(window_record* w) {
    return w && w->priv ? static_cast<var_view_priv*>(w->priv)->view : nullptr;
}

// The errors of one command's evaluations: the first is shown, once.
struct evaluation_report {
    bool error_shown = false;
    bool memory_shown = false;
};

// The format of a new item: its own copy without the line state of another.
var_display_format without_line_state(var_display_format f) {
    f.line_marks = nullptr;
    f.spotlight_table = nullptr;
    f.line_types = nullptr;
    f.line_capacity = 0;
    return f;
}

// The item whose line state the renderer updates, for one drawing or
// evaluation (none afterwards, however it ends).
class format_pointer {
public:
    format_pointer(hll_state& h, var_display_format& f) : h_(h) { h.formats.pointer = &f; }
    ~format_pointer() { h_.formats.pointer = nullptr; }
    format_pointer(const format_pointer&) = delete;
    format_pointer& operator=(const format_pointer&) = delete;

private:
    hll_state& h_;
};

// A slot takes an expression: text, format, a fresh context.
void slot_take(var_view_slot& s, const var_expression_argument& e) {
    s.context = hll_make_owned_context();
    std::memcpy(s.context->text, e.text.c_str(), e.text.size() + 1);
    s.context->format = without_line_state(e.format);
    s.lines = 1;
}

// Evaluates a slot's item; its line count comes from the result's type.
// The first evaluation error of a command is shown with its mark; a user
// break (no key stored) ends the command quietly.
void evaluate_slot(hll_state& h, var_view_slot& s, int start, evaluation_report& report) {
    var_format_guard keep_format(h);
    hll_context_guard current(h, *s.context);
    h.formats.current = s.context->format;
    format_pointer item(h, s.context->format);
    s.lines = 1;
    if (!hll_init_context(h)) {
        if (!report.memory_shown) msg_show_out_of_memory();
        report.memory_shown = true;
        return;
    }
    try {
        hll_value* v = hll_evaluate_text(h);
        s.lines = std::max(1, var_item_line_count(h, v->type, 0));
    } catch (const hll_error&) {
        s.context->result = nullptr;
        if (!h.error.key) {
            cmd_finish(1);
            raise_quiet();
        }
        if (!report.error_shown) {
            interp_state& st = interp();
            const int saved = st.scan;
            st.scan = start + h.error.offset + 1;
            hll_print_stored_error(h);
            st.scan = saved;
        }
        report.error_shown = true;
    }
}

// The slots of a window before it opens: the expressions first, then
// empty items up to the capacity.
std::vector<var_view_slot> make_slots(hll_state& h, const std::vector<var_expression_argument>& items, int capacity,
                                      evaluation_report& report) {
    std::vector<var_view_slot> slots(size_t(std::max(capacity, 1)));
    for (size_t i = 0; i < items.size(); ++i) {
        slot_take(slots[i], items[i]);
        evaluate_slot(h, slots[i], items[i].start, report);
    }
    const var_expression_argument empty{"", h.formats.current, 0};
    for (size_t i = items.size(); i < slots.size(); ++i) {
        slot_take(slots[i], empty);
        hll_context_guard current(h, *slots[i].context);
        hll_init_context(h);
    }
    return slots;
}

void view_close(window_record* w) {
    if (!w || !w->priv) return;
    auto* p = static_cast<var_view_priv*>(w->priv);
    delete p->view;
    p->view = nullptr;
}

// The target runs, stops, or the symbols change: the items are drawn again
// (their trees are parsed again when the symbols changed).
void view_refresh(window_record* w) { w->update_flags |= wu_live; }

// The reference window with TRACK follows the address other windows track.
void ref_refresh(window_record* w) {
    var_view_window* v = state_of(w);
    if (v && v->track && v->h && v->h->debugger) {
        const address_settings& a = v->h->debugger->addresses;
        const bool program = a.track_program.offset || a.track_program.mode;
        const address_value at = program ? a.track_program : a.track_data;
        v->tracked_offset = at.offset;
        v->tracked_class = at.mode;
    }
    view_refresh(w);
}

// VAR.ADDWATCH lines from the bottom item up, so that a replay restores
// the order; the items Var.Watch itself opened with come back with the
// window's command.
void watch_store(window_record* w) {
    var_view_window* v = state_of(w);
    store_window(w);
    if (!v) return;
    for (int i = v->count - 1; i >= 0; --i) {
        const var_view_slot& s = v->slots[size_t(i)];
        if (s.kept && s.context && s.context->text[0]) store_write_line(std::string("VAR.ADDWATCH ") + s.context->text);
    }
    store_write_empty();
}

void view_status(window_record* w) {
    if (var_view_window* v = state_of(w); v && v->h) var_view_status(*v->h);
}

int ref_draw(window_record* w);

// --- the watch window's entry panel -------------------------------------------------

var_view_window* panel_watch() {
    window_record* w = windows().current;
    var_view_window* v = state_of(w);
    return v && v->kind == var_kind_watch ? v : nullptr;
}

int entry_field(const panel_element*, char* text, int capacity, int mode) {
    var_view_window* v = panel_watch();
    if (!v) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", v->entry.c_str());
    if (mode == panel_cb_activate) v->entry.assign(text, std::min(std::strlen(text), size_t(var_entry_text_max - 1)));
    return 0;
}

bool pascal_language(hll_state& h) {
    const hll_language_record* language = hll_current_language(h);
    return language && (language->flags & var_pascal_languages);
}

// Watch and View: the command of the entry text, which is cleared; the
// text goes to the history.
int entry_command(const panel_element* e, char* text, int capacity, int mode) {
    var_view_window* v = panel_watch();
    if (!v || mode != panel_cb_activate) return 0;
    const std::string command = var_watch_entry_command(v->entry, e->value != 0, pascal_language(*v->h));
    if (!v->entry.empty() && services().session.history_add) services().session.history_add(v->entry.c_str());
    v->entry.clear();
    std::snprintf(text, size_t(capacity) + 1, "%s", command.c_str());
    return 1;
}

// The symbol browser over the entry text (a pattern when it holds '*' or
// '?'); the chosen name replaces the text.
// The chosen name goes into the entry of the watch window, while it is
// still open.
void take_chosen_symbol(window_record* window, const std::string& name) {
    for (window_record* w : windows().list) {
        if (w != window) continue;
        var_view_window* v = state_of(w);
        if (!v || v->kind != var_kind_watch) return;
        v->entry = name.substr(0, var_entry_text_max - 1);
        w->update_flags |= wu_redraw;
        return;
    }
}

int entry_symbols(const panel_element*, char*, int, int mode) {
    var_view_window* v = panel_watch();
    if (!v || mode != panel_cb_activate || !v->h->services.browse_symbols) return 0;
    const bool pattern = v->entry.find_first_of("*?") != std::string::npos;
    v->h->services.browse_symbols(pattern ? v->entry : std::string(), windows().current, take_chosen_symbol);
    return 0;
}

int entry_remove_all(const panel_element*, char*, int, int mode) {
    var_view_window* v = panel_watch();
    if (!v || mode != panel_cb_activate) return 0;
    v->count = 0;
    windows().current->update_flags |= wu_redraw;
    win_mark_all_changed();
    return 0;
}

// Element kinds of the panel language used here.
enum : int32_t { wpk_label = 0, wpk_button = 9, wpk_edit = 10, wpk_default_button = 35 };
constexpr uint16_t watch_panel_mode = 1;

// --- opening -----------------------------------------------------------------------

window_record* find_watch_window() { return var_watch_window_of(nullptr); }

void open_view(hll_state& h, int kind, const std::vector<var_expression_argument>& items, bool track = false) {
    const int capacity = kind == var_kind_watch ? var_watch_capacity
                         : kind == var_kind_ref ? var_ref_capacity
                                                : int(items.size());
    evaluation_report report;
    std::vector<var_view_slot> slots = make_slots(h, items, capacity, report);
    int height = 0;
    for (size_t i = 0; i < items.size(); ++i) height += slots[i].lines;
    const uint32_t flags = view_open_flags | (kind == var_kind_watch ? uint32_t(wo_panel) : 0u);
    window_record* w = win_open(flags, 0, 1, 0, 0, sizeof(var_view_priv));
    if (!w) {
        // The same window exists and came to the front (the slots go).
        return;
    }
    auto* v = new var_view_window;
    new (w->priv) var_view_priv{{&h, var_view_remove_line, var_view_format_line}, v};
    v->h = &h;
    v->kind = kind;
    v->count = kind == var_kind_ref ? capacity : int(items.size());
    v->slots = std::move(slots);
    v->track = track;
    if (kind == var_kind_watch) w->key = var_watch_window_key;
    w->content_width = size_not_given;
    w->content_height = size_not_given;
    w->on_draw = kind == var_kind_ref ? ref_draw : var_view_draw;
    w->on_prepare = kind == var_kind_ref ? ref_refresh : view_refresh;
    w->on_close = view_close;
    w->on_window_event = var_view_event;
    w->on_status_text = view_status;
    w->local_menu = var_menu_tables(-1, kind == var_kind_watch);
    if (kind == var_kind_watch) {
        w->on_store = watch_store;
        // The entry panel above the items.
        w->view.panel_list = var_watch_panel;
        w->view.panel_mode = watch_panel_mode;
        w->panel_header_height = int16_t(panel_measure_height(w));
    }
    if (track) ref_refresh(w);
    // At least five lines show unless WinPOS asked for a size.
    if (!w->requested_height) w->requested_height = std::max(height, view_initial_lines);
    w->on_draw(w);
    // A window with nothing to show yet takes the default width.
    bool shown = false;
    for (int i = 0; i < v->count; ++i) shown = shown || v->slots[size_t(i)].context->text[0];
    if (!shown) w->content_width = size_not_given;
    win_output_done();
}

// Adds the expressions above the items (or removes the first item equal to
// each of them).
void watch_update(hll_state& h, window_record* w, bool remove) {
    var_view_window& v = *state_of(w);
    var_format_guard keep_format(h);
    // New items start from the first item's format, without its line state.
    if (!v.slots.empty() && v.slots[0].context) h.formats.current = without_line_state(v.slots[0].context->format);
    const std::vector<var_expression_argument> items = var_read_expressions(h, false);
    args_end();
    if (items.empty()) return;
    if (remove) {
        for (const var_expression_argument& e : items)
            for (int i = 0; i < v.count; ++i)
                if (e.text == v.slots[size_t(i)].context->text) {
                    var_watch_remove(v, i);
                    break;
                }
        w->update_flags |= wu_redraw;
        return;
    }
    const int capacity = int(v.slots.size());
    const int n = std::min(int(items.size()), capacity);
    var_watch_rotate(v, n);
    if (v.count < capacity) v.count = std::min(v.count + n, capacity);
    evaluation_report report;
    for (int i = 0; i < n; ++i) {
        var_view_slot& s = v.slots[size_t(i)];
        slot_take(s, items[size_t(i)]);
        s.kept = true;
        evaluate_slot(h, s, items[size_t(i)].start, report);
    }
    w->update_flags |= wu_redraw;
}

// The window line under the mouse, counted from the first item line.
int line_at_mouse(window_record* w) { return mouse().line - w->view.fixed_lines_shown + w->view.scroll_line; }

// A click: the element of the item under the mouse becomes the selection,
// its access path the selection text (a value element also gives the line
// kinds it offers); an item that did not evaluate gives its text. The
// clicked cell's word tells the element: the walk over each item's type
// meets it where the renderer wrote it.
bool select_item_at_mouse(window_record* w, var_view_window& v) {
    hll_state& h = *v.h;
    var_selection_reset(h);
    win_edit_end();
    const int line = line_at_mouse(w);
    const uint32_t field = win_select_field_at_mouse(w);
    var_hit_begin(h, field, line);
    var_format_guard keep_format(h);
    int first = 0;
    for (int i = 0; i < v.count; ++i) {
        const var_view_slot& s = v.slots[size_t(i)];
        hll_expression_context& c = *s.context;
        const int lines = s.lines;
        if (c.text[0] && c.result && field) {
            hll_context_guard current(h, c);
            h.formats.current = c.format;
            format_pointer item(h, c.format);
            var_load_window_attributes(h);
            var_hit_item(h, first);
            if (var_select_item_text(h, c.text, c.result->type, &c.format, c.result->display_flags)) {
                h.selection.line_index = line;
                const int at = h.selection.state == var_hit_element ? first + h.selection.line : first;
                win_set_cursor(w, 0, -1, at - w->view.scroll_line);
                return true;
            }
        } else if (c.text[0] && !c.result && line >= first && line < first + lines) {
            h.selection.text = c.text;
            h.selection.format = nullptr;
            h.selection.line_index = line;
            win_set_cursor(w, 0, -1, first - w->view.scroll_line);
            return true;
        }
        first += lines;
    }
    return false;
}

// Drop or paste: the text becomes an item.
void take_dropped_text(window_record* w, var_view_window& v, const std::string& text) {
    const std::string command = var_drop_command(*v.h, v.kind == var_kind_watch, text);
    if (command.empty()) return;
    windows().current = w;
    cmd_execute_in_window_device(command.c_str());
}

}  // namespace

void var_watch_rotate(var_view_window& v, int n) {
    if (v.slots.empty()) return;
    n %= int(v.slots.size());
    std::rotate(v.slots.rbegin(), v.slots.rbegin() + n, v.slots.rend());
}

void var_watch_remove(var_view_window& v, int index) {
    if (index < 0 || index >= v.count) return;
    std::rotate(v.slots.begin() + index, v.slots.begin() + index + 1, v.slots.end());
    --v.count;
}

int var_view_draw(window_record* w) {
    var_view_window* vp = state_of(w);
    if (!vp || !vp->h) return 0;
    var_view_window& v = *vp;
    hll_state& h = *v.h;
    var_format_guard keep_format(h);
    if (w->view.panel_list) panel_serialize_state(w);
    win_select_region(region_scroll_all);
    var_load_window_attributes(h);
    // The name field of fixed layouts: the longest fixed item's text.
    int fixed_width = 0;
    for (int i = 0; i < v.count; ++i) {
        const hll_expression_context& c = *v.slots[size_t(i)].context;
        if (c.format.fixed) fixed_width = std::max(fixed_width, int(std::strlen(c.text)));
    }
    const int last_visible = w->view.scroll_line + (w->buf_height - w->fixed_lines);
    int line = 0, widest = 1;
    bool timed_out = false, more_below = false;
    for (int i = 0; i < v.count; ++i) {
        var_view_slot& s = v.slots[size_t(i)];
        if (line > last_visible + 1) {
            line += s.lines;
            more_below = true;
            continue;
        }
        hll_expression_context& c = *s.context;
        hll_context_guard current(h, c);
        h.formats.current = c.format;
        format_pointer item(h, c.format);
        out_attribute(0);
        out_position(0, line);
        try {
            if (c.text[0]) {
                if (!c.heap && !hll_init_context(h)) hll_raise(h, "!out of memory");
                hll_evaluate_text(h);
                var_render_context_line(h, c, c.format.fixed ? fixed_width : 0);
            }
            widest = std::max(widest, output().column);
            win_clear_to_eol(' ');
            const int drawn = output().line - line + 1;
            s.lines = std::max(1, drawn);
            line += s.lines;
        } catch (const hll_error& e) {
            c.result = nullptr;
            if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
                if (h.debugger->error.code != emu_timeout_code) {
                    emu_error_report(*h.debugger);
                    return -1;
                }
                timed_out = true;
                line += s.lines;
                continue;
            }
            for (int k = 0; k < s.lines; ++k) {
                out_position(0, line + k);
                win_clear_to_eol(failed_item_blank);
            }
            out_attribute(0);
            out_position(c.format.tree ? 2 : 0, line);
            std::string text = c.text;
            if (c.format.fixed && int(text.size()) < fixed_width) text.resize(size_t(fixed_width), ' ');
            text += " = ?";
            out_text(text.data(), int(text.size()));
            widest = std::max(widest, output().column);
            line += s.lines;
        }
    }
    out_attribute(0);
    out_position(0, std::min(line, last_visible + 1));
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = widest;
    if (timed_out && h.debugger) {
        emu_set_error(*h.debugger, emu_timeout_code);
        emu_error_report(*h.debugger);
        return -1;
    }
    return more_below ? 2 : 1;
}

void var_view_command(hll_state& h, const cmd_call& call) {
    const int kind = int(call.rec.value);
    var_format_guard keep_format(h);
    const std::vector<var_expression_argument> items = var_read_expressions(h, false);
    if (args_end() == exec_preview) return;
    open_view(h, kind, items);
}

void var_add_watch_command(hll_state& h, const cmd_call& call) {
    const bool remove = call.rec.value == 1;
    window_record* w = cmd_executing() ? find_watch_window() : nullptr;
    if (!w) {
        var_format_guard keep_format(h);
        const std::vector<var_expression_argument> items = var_read_expressions(h, false);
        if (args_end() == exec_preview || remove) return;
        // The window's own command brings these back when it is stored.
        open_view(h, var_kind_watch, items);
        return;
    }
    watch_update(h, w, remove);
}

namespace {

constexpr command_record ref_options[] = {
    cmd_header(),
    cmd_value({"T", "TRACK"}, 1).label("  Track  "),
    cmd_end(),
};

}  // namespace

void var_ref_command(hll_state& h, const cmd_call&) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    var_parse_format_options(h, var_options_no_expression);
    bool track = false;
    interp_state& ip = interp();
    while (ip.buffer[ip.scan] == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(ref_options);
        track = true;
        skip_blanks();
    }
    if (args_end() == exec_preview) return;
    open_view(h, var_kind_ref, {}, track);
}

// Var.EXPORT <file> and the arguments of Var.View: the view goes to the
// printer's file output as comma-separated values instead of the screen.
void var_export_command(hll_state& h, const cmd_call&) {
    const int mode = services().print.export_begin();
    if (mode == export_dialog) return;
    var_format_guard keep_format(h);
    std::vector<var_expression_argument> items;
    try {
        items = var_read_expressions(h, false);
        if (args_end() == exec_preview || mode != export_started) {
            services().print.export_end(false);
            return;
        }
        open_view(h, var_kind_view, items);
    } catch (...) {
        services().print.export_end(false);
        throw;
    }
    services().print.export_end(true);
}

var_view_window* var_view_state(window_record* w) {
    return w && w->on_window_event == var_view_event ? state_of(w) : nullptr;
}

int var_view_item_at_line(const var_view_window& v, int line) {
    if (line < 0) return -1;
    int first = 0;
    for (int i = 0; i < v.count && i < int(v.slots.size()); ++i) {
        const int lines = std::max(1, v.slots[size_t(i)].lines);
        if (line < first + lines) return i;
        first += lines;
    }
    return -1;
}

void var_view_remove_line(window_record* w, int line) {
    var_view_window* v = var_view_state(w);
    if (!v || v->kind != var_kind_watch) return;
    const int i = var_view_item_at_line(*v, line);
    if (i < 0) return;
    var_watch_remove(*v, i);
    w->update_flags |= wu_redraw;
}

void var_view_format_line(window_record* w, int line) {
    var_view_window* v = var_view_state(w);
    if (!v) return;
    const int i = var_view_item_at_line(*v, line);
    if (i < 0) return;
    var_format_dialog(*v->h, &v->slots[size_t(i)].context->format, w);
}

int var_view_event(window_record* w, int code) {
    var_view_window* vp = state_of(w);
    if (!vp || !vp->h) return 0;
    var_view_window& v = *vp;
    hll_state& h = *v.h;
    const int previous = v.last_event;
    v.last_event = code;
    // The entry panel's elements come as choice items that do not follow a
    // click.
    if (v.kind == var_kind_watch && (code == hook_choice_keys || (code == hook_choice && previous != 2)) &&
        panel_on_event(w, code))
        return 1;
    const bool watch = v.kind == var_kind_watch;
    switch (code) {
        case 1:
            // The menu opens over the element under the mouse: a value
            // element offers its line kinds, anything else the menus of
            // the expression.
            select_item_at_mouse(w, v);
            if (h.selection.state == var_hit_element) {
                hll_evaluate_expression(h, var_probe_output{});
                w->local_menu = var_line_kind_menu_tables();
                return 1;
            }
            var_menu_select(h, w, watch);
            return 1;
        case 2: return select_item_at_mouse(w, v) ? 1 : 0;
        case 3: return var_view_value_tip(w, h);
        case 4:
            // A double click: a value element takes its default line kind
            // (open or close, a number's next base); another selection is
            // set.
            if (h.selection.line_index < 0) select_item_at_mouse(w, v);
            if (h.selection.state == var_hit_element) {
                var_line_kind_apply(w, h, 0);
                return 1;
            }
            if (h.selection.text.empty()) return 0;
            h.selection.action = va_set_value;
            var_build_command(h);
            return 1;
        case 102:
            // Open or close the element.
            if (h.selection.state != var_hit_element) return 0;
            var_line_kind_apply(w, h, 1);
            return 1;
        case 16:
        case 18:
            if (!watch) return 0;
            h.selection.action = va_remove;
            var_build_command(h);
            return 1;
        case 20:
            h.selection.action = va_format;
            var_build_command(h);
            return 1;
        case 100: return var_view_track_selection(h);
        case hook_title_changed:
            // A text dropped on the window.
            take_dropped_text(w, v, windows().event_text);
            return 1;
        case hook_drag_agree: return var_view_transfer_text(h);
        default: return 0;
    }
}

int var_view_value_tip(window_record* w, hll_state& h) {
    // The selection's line with its value, over the line it was taken from.
    if (h.selection.text.empty() || h.selection.line_index < 0) return 0;
    if (h.selection.state == var_hit_element) {
        hll_evaluate_expression(h, var_probe_output{});
        return 1;
    }
    std::string value;
    if (!var_expression_value_text(h, &value, h.selection.text.c_str())) return 0;
    const std::string tip = h.selection.text + " = " + value;
    const int line = h.selection.line_index - w->view.scroll_line;
    win_edit_begin(w, tip, 0, 0, line, int(tip.size()) - 1, line);
    return 1;
}

int var_view_track_selection(hll_state& h) {
    // The probe makes the selection's address the tracking and last address.
    if (!h.selection.text.empty()) hll_evaluate_expression(h, var_probe_output{});
    return 1;
}

int var_view_transfer_text(hll_state& h) {
    if (h.selection.text.empty() || h.selection.text.size() >= transfer_text_max) return 0;
    windows().event_text = h.selection.text;
    return 1;
}

void var_view_status(hll_state& h) {
    if (!h.debugger) return;
    const var_selection& s = h.selection;
    if (!s.address_known || !s.address_class) return;
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = s.address;
    a.mode = s.address_class;
    print_address_column(h.debugger->addresses, a);
    out_cstring("  ");
    if (h.symbols) print_address_in_function(*h.symbols, a.offset, a.mode, 60);
}

std::vector<std::string> var_scan_line_references(hll_state& h, uint32_t offset, uint32_t access_class, int maximum,
                                                  bool keep_return) {
    constexpr int name_max = 246;
    constexpr size_t line_text_max = 4000;
    // The lines looked at from the address's line on: a bound on the work
    // of one draw that, unlike a time limit, gives the same names on a fast
    // host and on a slow or busy one.
    constexpr int line_limit = 1000;
    std::vector<std::string> found;
    if (!h.symbols || !h.services.source_line || maximum <= 0) return found;
    symdb_line* l = find_line_at_address(*h.symbols, offset, access_class);
    if (!l || !l->file) return found;
    std::vector<std::string> seen;
    const int first = std::max(l->line, 1);
    for (int n = first; n - first < line_limit; ++n) {
        std::string text;
        if (!h.services.source_line(l->file, n, text)) break;
        if (text.size() > line_text_max) text.resize(line_text_max);
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            if (!start) {
                ++i;
                continue;
            }
            size_t e = i;
            while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
            const std::string name = text.substr(i, e - i);
            i = e;
            if (int(name.size()) > name_max) continue;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            if (!keep_return && name == "return") continue;
            seen.push_back(name);
            // A source name is compared exactly; the one visible at the
            // address must be a variable.
            symdb_symbol* symbol = nullptr;
            if (choose_same_named_symbol(*h.symbols, name.c_str(), 0, offset, access_class, &symbol) != 0 || !symbol ||
                symbol->kind != symk_variable)
                continue;
            found.push_back(name);
            if (int(found.size()) >= maximum) return found;
        }
    }
    return found;
}

namespace {

int ref_draw(window_record* w) {
    var_view_window* v = state_of(w);
    if (!v || !v->h) return 0;
    hll_state& h = *v->h;
    uint32_t offset = v->tracked_offset, access_class = v->tracked_class;
    if (!v->track) {
        if (!h.symbols) return var_view_draw(w);
        offset = symref_pc(*h.symbols);
        access_class = symref_pc_class(*h.symbols);
    }
    if (!v->scanned || offset != v->scanned_offset || access_class != v->scanned_class) {
        v->scanned = true;
        v->scanned_offset = offset;
        v->scanned_class = access_class;
        for (const std::string& name : var_scan_line_references(h, offset, access_class, int(v->slots.size()), true)) {
            bool held = false;
            for (const var_view_slot& s : v->slots) held = held || name == s.context->text;
            if (held) continue;
            const var_display_format format = without_line_state(v->slots.back().context->format);
            var_watch_rotate(*v, 1);
            slot_take(v->slots[0], {name, format, 0});
            hll_context_guard current(h, *v->slots[0].context);
            hll_init_context(h);
        }
    }
    return var_view_draw(w);
}

}  // namespace

//   mode right bottom left top kind callback value label
const panel_element var_watch_panel[] = {
    {watch_panel_mode, 27, -1, 0, 0, wpk_edit, entry_field, var_entry_text_max, nullptr, nullptr, nullptr, nullptr},
    {watch_panel_mode, 31, -1, 28, 0, wpk_button, entry_symbols, 0, "[:symbols]", nullptr, nullptr, nullptr},
    {watch_panel_mode, 32, -1, 31, 0, wpk_label, nullptr, 0, "\x0B", nullptr, nullptr, nullptr},
    {watch_panel_mode, 42, -1, 33, 0, wpk_default_button, entry_command, 0, "[:varwatchex]Watch", nullptr, nullptr,
     nullptr},
    {watch_panel_mode, 51, -1, 43, 0, wpk_button, entry_command, 1, "[:varviewex]View", nullptr, nullptr, nullptr},
    {watch_panel_mode, 52, -1, 51, 0, wpk_label, nullptr, 0, "\x0B", nullptr, nullptr, nullptr},
    {watch_panel_mode, 56, -1, 53, 0, wpk_button, entry_remove_all, 0, "[:removeall]", nullptr, nullptr, nullptr},
    {},
};

}  // namespace ksx

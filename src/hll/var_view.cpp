#include "hll/var_view.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "hostcmd/store.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// Open flags of the View and Watch windows.
constexpr uint32_t view_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant;
// Cells of an item that does not evaluate.
constexpr window_cell failed_item_blank = 0x2000000u | ' ';
// The debugger's emulator time-out: the drawing goes on past such items.
constexpr int emu_timeout_code = 6;
constexpr int view_initial_lines = 5;

var_view_window* state_of(window_record* w) { return w ? static_cast<var_view_window*>(w->priv) : nullptr; }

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
        hll_value* v = hll_evaluate_text_cached(h);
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
    if (var_view_window* v = state_of(w)) v->~var_view_window();
}

// The target runs, stops, or the symbols change: the items are drawn again
// (their trees are parsed again when the symbols changed).
void view_refresh(window_record* w) { w->update_flags |= wu_live; }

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

window_record* find_watch_window() {
    const device_record* device = device_current();
    for (window_record* w : windows().list)
        if (w->key == var_watch_window_key && (!device || w->device == device)) return w;
    return nullptr;
}

void open_view(hll_state& h, int kind, const std::vector<var_expression_argument>& items) {
    const int capacity = kind == var_kind_watch ? var_watch_capacity : int(items.size());
    evaluation_report report;
    std::vector<var_view_slot> slots = make_slots(h, items, capacity, report);
    int height = 0;
    for (size_t i = 0; i < items.size(); ++i) height += slots[i].lines;
    window_record* w = win_open(view_open_flags, 0, 1, 0, 0, sizeof(var_view_window));
    if (!w) {
        // The same window exists and came to the front (the slots go).
        return;
    }
    auto* v = new (w->priv) var_view_window;
    v->h = &h;
    v->kind = kind;
    v->count = int(items.size());
    v->slots = std::move(slots);
    if (kind == var_kind_watch) w->key = var_watch_window_key;
    w->content_width = size_not_given;
    w->content_height = size_not_given;
    w->on_draw = var_view_draw;
    w->on_prepare = view_refresh;
    w->on_close = view_close;
    if (kind == var_kind_watch) w->on_store = watch_store;
    // At least five lines show unless WinPOS asked for a size.
    if (!w->requested_height) w->requested_height = std::max(height, view_initial_lines);
    var_view_draw(w);
    win_output_done();
}

// Adds the expressions above the items (or removes the first item equal to
// each of them).
void watch_update(hll_state& h, window_record* w, bool remove) {
    var_view_window& v = *state_of(w);
    var_format_guard keep_format(h);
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
    win_select_region(region_scroll_all);
    var_load_plain_attributes(h);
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
                hll_evaluate_text_cached(h);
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

}  // namespace ksx

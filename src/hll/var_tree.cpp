/*
 * Lists a tree of modules, functions and variables in a window, draws each variable's value beside
 * its name, and turns clicks on the lines into selections, menus and commands. The command builds
 * a var_tree_window in the window's private storage, and the callbacks it installs find that
 * record again through var_tree_of. A value of several lines is held as the variable's entry
 * followed by continuation entries, so entry index and window line stay the same number. Drawing
 * and hit testing set up the same format and context, so that a click is walked as the line was
 * drawn. A click leaves its kind in the record and its target in the shared selection, and later
 * events act on both.
 */
#include "hll/var_tree.h"

#include <algorithm>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_state.h"
#include "hll/hll_context.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_render.h"
#include "hll/var_selection.h"
#include "hll/var_table.h"
#include "hll/var_view.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/window_marks.h"
#include "screen/window_refresh.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr uint32_t tree_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant;
constexpr window_cell module_attribute = 0x2007E00;
constexpr window_cell function_attribute = 0x2001C00;
// The columns a tree-format value line keeps before its name.
constexpr int tree_margin = 2;

void tree_close(window_record* w) {
    var_tree_window* t = var_tree_of(w);
    if (!t) return;
    // The selection is shared by all windows and may point into this window's tree. It is cleared
    // only while it still names this tree, so that closing one window leaves another's selection
    // alone.
    if (t->h && t->h->selection.tree == &t->tree) {
        t->h->selection.tree = nullptr;
        t->h->selection.tree_shift = nullptr;
    }
    // The line state and the entries are released while the record still lives. The explicit
    // destructor call then ends what the placement new in var_tree_command began.
    var_line_state_free(t->context->format);
    free_tree_entries(t->tree);
    t->~var_tree_window();
}

void tree_refresh(window_record* w) { w->update_flags |= wu_live; }

void tree_status(window_record* w) {
    if (var_tree_window* t = var_tree_of(w); t && t->h) var_view_status(*t->h);
}

// The continuation entries behind the entry at `index`.
int continuation_count(const tree_list& tree, int index) {
    // Counts up to the first entry of another kind. A variable at 4 with continuations at 5 and 6
    // and a function at 7 gives 2; a one-line value gives 0.
    int n = 0;
    while (index + 1 + n < tree.count() && tree.entries[size_t(index + 1 + n)].kind == var_tree_continuation) ++n;
    return n;
}

// The window's format made current for drawing and hit tests: open 0 (no
// evaluation side effects), the tree format as the window has it.
struct tree_format_scope {
    // Members are constructed in this order and destroyed in reverse, so the context guard ends
    // before the format guard. Both must exist before the constructor body changes anything.
    var_format_guard keep;
    hll_context_guard current;
    tree_format_scope(hll_state& h, hll_expression_context& c) : keep(h), current(h, c) {
        c.format.open = 0;
        h.formats.current = c.format;
    }
};

// Null for a continuation entry, which carries no record, and for a record of another kind, so
// callers can pass any entry.
symdb_symbol* variable_of(const tree_entry& e) {
    const auto* s = static_cast<const symdb_header*>(e.record);
    return s && s->kind == symk_variable ? const_cast<symdb_symbol*>(static_cast<const symdb_symbol*>(s)) : nullptr;
}

}  // namespace

// The draw callback doubles as the window's type tag: the private storage is cast only when it
// matches. A null window or one of another kind gives null.
var_tree_window* var_tree_of(window_record* w) {
    return w && w->on_draw == var_tree_draw ? static_cast<var_tree_window*>(w->priv) : nullptr;
}

int var_tree_entry_line(const tree_list& tree, int line) {
    if (line < 0 || line >= tree.count()) return -1;
    while (line > 0 && tree.entries[size_t(line)].kind == var_tree_continuation) --line;
    return line;
}

// Adds or removes continuation entries right behind `line` when a value grows or shrinks. The list
// comes as an untyped pointer because the selection calls this through its tree_shift hook. Entry
// references and iterators held across the call may become invalid.
void var_tree_shift_entries(void* p, int line, int delta) {
    auto& tree = *static_cast<tree_list*>(p);
    if (line < 0 || line >= tree.count() || delta == 0) return;
    const auto at = tree.entries.begin() + line + 1;
    if (delta > 0) {
        tree.entries.insert(at, size_t(delta), tree_entry{nullptr, var_tree_continuation, 0, 0});
        return;
    }
    // Only continuation lines go: the entries behind them are other symbols.
    int n = 0;
    // Asked to remove 3 lines where only 2 continuations follow, this stops at 2.
    while (n < -delta && line + 1 + n < tree.count() && tree.entries[size_t(line + 1 + n)].kind == var_tree_continuation)
        ++n;
    tree.entries.erase(at, at + n);
}

void var_tree_lines_changed(hll_state& h, var_display_format& format, int index, int delta) {
    if (delta == 0 || !format.line_marks) return;
    // The shift call takes no format argument, so the wanted format is lent to the selection for
    // the call and the previous one put back afterwards.
    var_display_format* saved = h.selection.format;
    h.selection.format = &format;
    var_line_state_shift(h, index, delta);
    h.selection.format = saved;
}

int var_tree_draw(window_record* w) {
    var_tree_window* tp = var_tree_of(w);
    if (!tp || !tp->h || !tp->h->symbols) return 0;
    var_tree_window& t = *tp;
    hll_state& h = *t.h;
    // A new symbol table rebuilds the tree: the lines of the old one no
    // longer stand where their line state says.
    if (build_symbol_tree(*h.symbols, t.tree, nullptr, 0) == 1) var_line_state_free(t.context->format);
    // Read after the build, which may have changed the number of entries.
    const int count = t.tree.count();
    w->content_height = count;
    w->update_flags &= ~uint32_t(wu_full_redraw);
    hll_expression_context& c = *t.context;
    tree_format_scope scope(h, c);
    if (!c.heap && !hll_init_context(h)) return -1;
    hll_context_clear(h);
    h.formats.current = c.format;
    // formats.current is only a copy. This pointer names the window's own format, so line state
    // the renderer updates stays with the window after the drawing.
    var_format_pointer item(h, c.format);
    var_load_window_attributes(h);
    win_select_region(region_scroll_all);
    const int first_visible = w->view.scroll_line;
    // The last visible line, inclusive: a height of 25 with 1 fixed line, scrolled to 10, ends at
    // 33.
    const int last = first_visible + (w->buf_height - w->fixed_lines) - 1;
    // A value of several lines is drawn from its first line.
    int line = std::max(var_tree_entry_line(t.tree, first_visible), 0);
    int name_width = 0;
    // The fixed layout pads names to the longest one in view, so names of 3, 11 and 7 characters
    // give 11. Variables outside the visible lines do not count.
    if (c.format.fixed)
        for (int i = line; i <= last && i < count; ++i)
            if (const symdb_symbol* s = variable_of(t.tree.entries[size_t(i)]))
                name_width = std::max(name_width, int(s->name_length));
    h.render.widest = 1;
    // One line state for the whole window: its lines count from the
    // window's first line, not from each variable's.
    h.render.first_line = 0;
    while (line <= last && line < count) {
        const tree_entry& e = t.tree.entries[size_t(line)];
        out_attribute(0);
        out_position(0, line);
        int next = line + 1;
        if (e.kind != var_tree_continuation) {
            draw_tree_entry(*h.symbols, e, -1);
            const auto* s = static_cast<const symdb_header*>(e.record);
            if (e.kind == te_module || e.kind == te_program) {
                out_attribute(module_attribute);
                out_text(s->name, s->name_length);
            } else if (e.kind == te_function) {
                out_attribute(function_attribute);
                out_text(s->name, s->name_length);
            } else if (symdb_symbol* v = e.kind == te_variable ? variable_of(e) : nullptr) {
                // The tree format's own two columns of open marks take the
                // place of the entry's blank marker cells.
                if (c.format.tree && output().column >= tree_margin)
                    out_position(output().column - tree_margin, line);
                if (var_render_list_line(h, v, name_width, line) < 0) return -1;
                // The renderer has drawn the value's further lines itself, so their entries are
                // stepped over: a variable at 6 with 2 continuations goes on at 9.
                next = line + 1 + continuation_count(t.tree, line);
            }
        }
        // Taken before the blanks are written, so the content width covers drawn text only.
        h.render.widest = std::max(h.render.widest, output().column);
        win_clear_to_eol(' ');
        // The value's further lines end where the output stands.
        for (int l = output().line + 1; l < next && l <= last; ++l) {
            out_attribute(0);
            out_position(0, l);
            win_clear_to_eol(' ');
        }
        line = next;
    }
    out_attribute(0);
    out_position(0, line);
    win_clear_to_region_bottom();
    w->content_width = h.render.widest;
    // 2 tells that entries remain below the visible part, 1 that the list was drawn to its end.
    return line < count ? 2 : 1;
}

namespace {

// A click on a variable's line (or a continuation line of its value): the
// element under the mouse, walked as the variable was drawn.
bool select_value(window_record* w, var_tree_window& t, int line, uint32_t field) {
    hll_state& h = *t.h;
    const int at = var_tree_entry_line(t.tree, line);
    if (at < 0 || !field) return false;
    symdb_symbol* v = variable_of(t.tree.entries[size_t(at)]);
    if (!v || t.tree.entries[size_t(at)].kind != te_variable) return false;
    hll_expression_context& c = *t.context;
    tree_format_scope scope(h, c);
    var_format_pointer item(h, c.format);
    var_load_window_attributes(h);
    // The hit test gets the clicked line, the item gets the variable's own line: for a click on
    // the second continuation of a variable at 6 these are 8 and 6.
    var_hit_begin(h, field, line);
    var_hit_item(h, at);
    // Must equal the first line the drawing gave the renderer, or the walk would count lines from
    // another origin than the line state does.
    h.hit.first_line = 0;
    if (!var_select_symbol_item(h, v, false, &c.format)) return false;
    h.selection.line_index = line;
    // Lets a later expansion of the selected value insert or remove entries in this tree.
    // tree_close takes both pointers back.
    h.selection.tree = &t.tree;
    h.selection.tree_shift = var_tree_shift_entries;
    if (h.selection.state == var_hit_element) win_set_cursor(w, 0, -1, line - w->view.scroll_line);
    return true;
}

int toggle(window_record* w, var_tree_window& t, int mode);

int click(window_record* w, var_tree_window& t) {
    hll_state& h = *t.h;
    // The old selection and click kind go first, so a click that hits nothing leaves nothing for
    // the menu and double-action events to work on.
    var_selection_reset(h);
    win_edit_end();
    t.click = vtc_nothing;
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
    if (line < 0 || line >= t.tree.count()) return 0;
    t.clicked_index = line;
    // The top byte of the cell under the mouse holds the field it was drawn with.
    if ((m.cell >> 24) == tree_marker_field) {
        // The expand marker toggles its entry at once, as in the other
        // tree lists.
        t.click = vtc_expand_cell;
        win_set_cursor(w, 0, -1, line - w->view.scroll_line);
        return toggle(w, t, 0);
    }
    const uint32_t field = win_select_field_at_mouse(w);
    const tree_entry& e = t.tree.entries[size_t(line)];
    // Null for a continuation entry; only the module, program and function cases read it.
    const auto* s = static_cast<const symdb_header*>(e.record);
    switch (e.kind) {
        case var_tree_continuation:
        case te_variable:
            // The click kind is set only after the walk succeeded, so a failed one stays
            // vtc_nothing.
            if (!select_value(w, t, line, field)) return 0;
            t.click = vtc_value;
            return 1;
        case te_module:
        case te_program:
            h.selection.text.assign(s->name, s->name_length);
            t.click = vtc_module;
            return 1;
        case te_function:
            h.selection.text.assign(s->name, s->name_length);
            h.selection.line_index = line;
            t.click = vtc_function;
            return 1;
        default: return 0;
    }
}

// Expands or collapses the clicked entry; the window format's line state
// moves with the lines behind it.
int toggle(window_record* w, var_tree_window& t, int mode) {
    hll_state& h = *t.h;
    const int index = t.clicked_index;
    // Checked again because a redraw between the click and this event may have rebuilt the tree
    // with fewer entries.
    if (index < 0 || index >= t.tree.count()) return 0;
    win_mark_all_changed();
    const int before = t.tree.count();
    toggle_tree_node(*h.symbols, t.tree, index, mode);
    // The change in entry count is the shift: 40 entries before and 46 after move the line state
    // behind the entry by 6, a collapse moves it back. The count must therefore be taken before
    // the toggle.
    var_tree_lines_changed(h, t.context->format, index, t.tree.count() - before);
    w->content_height = t.tree.count();
    w->update_flags |= wu_redraw;
    return 1;
}

}  // namespace

int var_tree_event(window_record* w, int code) {
    var_tree_window* tp = var_tree_of(w);
    if (!tp || !tp->h || !tp->h->symbols) return 0;
    var_tree_window& t = *tp;
    hll_state& h = *t.h;
    switch (code) {
        case 1:
            // An element of a value gets the line-kind menu; anything else with a selected text
            // gets the general variable menu, functions included.
            if (t.click == vtc_value && h.selection.state == var_hit_element) {
                hll_evaluate_expression(h, var_probe_output{});
                w->local_menu = var_line_kind_menu_tables();
                return 1;
            }
            if ((t.click == vtc_value || t.click == vtc_function) && !h.selection.text.empty()) {
                var_menu_select(h, w, false);
                return 1;
            }
            return 0;
        case 2: return click(w, t);
        case 4:
            win_edit_end();
            switch (t.click) {
                case vtc_module: return toggle(w, t, 1);
                case vtc_function:
                    // The function's code, when its name has an address.
                    hll_evaluate_expression(h, var_probe_output{});
                    if (!h.selection.address_known) return 0;
                    h.selection.action = va_list;
                    var_build_command(h);
                    return 1;
                // On an element the line kind decides what happens; on a plain value the command
                // for setting it is built from the selected text.
                case vtc_value:
                    if (h.selection.state == var_hit_element) {
                        var_line_kind_apply(w, h, 0);
                        return 1;
                    }
                    if (h.selection.text.empty()) return 0;
                    h.selection.action = va_set_value;
                    var_build_command(h);
                    return 1;
                default: return 0;
            }
        case 102:
            if (h.selection.state != var_hit_element) return 0;
            var_line_kind_apply(w, h, 1);
            return 1;
        case 20:
            var_format_dialog(h, &t.context->format, w);
            return 1;
        case 3: return var_view_value_tip(w, h);
        case 100: return var_view_track_selection(h);
        case hook_drag_agree: return var_view_transfer_text(h);
        default: return 0;
    }
}

void var_tree_command(hll_state& h, const cmd_call&) {
    // The options are parsed into the shared current format, which the guard restores when the
    // command ends. The window keeps its own copy.
    var_format_guard keep_format(h);
    var_format_reset(h);
    var_parse_format_options(h, var_options_no_expression);
    // Tested after the options are parsed and before the window opens, so a preview checks the
    // arguments without opening anything.
    if (args_end() == exec_preview) return;
    if (!h.symbols) return;
    window_record* w = win_open(tree_open_flags, 0, 1, 0, 0, sizeof(var_tree_window));
    if (!w) return;
    auto* t = new (w->priv) var_tree_window;
    t->h = &h;
    t->menu.h = &h;
    // The menus' Format... entry: the window's one format.
    t->menu.format_line = [](window_record* tw, int) {
        // The lambda captures nothing and finds its record through the window it is given.
        if (var_tree_window* s = var_tree_of(tw)) var_format_dialog(*s->h, &s->context->format, tw);
    };
    t->context = hll_make_owned_context();
    t->context->format = h.formats.current;
    // The copied format may carry pointers to another item's line state. They are dropped so that
    // the window starts with none and frees only its own on closing.
    t->context->format.line_marks = nullptr;
    t->context->format.spotlight_table = nullptr;
    t->context->format.line_types = nullptr;
    t->context->format.line_capacity = 0;
    init_tree_list(t->tree, tk_module_variables, nullptr);
    w->content_width = size_not_given;
    w->content_height = size_not_given;
    // Must be set before the first drawing below, since var_tree_of recognises the window by it
    // and the drawing would otherwise return at once.
    w->on_draw = var_tree_draw;
    w->on_prepare = tree_refresh;
    w->on_close = tree_close;
    w->on_window_event = var_tree_event;
    w->on_status_text = tree_status;
    w->local_menu = var_menu_tables(var_probe_value, false);
    w->kind_bytes[0] = var_tree_window_kind;
    var_tree_draw(w);
    win_output_done();
}

}  // namespace ksx

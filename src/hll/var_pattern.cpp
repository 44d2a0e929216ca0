/*
 * Parses a name pattern and a type pattern, gathers the matching symbols and shows them in a
 * window, one per line, variables with their values. The command builds the state inside the
 * window's private memory, and the callbacks get back to it through var_pattern_of. Panel edits,
 * the panel's buttons, descending and a changed symbol generation end in var_pattern_collect,
 * which replaces the list and drops the selection. Drawing and clicking set up the window's own
 * context and format in the same way before they walk an element, so that a click finds what was
 * drawn.
 */
#include "hll/var_pattern.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_state.h"
#include "hll/hll_context.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_hit.h"
#include "hll/var_lines.h"
#include "hll/var_selection.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "hll/var_table.h"
#include "hll/var_view.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/window_marks.h"
#include "screen/window_refresh.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/name_lookup.h"

namespace ksx {

namespace {

constexpr uint32_t pattern_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant | wo_panel;
constexpr window_cell name_attribute = 0x2007E00;
constexpr int extra_capacity = 100;

// The state was built with placement new in the window's private memory, so the destructor is
// called by hand to release its strings, vectors and context. The memory itself is not freed here.
void pattern_close(window_record* w) {
    if (var_pattern_window* p = var_pattern_of(w)) p->~var_pattern_window();
}

void pattern_refresh(window_record* w) { w->update_flags |= wu_live; }

// The symbols the levels and type pattern match, at most capacity of them.
std::vector<symdb_header*> collect(symdb_state& st, const std::vector<std::string>& levels,
                                   const std::string& type_pattern) {
    auto slots = std::make_unique<path_slots>();
    // Levels past the tenth are left out, and a level that fills its slot is cut to
    // path_component_size - 1 characters so that the closing zero fits.
    const int count = std::min<int>(int(levels.size()), var_pattern_levels_max);
    for (int i = 0; i < count; ++i) {
        const std::string& l = levels[size_t(i)];
        const size_t n = std::min(l.size(), size_t(path_component_size - 1));
        std::memcpy(slots->slot[i], l.data(), n);
        slots->slot[i][n] = 0;
    }
    // The result array is sized before the search and the same number goes along as the limit:
    // 5000 known names give room for 5100 matches.
    const int capacity = int(std::max<uint32_t>(st.tables.names.count, 0)) + extra_capacity;
    std::vector<symdb_header*> out(size_t(capacity), nullptr);
    const int n = collect_matching_symbols(st, *slots, count, out.data(), type_pattern.c_str(),
                                           var_pattern_collect_flags, capacity);
    // A negative count is taken as no match. The shrink also removes the null entries that were
    // not filled, so the list holds as many entries as were found.
    out.resize(size_t(std::max(n, 0)));
    return out;
}

// Splits a path text into levels (-1: it does not split; the split's error
// and position go to the out words).
int split_levels(symdb_state& st, const char* text, std::vector<std::string>& levels, path_split* split) {
    auto slots = std::make_unique<path_slots>();
    path_split own{};
    const int n = split_path_pattern(st, text, *slots, split ? *split : own);
    // The caller's levels are cleared only after the split worked, so a failed split leaves them
    // as they were.
    if (n < 1) return -1;
    levels.clear();
    for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    return n;
}

const std::vector<std::string> all_levels = {"*", "*", "*"};

// --- the panel ---------------------------------------------------------------------------------

constexpr uint16_t panel_mode_plain = 1;
enum : int32_t {
    panel_kind_label = 0,
    panel_kind_button = 9,
    panel_kind_edit = 10,
};

// The panel callbacks get no window argument and work on the current window. Each of them tests
// for null, which comes back when that window is not a pattern window.
var_pattern_window* panel_pattern() { return var_pattern_of(windows().current); }

int panel_levels(const panel_element*, char* text, int capacity, int mode) {
    var_pattern_window* p = panel_pattern();
    if (!p) return 0;
    if (mode == panel_cb_text) {
        const std::string path = var_pattern_path(*p);
        // At most capacity characters are copied and the closing zero goes behind them, so the
        // text buffer needs room for capacity + 1 bytes.
        const size_t n = std::min(path.size(), size_t(capacity));
        std::memcpy(text, path.data(), n);
        text[n] = 0;
        return int(n);
    }
    if (mode == panel_cb_activate) var_pattern_set_levels(windows().current, text);
    return 0;
}

// Goes one level up: the last level is dropped and the one before it becomes "*". Levels prog,
// mod, func turn into prog, "*". A single level stays, since back() needs one to remain after the
// pop.
int panel_back(const panel_element*, char*, int, int mode) {
    var_pattern_window* p = panel_pattern();
    if (!p || mode != panel_cb_activate || p->levels.size() < 2) return 0;
    p->levels.pop_back();
    p->levels.back() = "*";
    var_pattern_collect(windows().current);
    return 0;
}

// Adds a "*" below the present levels and collects again; with ten levels there already, nothing
// happens.
int panel_down(const panel_element*, char*, int, int mode) {
    var_pattern_window* p = panel_pattern();
    if (!p || mode != panel_cb_activate || int(p->levels.size()) >= var_pattern_levels_max) return 0;
    p->levels.emplace_back("*");
    var_pattern_collect(windows().current);
    return 0;
}

// One callback serves both directions: it hands out the type pattern for display, and on
// activation it stores the edited text and collects with it.
int panel_type(const panel_element*, char* text, int capacity, int mode) {
    var_pattern_window* p = panel_pattern();
    if (!p) return 0;
    if (mode == panel_cb_text) {
        const size_t n = std::min(p->type_pattern.size(), size_t(capacity));
        std::memcpy(text, p->type_pattern.data(), n);
        text[n] = 0;
        return int(n);
    }
    if (mode == panel_cb_activate) {
        p->type_pattern = text;
        var_pattern_collect(windows().current);
    }
    return 0;
}

//   mode right bottom left top kind callback value label
const panel_element pattern_panel[] = {
    {panel_mode_plain, 23, -1, 0, 0, panel_kind_edit, panel_levels, 4095, nullptr, nullptr, nullptr, nullptr},
    {panel_mode_plain, 26, -1, 24, 0, panel_kind_button, panel_back, 0, "[:BACKTREE]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 29, -1, 27, 0, panel_kind_button, panel_down, 0, "[:DOWNTREE]", nullptr, nullptr, nullptr},
    {panel_mode_plain, 35, -1, 30, 0, panel_kind_label, nullptr, 0, "Type:", nullptr, nullptr, nullptr},
    {panel_mode_plain, 44, -1, 36, 0, panel_kind_edit, panel_type, 4095, nullptr, nullptr, nullptr, nullptr},
    {},
};

// The symbol of a window line (null past the list).
symdb_header* symbol_at(const var_pattern_window& p, int line) {
    return line >= 0 && line < int(p.symbols.size()) ? p.symbols[size_t(line)] : nullptr;
}

}  // namespace

// The draw callback doubles as the mark of the window's type: priv is cast only when on_draw is
// var_pattern_draw. A new window therefore needs on_draw set before its panel is measured or
// drawn, otherwise its state is not found.
var_pattern_window* var_pattern_of(window_record* w) {
    return w && w->on_draw == var_pattern_draw ? static_cast<var_pattern_window*>(w->priv) : nullptr;
}

// Levels prog, mod and * give \\prog\mod\*.
std::string var_pattern_path(const var_pattern_window& p) {
    std::string path = "\\";
    for (const std::string& l : p.levels) path += "\\" + l;
    return path;
}

void var_pattern_collect(window_record* w) {
    var_pattern_window* p = var_pattern_of(w);
    if (!p || !p->h || !p->h->symbols) return;
    p->symbols = collect(*p->h->symbols, p->levels, p->type_pattern);
    // Remembering the generation tells the draw routine that this list is up to date. The
    // selection has to go, because it points at a symbol of the list just replaced.
    p->generation = p->h->symbols->generation;
    p->selected = nullptr;
    w->content_height = int(p->symbols.size());
    w->view.scroll_line = 0;
    w->update_flags |= wu_redraw;
}

void var_pattern_set_levels(window_record* w, const char* text) {
    var_pattern_window* p = var_pattern_of(w);
    if (!p || !p->h || !p->h->symbols) return;
    // The split gets no record for its error, so a text that does not split is not reported and
    // falls back to the list of everything.
    if (!text || !text[0] || split_levels(*p->h->symbols, text, p->levels, nullptr) < 1) p->levels = all_levels;
    var_pattern_collect(w);
}

// With levels prog, "*" and module m selected, the levels become prog, m, "*". At ten levels the
// name still replaces the last one, but no "*" is added. The name is copied into the levels before
// the collection clears the selection.
int var_pattern_descend(window_record* w) {
    var_pattern_window* p = var_pattern_of(w);
    if (!p || !p->selected) return 0;
    const symdb_header* s = p->selected;
    if (s->kind != symk_module && s->kind != symk_function && s->kind != symk_program) return 0;
    if (p->levels.empty()) p->levels = all_levels;
    p->levels.back() = std::string(s->name, s->name_length);
    if (int(p->levels.size()) < var_pattern_levels_max) p->levels.emplace_back("*");
    var_pattern_collect(w);
    return 1;
}

// Returns 2 when symbols remain below the last drawn line, 1 when the list ended inside the
// window, -1 when the context or a variable's line failed, and 0 for a window without this state.
int var_pattern_draw(window_record* w) {
    var_pattern_window* pp = var_pattern_of(w);
    if (!pp || !pp->h) return 0;
    var_pattern_window& p = *pp;
    hll_state& h = *p.h;
    if (w->view.panel_list) panel_serialize_state(w);
    if (h.symbols && h.symbols->generation != p.generation) {
        const int keep = w->view.scroll_line;
        var_pattern_collect(w);
        w->view.scroll_line = std::min(keep, std::max(0, int(p.symbols.size()) - 1));
    }
    w->content_height = int(p.symbols.size());
    w->update_flags &= ~uint32_t(wu_full_redraw);
    var_format_guard keep_format(h);
    hll_expression_context& c = *p.context;
    // The window's context has to be current before hll_init_context, which is given no context of
    // its own. The heap is made at the first draw and emptied at each later one.
    hll_context_guard current(h, c);
    if (!c.heap && !hll_init_context(h)) return -1;
    hll_context_clear(h);
    // With open and tree at 0 a value stays on one line. The list depends on that, since the index
    // of a symbol is also its window line.
    c.format.open = 0;
    c.format.tree = 0;
    // Copied after the two fields above are cleared, because the renderer reads h.formats.current
    // and not the window's own record.
    h.formats.current = c.format;
    var_format_pointer item(h, c.format);
    var_load_window_attributes(h);
    win_select_region(region_scroll_all);
    const int first = w->view.scroll_line;
    const int last = first + (w->buf_height - w->fixed_lines) - 1;
    // In a fixed layout the longest name among the visible lines sets the width of the name
    // column, so scrolling can change it. symbol_at gives null for lines past the list.
    int name_width = 0;
    if (c.format.fixed)
        for (int i = first; i <= last; ++i)
            if (const symdb_header* s = symbol_at(p, i)) name_width = std::max(name_width, int(s->name_length));
    h.render.widest = 1;
    int line = first;
    for (; line <= last && line < int(p.symbols.size()); ++line) {
        symdb_header* s = p.symbols[size_t(line)];
        out_attribute(0);
        out_position(0, line);
        if (s->kind == symk_variable) {
            // Each variable is an item of its own, so its line state counts from its own line.
            h.render.first_line = line;
            if (var_render_list_line(h, static_cast<symdb_symbol*>(s), name_width, line) < 0) return -1;
        } else {
            out_attribute(name_attribute);
            out_text(s->name, s->name_length);
        }
        h.render.widest = std::max(h.render.widest, output().column);
        win_clear_to_eol(' ');
    }
    // Clears what a longer list drew below the last symbol.
    out_attribute(0);
    out_position(0, line);
    win_clear_to_region_bottom();
    w->content_width = h.render.widest;
    if (w->view.panel_list) panel_serialize_state(w);
    return line < int(p.symbols.size()) ? 2 : 1;
}

namespace {

// A click: the symbol of the clicked line becomes the selection; on a
// variable's line the element under the mouse, walked as the line was
// drawn, gives the selection its access path.
void pattern_status(window_record* w) {
    if (var_pattern_window* p = var_pattern_of(w); p && p->h) var_view_status(*p->h);
}

bool select_pattern_symbol(window_record* w, var_pattern_window& p) {
    hll_state& h = *p.h;
    var_selection_reset(h);
    win_edit_end();
    const window_ops_state& m = mouse();
    const int line = m.line - w->panel_header_height - w->view.fixed_lines_shown + w->view.scroll_line;
    p.selected = symbol_at(p, line);
    if (!p.selected) return false;
    // A field word of 0 means that no element is under the mouse. Then, and also when the walk
    // below finds nothing, the selection is the symbol's plain name.
    const uint32_t field = win_select_field_at_mouse(w);
    if (p.selected->kind == symk_variable && field) {
        hll_expression_context& c = *p.context;
        var_format_guard keep(h);
        hll_context_guard current(h, c);
        // The same settings as in the draw routine. With others the walk would pass different cell
        // words and miss the element that was clicked.
        c.format.open = 0;
        c.format.tree = 0;
        h.formats.current = c.format;
        var_format_pointer item(h, c.format);
        var_load_window_attributes(h);
        var_hit_begin(h, field, line);
        var_hit_item(h, line);
        if (var_select_symbol_item(h, static_cast<symdb_symbol*>(p.selected), false, &c.format)) {
            h.selection.line_index = line;
            if (h.selection.state == var_hit_element) win_set_cursor(w, 0, -1, line - w->view.scroll_line);
            return true;
        }
    }
    h.selection.text.assign(p.selected->name, p.selected->name_length);
    h.selection.line_index = line;
    return true;
}

}  // namespace

int var_pattern_event(window_record* w, int code) {
    var_pattern_window* p = var_pattern_of(w);
    if (!p || !p->h) return 0;
    if (var_panel_event(w, code, p->last_event)) return 1;
    hll_state& h = *p->h;
    switch (code) {
        case 1:
            // A value element offers its line kinds, another symbol the
            // Var menus of its name.
            if (h.selection.state == var_hit_element) {
                hll_evaluate_expression(h, var_probe_output{});
                w->local_menu = var_line_kind_menu_tables();
                return 1;
            }
            if (h.selection.text.empty()) return 0;
            var_menu_select(h, w, false);
            return 1;
        case 2: return select_pattern_symbol(w, *p) ? 1 : 0;
        case 4:
            win_edit_end();
            if (h.selection.state == var_hit_element) {
                var_line_kind_apply(w, h, 0);
                return 1;
            }
            // A variable gets a command line for setting its value; any other selected symbol is
            // tried as a scope to descend into.
            if (p->selected && p->selected->kind == symk_variable) {
                if (h.selection.text.empty()) return 0;
                h.selection.action = va_set_value;
                var_build_command(h);
                return 1;
            }
            return var_pattern_descend(w);
        case 102:
            if (h.selection.state != var_hit_element) return 0;
            var_line_kind_apply(w, h, 1);
            return 1;
        case 20:
            var_format_dialog(h, &p->context->format, w);
            return 1;
        case 3: return var_view_value_tip(w, h);
        case 100: return var_view_track_selection(h);
        case hook_drag_agree: return var_view_transfer_text(h);
        default: return 0;
    }
}

// Reads the "%" options, the name pattern, the type pattern and the "/" options in that order, and
// opens the window only after all of it parsed. An error or a preview run therefore leaves no
// window behind.
void var_pattern_command(hll_state& h, const cmd_call&) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    var_parse_format_options(h, var_options_no_expression);
    interp_state& st = interp();
    std::vector<std::string> levels = all_levels;
    std::string type_pattern;
    skip_blanks();
    if (st.buffer[st.scan] && st.buffer[st.scan] != '/') {
        // The name pattern: one word.
        const int start = st.scan;
        int end = start;
        while (st.buffer[end] && st.buffer[end] != ' ' && st.buffer[end] != '\t') ++end;
        const std::string name(st.buffer + start, size_t(end - start));
        if (h.symbols) {
            path_split split{};
            if (split_levels(*h.symbols, name.c_str(), levels, &split) < 1) {
                // The error position counts from the start of the name word, so the start is added
                // to make the scan position point at the offending character.
                st.scan = start + split.error_position;
                raise_cmd_error(split.error_key ? split.error_key : "##sym_syntax");
            }
            for (size_t i = 0; i < levels.size() && i < 2; ++i)
                if (levels[i].empty()) levels[i] = "*";
        }
        st.scan = end;
        skip_blanks();
        // The type pattern: the rest up to "/".
        const int type_start = st.scan;
        int type_end = type_start;
        while (st.buffer[type_end] && st.buffer[type_end] != '/') ++type_end;
        // The type pattern may contain blanks, so it runs up to "/" and loses its trailing blanks:
        // "struct * /" gives "struct *".
        type_pattern.assign(st.buffer + type_start, size_t(type_end - type_start));
        while (!type_pattern.empty() && (type_pattern.back() == ' ' || type_pattern.back() == '\t'))
            type_pattern.pop_back();
        st.scan = type_end;
    }
    if (args_end() == exec_preview) return;
    if (!h.symbols) return;
    std::vector<symdb_header*> symbols = collect(*h.symbols, levels, type_pattern);
    window_record* w = win_open(pattern_open_flags, 0, 1, 0, 0, sizeof(var_pattern_window));
    if (!w) return;
    // win_open was asked for room for the state; the object is constructed in that memory and
    // pattern_close destroys it.
    auto* p = new (w->priv) var_pattern_window;
    p->h = &h;
    p->menu.h = &h;
    // The menus' Format... entry: the window's one format.
    p->menu.format_line = [](window_record* pw, int) {
        if (var_pattern_window* s = var_pattern_of(pw)) var_format_dialog(*s->h, &s->context->format, pw);
    };
    p->levels = std::move(levels);
    p->type_pattern = std::move(type_pattern);
    p->symbols = std::move(symbols);
    p->generation = h.symbols->generation;
    p->context = hll_make_owned_context();
    p->context->format = h.formats.current;
    // The format was copied with its pointers. They are cleared so that the window does not share
    // line arrays with the record they came from, as growing the line state frees the old arrays.
    // Capacity 0 makes the first use allocate new ones.
    p->context->format.line_marks = nullptr;
    p->context->format.spotlight_table = nullptr;
    p->context->format.line_types = nullptr;
    p->context->format.line_capacity = 0;
    w->content_width = size_not_given;
    w->content_height = int(p->symbols.size());
    w->on_draw = var_pattern_draw;
    w->on_prepare = pattern_refresh;
    w->on_close = pattern_close;
    w->on_window_event = var_pattern_event;
    w->on_status_text = pattern_status;
    w->local_menu = var_menu_tables(var_probe_value, false);
    w->kind_bytes[0] = var_pattern_window_kind;
    w->view.panel_list = pattern_panel;
    w->view.panel_mode = panel_mode_plain;
    // Measured after the panel list and mode are set, since it gets nothing but the window.
    w->panel_header_height = int16_t(panel_measure_height(w));
    var_pattern_draw(w);
    win_output_done();
}

}  // namespace ksx

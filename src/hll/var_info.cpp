/*
 * Serves a window that shows the types of a list of expressions and one that describes a single
 * expression's symbol. The command parses the arguments, evaluates and draws each once into a text
 * buffer to learn the window size, then moves the finished state into the window's private
 * storage. Later draws evaluate the kept contexts again, so the content follows the program's
 * state. Both draw functions find their state through the window's draw handler, so that handler
 * must be set before the first draw.
 */
#include "hll/var_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "hll/var_table.h"
#include "hll/var_view.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symbol_info.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

std::string s_or_empty(const char* t) { return t ? std::string(t) : std::string(); }

constexpr uint32_t type_open_flags = wo_reuse | wo_text8 | wo_store_variant;
constexpr window_cell failed_item_blank = 0x2000000u | ' ';
constexpr int failed_item_width = 4;  // " = ?"
// The info measurement uses (255 + 1) * 200 = 51200 bytes and passes 51199 as the size, which
// leaves the last zero byte outside it.
constexpr int measure_columns = 255;
constexpr int measure_lines = 200;
constexpr int info_min_width = 23;
constexpr int info_extra_height = 4;
// Flags of the made-up symbol: in memory, or in a register.
constexpr uint8_t made_memory_flags = symf_global | symf_memory;
constexpr uint8_t made_register_flags = symf_global | symf_register;

// Lives in the window's private storage: built there with placement new by the command and ended
// by type_close.
struct type_window {
    var_view_window items;
    bool info = false;
};

// The draw handler is the type tag: only with one of these two handlers does priv hold a
// type_window. Any other window, or null, gives nullptr.
type_window* state_of(window_record* w) {
    return w && (w->on_draw == var_type_draw || w->on_draw == var_info_draw) ? static_cast<type_window*>(w->priv)
                                                                              : nullptr;
}

// Runs the destructor only, because the storage itself belongs to the window. If on_draw were
// changed before the close, state_of would give null and the contexts would not be released.
void type_close(window_record* w) {
    if (type_window* t = state_of(w)) t->~type_window();
}

void type_refresh(window_record* w) { w->update_flags |= wu_live; }

// Tells debugger errors by the second character of the key. The tests run left to right so an
// empty key is not read past its end; "!out of memory" has 'o' there and gives false.
bool debugger_key(const hll_error& e) { return e.key && e.key[0] && e.key[1] == 'e'; }

// Evaluates the item's text for its type only.
hll_value* evaluate_typed(hll_state& h, hll_expression_context& c) {
    // The heap is set up on first use. A failure is raised like an evaluation error, so the
    // caller's catch turns it into a failed item.
    if (!c.heap && !hll_init_context(h)) hll_raise(h, "!out of memory");
    return hll_evaluate_text_typed(h);
}

// What Var.INFO describes: the symbol the text names, else a variable
// made up from the place of the value (memory: its bytes; a register: its
// number). -1 when a debugger error was shown.
int var_info_target(hll_state& h, hll_expression_context& c, symdb_symbol& made, const symdb_symbol** symbol,
                    symdb_type** type) {
    made = symdb_symbol{};
    made.kind = symk_variable;
    made.form = symform_full;
    // Starts as an empty range, with the end one below the start, until a value in memory supplies
    // real bounds.
    made.end = made.start - 1;
    *symbol = nullptr;
    *type = nullptr;
    hll_context_guard current(h, c);
    h.formats.current = c.format;
    try {
        if (!c.heap && !hll_init_context(h)) hll_raise(h, "!out of memory");
        hll_value* value = hll_evaluate_text(h);
        *type = value->type;
        made.type = value->type;
        if (value->location == hll_loc_memory) {
            made.start = value->address.offset + uint32_t(value->offset);
            // The end is inclusive and a size below 1 counts as one byte. An address offset of
            // 0x1000 with value offset 4 and size 4 gives 0x1004 to 0x1007.
            made.end = made.start + uint32_t(std::max(value->size, 1)) - 1;
            made.access_class = value->address.access_class;
            made.flags = made_memory_flags;
            *symbol = &made;
        } else if (value->location == hll_loc_register) {
            made.start = uint32_t(value->register_number);
            made.flags = made_register_flags;
            *symbol = &made;
        }
    } catch (const hll_error& e) {
        c.result = nullptr;
        // Only a debugger error stops here. After other errors the text may still name a symbol
        // that can be described without a value, so the lookup below goes on.
        if (debugger_key(e) && h.debugger) {
            emu_error_report(*h.debugger);
            return -1;
        }
    }
    if (h.symbols) {
        symdb_header* named = resolve_symbol_reference(*h.symbols, c.text);
        // A named symbol replaces the made-up one, while the type stays that of the value. Source
        // files are left out, so a text matching one keeps the earlier result.
        if (named && named->kind != symk_source_file) *symbol = static_cast<const symdb_symbol*>(named);
    }
    return 1;
}

}  // namespace

// Writes from the current output line downwards, so the same code serves measuring into a buffer
// and drawing in the window. Width and height are optional results.
int var_put_symbol_info(hll_state& h, const char* text, const symdb_symbol* symbol, symdb_type* type, int* width,
                        int* height) {
    // The symbol database's description of the symbol (or of the made-up
    // variable at the value's place) and of its type.
    std::vector<info_line> lines;
    if (h.symbols) {
        info_subject s;
        s.text = text ? text : "";
        s.symbol = symbol;
        // The made-up variable was zeroed and has no name length, which marks it as not coming
        // from the text.
        s.symbol_from_text = symbol && symbol->name_length;
        s.type = type;
        s.debugger = h.debugger;
        lines = write_symbol_info(*h.symbols, s);
    } else {
        lines.push_back({info_line::text, s_or_empty(text), 0});
    }
    const int first = output().line;
    int line = first, widest = 0;
    for (const info_line& l : lines) {
        out_position(0, line++);
        if (l.kind == info_line::text) {
            out_attribute(l.attribute);
            out_text(l.value.data(), int(l.value.size()));
            out_attribute(0);
            win_clear_to_eol(' ');
            widest = std::max(widest, int(l.value.size()));
        } else {
            // A line without text is a full row of one attribute, the kind choosing the low byte.
            // It adds to the height but not to the width.
            win_clear_to_eol(l.attribute | (l.kind == info_line::rule ? 0x05u : 0x18u));
        }
    }
    if (width) *width = widest + 1;
    if (height) *height = line - first;
    return 1;
}

// Value 1 of the command record selects the info window, which takes one expression; otherwise a
// whole list is read.
void var_type_command(hll_state& h, const cmd_call& call) {
    const bool info = call.rec.value == 1;
    var_format_guard keep_format(h);
    std::vector<var_expression_argument> items;
    if (info) {
        interp_state& st = interp();
        var_format_reset(h);
        if (var_parse_format_options(h, 0) && st.buffer[st.scan]) {
            int start = 0;
            const int length = hll_expression_end(h, &start);
            var_mark_expression_argument();
            // The start position is kept so that a later evaluation error can be marked at its
            // place in the command line.
            if (length > 0) items.push_back({std::string(st.buffer + start, size_t(length)), h.formats.current, start});
        }
    } else {
        items = var_read_expressions(h, false);
    }
    // A preview ends here, after the arguments are parsed but before anything is evaluated or
    // opened.
    if (args_end() == exec_preview) return;
    type_window made;
    made.info = info;
    made.items.h = &h;
    made.items.kind = info ? 1 : 0;
    made.items.count = int(items.size());
    made.items.slots.resize(items.size());
    // Measuring: each type line into a text buffer.
    int width = 1, height = 0;
    bool memory_shown = false, error_shown = false;
    for (size_t i = 0; i < items.size(); ++i) {
        var_view_slot& s = made.items.slots[i];
        s.context = hll_make_owned_context();
        std::memcpy(s.context->text, items[i].text.c_str(), items[i].text.size() + 1);
        s.context->format = items[i].format;
        // The copied format would otherwise share its line tables with the parsed one. The context
        // starts with none and a capacity of zero to match.
        s.context->format.line_marks = nullptr;
        s.context->format.spotlight_table = nullptr;
        s.context->format.line_types = nullptr;
        s.context->format.line_capacity = 0;
        hll_context_guard current(h, *s.context);
        h.formats.current = s.context->format;
        s.lines = 1;
        if (!hll_init_context(h)) {
            if (!memory_shown) msg_show_out_of_memory();
            memory_shown = true;
            continue;
        }
        try {
            hll_evaluate_text_typed(h);
            char text[measure_columns + 1] = {};
            const win_output_state saved = output();
            win_select_text_buffer(text, measure_columns);
            out_position(0, 0);
            var_render_type_line(h, *s.context);
            width = std::max(width, output().column);
            s.lines = output().line + 1;
            output() = saved;
        } catch (const hll_error&) {
            s.context->result = nullptr;
            s.lines = 1;
            // The line shows " = ?"; the first error is reported with its
            // mark on the failing character.
            width = std::max(width, failed_item_width + (s.context->format.tree ? 2 : 0));
            if (!error_shown && h.error.key) {
                interp_state& st = interp();
                const int saved = st.scan;
                // The scan position is moved only while the error is printed. An item starting at
                // 9 with an error offset of 3 puts it at 13; the old position is restored so that
                // parsing state is unchanged.
                st.scan = items[i].start + h.error.offset + 1;
                hll_print_stored_error(h);
                st.scan = saved;
                error_shown = true;
            }
        }
        height += s.lines;
    }
    // The info text replaces the width and height measured from the type line above.
    if (info && !items.empty()) {
        var_view_slot& s = made.items.slots[0];
        symdb_symbol subject{};
        const symdb_symbol* symbol = nullptr;
        symdb_type* type = nullptr;
        var_info_target(h, *s.context, subject, &symbol, &type);
        std::vector<char> text(size_t(measure_columns + 1) * measure_lines, 0);
        const win_output_state saved = output();
        win_select_text_buffer(text.data(), int(text.size()) - 1);
        out_position(0, 0);
        var_put_symbol_info(h, s.context->text, symbol, type, &width, &height);
        output() = saved;
        // With nothing to describe, room is still reserved: at least 23 columns and 4 more lines.
        if (!symbol) {
            width = std::max(width, info_min_width);
            height += info_extra_height;
        }
    }
    window_record* w = win_open(type_open_flags, 0, 1, 0, 0, sizeof(type_window));
    if (!w) return;
    // The state must be in place before on_draw is set below, since from then on state_of treats
    // priv as a type_window.
    auto* t = new (w->priv) type_window(std::move(made));
    w->content_width = width;
    if (!w->requested_width) w->requested_width = width;
    if (!w->requested_height) w->requested_height = std::max(height, 1);
    // The type list leaves its height open here; var_type_draw fills it in from the lines it
    // really used.
    w->content_height = info ? height : size_not_given;
    w->on_draw = info ? var_info_draw : var_type_draw;
    w->on_prepare = type_refresh;
    w->on_close = type_close;
    (void)t;
    w->on_draw(w);
    win_output_done();
}

// Returns 0 for a window without this state, 2 when items remain below the visible part, and 1
// otherwise.
int var_type_draw(window_record* w) {
    type_window* tp = state_of(w);
    if (!tp || !tp->items.h) return 0;
    var_view_window& v = tp->items;
    hll_state& h = *v.h;
    var_format_guard keep_format(h);
    win_select_region(region_scroll_all);
    out_position(0, 0);
    var_load_plain_attributes(h);
    h.render.widest = 1;
    const int last_visible = w->view.scroll_line + (w->buf_height - w->fixed_lines) - 1;
    int line = 0;
    bool more = false;
    for (int i = 0; i < v.count; ++i) {
        var_view_slot& s = v.slots[size_t(i)];
        hll_expression_context& c = *s.context;
        // Items starting more than one line below the view are not evaluated. Their last known
        // line count still goes into the total, so the content height covers the whole list.
        if (line > last_visible + 1) {
            line += s.lines;
            more = true;
            continue;
        }
        hll_context_guard current(h, c);
        h.formats.current = c.format;
        out_attribute(0);
        out_position(0, line);
        try {
            evaluate_typed(h, c);
            var_render_type_line(h, c);
            h.render.widest = std::max(h.render.widest, output().column);
            win_clear_to_eol(' ');
            s.lines = std::max(1, output().line - line + 1);
            line += s.lines;
        } catch (const hll_error&) {
            c.result = nullptr;
            // A failed item keeps its previous number of lines, all blanked, so the items below it
            // do not jump when an evaluation fails for a while.
            for (int k = 0; k < s.lines; ++k) {
                out_position(0, line + k);
                win_clear_to_eol(failed_item_blank);
            }
            out_attribute(0);
            out_position(c.format.tree ? 2 : 0, line);
            out_cstring(" = ?");
            h.render.widest = std::max(h.render.widest, output().column);
            line += s.lines;
        }
        if (line > last_visible + 1) more = more || i + 1 < v.count;
    }
    out_attribute(0);
    // Clearing starts at most one line below the view, even when the skipped items have pushed the
    // line count far beyond it.
    out_position(0, std::min(line, last_visible + 1));
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = h.render.widest;
    return more ? 2 : 1;
}

int var_info_draw(window_record* w) {
    type_window* tp = state_of(w);
    if (!tp || !tp->items.h) return 0;
    var_view_window& v = tp->items;
    hll_state& h = *v.h;
    var_format_guard keep_format(h);
    win_select_region(region_scroll_all);
    out_position(0, 0);
    out_attribute(0);
    // Must outlive the drawing call below, because symbol may point at it.
    symdb_symbol made{};
    const symdb_symbol* symbol = nullptr;
    symdb_type* type = nullptr;
    const char* text = "";
    if (v.count > 0) {
        text = v.slots[0].context->text;
        // After a debugger error the draw stops with -1 and leaves the content size as it was.
        if (var_info_target(h, *v.slots[0].context, made, &symbol, &type) < 0) return -1;
    }
    int width = 0, height = 0;
    const int result = var_put_symbol_info(h, text, symbol, type, &width, &height);
    win_clear_to_region_bottom();
    w->content_height = height;
    w->content_width = width;
    return result;
}

}  // namespace ksx

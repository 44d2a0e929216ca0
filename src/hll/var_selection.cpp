/*
 * Evaluates the selected text as an expression and records in h.selection what it stands for,
 * where it lives and what type it has. Text that fails to evaluate is looked up as a symbol
 * instead. A value can then be drawn as cells for the message line or turned into text. When a tip
 * routine is set, the default context stays filled after the message line is shown, so that the
 * routine can evaluate and draw it again. Two further helpers give an expression's value text,
 * using a context of their own, and its parent expression, found from the text alone.
 */
#include "hll/var_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "expr/std_address.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

// The probed object's start becomes the tracking and the last address.
void remember_selection_address(hll_state& h) {
    const var_selection& s = h.selection;
    // A probe without an address leaves both remembered addresses as they were.
    if (!s.address_known || !h.debugger) return;
    const address_value a = std_address(s.address, s.address_class);
    remember_track_address(h.debugger->addresses, a);
    remember_last_address(h.debugger->addresses, a);
}

// A text that does not evaluate: a memory symbol of that name gives its
// address range.
int probe_symbol_reference(hll_state& h) {
    var_selection& s = h.selection;
    if (!h.symbols) return var_probe_none;
    const symdb_header* sym = resolve_symbol_reference(*h.symbols, s.text.c_str());
    if (!sym || !(sym->flags & symf_memory)) return var_probe_none;
    s.address = sym->start;
    s.address_class = sym->access_class;
    // The end is the address of the last byte, not one past it, as for evaluated results.
    s.address_end = sym->end;
    s.address_end_class = sym->access_class;
    s.address_known = true;
    remember_selection_address(h);
    return var_probe_code;
}

// The tree is one symbol node naming a code label: the program's labels
// carry no type of their own, so they probe as code, not as a value.
const symdb_header* named_label(const hll_tree* t) {
    if (!t || t->count < 2) return nullptr;
    // Cell 0 holds the node's kind and cell 1 its symbol, hence the count test above. The node
    // must fill the whole tree, so a label with an offset added to it does not pass.
    const uint32_t kind = t->cells[0].w[0];
    if (kind != hn_symbol && kind != hn_other_symbol) return nullptr;
    uint32_t cells = 0, children = 0;
    hll_prefix_node_shape(t, 0, &cells, &children);
    if (cells != t->count) return nullptr;
    const auto* sym = static_cast<const symdb_header*>(hll_cell_pointer(t->cells[1]));
    return sym && sym->kind == symk_label ? sym : nullptr;
}

// Element information of an array, extract or pointer result.
void take_elements(var_selection& s, symdb_type* type) {
    // Cleared first, because the early returns and the kinds without elements would otherwise
    // leave the previous probe's numbers.
    s.first_index = 0;
    s.element_count = 0;
    s.element_code = 0;
    s.element_size = 0;
    auto element = [&](symdb_type* e) {
        e = hll_resolve_type(e);
        s.element_code = e ? e->code : 0;
        s.element_size = e ? hll_type_size(e) : 0;
    };
    switch (type->code) {
        case hll_kind_array:
        case hll_kind_packed_array: {
            const auto* b = static_cast<const symdb_array_body*>(type->base);
            if (!b) return;
            s.first_index = b->lower;
            // Both bounds belong to the array: 0 to 9 gives 10. An empty range such as 0 to -1
            // would give 0 and is raised to 1.
            s.element_count = std::max(int32_t(b->upper - b->lower + 1), int32_t(1));
            element(b->element);
            return;
        }
        case hll_kind_extract: {
            const auto* b = static_cast<const hll_extract_body*>(type->base);
            if (!b) return;
            s.first_index = b->first;
            s.element_count = std::max(int32_t(b->last - b->first + 1), int32_t(1));
            element(b->element);
            return;
        }
        // A pointer gets the code and size of its target, while its element count stays 0.
        case hll_kind_pointer: element(hll_target_type(type)); return;
        default: return;
    }
}

// A pointer's target: the pointed-to address, the raw value and type.
void take_pointer_target(hll_state& h, var_selection& s, hll_value* v) {
    // At most 8 bytes are needed. A value whose window is stale, starts past byte 0 or is shorter
    // than that is fetched again from its start; otherwise the bytes at hand are used.
    const int32_t n = std::min(v->size, int32_t(8));
    if (v->stale || v->window_start > 0 || v->window_length < n) hll_value_fetch_window(h, v, 0);
    const uint8_t* bytes = hll_value_bytes(h, v, 0, n);
    // Without bytes the target fields keep the zeros and the null that the probe set at its start.
    if (!bytes) return;
    const hll_address target = hll_value_to_integer(h, v->type, bytes, v->little_endian, v->address.access_class);
    s.target_address = target.offset;
    s.target_class = target.access_class;
    s.pointer_value = hll_value_to_int64(h, v->type, bytes, v->little_endian);
    s.target_type = hll_target_type(v->type);
}

// The display name of a method symbol without its parameter list.
std::string method_name(hll_state& h, const symdb_symbol* f) {
    char name[symtext_path_size];
    const int n = copy_symbol_name(*h.symbols, name, f->name, f->name_length);
    std::string text(name, size_t(std::max(n, 0)));
    // "cls::run(int)" becomes "cls::run", which can then be compared with the end of the selected
    // text.
    const size_t paren = text.find('(');
    if (paren != std::string::npos) text.resize(paren);
    return text;
}

// A method found by its name: its class scope becomes the scope text; for
// a function result the text keeps only the method's name.
void take_method_scope(hll_state& h, int result) {
    var_selection& s = h.selection;
    const std::string name = method_name(h, h.eval.last_method);
    // For a function, p becomes the start of the last member name: 5 in "obj->run". For other
    // results it stays 0, so the whole text must match the end of the method's name.
    size_t p = 0;
    if (result == var_probe_function) {
        for (size_t i = s.text.size(); i-- > 0;) {
            if (s.text[i] == '.') {
                p = i + 1;
                break;
            }
            if (s.text[i] == '>' && i > 0 && s.text[i - 1] == '-') {
                p = i + 1;
                break;
            }
        }
    }
    const size_t tail = s.text.size() - p;
    // The name must have room for the text, "::" and at least one character of a class. This also
    // keeps the "at - 2" below inside the string.
    if (tail + 3 > name.size()) return;
    const size_t at = name.size() - tail;
    if (!hll_names_equal(h, name.data() + at, tail, s.text.data() + p, tail)) return;
    if (name.compare(at - 2, 2, "::") != 0) return;
    // With "obj->run" and "cls::run" the tail is 3 and "at" is 5, so the scope becomes "cls::" and
    // the text "run".
    s.scope = name.substr(0, at);
    if (result == var_probe_function) s.text.erase(0, p);
}

// The context's value line drawn into cells (at most var_line_text_max).
int draw_value_line(hll_state& h, uint32_t* cells) {
    var_render_state& r = h.render;
    const uint32_t saved_extra = r.extra;
    r.state = 0;
    r.extra = 0;
    const int n = var_draw_context_line(h, cells);
    r.extra = saved_extra;
    return n;
}

// The value line as text: literal cells keep their characters readable
// as C escapes; in other cells the tree marks read as "->", "-" and "=".
void cells_to_text(const uint32_t* cells, int n, char* out) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        // Tested before a cell is added, so the text can pass the cut by one cell. A
        // four-character octal escape at length 128 gives 132, and "..." makes 135, which just
        // fits the room below.
        if (t.size() > size_t(var_probe_text_cut)) {
            t += "...";
            break;
        }
        const uint8_t c = uint8_t(cells[i] & 0xFF);
        const uint32_t attribute = (cells[i] >> 8) & 0xFF;
        // These are the attributes that load_probe_attributes gives to literals, 0x8800 being
        // attribute 0x88 over an empty character.
        if (attribute >= 0x88 && attribute <= 0x8F) {
            if (c == '\\') t += "\\\\";
            else if (c == '\n') t += "\\n";
            else if (c == '\r') t += "\\r";
            else if (c == '\t') t += "\\t";
            else if (c < 32 || c == 127) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                t += octal;
            } else {
                // Bytes from 128 up pass unchanged in a literal, while other cells show them as
                // dots.
                t += char(c);
            }
            continue;
        }
        if (c == 5) t += '-';
        else if (c == 1) t += '>';
        else if (c == 27) t += '=';
        else if (c < 32 || c > 126) t += '.';
        else t += char(c);
    }
    // The cut leaves at most 129 characters and "...".
    const size_t room = size_t(var_probe_text_size) - 1;
    if (t.size() > room) t.resize(room);
    std::memcpy(out, t.c_str(), t.size() + 1);
}

// The words a probe renders with: the plain set, with literals in the
// literal colours so that a text output tells them from the rest.
void load_probe_attributes(hll_state& h) {
    var_load_plain_attributes(h);
    // cells_to_text and to_message_cells know a literal by the attribute range 0x88 to 0x8F, so
    // these words must stay inside it.
    h.render.attributes[var_attr_literal] = 0x8800;
    h.render.attributes[var_attr_invalid_literal] = 0x8800;
}

constexpr uint32_t plain_cell_attribute = 0x8000;

// Literal cells of the message line take the message line's own colour.
void to_message_cells(uint32_t* cells, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t attribute = (cells[i] >> 8) & 0xFF;
        // The character stays and the rest of the word is replaced: 0x8841 becomes 0x8041. Cells
        // with other attributes keep their colour.
        if (attribute == 0 || (attribute >= 0x88 && attribute <= 0x8F))
            cells[i] = (cells[i] & 0xFF) | plain_cell_attribute;
    }
}

}  // namespace

void var_selection_reset(hll_state& h) {
    var_load_plain_attributes(h);
    var_selection& s = h.selection;
    s.address_known = false;
    s.state = 0;
    s.text.clear();
    s.scope.clear();
    s.line_index = -1;
    s.format = nullptr;
    // The hit record and the walk of the last click.
    var_hit_record_clear(s);
    h.hit = var_hit_walk{};
}

// Clears the record, evaluates, and on an error falls back to the symbol lookup. Labels and
// virtual methods set their address first; hll_result_address is asked only while none is known.
// Drawing comes after that, because it may end with the context being reset.
int hll_evaluate_expression(hll_state& h, const var_probe_output& output) {
    var_selection& s = h.selection;
    s.address_known = false;
    if (s.text.size() > var_selection_text_max) return var_probe_value;
    s.type_code = 0;
    s.target_type = nullptr;
    s.target_address = s.target_class = 0;
    s.pointer_value = 0;
    s.member = false;
    s.probe = var_probe_none;
    s.scope.clear();
    // The selection is what the windows track by text.
    if (!s.text.empty()) windows().track_text = s.text;
    s.has_symbol = h.symbols && !s.text.empty() && resolve_symbol_reference(*h.symbols, s.text.c_str()) != nullptr;
    // The probe's format goes with its context; the current one is put back.
    var_format_guard keep_format(h);
    var_format_reset(h);
    // The default context is used, not a local one, since var_value_tip_draw evaluates from it
    // again after this call has returned.
    hll_context_guard current(h, h.default_context);
    hll_reset_context(h);
    if (!hll_set_text(h, s.text.c_str()) || !hll_init_context(h)) raise_out_of_memory();

    load_probe_attributes(h);
    h.formats.current.open = var_open_no_effects;
    h.formats.current.spotlight = 0;
    // Kept in the context because the guard puts the former format back on return, and the later
    // redraw needs this one.
    h.current->format = h.formats.current;
    // The evaluation reports methods through these two fields; a value left by an earlier
    // evaluation would be taken for this one's.
    h.eval.last_method = nullptr;
    h.eval.last_virtual_method = 0;
    int result = var_probe_value;
    hll_value* v = nullptr;
    try {
        v = hll_evaluate_text(h);
        // The address and drawing steps below are handed no value, so the context has to hold it.
        h.current->result = v;
        symdb_type* type = hll_resolve_type(v->type);
        s.type_code = type ? type->code : 0;
        if (type) take_elements(s, type);
        const symdb_header* label = named_label(h.current->tree);
        if (label) {
            // The label's own place, not the word the default type reads.
            s.address = label->start;
            s.address_class = label->access_class;
            // An end that lies before the start is raised to it, so the range covers at least one
            // address.
            s.address_end = std::max(label->end, label->start);
            s.address_end_class = label->access_class;
            s.address_known = true;
        }
        if (s.type_code == hll_kind_void || label) {
            // A label counts as void from here on, which keeps a value line from being drawn for
            // it.
            s.type_code = hll_kind_void;
            result = var_probe_code;
        } else if (s.type_code == hll_kind_function) {
            result = var_probe_function;
        }
        if (type && (type->code == hll_kind_pointer || type->code == hll_kind_reference))
            take_pointer_target(h, s, v);
    } catch (const hll_error&) {
        // The context and any message of the failed evaluation are dropped before the lookup,
        // whose result is returned directly.
        hll_reset_context(h);
        msg_clear(msg_class_info);
        s.probe = probe_symbol_reference(h);
        return s.probe;
    }

    // A virtual method: the override the object's table reached names the
    // function the selection stands for.
    if (result == var_probe_function && h.eval.last_virtual_method && h.symbols) {
        // v is set here, since a failed evaluation has already returned. The method's address
        // takes the class of the evaluated value.
        const uint32_t cls = v->address.access_class;
        s.address = h.eval.last_virtual_method;
        s.address_class = cls;
        s.address_end = s.address;
        s.address_end_class = cls;
        s.address_known = true;
        if (const symdb_symbol* f = find_symbol_at_address(*h.symbols, s.address, cls)) {
            // The text is now the override's full name, so last_method is cleared to keep
            // take_method_scope from splitting it. If no symbol lies at the address, last_method
            // stays and the scope is taken from it.
            s.text = method_name(h, f);
            h.eval.last_method = nullptr;
        }
    }
    if (h.eval.last_method && h.symbols) take_method_scope(h, result);
    // Runs after the text may have been cut: "obj->run" shortened to "run" is no member. The first
    // and last characters are left out, so an operator needs text on both sides.
    for (size_t i = 1; i + 1 < s.text.size(); ++i) {
        if (s.text[i] == '.' || (s.text[i] == '-' && s.text[i + 1] == '>')) {
            s.member = true;
            break;
        }
    }
    uint32_t offset = 0, cls = 0;
    int32_t size = 0;
    if (!s.address_known && hll_result_address(h, &offset, &cls, &size)) {
        s.address = offset;
        s.address_class = cls;
        // Four bytes at 0x100 end at 0x103; with no size the end equals the start.
        s.address_end = size > 0 ? offset + uint32_t(size) - 1 : offset;
        s.address_end_class = cls;
        s.address_known = true;
    }

    const bool shows = output.message_line || output.text;
    // Functions and void results draw no line, so the context can be given up at once.
    if (!shows || s.type_code == hll_kind_function || s.type_code == hll_kind_void) {
        if (s.type_code == hll_kind_void) msg_clear(msg_class_info);
        hll_reset_context(h);
    } else {
        uint32_t cells[var_line_cells];
        int n = 0;
        try {
            n = draw_value_line(h, cells);
        } catch (const hll_error&) {
            // The value does not read: no line, the probe stands.
            hll_reset_context(h);
            msg_clear(msg_class_info);
            n = -1;
        }
        if (n >= 0) {
            // Must come before to_message_cells, which overwrites the attributes by which
            // cells_to_text tells literals.
            if (output.text) cells_to_text(cells, n, output.text);
            if (output.message_line) {
                to_message_cells(cells, n);
                if (h.services.value_tip) {
                    msg_show_drawn(cells, n, msg_class_info);
                    // The context is not reset on this path, because the routine evaluates from
                    // it. The routine is attached only if the message now standing has the
                    // information class.
                    if (msg_state().klass == msg_class_info) msg_state().routine = h.services.value_tip;
                } else {
                    msg_show_drawn(cells, n, msg_class_info);
                    hll_reset_context(h);
                }
            }
        }
    }
    // Done last, when the label, virtual method and result address steps have settled the address.
    remember_selection_address(h);
    s.probe = result;
    return result;
}

void var_value_tip_draw(hll_state& h, int width) {
    hll_expression_context& c = h.default_context;
    // A context without a heap holds nothing to evaluate, so the message that depends on it goes
    // too.
    if (!c.heap) {
        msg_clear(msg_class_info);
        return;
    }
    var_format_guard keep_format(h);
    // Uses the format the probe stored, so the redrawn line matches the first one even if the
    // current format has changed since.
    h.formats.current = c.format;
    hll_context_guard current(h, c);
    load_probe_attributes(h);
    uint32_t cells[var_line_cells];
    int n = 0;
    try {
        // Clears the earlier evaluation but not the expression text, which the next call evaluates
        // again.
        hll_context_clear(h);
        c.result = hll_evaluate_text(h);
        n = draw_value_line(h, cells);
    } catch (const hll_error& e) {
        // An emulator that timed out leaves the line as it is.
        const bool timeout = e.key && e.key[0] && e.key[1] == 'e' && std::strcmp(e.key, "#emu_errtime") == 0;
        if (!timeout) {
            hll_reset_context(h);
            msg_clear(msg_class_info);
        }
        return;
    }
    to_message_cells(cells, n);
    win_output_state& o = output();
    // The width comes from the caller, else from the last column, else from msg_max_cells. With
    // last_column 79 and the output at column 10, 70 cells are left.
    const int room = (width >= 0 ? width : (o.last_column >= 0 ? o.last_column + 1 : msg_max_cells)) - o.column;
    if (room <= 0) return;
    if (n > room) {
        // 100 cells in a room of 70 give 67 cells and "...". In a room of 2 no cell is kept and
        // two dots are drawn.
        const int keep = std::max(room - 3, 0);
        out_cells(cells, keep);
        out_text("...", std::min(3, room - keep));
        return;
    }
    out_cells(cells, n);
}

bool var_expression_value_text(hll_state& h, std::string* out, const char* text) {
    msg_clear(msg_class_info);
    out->clear();
    const size_t length = std::strlen(text);
    if (length > var_selection_text_max) return false;
    var_format_guard keep_format(h);
    var_format_reset(h);
    var_display_format& f = h.formats.current;
    f.open = var_open_no_effects;
    // The cut further down counts on a line that begins with the expression and " = ", so the
    // extra parts of the display are switched off.
    f.spotlight = f.tree = f.fixed = f.symbol = f.pdump = 0;
    f.recursive = 0;
    f.methods = f.location = f.type = f.index = f.name = 0;
    f.inherited = f.hidden = 1;
    // A separate context leaves the default one alone, which the message line may still need for
    // its redraw.
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, text) || !hll_init_context(h)) return false;
    context->format = f;
    var_load_plain_attributes(h);
    // One byte more than the text buffer is told of, for the terminator at line[n] when the line
    // is full.
    char line[hll_text_size + 1];
    int n = 0;
    try {
        context->result = hll_evaluate_text(h);
        const win_output_state saved = output();
        win_select_text_buffer(line, hll_text_size);
        out_position(0, 0);
        // Whatever is thrown, the output must leave the local buffer first. An hll_error then ends
        // in the outer handler, other exceptions go on to the caller.
        try {
            var_render_context_line(h, *context, 0);
        } catch (...) {
            output() = saved;
            throw;
        }
        n = std::clamp(output().column, 0, hll_text_size);
        output() = saved;
    } catch (const hll_error&) {
        hll_reset_context(h);
        msg_clear(msg_class_info);
        return false;
    }
    line[n] = 0;
    // For "count" the line "count = 5" has 9 characters; 5 + 3 are skipped and "5" remains. A line
    // of exactly the skipped length gives an empty text and true.
    const size_t skip = length + 3;
    if (size_t(n) < skip) return false;
    out->assign(line + skip, size_t(n) - skip);
    return true;
}

// Looks at the text's end first, for an index and then a dot member, next at a leading star, and
// last at an arrow. The first form that fits decides; nothing is evaluated.
bool var_parent_expression(std::string* out, const char* text) {
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    while (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    auto give = [&](std::string parent) {
        if (out) *out = std::move(parent);
        return true;
    };
    if (!t.empty() && t.back() == ']') {
        // The '[' that matches the last ']'.
        int depth = 0;
        // Scans backwards and counts the nesting: in "a[b[1]]" the depth goes 1, 2, 1, 0, and the
        // parent is "a".
        for (size_t i = t.size(); i-- > 0;) {
            if (t[i] == ']') ++depth;
            else if (t[i] == '[' && --depth == 0) return give(t.substr(0, i));
        }
        return false;
    }
    // Steps back over the last identifier, so that t[i - 1] is the character before it.
    size_t i = t.size();
    auto identifier = [](char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '$'; };
    while (i > 0 && identifier(t[i - 1])) --i;
    if (i > 0 && t[i - 1] == '.') {
        std::string parent = t.substr(0, i - 1);
        // "*s.p" gives "s": the dot binds tighter than the star, which therefore applied to the
        // member. A parent that is just "*" stays.
        if (i - 1 != 1 && !parent.empty() && parent.front() == '*') parent.erase(0, 1);
        return give(parent);
    }
    // Tested before the arrow, so "*p->q" gives "p->q".
    if (!t.empty() && t.front() == '*') return give(t.substr(1));
    // The last arrow splits off one member: "a->b->c" gives "a->b". An arrow at the very start has
    // no parent before it.
    const size_t arrow = t.rfind("->");
    if (arrow == std::string::npos || arrow < 1) return false;
    return give(t.substr(0, arrow));
}

}  // namespace ksx

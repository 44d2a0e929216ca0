/*
 * Draws and measures the one-line form of a variable or expression, and lists the member paths of
 * a variable. Expression contexts and symbols meet in one common routine, which writes type,
 * location, name and separator and then hands the value to var_render_value. The render state in
 * hll_state carries margin, prefix, extra attribute, cast type and scaling between these steps, so
 * it must be set before the value is drawn. Errors travel as hll_error: some entry points let them
 * pass, others catch them and tidy the output. The path walk at the end draws nothing and reports
 * through a callback.
 */
#include "hll/var_item.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug/address_classes.h"
#include "debug/data_values.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_types.h"
#include "hll/var_measure.h"
#include "hll/var_render.h"
#include "hll/var_type_text.h"
#include "symbols/addinfo.h"
#include "symbols/name_lookup.h"
#include "screen/win_output.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// What a line names: a context's text, or a symbol's display name.
struct item_name {
    const char* text = nullptr;  // a context's text
    // Set instead of text for symbol lines. The drawing code tells the two cases apart by which
    // pointer is not null, so exactly one of them is filled in.
    const symdb_symbol* symbol = nullptr;
};

// The type and location fields in front of the name (steps 3 and 4 of a
// line, and their width for the measuring pass).
void put_type_and_location(hll_state& h, hll_value* v) {
    var_render_state& r = h.render;
    const var_display_format& f = h.formats.current;
    if (f.type && v->type) {
        out_attribute(r.attributes[var_attr_type]);
        var_put_type_name(h, v->type);
        out_char(' ');
    }
    if (f.location) {
        out_attribute(r.attributes[var_attr_normal]);
        var_put_value_location(h, v);
    }
}

// Without a symbol database the stored name is written as it stands, by its length, so it needs no
// terminating zero here.
void put_symbol_name(hll_state& h, const symdb_symbol* symbol) {
    if (h.symbols) print_symbol_name(*h.symbols, symbol->name, symbol->name_length);
    else out_text(symbol->name, symbol->name_length);
}

// The item line of a value at the current output position.
void draw_item_line(hll_state& h, const item_name& name, hll_value* v, int width, uint32_t flags) {
    var_render_state& r = h.render;
    const var_display_format& f = h.formats.current;
    win_output_state& o = output();
    // Only context lines record their first line here; for a symbol line r.first_line keeps the
    // value it had.
    if (name.text) r.first_line = o.line;
    // A tree item with an open level starts two columns further right. The margin is taken after
    // this step and so includes the indent; var_measure_context_line adds the same two columns and
    // must stay in step.
    if (f.tree && f.open >= 0) out_position(o.column + 2, o.line);
    r.margin = o.column;
    r.state = 0;
    // The extra attribute is cleared while type and location are written and set again only for
    // the name and the value.
    r.extra = 0;
    put_type_and_location(h, v);
    r.extra = r.attributes[var_attr_nesting_step] ? 0x2010000u : 0u;
    out_attribute(r.attributes[var_attr_normal] | r.extra);
    if (name.text) {
        // A fixed layout pads the name so that the values line up. A context's text goes into a
        // field of the given width, while a symbol name that is already wider is left whole and
        // the value simply starts later.
        if (f.fixed && width >= 1) win_put_text_field(name.text, width);
        else out_cstring(name.text);
    } else {
        const int start = o.column;
        put_symbol_name(h, name.symbol);
        if (f.fixed && width >= 1 && o.column < start + width) win_goto_column(start + width);
    }
    if (r.plain_text) out_char(' ');
    else out_text(" = ", 3);
    r.scope_depth = 0;
    r.prefix.clear();
    if (f.inherited) flags |= vrf_inherited;
    // The measuring pass of a symbol line: the value column it reaches.
    const int measured = name.symbol ? var_measure_item(h, v->type, o.column, f.open, f.recursive, flags) : 0;
    // The measuring call above has to come first, because it needs the column where the value
    // starts and drawing moves o.column away from it.
    var_render_value(h, v, 0, f.open, f.recursive, flags);
    const bool visible = o.line >= o.first_line && o.line <= o.last_line;
    // Symbol lines raise both widths even when they lie outside the visible lines. Context lines
    // count only when visible, and their measured width comes from var_measure_context_line
    // instead.
    if (name.symbol) {
        r.widest = std::max(r.widest, o.column);
        r.widest_measured = std::max(r.widest_measured, measured);
    } else if (visible) {
        r.widest = std::max(r.widest, o.column);
    }
}

}  // namespace

void var_put_value_location(hll_state& h, const hll_value* v, int32_t byte_offset, int32_t bits,
                            int32_t bit_position) {
    value_location l;
    switch (v->location) {
    case hll_loc_memory:
        l.kind = vloc_memory;
        // The sum wraps at 32 bits. The caller's byte_offset is not added here, since
        // print_location takes it as a separate argument; only the plain fallback below adds it
        // itself.
        l.offset = v->address.offset + uint32_t(v->offset);
        l.access_class = v->address.access_class;
        break;
    case hll_loc_register:
        l.kind = vloc_register;
        l.register_word = v->register_number;
        l.displacement = v->offset;
        break;
    default: l.kind = vloc_none; break;
    }
    l.type = v->type;
    l.bit_field = bits;
    // A memory address can only be written in full with the debugger's address settings, so this
    // path needs both the database and the debugger. A register needs the database alone and is
    // handled next.
    if (h.symbols && h.debugger && l.kind != vloc_register) {
        print_location(*h.symbols, h.debugger->addresses, l, byte_offset, bit_position, false);
        return;
    }
    if (h.symbols && l.kind == vloc_register) {
        // Registers need no address settings.
        address_settings none{};
        print_location(*h.symbols, h.debugger ? h.debugger->addresses : none, l, byte_offset, bit_position, false);
        return;
    }
    // Without a debugger: the plain offset.
    out_char('[');
    // With address offset 0x1000, value offset 0 and byte_offset 4 this gives "[0x1004] ". The
    // longest text has ten characters and fits the buffer.
    if (l.kind == vloc_memory) {
        char text[16];
        out_text(text, std::snprintf(text, sizeof text, "0x%X", l.offset + uint32_t(byte_offset)));
    } else {
        out_char('-');
    }
    if (bits) {
        // The bit number counts within its byte, and the 0x100 flag in the width word reverses the
        // count. Position 10 gives 10 & 7 = 2 and is written ".2"; with the flag it becomes 7 - 2
        // = 5 and is written ".5".
        int n = bit_position & 7;
        if (bits & 0x100) n = 7 - n;
        out_char('.');
        out_char(uint8_t('0' + n));
    }
    out_text("] ", 2);
}

// A context without a result leaves the output untouched. The value brings its own display flags,
// so no display rule is looked up here as it is for symbols.
void var_render_context_line(hll_state& h, hll_expression_context& context, int width) {
    hll_value* v = context.result;
    if (!v) return;
    item_name name;
    name.text = context.text;
    draw_item_line(h, name, v, width, v->display_flags);
}

void var_render_symbol_line(hll_state& h, symdb_symbol* symbol, int width, register_file* registers) {
    if (!symbol || symbol->kind != symk_variable) return;
    // A symbol in minimal form is shown with the default basic type instead of a type looked up
    // for the symbol.
    symdb_type* type = symbol->form != symform_minimal ? hll_symbol_type(h, symbol) : hll_basic_type(h, hbt_default);
    hll_value* v = static_cast<hll_value*>(hll_alloc(h, sizeof(hll_value)));
    hll_value_init(h, v, type);
    hll_locate_symbol(h, symbol, v, registers, nullptr);
    uint32_t flags = 0;
    // The lookup does more than return flags: a cast or scaling rule also leaves its type or
    // numbers in h.render, where the drawing finds them. It must therefore run before
    // draw_item_line.
    if (h.symbols) flags |= var_symbol_display_rule(h, find_named_entry_of_symbol(*h.symbols, symbol));
    item_name name;
    name.symbol = symbol;
    draw_item_line(h, name, v, width, flags);
}

int var_render_list_line(hll_state& h, symdb_symbol* symbol, int width, int line) {
    try {
        var_render_symbol_line(h, symbol, width);
        return 1;
    } catch (const hll_error& e) {
        // The second character is tested only after the first proved not to be zero, so an empty
        // key is not read past its end. Emulator errors are reported and leave the lines as drawn.
        if (e.key && e.key[0] && e.key[1] == 'e' && h.debugger) {
            emu_error_report(*h.debugger);
            return -1;
        }
        out_position(0, line);
        out_attribute(0);
        win_clear_to_region_bottom();
        return -1;
    }
}

int var_render_item_trapped(hll_state& h, symdb_symbol* symbol, int width, register_file* registers) {
    win_output_state& o = output();
    // The start is saved before anything is drawn, because o refers to the live output state and
    // its column has moved on by the time an error arrives.
    const int start_column = o.column, start_line = o.line;
    try {
        var_render_symbol_line(h, symbol, width, registers);
        return 1;
    } catch (const hll_error& e) {
        // A time-out of the emulator leaves what was drawn; anything else
        // blanks the item from its column on.
        const bool timeout = e.key && e.key[0] && e.key[1] == 'e' && std::strcmp(e.key, "#emu_errtime") == 0;
        if (!timeout) {
            out_position(start_column, start_line);
            win_clear_to_eol(' ' | o.attribute);
        }
        return -1;
    }
}

// Mirrors the column steps of draw_item_line without leaving output behind. In a tree with an open
// level, starting at column 0, type "int" and text "x" give 2 + (1 + 3) + (1 + 3) = 10 as the
// value column, and var_measure_item goes on from there. Without a result only the indent, the
// text and the separator count.
int var_measure_context_line(hll_state& h, hll_expression_context& context) {
    const var_display_format& f = h.formats.current;
    const win_output_state& o = output();
    hll_value* v = context.result;
    int column = o.column;
    if (f.tree && f.open >= 0) column += 2;
    const int margin = column;
    if (v && f.type && v->type) {
        // The type name's width, measured by drawing it into a scratch line.
        char scratch[512];
        const win_output_state saved = output();
        // The current output is swapped for the scratch line and put back afterwards, so the
        // column reached from 0 is the width of the type name. One more column is added for the
        // blank behind it.
        win_select_text_buffer(scratch, int(sizeof scratch) - 1);
        out_position(0, 0);
        var_put_type_name(h, v->type);
        const int n = output().column;
        output() = saved;
        column += 1 + n;
    }
    if (v && f.location) {
        // The location text's width, drawn into a scratch line.
        char scratch[512];
        const win_output_state saved = output();
        win_select_text_buffer(scratch, int(sizeof scratch) - 1);
        out_position(0, 0);
        var_put_value_location(h, v);
        const int n = output().column;
        output() = saved;
        column += n;
    }
    column += int(std::strlen(context.text)) + 3;
    if (v) {
        const int keep_margin = h.render.margin;
        // The measuring pass reads the margin from the render state, so this line's margin is lent
        // to it for the call and the earlier one is then restored.
        h.render.margin = margin;
        column = var_measure_item(h, v->type, column, f.open, f.recursive,
                                  v->display_flags | (f.inherited ? vrf_inherited : 0u));
        h.render.margin = keep_margin;
    }
    if (o.line >= o.first_line && o.line <= o.last_line)
        h.render.widest_measured = std::max(h.render.widest_measured, column);
    return column;
}

void var_render_type_line(hll_state& h, hll_expression_context& context) {
    hll_value* v = context.result;
    if (!v) return;
    var_render_state& r = h.render;
    out_attribute(r.attributes[var_attr_type]);
    var_put_type_name(h, v->type);
    out_char(' ');
    out_attribute(r.attributes[var_attr_normal]);
    out_cstring(context.text);
    var_put_type_description(h, v->type, 0, var_type_right_column, h.formats.current.open);
    const win_output_state& o = output();
    if (o.line >= o.first_line && o.line <= o.last_line) r.widest = std::max(r.widest, o.column);
}

// The caller must supply at least as many bytes as the symbol's type is large, since that size
// decides how much is copied. No indent, type or location is written, and no display rule is
// applied.
void var_render_named_bytes(hll_state& h, symdb_symbol* symbol, const uint8_t* bytes) {
    if (!symbol || !bytes) return;
    var_render_state& r = h.render;
    const var_display_format& f = h.formats.current;
    win_output_state& o = output();
    try {
        symdb_type* type = symbol->form != symform_minimal ? hll_symbol_type(h, symbol) : hll_basic_type(h, hbt_default);
        const int32_t size = hll_type_size(type);
        // The size is checked before the copy into the value's cache; a negative size would turn
        // into a huge count there.
        if (size < 0 || size > var_named_bytes_max) return;
        hll_value* v = static_cast<hll_value*>(hll_alloc(h, sizeof(hll_value)));
        hll_value_init(h, v, type);
        hll_locate_symbol(h, symbol, v, nullptr, nullptr);
        // The given bytes are in target order. For a symbol in memory that order depends on its
        // address, so it is asked of the debugger before the value is decoded.
        if ((symbol->flags & symf_memory) && h.debugger) {
            address_value a{};
            a.kind = adr_kind_std;
            a.offset = symbol->start;
            a.mode = symbol->access_class;
            v->little_endian = uint8_t(byte_order_for_address(*h.debugger, a));
        }
        // The bytes are the value: nothing is fetched.
        std::memcpy(v->cache, bytes, size_t(size));
        // The cache is declared to hold the whole value from offset 0, current and good. This has
        // to follow hll_value_init and hll_locate_symbol, which set the value up.
        v->window_start = 0;
        v->window_length = size;
        v->stale = 0;
        v->status = hvs_good;
        r.margin = o.column;
        r.first_line = o.line;
        r.state = 0;
        r.extra = r.attributes[var_attr_nesting_step] ? 0x2010000u : 0u;
        out_attribute(r.attributes[var_attr_normal] | r.extra);
        put_symbol_name(h, symbol);
        if (r.plain_text) out_char(' ');
        else out_text(" = ", 3);
        r.scope_depth = 0;
        r.prefix.clear();
        var_render_value(h, v, 0, f.open, 0, 0);
    } catch (const hll_error&) {
        // The line ends where the error came.
    }
}

namespace {

// The render flags of one rule (the kind's low bits: 1 string, 3 cast
// type, 5 scaling) in its category.
uint32_t rule_flags(hll_state& h, const addinfo_entry* rule, uint32_t category) {
    // The category must match as well as the kind, so a member rule has no effect on a variable
    // and a variable rule none on a member.
    if (!rule || (rule->kind & addinfo_category_mask) != category) return 0;
    switch (rule->kind & 0xFFFF) {
    case 1: return vrf_string_rule;
    case 3: {
        if (!h.symbols) return 0;
        // The first name is preferred and the second is tried only if the first is missing or
        // unknown. A type still marked lazy is completed before it becomes the cast type, as the
        // drawing needs its full record.
        symdb_type* t = rule->text1 ? find_type_by_name(*h.symbols, rule->text1) : nullptr;
        if (!t && rule->text2) t = find_type_by_name(*h.symbols, rule->text2);
        if (!t) return 0;
        if (t->flags & symtf_lazy) complete_type_record(*h.symbols, t);
        h.render.cast_type = t;
        return vrf_cast_rule;
    }
    case addinfo_scaling:
        // The flag alone says nothing about the numbers. They stay in h.render until the next
        // scaling rule overwrites them, so a value must be drawn before another rule is looked up.
        h.render.scaling.flags = rule->reverse;
        h.render.scaling.a = rule->factor;
        h.render.scaling.b = rule->offset;
        h.render.scaling.format = rule->text1;
        return vrf_scaled;
    default: return 0;
    }
}

}  // namespace

uint32_t var_member_display_rule(hll_state& h, addinfo_entry* rules, const symdb_member& member) {
    if (!rules) return 0;
    return rule_flags(h, find_named_entry_member(rules, member), addinfo_member);
}

uint32_t var_symbol_display_rule(hll_state& h, const addinfo_entry* rule) {
    return rule_flags(h, rule, addinfo_variable);
}

// h.current must not be null, and cells must have room for var_line_cells entries. All of them are
// blanked first, so those behind the returned count are blanks unless the drawing ran on into
// them. A context without a result returns 0.
int var_draw_context_line(hll_state& h, uint32_t* cells) {
    const win_output_state saved = output();
    for (int i = 0; i < var_line_cells; ++i) cells[i] = ' ';
    win_select_line_buffer(cells, var_line_cells);
    out_position(0, 0);
    int n = 0;
    try {
        var_render_context_line(h, *h.current, 0);
        n = std::min(output().column, var_line_text_max);
    } catch (...) {
        // The output state still points into the caller's cells here, so it is restored before the
        // error goes on.
        output() = saved;
        throw;
    }
    output() = saved;
    return n;
}

void var_render_to_buffer(hll_state& h, hll_value* v, int32_t offset, uint32_t flags) {
    var_render_state& r = h.render;
    const var_display_format& f = h.formats.current;
    std::string prefix;
    // The swap leaves r.prefix empty and keeps the caller's prefix without copying it. This lets a
    // value be drawn in the middle of another one; both exits put prefix and scope depth back.
    prefix.swap(r.prefix);
    const int scope_depth = r.scope_depth;
    r.scope_depth = 0;
    r.state = 0;
    out_attribute(r.attributes[var_attr_normal] | r.extra);
    try {
        var_render_value(h, v, offset, f.open, f.recursive, flags);
    } catch (...) {
        r.prefix.swap(prefix);
        r.scope_depth = scope_depth;
        throw;
    }
    r.prefix.swap(prefix);
    r.scope_depth = scope_depth;
    const win_output_state& o = output();
    if (o.line >= o.first_line && o.line <= o.last_line) r.widest = std::max(r.widest, o.column);
}

namespace {

// Walks a type depth first with one shared path string. Each step appends its part, descends and
// then restores path, levels, depth, flags and in_base, so siblings start from the same state. A
// type that is missing or cannot be resolved ends the path as a leaf.
struct path_walk {
    hll_state& h;
    int flags;
    const std::function<void(const std::string&)>& callback;
    std::string path;
    int levels;
    int depth = 0;
    bool in_base = false;
    bool pascal = false;  // pointers as "(p)^"

    // Appends within the path limit; the cut keeps the walk going.
    void append(const char* text, size_t n) {
        const size_t room = path.size() < size_t(var_path_max) ? size_t(var_path_max) - path.size() : 0;
        path.append(text, std::min(n, room));
    }
    void append(const std::string& s) { append(s.data(), s.size()); }

    void walk(symdb_type* type) {
        symdb_type* t = type ? hll_resolve_type(type) : nullptr;
        if (!t) {
            callback(path);
            return;
        }
        switch (t->code) {
        case hll_kind_pointer: {
            if (levels <= 0) {
                callback(path);
                return;
            }
            // The allowance is spent only while below this pointer and is given back afterwards,
            // so two pointer members of a struct can each be followed. With one level, "p" becomes
            // "(*(p))" and its member x "(*(p)).x".
            --levels;
            // The whole path is copied because text goes in front of it as well as behind; the
            // other cases only append and can cut back to a saved length.
            const std::string keep = path;
            path.clear();
            if (pascal) {
                append("(", 1);
                append(keep);
                append(")^", 2);
            } else {
                append("(*(", 3);
                append(keep);
                append("))", 2);
            }
            walk(hll_target_type(t));
            path = keep;
            ++levels;
            return;
        }
        case hll_kind_array:
        case hll_kind_extract:
        case hll_kind_packed_array: {
            if (!(flags & var_path_elements) || !t->base) {
                callback(path);
                return;
            }
            int32_t lower, upper;
            symdb_type* element;
            if (t->code == hll_kind_extract) {
                const auto* e = static_cast<const hll_extract_body*>(t->base);
                lower = e->first;
                upper = e->last;
                element = e->element;
            } else {
                const symdb_array_body* b = symdb_array_of(t);
                lower = b->lower;
                upper = b->upper;
                element = b->element;
            }
            const size_t keep = path.size();
            // The wider counter lets the loop end even if upper is the largest 32-bit value.
            // Bounds 0 and 1 give "a[0]" and "a[1]"; an upper bound below the lower one reports
            // nothing.
            for (int64_t i = lower; i <= upper; ++i) {
                path.resize(keep);
                append("[" + std::to_string(i) + "]");
                walk(element);
            }
            path.resize(keep);
            return;
        }
        case hll_kind_struct:
        case hll_kind_union: {
            if (flags & var_path_struct_leaf) {
                callback(path);
                return;
            }
            if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
            // Beyond the limit the struct is dropped without a callback, so it does not appear as
            // a leaf either.
            if ((flags & var_path_four_levels) && depth >= 4) return;
            ++depth;
            const symdb_member* m = symdb_members_of(t);
            const int count = m ? t->count : 0;
            const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
            const size_t keep = path.size();
            if (flags & var_path_bases) {
                // Base classes take the first entries of the member table. Base B of v with a
                // member x gives "v.B::x": the base follows a dot, and what is found inside it
                // follows "::".
                for (int i = 0; i < bases && i < count; ++i) {
                    if (!m[i].type) continue;
                    path.resize(keep);
                    append(in_base ? "::" : ".", in_base ? 2 : 1);
                    append(m[i].name, m[i].name_length);
                    const bool was = in_base;
                    in_base = true;
                    walk(m[i].type);
                    in_base = was;
                }
            }
            // Starting behind the bases keeps them out of the ordinary members even when the flag
            // to follow them is not set.
            for (int i = bases; i < count; ++i) {
                path.resize(keep);
                if ((m[i].flags & symmf_hidden) && !h.formats.current.hidden) continue;
                symdb_type* mt = m[i].type ? hll_resolve_type(m[i].type) : nullptr;
                // A member of the struct's own type would lead straight back here without using up
                // a pointer level, so it is left out.
                if (mt == t) continue;
                if ((m[i].flags & symmf_static) && (std::abs(int(int8_t(m[i].byte))) & 0xFF)) continue;
                // A union without a name adds no part of its own: its member a inside v is
                // reported as "v.a".
                if (m[i].name_length == 0 && mt && mt->code == hll_kind_union) {
                    walk(mt);
                    continue;
                }
                append(in_base ? "::" : ".", in_base ? 2 : 1);
                append(m[i].name, m[i].name_length);
                walk(m[i].type);
            }
            path.resize(keep);
            --depth;
            return;
        }
        case hll_kind_reference: {
            const int keep = flags;
            // A reference leaves the path unchanged and costs no pointer level, so types that
            // refer to each other could recurse without end. The limit on struct depth is switched
            // on below it to stop that.
            flags |= var_path_four_levels;
            walk(hll_target_type(t));
            flags = keep;
            return;
        }
        // These kinds report no path at all, whereas kinds not named in this switch are leaves.
        case 5:
        case 10:
        case hll_kind_typedef:
        case hll_kind_void:
        case 15:
        case hll_kind_file:
        case 22:
        case 23:
        case hll_kind_pair:
        case hll_kind_modifier:
        case hll_kind_string:
        case hll_kind_bit: return;
        default: callback(path);
        }
    }
};

}  // namespace

// The callback receives the walk's own working string, which changes as soon as the callback
// returns, so a path that is to be kept must be copied.
void var_for_each_member_path(hll_state& h, const char* name, symdb_type* type, int flags, int levels,
                              const std::function<void(const std::string&)>& callback) {
    path_walk w{h, flags, callback, std::string(), levels};
    // The languages of the Pascal family write indirection behind the path.
    const hll_language_record* language = hll_current_language(h);
    w.pascal = language && (language->flags & var_pascal_languages);
    w.append(name, std::strlen(name));
    w.walk(type);
}

}  // namespace ksx

#include "hll/var_item.h"

#include <algorithm>
#include <cstring>

#include "hll/hll_types.h"
#include "hll/var_render.h"
#include "screen/win_output.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {

void var_render_context_line(hll_state& h, hll_expression_context& context, int width) {
    var_render_state& r = h.render;
    const var_display_format& f = h.formats.current;
    hll_value* v = context.result;
    if (!v) return;
    win_output_state& o = output();
    r.first_line = o.line;
    if (f.tree && f.open >= 0) out_position(o.column + 2, o.line);
    r.margin = o.column;
    r.state = 0;
    r.extra = 0;
    if (f.type && v->type) {
        out_attribute(r.attributes[var_attr_type]);
        var_put_type_name(h, v->type);
        out_char(' ');
    }
    if (f.location && v->location == hll_loc_memory) {
        out_attribute(r.attributes[var_attr_normal]);
        char text[32];
        const int n = std::snprintf(text, sizeof text, "0x%X ", v->address.offset + uint32_t(v->offset));
        out_text(text, n);
    }
    r.extra = r.attributes[var_attr_nesting_step] ? 0x2010000u : 0u;
    out_attribute(r.attributes[var_attr_normal] | r.extra);
    if (f.fixed && width >= 1) win_put_text_field(context.text, width);
    else out_cstring(context.text);
    if (r.plain_text) out_char(' ');
    else out_text(" = ", 3);
    r.scope_depth = 0;
    r.prefix.clear();
    uint32_t flags = v->display_flags;
    if (f.inherited) flags |= vrf_inherited;
    var_render_value(h, v, 0, f.open, f.recursive, flags);
    if (o.line >= o.first_line && o.line <= o.last_line) r.widest = std::max(r.widest, o.column);
}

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
            --levels;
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
            if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
            if ((flags & var_path_four_levels) && depth >= 4) return;
            ++depth;
            const symdb_member* m = symdb_members_of(t);
            const int count = m ? t->count : 0;
            const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
            const size_t keep = path.size();
            if (flags & var_path_bases) {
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
            for (int i = bases; i < count; ++i) {
                path.resize(keep);
                if ((m[i].flags & symmf_hidden) && !h.formats.current.hidden) continue;
                symdb_type* mt = m[i].type ? hll_resolve_type(m[i].type) : nullptr;
                if (mt == t) continue;
                if ((m[i].flags & symmf_static) && (std::abs(int(int8_t(m[i].byte))) & 0xFF)) continue;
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
            flags |= var_path_four_levels;
            walk(hll_target_type(t));
            flags = keep;
            return;
        }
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

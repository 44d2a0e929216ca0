/*
 * Estimates how many columns a value takes on screen by walking its type, without fetching the
 * value. var_measure_item builds a var_measure_state from the output position; var_measure_value
 * resolves the type and dispatches to the routines for integers, pointers, arrays and structures,
 * which call back for their parts and move the column, line and margin in that state. Line marks
 * and the current format decide what is open and which forms count, so m.line has to follow the
 * lines of the layout. Finished lines that are visible raise h.render.widest_measured.
 */
#include "hll/var_measure.h"

#include <algorithm>
#include <cstring>

#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "screen/win_output.h"
#include "symbols/addinfo.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

constexpr int separator_width = 3;   // blank, 0x1B, blank
constexpr int arrow_width = 4;       // " -> " drawn as cells
constexpr int symbol_width = 30;
constexpr int pdump_width = 53;
constexpr int scaled_width = 10;
constexpr int wide_field = 32;       // enumerations, sets, member and method pointers
constexpr int string_width = 64;
constexpr int float_width = 16;
constexpr int boolean_width = 5;
constexpr int char_width = 3;
constexpr int index_width = 9;       // "[n] = " of an element
constexpr int first_few = 5;
constexpr int first_many = 100;

// Room for the longest number with its sign: -128 takes 4, -32768 takes 6 and -2147483648 takes
// 11. A size of 3 is treated like 4.
int signed_width(int size) { return size <= 1 ? 4 : size == 2 ? 6 : size <= 4 ? 11 : 21; }
// The longest values are 255, 65535, 4294967295 and 18446744073709551615, with 3, 5, 10 and 20
// digits.
int unsigned_width(int size) { return size <= 1 ? 3 : size == 2 ? 5 : size <= 4 ? 10 : 20; }

// A missing type or a negative size counts as 0, so callers can compare sizes without further
// tests.
int32_t size_of(symdb_type* t) { return t ? std::max(hll_type_size(t), int32_t(0)) : 0; }
symdb_type* resolved(symdb_type* t) { return t ? hll_resolve_type(t) : nullptr; }

const var_display_format& fmt(const hll_state& h) { return h.formats.current; }

// The widest column a measure gives: an array of many large elements
// (or of itself, nested) is as wide as a window ever gets.
constexpr int64_t column_max = 1 << 24;

// Marks are stored relative to the item's first line. A line outside the array reads as 0, the
// untouched state; the negative test must come before the unsigned cast.
uint8_t mark_of(const hll_state& h, const var_measure_state& m) {
    const var_display_format& f = fmt(h);
    const int relative = m.line - m.first_line;
    if (!f.line_marks || relative < 0 || uint32_t(relative) >= f.line_capacity) return 0;
    return f.line_marks[relative];
}

// Null means that no type was chosen for this line, or that the line lies outside the array.
const symdb_type* line_type_of(const hll_state& h, const var_measure_state& m) {
    const var_display_format& f = fmt(h);
    const int relative = m.line - m.first_line;
    if (!f.line_types || relative < 0 || uint32_t(relative) >= f.line_capacity) return nullptr;
    return f.line_types[relative];
}

// Outside tree mode the number base of a line has no effect.
uint8_t line_base(const hll_state& h, const var_measure_state& m) {
    return fmt(h).tree ? uint8_t(mark_of(h, m) & vlk_base_mask) : uint8_t(0);
}

void raise_widest(hll_state& h, const var_measure_state& m) {
    const win_output_state& o = output();
    if (m.line >= o.first_line && m.line <= o.last_line)
        h.render.widest_measured = std::max(h.render.widest_measured, m.column);
}

// Open by the layout line's mark: an odd kind, or an untouched line with a
// positive open level; a touched open line raises the level to 1.
bool opens(const hll_state& h, const var_measure_state& m, int* open) {
    // The caller's level is changed too. An odd kind with level 0 gives level 1; an even kind
    // other than 0 closes the line and sets level 0, even if the level was 3.
    const uint8_t kind = mark_of(h, m) & vlk_kind_mask;
    const bool opened = kind ? (kind & 1) != 0 : *open > 0;
    if (opened && kind) *open = std::max(*open, 1);
    if (!opened) *open = 0;
    return opened;
}

// The representations of an integer after the natural one (or all of them
// when it is not shown): decimal, hex, ascii, binary, scaled, dump.
void integer_forms(hll_state& h, var_measure_state& m, uint8_t code, int size, uint32_t flags, bool shown,
                   bool natural_allowed) {
    // Starts with shown true when the caller already put something in front, so that the first
    // form gets a separator. With decimal and hex for a signed 4-byte value and no natural form,
    // the sum is 11 + 3 + 10 = 24.
    const var_display_format& f = fmt(h);
    const uint8_t base = line_base(h, m);
    const auto add = [&](int width) {
        if (shown) m.column += separator_width;
        m.column += width;
        shown = true;
    };
    bool natural = false;
    // A base chosen for the line replaces the natural form, and the natural form in turn
    // suppresses the four bases below.
    if (natural_allowed && f.natural && !base) {
        add(code == hll_kind_char ? char_width
            : code == hll_kind_unsigned ? unsigned_width(size)
                                        : signed_width(size));
        natural = true;
    }
    if (!natural) {
        if (f.decimal || base == vlk_base_decimal)
            add(code == hll_kind_unsigned ? unsigned_width(size) : signed_width(size));
        if (f.hex || base == vlk_base_hex) add(var_measure_hex_width(size));
        if (f.ascii || base == vlk_base_ascii) add(size + 2);
        // Eight digits a byte with one column between bytes: 2 bytes take 17.
        if (f.binary) add(size * 9 - 1);
    }
    if (flags & vrf_scaled) add(scaled_width);
    // Scaled and dump forms are added whether or not the natural form was shown.
    if (f.dump) add(size * 3 + 1);
}

// A string field: its fixed width, else 64 columns.
void string_field(hll_state& h, var_measure_state& m, int start) {
    // A fixed width counts from the start of the pointer and so covers its address too: start 10
    // and width 25 end at 35.
    const int w = var_measure_fixed_field_width(h, m);
    m.column += arrow_width;
    if (w == -1) m.column += string_width;
    else m.column = start + w;
}

void measure_pointer(hll_state& h, var_measure_state& m, symdb_type* t, int open, int recursion, uint32_t flags) {
    const var_display_format& f = fmt(h);
    const int start = m.column;
    // Keeps the widths sensible for a pointer type of unknown or unusual size.
    const int size = std::max(1, std::min(size_of(t), 8));
    m.column += var_measure_hex_width(size);
    if (f.symbol) m.column += symbol_width;
    if (f.dump) m.column += 3 * size + 4;
    // This form ends the measure: the target isn't followed.
    if (f.pdump) {
        m.column += pdump_width;
        return;
    }
    symdb_type* target = resolved(hll_target_type(t));
    if (!target) return;
    const int ts = size_of(target);
    const bool string_rule = (flags & (vrf_string_descriptor | vrf_string_rule)) != 0;
    // The flag describes how this pointer was reached and must not carry over to its target.
    const uint32_t nested = flags & ~vrf_through_pointer;
    // Without a tree, or below a closed level, the line marks don't apply and the format alone
    // decides.
    if (!f.tree || open < 0) {
        if ((ts == 1 && f.string) || (ts == 2 && f.widestring)) {
            string_field(h, m, start);
            return;
        }
        // The recursion count limits how many pointers are followed unasked, which ends chains
        // such as linked lists.
        if (recursion < 1) return;
        m.column += arrow_width;
        var_measure_value_nested(h, m, target, open, recursion - 1, nested);
        return;
    }
    const uint8_t kind = mark_of(h, m) & vlk_kind_mask;
    if (kind == vlk_dump) {
        m.column += pdump_width;
        return;
    }
    // Has to be tested before opens(), as its code 13 is odd and would pass for a plain open line.
    if (kind == vlk_derived) {
        open = std::max(open, 1);
        m.column += arrow_width;
        symdb_type* shown = target;
        uint32_t shown_flags = nested;
        // The type stored for the line takes the place of the declared target, and its name is
        // drawn between two arrows. Base parts are then included.
        if (const symdb_type* lt = line_type_of(h, m)) {
            m.column += lt->name_length + 2;
            shown = resolved(const_cast<symdb_type*>(lt));
            shown_flags |= vrf_inherited;
        }
        m.column += arrow_width;
        var_measure_value_nested(h, m, shown, open, recursion, shown_flags);
        return;
    }
    // A target opened by mark or level doesn't use up recursion, unlike the one followed at the
    // end.
    if (opens(h, m, &open)) {
        m.column += arrow_width;
        var_measure_value_nested(h, m, target, open, recursion, nested);
        return;
    }
    // The target is shown on the pointer's own line, so its level is 0.
    if (kind == vlk_content_line) {
        m.column += arrow_width;
        var_measure_value_nested(h, m, target, 0, recursion, nested);
        return;
    }
    if (kind == vlk_first5 || kind == vlk_first100) {
        symdb_type* shown = target;
        int level = 0;
        // An array of elements without a size can't be built, so such a target is measured as it
        // is, closed.
        if (ts != 0) {
            shown = hll_type_array(h, target, kind == vlk_first5 ? first_few : first_many);
            level = 1;
        }
        m.column += arrow_width;
        var_measure_value_nested(h, m, shown, level, recursion, nested);
        return;
    }
    // Reached when no mark above applied. A string mark, the format or a display rule makes a
    // target of 1 or 2 bytes a string.
    if ((ts == 1 && (kind == vlk_string || f.string || string_rule)) ||
        (ts == 2 && (kind == vlk_string || f.widestring || string_rule))) {
        string_field(h, m, start);
        return;
    }
    if (recursion < 1) return;
    m.column += arrow_width;
    var_measure_value_nested(h, m, target, 0, recursion - 1, nested);
}

// A reference shows no address of its own. It measures its target in place, and calls
// var_measure_value directly so that the prefix length is kept.
void measure_based_pointer(hll_state& h, var_measure_state& m, symdb_type* t, int open, int recursion,
                           uint32_t flags) {
    symdb_type* target = resolved(hll_target_type(t));
    if (!target) return;
    const var_display_format& f = fmt(h);
    if (f.tree && open >= 0 && (mark_of(h, m) & vlk_kind_mask) == vlk_derived) {
        open = std::max(open, 1);
        if (const symdb_type* lt = line_type_of(h, m)) {
            // The name with its 2 columns and the arrow of 4, the same as for a pointer.
            m.column += lt->name_length + 6;
            var_measure_value(h, m, resolved(const_cast<symdb_type*>(lt)), open, recursion,
                              flags | vrf_inherited | vrf_through_pointer);
            return;
        }
        m.column += arrow_width;
    }
    var_measure_value(h, m, target, open, recursion, flags | vrf_through_pointer);
}

void measure_array(hll_state& h, var_measure_state& m, symdb_type* t, int open, int recursion, uint32_t flags) {
    const var_display_format& f = fmt(h);
    var_array_view a;
    if (!var_array_of(t, &a)) return;
    const int es = size_of(a.element);
    const bool string_rule = (flags & (vrf_string_descriptor | vrf_string_rule)) != 0;
    const auto string_field_here = [&] {
        const int w = var_measure_fixed_field_width(h, m);
        m.column += w == -1 ? string_width : w - 2;
    };
    if (f.tree && open >= 0) {
        const uint8_t kind = mark_of(h, m) & vlk_kind_mask;
        int level = open;
        // Works on a copy, because opens() sets the level to 0 for a closed line and the branches
        // below choose their own.
        if (opens(h, m, &level)) {
            open = level;
        } else if ((kind == vlk_first5 || kind == vlk_first100) && es != 0) {
            // The bounds are inclusive: with first at 0, the last index becomes 4 or 99, whatever
            // the declared length.
            a.last = a.first + (kind == vlk_first5 ? first_few - 1 : first_many - 1);
            open = 1;
        } else if (kind == vlk_first5 || kind == vlk_first100) {
            open = 0;
        } else if ((es == 1 && (kind == vlk_string || f.string || string_rule)) ||
                   (es == 2 && (kind == vlk_string || f.widestring || string_rule))) {
            string_field_here();
            return;
        } else {
            open = 0;
        }
    } else if ((es == 1 && f.string) || (es == 2 && f.widestring)) {
        string_field_here();
        return;
    }
    const int keep_margin = m.margin;
    const int paren = m.column;
    m.column += 1;
    const int after_paren = m.column;
    if (f.compact) m.margin += 2;
    const int element_column = f.compact ? m.margin : after_paren;
    const uint32_t element_flags = flags & ~vrf_through_pointer;
    // A closed array runs along one line, so the width of its first element is multiplied instead
    // of walking them all.
    if (open - 1 < 0) {
        // One column for the bracket and nine for the index. The width w taken below then includes
        // the index, so it is repeated for each element.
        if (f.index) m.column = paren + 10;
        var_measure_value(h, m, a.element, open - 1, recursion, element_flags);
        const int w = m.column - after_paren;
        const int64_t more = std::max<int64_t>(int64_t(a.last) - a.first, 0);
        // With after_paren 11, elements 4 wide and indexes 0 to 4: 11 + 4 + 6 * 4 + 1 = 40. The
        // sum is made in 64 bits and capped before it is narrowed, as nested arrays multiply
        // quickly.
        m.column = int(std::min<int64_t>(after_paren + int64_t(w) + (int64_t(w) + 2) * more + 1, column_max));
    } else {
        if (f.compact) {
            // The line with the opening bracket is finished here, so its width is noted before the
            // column goes back.
            raise_widest(h, m);
            m.column = element_column;
            ++m.line;
        }
        if (f.index) m.column += index_width;
        // The first element stands for all of them; the others add lines but are not measured.
        var_measure_value(h, m, a.element, open - 1, recursion, element_flags);
        m.column += 2;
        raise_widest(h, m);
        // Back to the array's own line, since var_value_line_count expects the line where the
        // value begins and counts that line too.
        if (f.compact) --m.line;
        m.line += var_value_line_count(h, t, m.line - m.first_line, 0, open - 1, element_flags) - 1;
        // The closing bracket follows at the element column, after the last line.
        m.column = element_column + 1;
    }
    m.margin = keep_margin;
}

}  // namespace

// Two digits a byte and two columns for the prefix; sizes not listed are taken as 4 bytes.
int var_measure_hex_width(int size) {
    switch (size) {
    case 1: return 4;
    case 2: return 6;
    case 3: return 8;
    case 4: return 10;
    case 6: return 14;
    case 8: return 18;
    default: return 10;
    }
}

// -1 means no fixed width, also when the column lies outside the table. A table entry with the top
// bit set gives 25 columns.
int var_measure_fixed_field_width(const hll_state& h, const var_measure_state& m) {
    if (fmt(h).fixed < 2 || m.column_index < 0 || m.column_index >= var_column_table_size) return -1;
    const uint32_t e = h.render.column_table[m.column_index];
    return (e & 0x80000000u) ? 25 : int(e);
}

void var_measure_set(var_measure_state& m) { m.column += wide_field; }

void var_measure_value_nested(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion,
                              uint32_t flags) {
    // Behind an arrow the value starts afresh: with a prefix length of 0 a structure gets its own
    // brackets. The old length is put back for the members that follow.
    const int keep = m.prefix_length;
    m.prefix_length = 0;
    var_measure_value(h, m, type, open, recursion, flags);
    m.prefix_length = keep;
}

void var_measure_base_part(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion,
                           uint32_t flags) {
    // A base that doesn't resolve to a structure or union adds nothing.
    type = resolved(type);
    if (type && (type->code == hll_kind_struct || type->code == hll_kind_union))
        var_measure_struct(h, m, type, true, open, recursion, flags);
}

int var_measure_struct(hll_state& h, var_measure_state& m, symdb_type* t, bool inner, int open, int recursion,
                       uint32_t flags) {
    // A base part walks its class again (the value's own walk holds it).
    const var_type_walk walk(h, inner ? t : nullptr);
    if (walk.cycle) {
        m.column += int(std::strlen(var_cycle_text));
        return m.column;
    }
    const var_display_format& f = fmt(h);
    // A base part or an anonymous union is drawn inside the brackets of the class around it, so it
    // gets none.
    const bool parens = m.prefix_length == 0 && !(flags & vrf_anonymous_union);
    if (parens) m.column += 1;
    // Must come before the members and counts are read, as a lazy record is completed here.
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    // The other flags describe this value alone; members get their own from the display rules.
    const uint32_t member_flags_base = flags & (vrf_inherited | vrf_through_pointer);
    int continuation = m.column;
    // A base part keeps the level it was given instead of reading the line mark again.
    if (!inner && f.tree && open >= 0) opens(h, m, &open);
    if (f.compact) {
        continuation = m.margin + 2;
        if (open > 0 && parens) {
            raise_widest(h, m);
            m.column = continuation;
            ++m.line;
        }
    }
    const int keep_margin = m.margin;
    const int keep_prefix = m.prefix_length;
    // Shared by the early and the normal exit, so margin and prefix length come back to the caller
    // as they were.
    const auto finish = [&] {
        m.margin = keep_margin;
        if (parens) m.column += 1;
        m.prefix_length = keep_prefix;
        return m.column;
    };
    // Four closed levels down through a pointer, the members are replaced by a text of three
    // columns.
    if ((flags & vrf_through_pointer) && open <= -4) {
        m.column += 3;
        return finish();
    }
    const symdb_member* members = symdb_members_of(t);
    const int count = members ? t->count : 0;
    // The count limits the number of bases, so the loops stay within the member array even if the
    // header names more.
    const int bases = (t->flags & symtf_class_header) ? std::min<int>(symdb_class_header_of(t)->base_count, count) : 0;
    bool shown = false;
    // The first part follows the bracket directly. Each later one first pays 2 columns for the
    // separator of the part before it and, at an open level, begins a new line.
    const auto next_part = [&](int level) {
        if (!shown) {
            shown = true;
            return;
        }
        m.column += 2;
        if (level >= 0) {
            raise_widest(h, m);
            m.column = continuation;
            ++m.line;
        }
    };
    if (flags & vrf_inherited) {
        for (int i = 0; i < bases; ++i) {
            if (var_base_part_empty(h, members[i])) continue;
            next_part(open > 0 ? 0 : -1);
            symdb_type* bt = resolved(members[i].type);
            int name_length = members[i].name_length;
            if (!name_length && bt) {
                // The class's name without its "struct " or "class " tag.
                size_t n = 0;
                const char* tag = hll_type_tag_name(bt, &n);
                name_length = tag ? int(n) : bt->name_length;
            }
            // Prefixes add up along the chain of bases: an outer prefix of 6 and a name of 4 give
            // 12, which each named member then adds.
            m.prefix_length = keep_prefix + name_length + 2;
            if (bt) var_measure_base_part(h, m, bt, open, recursion, flags & ~(vrf_through_pointer | vrf_anonymous_union));
        }
    }
    // From here on the members are measured; a prefix length of 0 lets member structures draw
    // their own brackets.
    m.margin += 2;
    m.prefix_length = 0;
    const int member_open = open - 1;
    // The display rules of the type's members (sYmbol.AddInfo).
    addinfo_entry* rules =
        h.symbols && h.symbols->addinfo.index_count ? find_named_entry_flagged(*h.symbols, t) : nullptr;
    // The bases occupy the first entries of the member array and are skipped here, shown or not.
    for (int i = bases; i < count; ++i) {
        const symdb_member& x = members[i];
        if ((x.flags & symmf_hidden) && !f.hidden) continue;
        next_part(member_open);
        symdb_type* mt = resolved(x.type);
        // The parts of an unnamed union are laid out as members of this class, so margin and level
        // stay those of the class.
        if (x.name_length == 0 && mt && mt->code == hll_kind_union) {
            m.margin -= 2;
            if (var_same_type_check(t, mt)) m.column += 4;
            else var_measure_struct(h, m, mt, false, open, recursion, (flags | vrf_anonymous_union) & ~vrf_through_pointer);
            m.margin += 2;
            continue;
        }
        const bool is_static = (x.flags & symmf_static) != 0;
        // The sign of the byte carries no width, so -3 and 3 count alike.
        const int bits = std::abs(int(int8_t(x.byte)));
        if (f.type) m.column += (mt ? mt->name_length + 2 : 9) + (bits && !is_static ? 5 : 0);
        if (f.location) m.column += 15;
        if (f.name) m.column += keep_prefix + x.name_length + 3;
        else if (f.fixed >= 2) ++m.column_index;
        // A member without a usable type, or of the class's own type, takes 4 columns and ends the
        // descent.
        if (!mt || var_same_type_check(t, mt)) {
            m.column += 4;
            continue;
        }
        if (is_static && bits != 0) continue;
        const uint32_t member_flags = member_flags_base | var_member_display_rule(h, rules, x);
        var_measure_value(h, m, mt, member_open, recursion, member_flags);
    }
    if ((t->flags & symtf_class_header) && f.methods) {
        const symdb_class_header* c = symdb_class_header_of(t);
        // A header without an array of extras has no methods to show, whatever its count says.
        for (int i = 0; i < c->extra_count && c->extras; ++i) {
            const symdb_class_extra& e = c->extras[i];
            if ((e.word & symxf_hidden) && !f.hidden) continue;
            next_part(open > 0 ? 0 : -1);
            m.column += e.name_length;
            // Two columns for the brackets, unless the stored name already ends with one.
            if (e.name_length > 0 && e.name[e.name_length - 1] != ')') m.column += 2;
            if (e.word & symxf_virtual) m.column += 8;
        }
    }
    return finish();
}

void var_measure_value(hll_state& h, var_measure_state& m, symdb_type* type, int open, int recursion,
                       uint32_t flags) {
    symdb_type* t = resolved(type);
    if (!t) return;
    // Holds the type while its parts are measured. A type met again inside itself ends with the
    // cycle text instead of endless recursion.
    const var_type_walk walk(h, t);
    if (walk.cycle) {
        m.column += int(std::strlen(var_cycle_text));
        return;
    }
    const var_display_format& f = fmt(h);
    int size = size_of(t);
    uint8_t code = t->code;
    if (code == hll_kind_range || code == hll_kind_bit) {
        // As the base type, with the value's own size.
        symdb_type* base = code == hll_kind_range && t->base
                               ? resolved(static_cast<const symdb_range_body*>(t->base)->base)
                               : resolved(static_cast<symdb_type*>(t->base));
        // The base gives the kind, but the size stays that of the value, so a 1-byte range over a
        // 4-byte integer has the width of 1 byte.
        if (base) code = base->code;
        // A missing base, or one that is again a range or bit type, is measured as a signed
        // integer.
        if (code == hll_kind_range || code == hll_kind_bit) code = hll_kind_signed;
    }
    switch (code) {
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_char: integer_forms(h, m, code, size, flags, false, true); break;
    case hll_kind_member_pointer:
        // Without a resolvable second type it is drawn as a plain signed number.
        if (!resolved(t->second)) {
            integer_forms(h, m, hll_kind_signed, size, flags, false, true);
            break;
        }
        m.column += wide_field;
        if (f.dump) m.column += separator_width + size * 3 + 1;
        break;
    case hll_kind_method_pointer:
        m.column += wide_field;
        if (f.dump) m.column += separator_width + size * 3 + 1;
        break;
    case hll_kind_real:
        // Eight bytes in hex or dump form take 44 columns; otherwise the width doesn't depend on
        // the size.
        m.column += f.dump || line_base(h, m) == vlk_base_hex ? size * 3 + 20 : float_width;
        break;
    case hll_kind_enum:
        m.column += wide_field;
        // The name takes the place of the natural form, so further forms follow behind a
        // separator: a 4-byte enumeration with hex takes 32 + 3 + 10 = 45.
        integer_forms(h, m, hll_kind_signed, size, flags, true, false);
        break;
    case hll_kind_boolean: m.column += boolean_width; break;
    case hll_kind_set: var_measure_set(m); break;
    case hll_kind_string: m.column += string_width; break;
    case hll_kind_struct:
    case hll_kind_union: var_measure_struct(h, m, t, false, open, recursion, flags); break;
    case hll_kind_pointer: measure_pointer(h, m, t, open, recursion, flags); break;
    case hll_kind_reference: measure_based_pointer(h, m, t, open, recursion, flags); break;
    case hll_kind_array:
    case hll_kind_packed_array:
    case hll_kind_extract: measure_array(h, m, t, open, recursion, flags); break;
    default: break;
    }
}

int var_measure_item(hll_state& h, symdb_type* type, int column, int open, int recursion, uint32_t flags) {
    var_measure_state m;
    m.column = column;
    // Lines count from where the output stands now, so marks and visible lines match the drawing
    // that follows.
    m.line = output().line;
    m.first_line = h.render.first_line;
    m.margin = h.render.margin;
    var_measure_value(h, m, type, open, recursion, flags);
    // The last line has no line change after it to note its width, so it is noted here.
    raise_widest(h, m);
    return m.column;
}

}  // namespace ksx

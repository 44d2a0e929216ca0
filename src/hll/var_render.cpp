/*
 * Writes a typed value as text cells at the output position. var_render_value skips what lies
 * outside the visible lines, fetches bytes, and hands over to a writer for the kind, which calls
 * back for elements, members and pointer targets. Colour state, nesting word, margin and path
 * prefix are shared through h.render, the display options and line state through
 * h.formats.current, so a writer that changes them for a part puts them back. var_value_line_count
 * works out a value's lines without drawing; skipping and scrolling rest on its agreement with the
 * drawing.
 */
#include "hll/var_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/float_text.h"
#include "base/numfmt.h"
#include "core/timing.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/register_file.h"
#include "hll/hll_context.h"
#include "hll/hll_methods.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_symbolic.h"
#include "symbols/addinfo.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// --- output state ----------------------------------------------------------------------

void use_attribute(hll_state& h) {
    // The low three state bits select the table entry: changed (1) with literal (4) takes entry 5.
    // The nesting word is or'ed on top. A change to state or extra has no effect on the output
    // until this has run.
    const var_render_state& r = h.render;
    out_attribute(r.attributes[r.state & 7] | r.extra);
}

// Bits are set and cleared one by one, so a literal part inside an invalid value keeps the invalid
// bit when the literal bit goes. The new attribute takes effect at once.
void set_state(hll_state& h, uint32_t bits, bool on) {
    if (on) h.render.state |= bits;
    else h.render.state &= ~bits;
    use_attribute(h);
}

enum : uint32_t { state_changed = 1, state_invalid = 2, state_literal = 4 };

int column() { return output().column; }
int line() { return output().line; }
bool past_right() { return output().column > output().last_column; }
bool below_visible() { return output().line > output().last_line; }

void put_separator() {
    out_char(' ');
    out_cell(output().attribute | var_cell_separator);
    out_char(' ');
}

void put_arrow() {
    out_char(' ');
    out_cell(output().attribute | var_cell_arrow_shaft);
    out_cell(output().attribute | var_cell_arrow_head);
    out_char(' ');
}

void nesting_step(hll_state& h) {
    // Adds one step to the word that goes into each following cell, so neighbouring elements carry
    // different words. The hit walk recognises the element under the mouse by that word, so a step
    // left out or added here has to be matched there. With plain attributes the step is 0 and the
    // word stays put.
    h.render.extra += h.render.attributes[var_attr_nesting_step];
    use_attribute(h);
}

// After a pointer target: the nesting level starts again in another colour.
void nesting_after_target(hll_state& h) {
    // Without a nesting step the output carries no element words, and the addition below would
    // bring a colour into plain text. Otherwise bits 16 to 23 start again at zero: 0x02030000
    // becomes 0x06000000.
    if (!h.render.attributes[var_attr_nesting_step]) return;
    h.render.extra = (h.render.extra & ~0x00FF0000u) + 0x04000000u;
    use_attribute(h);
}

void line_break(hll_state& h, int to_column) {
    const win_output_state& o = output();
    // Only a visible line counts for the content width; lines scrolled out above or below do not
    // widen it.
    if (o.line >= o.first_line && o.line <= o.last_line) h.render.widest = std::max(h.render.widest, o.column);
    // What an earlier drawing left on the rest of the line goes (a line
    // that now breaks earlier, an element opened above).
    win_clear_to_eol(' ');
    const int next = o.line + 1;
    // Blanks the part of the next line left of the new column: for column 6 and first column 0
    // that is columns 0 to 5.
    if (to_column > o.first_column) out_fill(to_column - 1, next, o.first_column, next, ' ');
    out_position(to_column, next);
    // Each line starts counting its elements afresh. Bits 0 to 15 and bit 25 stay, so 0x06050000
    // becomes 0x02000000.
    h.render.extra &= 0x0200FFFFu;
    use_attribute(h);
}

var_display_format& format(hll_state& h) { return h.formats.current; }

// The mark of the current line (0 beyond the line state).
uint8_t line_mark_at(const var_display_format& f, int relative) {
    if (!f.line_marks || relative < 0 || uint32_t(relative) >= f.line_capacity) return 0;
    return f.line_marks[relative];
}
uint8_t current_mark(hll_state& h) { return line_mark_at(format(h), line() - h.render.first_line); }

// The number base of the current line (tree on, inside the line state).
uint8_t line_base(hll_state& h) {
    if (!format(h).tree) return 0;
    return current_mark(h) & vlk_base_mask;
}

// A kind set on the line wins over the open level, and its lowest bit says whether it is an
// opening kind. With no kind set, the value is open when levels are left.
bool mark_opens(uint8_t mark, int open) {
    const uint8_t kind = mark & vlk_kind_mask;
    return kind ? (kind & 1) != 0 : open > 0;
}

uint32_t now_ms(const hll_state& h) { return h.render.clock ? h.render.clock() : ticks_ms(); }

// An unknown type and a negative size both count as 0 bytes, so callers can test for a size above
// 0 without looking at the type.
int32_t type_size(symdb_type* t) { return t ? std::max(hll_type_size(t), int32_t(0)) : 0; }

symdb_type* resolved(symdb_type* t) { return t ? hll_resolve_type(t) : nullptr; }

symdb_type* pointee(symdb_type* pointer) { return resolved(hll_target_type(pointer)); }

// --- tree marks ----------------------------------------------------------------------

constexpr uint32_t mark_cell = 0xFF005600u;

// The two mark cells stand left of the margin, at margin - 2 and margin - 1. The old column is
// restored, so the value's text goes on as if nothing had been written.
void put_mark_cells(hll_state& h, uint8_t first, uint32_t icon) {
    const int keep = column();
    out_position(h.render.margin - 2, line());
    out_cell(mark_cell | first);
    out_cell(mark_cell | icon);
    out_position(keep, line());
}

// The tree decision of pointers and aggregates: open or closed by the
// line's mark; returns the open level to go on with.
int tree_decision(hll_state& h, int open, uint32_t flags, bool* opened) {
    // An open line shows "-", a closed one "+", unless vrf_no_mark is given. An opened value gets
    // at least one level, since with 0 its contents would be treated as closed: open 0 on a line
    // marked open goes on with 1. A closed value goes on with 0.
    const uint8_t mark = current_mark(h);
    *opened = mark_opens(mark, open);
    if (*opened) {
        open = std::max(open, 1);
        if (!(flags & vrf_no_mark)) put_mark_cells(h, 0x2D, 0);
    } else {
        open = 0;
        if (!(flags & vrf_no_mark)) put_mark_cells(h, 0x2B, 0);
    }
    return open;
}

// The breakpoint class of the value's bytes for its leaf mark: 4 a
// conditional breakpoint, 1 a plain one, 3 one with actions, 2 a disabled
// one, 0 none.
int memory_flag_class(hll_state& h, const hll_value* v, int32_t offset, int32_t length) {
    if (!h.debugger || length <= 0) return 0;
    // The words array has hll_cache_size entries, so a longer value is tested by its first bytes.
    length = std::min<int32_t>(length, hll_cache_size);
    uint32_t words[hll_cache_size];
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = v->address.offset + uint32_t(v->offset + offset);
    a.mode = v->address.access_class;
    bp_types_for_addresses(*h.debugger, words, nullptr, a, uint32_t(length), 2);
    // The flags of all bytes are merged and tested in a fixed order. A value with a conditional
    // breakpoint on one byte and a disabled one on another gives 4.
    uint32_t any = 0;
    for (int32_t i = 0; i < length; ++i) any |= words[i];
    if (any & bpi_range_conditional) return 4;
    if (any & bpi_range_plain) return 1;
    if (any & bpi_range_action) return 3;
    if (any & bpi_range_disabled) return 2;
    return 0;
}

void put_leaf_mark(hll_state& h, bool based, int flag_class) {
    uint8_t c;
    // The first cell tells whether the line has a number base of its own: "[" with one and "("
    // without, when there is no breakpoint. Classes 2 to 4 share one first cell and differ by the
    // second, which carries the class number.
    if (based) c = flag_class == 1 ? 0xDB : flag_class >= 2 ? 0xEB : 0x5B;
    else c = flag_class == 1 ? 0xA8 : flag_class >= 2 ? 0xB8 : 0x28;
    put_mark_cells(h, c, uint32_t(flag_class));
}

// --- undrawn values ------------------------------------------------------------------

// A value left undrawn keeps its lines (skipped) and passes the cell words
// of its elements as the hit walk passes them, so the elements after it on
// its last line carry the words a click on them looks for.
// `walk_flags`: the flags the walk goes into the value with.
void skip_undrawn_value(hll_state& h, symdb_type* type, bool step, int open, int recursion, uint32_t flags,
                        uint32_t walk_flags) {
    // The word and the line are taken before the skip moves them, because the walk that works out
    // the next word starts from the value's beginning.
    const uint32_t start_word = h.render.extra;
    const int start_line = line();
    var_skip_value_lines(h, type, step, open, flags);
    if (!h.render.attributes[var_attr_nesting_step]) return;
    h.render.extra = var_hit_pass_value(h, type, start_word, start_line, h.render.first_line, line(), open, recursion,
                                        walk_flags);
    use_attribute(h);
}

// A status text stands in for the value, yet the value's lines are still skipped, so what follows
// lands where it would if the value were readable. A status without a case of its own shows
// OUTSIDE. The invalid state ends before the skip, so it does not colour later elements.
void show_unreadable(hll_state& h, const hll_value* v, symdb_type* type, int open, int recursion, uint32_t flags) {
    set_state(h, state_invalid, true);
    const char* text;
    switch (v->status) {
    case hvs_bus_error: text = "BUSERR"; break;
    case hvs_dtack: text = "DTACKERR"; break;
    case hvs_no_memory: text = "NOMEM"; break;
    case hvs_not_valid: text = "???"; break;
    case hvs_not_available: text = "?"; break;
    default: text = "OUTSIDE"; break;
    }
    if (v->status == hvs_not_available) out_attribute(h.render.attributes[var_attr_type] | h.render.extra);
    out_cstring(text);
    set_state(h, state_invalid, false);
    skip_undrawn_value(h, type, false, open, recursion, flags, flags);
}

// The bytes [offset, offset + n) of the value, fetched when needed; null
// when they cannot all be read.
const uint8_t* value_bytes(hll_state& h, hll_value* v, int32_t offset, int32_t n) {
    // The request is kept within 1 and hll_cache_size: a size of 0 still fetches one byte, and for
    // a larger request no more than the cache size is fetched, so the result holds no bytes beyond
    // that.
    if (n <= 0) n = 1;
    if (n > hll_cache_size) n = hll_cache_size;
    return hll_value_bytes(h, v, offset, n);
}

// --- numbers --------------------------------------------------------------------------

struct number {
    uint64_t raw;      // sign-extended for signed kinds
    int size;          // bytes
    bool is_signed;
    bool is_char;      // code 18: natural shows the character
};

void put_dump_of(hll_state& h, const uint8_t* bytes, int n) {
    out_char('<');
    var_put_dump_bytes(h, bytes, nullptr, n, 0);
    // Each dumped byte ends with a blank. Going one column back lets the bracket replace the last
    // one, so 12 and AB give "<12 AB>".
    out_position(column() - 1, line());
    out_char('>');
}

void put_decimal(const number& n, bool fixed) {
    if (n.size <= 4) {
        if (n.is_signed) var_put_signed32(int32_t(uint32_t(n.raw)), n.size, fixed);
        else var_put_unsigned32(uint32_t(n.raw), n.size, fixed);
    } else {
        if (n.is_signed) var_put_signed64(uint32_t(n.raw), uint32_t(n.raw >> 32), n.size, fixed);
        else var_put_unsigned64(uint32_t(n.raw), uint32_t(n.raw >> 32), n.size, fixed);
    }
}

void put_hex(const number& n, bool fixed) {
    uint64_t v = n.raw;
    // raw is sign-extended to 64 bits; without the mask a one-byte -1 would show eight bytes of F
    // digits in place of 0xFF. At eight bytes no mask is needed, and the shift by 64 would be
    // undefined.
    if (n.is_signed && n.size < 8) v &= (uint64_t(1) << (8 * n.size)) - 1;
    if (n.size <= 4) var_put_hex32(uint32_t(v), n.size, fixed);
    else var_put_hex64(uint32_t(v), uint32_t(v >> 32), n.size, fixed);
}

void put_ascii(hll_state& h, const number& n) {
    out_char('\'');
    set_state(h, state_literal, true);
    // The highest byte comes first: 0x41424344 shows as 'ABCD' whatever the byte order of the
    // target.
    for (int i = n.size - 1; i >= 0; --i) out_cell(output().attribute | uint8_t(n.raw >> (8 * i)));
    set_state(h, state_literal, false);
    out_char('\'');
}

void put_binary(const number& n) {
    // Bytes go from high to low with a dot between them: the two-byte value 0x0105 gives
    // 0y00000001.00000101.
    out_text("0y", 2);
    char digits[8];
    for (int i = n.size - 1; i >= 0; --i) {
        const uint8_t b = uint8_t(n.raw >> (8 * i));
        for (int k = 0; k < 8; ++k) digits[k] = char('0' + ((b >> (7 - k)) & 1));
        out_text(digits, 8);
        if (i) out_char('.');
    }
}

fp_value number_as_fp(const number& n) {
    if (n.size <= 4) return n.is_signed ? fp_from_i32(int32_t(uint32_t(n.raw))) : fp_from_u32(uint32_t(n.raw));
    return n.is_signed ? fp_from_i64(int64_t(n.raw)) : fp_from_u64(n.raw);
}

// The representations of an integer after `shown` ones; natural first when
// allowed (a natural integer is followed only by scaled and dump).
void put_integer_forms(hll_state& h, const number& n, const uint8_t* bytes, uint32_t flags, bool shown,
                       bool allow_natural) {
    const var_display_format& f = format(h);
    const bool fixed = f.fixed != 0;
    // A base chosen for this line switches the natural form off and adds its own form to those the
    // format asks for. With hex in the format and a decimal line base, 65 shows as 65, a separator
    // and 0x41.
    const uint8_t base = line_base(h);
    // The separator goes before each form except the first. An enumeration passes shown as true,
    // since its name already stands there, and so gets a separator before the first number as
    // well.
    auto separate = [&] {
        if (shown) put_separator();
        shown = true;
    };
    const bool small = n.size <= 4;
    bool natural = allow_natural && f.natural && !base;
    if (natural) {
        separate();
        // A character kind wider than four bytes has no character form here and falls to the
        // decimal number.
        if (n.is_char && small) {
            out_char('\'');
            set_state(h, state_literal, true);
            out_cell(output().attribute | uint8_t(n.raw));
            set_state(h, state_literal, false);
            out_char('\'');
        } else {
            put_decimal(n, fixed);
        }
    } else {
        if (f.decimal || base == vlk_base_decimal) {
            separate();
            put_decimal(n, fixed);
        }
        if (f.hex || base == vlk_base_hex) {
            separate();
            put_hex(n, fixed);
        }
        if (small && (f.ascii || base == vlk_base_ascii)) {
            separate();
            put_ascii(h, n);
        }
        if (small && f.binary) {
            separate();
            put_binary(n);
        }
    }
    // Scaled and dump stand outside the choice above, so they follow the natural form too. The
    // dump needs the raw bytes and is left out when there are none.
    if ((flags & vrf_scaled) && f.scaled) {
        separate();
        var_put_scaled(h, number_as_fp(n), n.size);
    }
    if (f.dump && bytes) {
        separate();
        put_dump_of(h, bytes, std::min(n.size, var_dump_max));
    }
}

number read_number(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b) {
    number n{};
    // The size is kept within 1 to 8 bytes, which is what raw can hold.
    n.size = std::max(1, std::min(type_size(t), 8));
    const uint8_t code = t->code;
    n.is_char = code == hll_kind_char;
    n.is_signed = code == hll_kind_signed || (code == hll_kind_enum && !(uint32_t(t->count) & 0x02000000u));
    // A subrange and a bit type have no sign of their own; sign and character form come from the
    // base type, and an unresolved base gives a plain unsigned number.
    if (code == hll_kind_range || code == hll_kind_bit) {
        symdb_type* base = code == hll_kind_range ? resolved(static_cast<symdb_range_body*>(t->base)->base)
                                                  : resolved(static_cast<symdb_type*>(t->base));
        n.is_signed = base && base->code == hll_kind_signed;
        n.is_char = base && base->code == hll_kind_char;
    }
    if (n.size <= 4) {
        const int32_t x = hll_value_to_int32(h, t, b, v->little_endian);
        // Unsigned values pass through uint32_t so that the upper half of raw stays zero: the
        // pattern 0xFFFFFFFF is 4294967295 for an unsigned kind and sign-extends to -1 for a
        // signed one.
        n.raw = n.is_signed ? uint64_t(int64_t(x)) : uint64_t(uint32_t(x));
    } else {
        n.raw = uint64_t(hll_value_to_int64(h, t, b, v->little_endian));
    }
    // The spotlight sets the output attribute, so it has to run before the number's text is
    // written.
    if (format(h).spotlight) {
        if (n.size <= 4) var_spotlight_word(h, uint32_t(n.raw), 0);
        else var_spotlight_dword(h, uint32_t(n.raw), uint32_t(n.raw >> 32), 0);
    }
    return n;
}

// --- enumerations ----------------------------------------------------------------------

constexpr uint32_t enum_sorted = 0x01000000u;
constexpr uint32_t enum_unsigned = 0x02000000u;

void render_enum(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b, uint32_t flags) {
    number n = read_number(h, v, t, b);
    auto* entries = static_cast<symdb_enumerator*>(t->base);
    const int count = int(uint32_t(t->count) & 0xFFFF);
    // The enumerators are sorted in place at first use and the type is marked, so later draws go
    // straight to the search. The stable sort keeps names of equal value in their given order. The
    // low 16 bits of count hold the number of entries and bits above them flags, so count is
    // masked before use.
    if (!(uint32_t(t->count) & enum_sorted) && entries) {
        std::stable_sort(entries, entries + count, [](const symdb_enumerator& a, const symdb_enumerator& c) {
            return uint32_t(a.value) < uint32_t(c.value);
        });
        t->count = int32_t(uint32_t(t->count) | enum_sorted);
    }
    // Values are compared as unsigned numbers in both the sort and the search, so -1 counts as
    // 0xFFFFFFFF and sits at the end. The two orders must stay the same for lower_bound to work.
    const uint32_t key = uint32_t(n.raw);
    const symdb_enumerator* end = entries ? entries + count : nullptr;
    const symdb_enumerator* begin = entries;
    const symdb_enumerator* e = entries ? std::lower_bound(begin, end, key,
                                                           [](const symdb_enumerator& a, uint32_t k) {
                                                               return uint32_t(a.value) < k;
                                                           })
                                        : nullptr;
    // A value without a name shows as a signed number in the invalid state, so that it stands
    // apart from a named one.
    if (!e || e == end || uint32_t(e->value) != key) {
        set_state(h, state_invalid, true);
        n.is_signed = true;
        n.is_char = false;
        put_integer_forms(h, n, b, flags, false, true);
        set_state(h, state_invalid, false);
        return;
    }
    const int start = column();
    out_text(e->name, e->name_length);
    // Equal values lie next to each other after the sort, so each name for the value is listed:
    // with A = 1 and B = 1 the value 1 shows both.
    for (++e; e != end && uint32_t(e->value) == key; ++e) {
        put_separator();
        out_text(e->name, e->name_length);
    }
    const int w = var_fixed_field_width(h);
    // In a column layout the numbers after the name start at the same column on each line, however
    // long the name is.
    if (w >= 0) win_goto_column(start + w - 2);
    (void)enum_unsigned;
    put_integer_forms(h, n, b, flags, true, false);
}

// --- floats -------------------------------------------------------------------------------

void render_float(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b, uint32_t flags) {
    fp_value x;
    hll_value_to_fp(h, x, t, b, v->little_endian);
    const int size = type_size(t);
    // The spotlight compares 64-bit numbers, so the fields of the floating-point value are folded
    // into one word that is used for comparison and not shown.
    if (format(h).spotlight) {
        const uint64_t digest = (uint64_t(uint32_t(x.m) ^ uint32_t(uint16_t(x.e)))) |
                                uint64_t(uint32_t(x.m >> 32) ^ (uint32_t(x.s) ^ uint8_t(x.p))) << 32;
        var_spotlight_dword(h, uint32_t(digest), uint32_t(digest >> 32), 0);
    }
    const int start = column();
    win_put_float(x);
    // A fixed layout reserves room by size: 17 columns for a 4-byte number and 29 for an 8-byte
    // one.
    if (format(h).fixed) win_goto_column(start + 3 * size + 5);
    if ((flags & vrf_scaled) && format(h).scaled) {
        put_separator();
        var_put_scaled(h, x, size);
    }
    // For a float the hex line base shows the raw bytes, since no integer form is written here.
    if (format(h).dump || line_base(h) == vlk_base_hex) {
        put_separator();
        put_dump_of(h, b, std::min(size, var_dump_max));
    }
}

// --- strings -------------------------------------------------------------------------------

bool no_quotes(const hll_state& h) { return h.render.attributes[var_attr_no_quotes] != 0; }

// A string from a host buffer (a value of location kind 3) is not kept by
// this system's host items: the quotes alone.
void put_host_string(hll_state& h) {
    if (!no_quotes(h)) out_char('"');
    if (!no_quotes(h)) out_char('"');
}

// --- pointers --------------------------------------------------------------------------------

uint32_t own_class(hll_state& h, const hll_value* v) {
    // A value in memory lends its own access class to the addresses it holds. One held elsewhere,
    // such as in a register, has no such class, and the default data class is used.
    return v->location == hll_loc_memory ? v->address.access_class : hll_data_class(h);
}

bool shows_string(hll_state& h, int target_size, uint32_t flags, bool kind_string) {
    // One-byte targets follow the string option and two-byte targets the widestring option. The
    // 0x0C flags and a String line kind switch it on for both; other sizes are not shown as
    // strings.
    const var_display_format& f = format(h);
    if (target_size == 1) return f.string || (flags & 0x0C) || kind_string;
    if (target_size == 2) return f.widestring || (flags & 0x0C) || kind_string;
    return false;
}

void put_string_target(hll_state& h, hll_address a, int target_size, int start_column) {
    const int w = var_fixed_field_width(h);
    const int32_t limit = h.render.string_limit;
    if (w < 0) {
        var_put_target_string(h, a, -1, target_size, limit);
        return;
    }
    // The field covers the pointer's number and the string together. With width 30 and 11 columns
    // already used, 17 remain for the string, and the cursor then goes to column 28 of the field.
    // When nothing remains, the string is left out but the column is still reached.
    const int left = w - 2 - (column() - start_column);
    if (left > 0) var_put_target_string(h, a, left, target_size, limit);
    win_goto_column(start_column + w - 2);
}

void put_pdump(hll_state& h, hll_address a) {
    put_arrow();
    nesting_step(h);
    // Address 0 and an address outside the pointer ranges are named and not read. For others 16
    // bytes of the target are read, whatever the size of its type.
    if (a.offset == 0) {
        out_cstring("NULL");
    } else if (!var_pointer_valid(h, a.offset)) {
        out_cstring("INVALID");
    } else {
        uint8_t bytes[16];
        hll_target_read_checked(h, a.offset, a.access_class, bytes, sizeof bytes);
        put_dump_of(h, bytes, 16);
    }
}

// The pointer's target after the arrow: "NULL" or "INVALID" (its lines
// skipped), else the object drawn one nesting step in.
void put_target_object(hll_state& h, hll_address a, symdb_type* target, int open, int recursion, uint32_t flags) {
    // A target that cannot be followed is named, and the lines it would have filled are skipped so
    // that the lines below keep their place. The state is reset first, so a changed or invalid
    // colour of the pointer does not run on.
    if (a.offset == 0 || !var_pointer_valid(h, a.offset)) {
        out_cstring(a.offset == 0 ? "NULL" : "INVALID");
        h.render.state = 0;
        use_attribute(h);
        skip_undrawn_value(h, target, true, open, recursion, flags & ~vrf_through_pointer, flags & ~vrf_through_pointer);
    } else {
        hll_value* t = hll_value_at(h, target, a);
        // The object uses the target's byte order, which need not be the one set for the value
        // that holds the pointer.
        t->little_endian = hll_target_little_endian(h);
        var_render_value_nested(h, t, 0, open, recursion, flags & ~vrf_through_pointer);
    }
    // Runs after both branches, so an element that follows on the same line starts from a reset
    // level whether or not the target was drawn.
    nesting_after_target(h);
}

void expand_target(hll_state& h, hll_address a, symdb_type* target, int open, int recursion, uint32_t flags) {
    put_arrow();
    nesting_step(h);
    put_target_object(h, a, target, open, recursion, flags);
}

// Stores the type a line shows (the line types are made on first use);
// false when they cannot be made.
bool store_line_type(hll_state& h, int relative, const symdb_type* type) {
    if (relative < 0) return false;
    // h.formats.current is a working copy of the record that formats.pointer names. A new array is
    // entered in both: in the owner so that it lasts, and in the copy so that later reads of this
    // draw see it.
    var_display_format* owner = h.formats.pointer ? h.formats.pointer : &h.formats.current;
    if (uint32_t(relative) >= owner->line_capacity) return false;
    if (!owner->line_types) {
        auto* types = static_cast<const symdb_type**>(std::calloc(owner->line_capacity, sizeof(symdb_type*)));
        if (!types) return false;
        owner->line_types = types;
        if (owner != &h.formats.current) h.formats.current.line_types = types;
    }
    owner->line_types[relative] = type;
    return true;
}

// Expanding the target under its derived type (line kind Derived): the
// member rule's cast type, else the dynamic type of the object the
// pointer reaches; found, its name and "::" come before the target, which
// is shown as that type.
void expand_derived(hll_state& h, hll_address a, symdb_type* target, int open, int recursion, uint32_t flags) {
    open = std::max(open, 1);
    if (!(flags & vrf_no_mark)) put_mark_cells(h, 0x2D, 0);
    symdb_type* derived = nullptr;
    // A cast rule of the member decides alone; memory is not searched for a dynamic type then,
    // even when the rule gave no type.
    if (flags & vrf_cast_rule) {
        derived = h.render.cast_type;
    } else if (a.offset != 0 && var_pointer_valid(h, a.offset) && h.symbols) {
        // The search gets a copy of the address, because it can move it to another start for the
        // type it finds. The moved address is used only when a type was found.
        uint32_t at = a.offset;
        derived = find_dynamic_type(*h.symbols, target, &at, a.access_class);
        if (derived) a.offset = at;
    }
    // Stored even when no type was found, which clears one left from an earlier draw. The line
    // count reads this entry, and an old type there would give the wrong number of lines.
    store_line_type(h, line() - h.render.first_line, derived);
    put_arrow();
    nesting_step(h);
    if (derived) {
        out_attribute(h.render.attributes[var_attr_type] | h.render.extra);
        // The derived type is shown with its base parts, since the members of the declared type
        // may sit in one of them.
        flags |= vrf_inherited;
        out_text(derived->name, int(derived->name_length));
        out_text("::", 2);
        use_attribute(h);
        target = resolved(derived);
    }
    put_target_object(h, a, target, open, recursion, flags);
}

void render_pointer(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b, int open, int recursion,
                    uint32_t flags) {
    const var_display_format& f = format(h);
    const int size = std::max(1, std::min(type_size(t), 8));
    const int start = column();
    // Two readings of the same bytes: the address to follow, and the plain bit pattern to show.
    // For the pattern, 78 56 34 12 in little-endian order gives 0x12345678.
    const hll_address a = hll_value_to_integer(h, t, b, v->little_endian, own_class(h, v));
    uint64_t raw = 0;
    for (int i = 0; i < size; ++i) raw |= uint64_t(b[v->little_endian ? i : size - 1 - i]) << (8 * i);
    if (f.spotlight) var_spotlight_dword(h, uint32_t(raw), uint32_t(raw >> 32), open);
    var_put_hex64(uint32_t(raw), uint32_t(raw >> 32), size, f.fixed != 0);
    symdb_type* target = pointee(t);
    const int target_size = type_size(target);
    if (f.symbol && h.symbols) {
        put_separator();
        // The variable and the path to the item the pointer reaches; an
        // address no variable holds shows as its number.
        if (var_put_data_symbol(*h.symbols, target_size, a.offset, a.access_class) == 0)
            var_put_hex32(a.offset, 4, false);
    }
    if (f.dump) {
        put_separator();
        put_dump_of(h, b, size);
    }
    // The target dump replaces the target itself, so string, tree and recursion settings do not
    // matter after it.
    if (f.pdump) {
        put_pdump(h, a);
        return;
    }
    if (!target) return;
    // Without a tree a string target is shown as text; another target is followed while recursion
    // lasts, one less for each pointer. This limit ends a linked list that leads back to itself,
    // as the type check does not look past a pointer.
    if (!f.tree || open < 0) {
        if (shows_string(h, target_size, flags, false)) {
            out_char(' ');
            put_string_target(h, a, target_size, start);
            return;
        }
        if (recursion < 1) return;
        expand_target(h, a, target, open, recursion - 1, flags);
        return;
    }
    const uint8_t kind = current_mark(h) & vlk_kind_mask;
    // Dump and Derived lines put their own mark, so they are handled before tree_decision, which
    // would write one as well.
    if (kind == vlk_dump) {
        if (!(flags & vrf_no_mark)) put_mark_cells(h, 0x2B, 0);
        put_pdump(h, a);
        return;
    }
    if (kind == vlk_derived) {
        expand_derived(h, a, target, open, recursion, flags);
        return;
    }
    bool opened;
    // An opened pointer expands its target with at least one level. The line kinds after this
    // apply to a line that is not opened: content on the same line, the first elements, then a
    // string.
    open = tree_decision(h, open, flags, &opened);
    if (opened) {
        expand_target(h, a, target, open, recursion, flags);
        return;
    }
    if (kind == vlk_content_line) {
        expand_target(h, a, target, 0, recursion, flags);
        return;
    }
    if ((kind == vlk_first5 || kind == vlk_first100) && target_size > 0) {
        // The target is viewed as an array of 5 or 100 elements of its own type and opened by one
        // level. A target without a size cannot be laid out as an array and is shown as a single
        // object on the line.
        symdb_type* arr = hll_type_array(h, target, kind == vlk_first5 ? 5 : 100);
        expand_target(h, a, arr, 1, recursion, flags);
        return;
    }
    if (kind == vlk_first5 || kind == vlk_first100) {
        expand_target(h, a, target, 0, recursion, flags);
        return;
    }
    if (shows_string(h, target_size, flags, kind == vlk_string)) {
        out_char(' ');
        put_string_target(h, a, target_size, start);
        return;
    }
    if (recursion < 1) return;
    expand_target(h, a, target, 0, recursion - 1, flags);
}

void render_based_pointer(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b, int open, int recursion,
                          uint32_t flags) {
    uint32_t target = uint32_t(hll_value_to_int32(h, t, b, v->little_endian));
    // With the top bit of count set, its low 31 bits hold a signed displacement; the shift left
    // and back extends its sign. 0x80000008 adds 8 and 0xFFFFFFFC subtracts 4, so a stored 0x1000
    // then leads to 0x0FFC.
    if (uint32_t(t->count) & 0x80000000u) target += uint32_t(int32_t(uint32_t(t->count) << 1) >> 1);
    symdb_type* pointed = pointee(t);
    if (!pointed) return;
    if (target == 0 || !var_pointer_valid(h, target)) {
        out_cstring(target == 0 ? "NULL" : "INVALID");
        h.render.state = 0;
        use_attribute(h);
        skip_undrawn_value(h, pointed, false, open, recursion, flags, (flags | vrf_through_pointer) & 0xFF);
        return;
    }
    hll_value* w = hll_value_at(h, pointed, hll_address{target, own_class(h, v)});
    w->little_endian = hll_target_little_endian(h);
    // The object takes the place of the reference: no address, arrow or nesting step comes before
    // it. The flag tells render_struct that it was reached this way, which lets it stop with "..."
    // at great depth.
    var_render_value(h, w, 0, open, recursion, flags | vrf_through_pointer);
}

// --- arrays --------------------------------------------------------------------------------

void put_index(hll_state& h, const var_array_view& a, int32_t i) {
    const var_display_format& f = format(h);
    out_char('[');
    // An index with a type of its own is written as a value of that type, so an enumeration index
    // shows its name. The spotlight is off meanwhile, since the index would otherwise be recorded
    // in the slot of the element on the same line and level.
    if (a.index && a.index->code != hll_kind_array) {
        var_display_format& cur = format(h);
        const uint8_t spot = cur.spotlight;
        cur.spotlight = 0;
        hll_value* iv = hll_value_new_int(h, a.index, i);
        var_render_value(h, iv, 0, -1, 0, vrf_no_mark);
        cur.spotlight = spot;
    } else if (f.hex && !f.decimal) {
        out_cstring("0x");
        char buf[16];
        const int n = std::snprintf(buf, sizeof buf, "%X", uint32_t(i));
        out_text(buf, n);
    } else {
        var_put_signed32(i, 4, false);
    }
    out_text("] = ", 4);
}

void render_array(hll_state& h, hll_value* v, symdb_type* t, int32_t offset, int open, int recursion,
                  uint32_t flags) {
    const var_display_format& f = format(h);
    var_array_view a;
    if (!var_array_of(t, &a)) return;
    const uint32_t deadline = now_ms(h) + var_array_time_limit_ms;
    const int32_t esize = type_size(a.element);
    // A view of part of an array starts behind the array's lower bound: lower 0, first 10 and
    // 4-byte elements move the offset by 40.
    offset += (a.first - a.lower) * esize;
    int32_t last = a.last;
    const bool string_kind_possible = esize == 1 || esize == 2;
    bool as_string = false;
    if (f.tree && open >= 0) {
        const uint8_t kind = current_mark(h) & vlk_kind_mask;
        bool opened;
        open = tree_decision(h, open, flags, &opened);
        if (!opened) {
            if ((kind == vlk_first5 || kind == vlk_first100) && esize) {
                // last is inclusive, so first + 4 gives five elements. The smaller of the two
                // bounds keeps the view inside a shorter array.
                last = std::min(last, a.first + (kind == vlk_first5 ? 4 : 99));
                open = 1;
            } else if (string_kind_possible) {
                as_string = shows_string(h, esize, flags, kind == vlk_string);
            }
        }
    } else if (string_kind_possible) {
        as_string = shows_string(h, esize, flags, false);
    }
    if (as_string) {
        const int start = column();
        if (v->location == hll_loc_memory) {
            const int32_t count = last - a.first + 1;
            // A string in an array ends at the array's last element at the latest, or earlier when
            // a string limit is set, so no bytes behind the array are read.
            int32_t limit = h.render.string_limit >= 0 ? std::min(h.render.string_limit, count) : count;
            const int w = var_fixed_field_width(h);
            var_put_target_string(h, hll_address{v->address.offset + uint32_t(v->offset + offset), v->address.access_class},
                                  w < 0 ? -1 : w - 2, esize, limit);
            if (w >= 0) win_goto_column(start + w - 2);
        } else {
            // Bytes held in the value itself.
            if (!no_quotes(h)) out_char('"');
            set_state(h, state_literal, true);
            // A value that is not in target memory has no address for the string writer, so its
            // characters are taken from the value itself, up to a zero or an unreadable one. Of a
            // two-byte character the low byte is shown, which is the second one in big-endian
            // order.
            for (int32_t i = 0; i <= last - a.first; ++i) {
                const uint8_t* c = value_bytes(h, v, offset + i * esize, esize);
                if (!c || (esize == 1 ? c[0] == 0 : (c[0] | c[1]) == 0)) break;
                out_cell(output().attribute | c[esize == 2 && !v->little_endian ? 1 : 0]);
            }
            set_state(h, state_literal, false);
            if (!no_quotes(h)) out_char('"');
        }
        return;
    }
    const int keep_margin = h.render.margin;
    if (!h.render.plain_text) out_char('(');
    int element_column = column();
    if (f.compact) {
        // In the compact layout the elements stand two columns in from the margin; otherwise they
        // line up behind the opening parenthesis. The old margin is restored at the end.
        h.render.margin += 2;
        element_column = h.render.margin;
    }
    // The elements get one level less than the array. From here on a negative open means that all
    // elements share one line, and 0 or more means one element per line.
    --open;
    if (open >= 0 && f.compact) {
        line_break(h, element_column);
        // An element on its own line has free mark cells. On a shared line those belong to the
        // outer value, which is why vrf_no_mark holds until a line break.
        flags &= ~vrf_no_mark;
    }
    symdb_type* keep_type = v->type;
    const var_display_format& cur = format(h);
    for (int32_t i = a.first; i <= last; ++i, offset += esize) {
        const win_output_state& o = output();
        if (o.line < o.first_line) {
            // An element that ends above the visible lines is passed over without a fetch, by
            // moving the position by its lines. The last element is not skipped here, as no
            // further turn of the loop would follow.
            const int n = std::max(1, var_value_line_count(h, a.element, o.line - h.render.first_line, 0, open,
                                                           flags & ~vrf_through_pointer));
            if (o.line + n - 1 < o.first_line && i < last) {
                int32_t k = 1;
                if (uint32_t(o.line - h.render.first_line) >= cur.line_capacity) {
                    const int32_t skip = (o.first_line - o.line) / n - 1;
                    if (skip > 1) k = std::min(skip, last - i);
                }
                // Skipped elements keep their ", " and line breaks (the
                // nesting word starts again as after a line break, so that
                // the cells below carry the same words however far the
                // window is scrolled).
                out_position(o.column, o.line + int(k) * n);
                h.render.extra &= 0x0200FFFFu;
                use_attribute(h);
                // The loop adds one element and one element size itself, so both advance by k - 1
                // here.
                i += k - 1;
                offset += (k - 1) * esize;
                continue;
            }
        }
        if (past_right() && open < 0) break;
        // Reading a long array on one line can take many target accesses, so it ends with "..."
        // after the time limit. The signed difference still works when the millisecond counter
        // wraps. Arrays with one element per line are bounded by the window instead.
        if (open < 0 && int32_t(now_ms(h) - deadline) >= 0) {
            if (column() < output().first_column) out_position(output().first_column, line());
            out_text("...", 3);
            win_clear_to_eol(output().attribute | ' ');
            break;
        }
        nesting_step(h);
        if (f.index) put_index(h, a, i);
        // The same value object serves each element: its type is exchanged and the offset passed
        // along, so bytes already fetched can be used again. The array's type must be back before
        // the loop goes on or leaves.
        v->type = a.element;
        var_render_value(h, v, offset, open, recursion, flags & ~vrf_through_pointer);
        v->type = keep_type;
        if (i < last) {
            out_text(", ", 2);
            if (open < 0) {
                if (past_right()) break;
            } else {
                line_break(h, element_column);
                flags &= ~vrf_no_mark;
                if (below_visible()) break;
            }
        }
    }
    v->type = keep_type;
    if (!h.render.plain_text) out_char(')');
    h.render.margin = keep_margin;
}

void render_packed_array(hll_state& h, hll_value* v, symdb_type* t, int32_t offset, int open, int recursion,
                         uint32_t flags) {
    const var_display_format& f = format(h);
    const symdb_array_body* body = symdb_array_of(t);
    symdb_type* element = resolved(body->element);
    if (!element) return;
    const int32_t width = int32_t(body->word6);
    if (f.tree && open >= 0) {
        bool opened;
        open = tree_decision(h, open, flags, &opened);
    }
    const int keep_margin = h.render.margin;
    if (!h.render.plain_text) out_char('(');
    int element_column = column();
    if (f.compact) {
        h.render.margin += 2;
        element_column = h.render.margin;
    }
    --open;
    if (open >= 0 && f.compact) line_break(h, element_column);
    var_array_view a{body->lower, body->lower, body->upper, element, resolved(body->index)};
    // For packed elements the element type's size is used as a distance in bits, so its magnitude
    // alone matters.
    const int32_t step = std::abs(element->size);
    for (int32_t i = body->lower; i <= body->upper; ++i) {
        if (past_right() && open < 0) break;
        nesting_step(h);
        if (f.index) put_index(h, a, i);
        hll_value* e = hll_value_new(h, element);
        bool partly = false;
        // The bit position is counted from the start of the value: index 5, lower bound 2, step 4
        // and byte offset 1 give bit 20.
        hll_bitfield_member_value(h, e, v, (i - body->lower) * step + 8 * offset, width, element, &partly);
        if (partly) {
            // When the bits could not all be had, the element's window is emptied and it takes the
            // error of the whole value, so that it shows as unreadable and not as a number made
            // from some of its bits.
            e->window_length = 0;
            e->status = v->status ? v->status : uint8_t(hvs_not_available);
        }
        var_render_value(h, e, 0, open, recursion, flags & ~vrf_through_pointer);
        if (i < body->upper) {
            out_text(", ", 2);
            if (open >= 0) line_break(h, element_column);
            if (open < 0 ? past_right() : below_visible()) break;
        }
    }
    if (!h.render.plain_text) out_char(')');
    h.render.margin = keep_margin;
}

// --- structures and unions ------------------------------------------------------------------

// The column-title builder of a fixed layout without names: the member's
// name (behind the path prefix) becomes the title of the column its value
// starts at; at fixed 2 the column table learns the previous column's
// width. A title that reaches into the next column is cut with the
// continuation mark.
void column_title(hll_state& h, const std::string& prefix, const symdb_member& m) {
    var_render_state& r = h.render;
    const int at = column();
    if (r.field_index >= var_column_table_size || r.field_index < 0 || at <= 0 ||
        at + int(m.name_length) + int(prefix.size()) >= var_path_max)
        return;
    // In the other fixed layouts no title is built, but the column index still moves on, since the
    // field widths are looked up by it.
    if (h.formats.current.fixed != 2) {
        ++r.field_index;
        return;
    }
    const int p = at - 1;
    uint32_t& e = r.column_table[r.field_index];
    // The top bit marks a column whose width is still being learned; var_fixed_field_width clears
    // it at first use, and the width then stays. A previous title at 10 and a value at column 31
    // give p = 30 and a width of 20.
    if (e & 0x80000000u) e = uint32_t(p - r.title_start) | 0x80000000u;
    ++r.field_index;
    if (int(r.title.size()) < p) {
        r.title.append(size_t(p) - r.title.size(), ' ');
    } else {
        r.title.resize(size_t(p));
        if (p > 1) r.title[size_t(p) - 2] = char(var_cell_continuation);
    }
    r.title_start = p;
    r.title += ' ';
    r.title += prefix;
    r.title.append(m.name, m.name_length);
}

// The stored byte is signed and its magnitude counts: 5 and -5 both mean five bits. A result of 0
// means that the member is no bitfield.
int bit_count(const symdb_member& m) { return std::abs(int(int8_t(m.byte))) & 0xFF; }

// A base entry's display name: its own, else its class's name.
std::string base_name(const symdb_member& m) {
    if (m.name_length > 0) return std::string(m.name, m.name_length);
    const symdb_type* t = m.type ? hll_resolve_type(m.type) : nullptr;
    if (!t || !t->name) return std::string();
    // The keyword in front of the type name is cut, so "class Shape" gives "Shape" for the path.
    std::string n(t->name, t->name_length);
    for (const char* prefix : {"struct ", "class ", "union "})
        if (n.rfind(prefix, 0) == 0) return n.substr(std::strlen(prefix));
    return n;
}

// The bits a class's own part takes as a base: up to the end of its last
// member or non-virtual base part. The type's size also counts its virtual
// bases, which a derived class places elsewhere.
int64_t base_part_bits(hll_state& h, symdb_type* t, int depth) {
    // The depth limit ends the walk when damaged type records make a class its own base. A class
    // not yet loaded is completed first, because its member list would be missing.
    if (!t || depth > 32) return 0;
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    const symdb_member* m = symdb_members_of(t);
    const int count = m ? t->count : 0;
    const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
    int64_t end = 0;
    for (int i = 0; i < count; ++i) {
        if (m[i].flags & (symmf_virtual_base | symmf_static)) continue;
        symdb_type* mt = m[i].type ? hll_resolve_type(m[i].type) : nullptr;
        // The part ends where its farthest member ends: a 32-bit number at bit 0 and a one-byte
        // member at bit 32 give 40 bits. Bases are measured by this same rule, a bitfield by its
        // bit count and other members by their size.
        const int64_t length = i < bases ? base_part_bits(h, mt, depth + 1)
                               : bit_count(m[i]) ? bit_count(m[i])
                                                 : 8 * int64_t(mt ? std::max(hll_type_size(mt), int32_t(0)) : 0);
        end = std::max(end, int64_t(m[i].bit_offset) + length);
    }
    return end;
}

// A pointer to member names the member its offset reaches in its class
// ("x", "x+2", a base part's members behind the base's name and "::");
// without a class it is a signed number; an offset that reaches no member
// shows in hexadecimal in the invalid state.
void render_member_pointer(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b, uint32_t flags) {
    number n = read_number(h, v, t, b);
    n.is_signed = true;
    symdb_type* klass = resolved(t->second);
    if (!klass || (klass->code != hll_kind_struct && klass->code != hll_kind_union)) {
        put_integer_forms(h, n, b, flags, false, true);
        return;
    }
    const auto complete = [&](symdb_type* c) {
        if ((c->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, c);
    };
    complete(klass);
    const auto bases_of = [](const symdb_type* c) {
        return (c->flags & symtf_class_header) ? int(symdb_class_header_of(c)->base_count) : 0;
    };
    // A pointer into a virtual base (type flag 0x10) carries a second word:
    // the bit offset of the entry that holds the base's pointer.
    const bool into_virtual = (t->flags & 0x10) && type_size(t) >= 8 && b;
    // In the two-word form the first word is the byte offset and the second names the virtual
    // base. Otherwise the whole value is the offset and the second word counts as 0.
    const uint32_t member_offset = into_virtual ? uint32_t(get_uint(b, 4, v->little_endian)) : uint32_t(n.raw);
    const uint32_t second = into_virtual ? uint32_t(get_uint(b + 4, 4, v->little_endian)) : 0;
    int64_t bits = 8 * int64_t(int32_t(member_offset));
    bool invalid = false;
    if (second) {
        const symdb_member* m = symdb_members_of(klass);
        const int count = m ? klass->count : 0;
        // A second word must match a virtual base. Until one is found the pointer counts as
        // invalid and ends up in hexadecimal.
        invalid = true;
        for (int i = 0; i < bases_of(klass) && i < count; ++i) {
            if (!(m[i].flags & symmf_virtual_base)) continue;
            // The low 16 bits of a virtual base's entry give the index of the member that holds
            // the base's pointer; that member's bit offset is compared with the second word.
            const int holder = int(m[i].bit_offset & 0xFFFF);
            if (holder >= count || m[holder].bit_offset != second) continue;
            const std::string name = base_name(m[i]);
            out_text(name.data(), int(name.size()));
            out_text("::", 2);
            if (symdb_type* bt = resolved(m[i].type)) {
                klass = bt;
                complete(klass);
                invalid = false;
            }
            break;
        }
    }
    // One level of a non-virtual base part that holds the offset.
    if (!invalid) {
        const symdb_member* m = symdb_members_of(klass);
        const int count = m ? klass->count : 0;
        // The first base part whose bits contain the offset is entered and its start subtracted,
        // so the member search below works with offsets inside that base. Virtual bases are left
        // out, as their place is not fixed within the class.
        for (int i = 0; i < bases_of(klass) && i < count; ++i) {
            symdb_type* bt = resolved(m[i].type);
            if (!bt || (m[i].flags & symmf_virtual_base)) continue;
            const int64_t from = int64_t(m[i].bit_offset);
            if (bits < from || bits >= from + base_part_bits(h, bt, 0)) continue;
            const std::string name = base_name(m[i]);
            out_text(name.data(), int(name.size()));
            out_text("::", 2);
            bits -= from;
            klass = bt;
            complete(klass);
            break;
        }
    }
    bool named = false;
    const symdb_member* m = invalid ? nullptr : symdb_members_of(klass);
    const int count = m ? klass->count : 0;
    for (int i = bases_of(klass); i < count && !named; ++i) {
        const int64_t from = int64_t(m[i].bit_offset);
        if (from > bits || (m[i].flags & symmf_static)) continue;
        // A member that starts exactly at the offset is named alone, bitfields included. One that
        // contains it gets the distance: offset 6 in a four-byte member x at offset 4 gives "x+2".
        // The first match in member order wins.
        if (from == bits) {
            out_text(m[i].name, m[i].name_length);
            named = true;
        } else if (!bit_count(m[i]) && bits < from + 8 * int64_t(type_size(resolved(m[i].type)))) {
            out_text(m[i].name, m[i].name_length);
            const int64_t distance = (bits - from) / 8;
            if (distance > 0) {
                out_char('+');
                var_put_signed32(int32_t(distance), 4, false);
            }
            named = true;
        }
    }
    if (!named) {
        set_state(h, state_invalid, true);
        var_put_hex32(member_offset, 4, false);
        if (into_virtual) var_put_hex32(second, 4, false);
        set_state(h, state_invalid, false);
    }
    if (format(h).dump && b) {
        put_separator();
        put_dump_of(h, b, std::min(n.size, var_dump_max));
    }
}


// A pointer to method names its function: a plain one by the function's
// symbolic address, a virtual one by the method the class's records give
// that index or else by the function in the class's own table; the
// adjustments of the two-word forms follow as ",0x" numbers.
void render_method_pointer(hll_state& h, hll_value* v, symdb_type* t, const uint8_t* b) {
    const var_display_format& f = format(h);
    uint32_t function = 0;
    int32_t delta = 0, second = 0;
    // A result of -1 means that function is an address, 0 or more is an index into the class's
    // method table, and anything else shows as invalid.
    const int kind = hll_decode_method_pointer(t, b, &function, &delta, &second, v->little_endian);
    const uint32_t code_class = h.debugger ? hll_current_registers(h).words[regw::program_class] : own_class(h, v);
    const auto put_invalid = [&] {
        set_state(h, state_invalid, true);
        var_put_hex32(function, 4, false);
        set_state(h, state_invalid, false);
    };
    const auto put_function = [&](uint32_t at) {
        char text[4096];
        // The text buffer is used here to find out whether the address has a symbolic form; the
        // printing call then writes it. Address 0 and unknown addresses show as a plain number.
        if (h.symbols && at && format_address_symbolic(*h.symbols, text, at, code_class) > 0) {
            print_address_symbolic(*h.symbols, at, code_class, 256);
        } else {
            const int n = format_hex_number(text, at);
            out_text(text, n);
        }
    };
    if (kind == -1) {
        put_function(function);
    } else if (kind >= 0) {
        symdb_type* klass = resolved(t->second);
        if (klass && (klass->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, klass);
        const symdb_class_extra* method = nullptr;
        if (klass && (klass->flags & symtf_class_header)) {
            const symdb_class_header* c = symdb_class_header_of(klass);
            // The index sits in the upper bits of the entry's word and is compared with the
            // decoded one; only virtual methods qualify. If none fits, the class's own table is
            // asked for the function address.
            for (int i = 0; i < c->extra_count && c->extras && !method; ++i)
                if ((c->extras[i].word & symxf_virtual) && int(c->extras[i].word >> symdb_method_index_shift) == kind) method = &c->extras[i];
        }
        if (method) {
            out_text(method->name, method->name_length);
        } else if (const uint32_t at = klass ? hll_class_table_function(h, klass, kind) : 0) {
            put_function(at);
        } else {
            put_invalid();
        }
    } else {
        put_invalid();
    }
    // Bits 3 to 6 of the type flags tell the layout: 0x18 carries two adjustments, 0x10 one, and
    // other forms none. delta is printed before second.
    const uint8_t form = t->flags & 0x78;
    for (int k = 0; k < (form == 0x18 ? 2 : form == 0x10 ? 1 : 0); ++k) {
        out_text(",0x", 3);
        const uint32_t a = uint32_t(k ? second : delta);
        char text[16];
        const int n = f.fixed ? std::snprintf(text, sizeof text, "%08X", a) : format_hex_number(text, a);
        out_text(text, n);
    }
    if (f.dump && b) {
        put_separator();
        put_dump_of(h, b, std::min(type_size(t), var_dump_max));
    }
}

bool render_struct(hll_state& h, hll_value* v, symdb_type* t, int32_t offset, bool inner, int open, int recursion,
                   uint32_t flags);

// The sub-object of a virtual base entry, or null when the object's
// table cannot be read (the object is no memory value, or its table
// pointer leads nowhere). The failure is not an error of the line.
hll_value* locate_virtual_base(hll_state& h, symdb_type* t, int index, hll_value* v, int32_t offset) {
    const hll_error_state keep = h.error;
    try {
        return hll_virtual_base(h, t, index, v, offset);
    } catch (const hll_error&) {
        h.error = keep;
        return nullptr;
    }
}

void render_member_part(hll_state& h, hll_value* v, symdb_type* part, int32_t offset, int open, int recursion,
                        uint32_t flags) {
    // Counted with vrf_base_part because a base part has no tree mark of its own and is shown
    // whenever its derived class is open.
    const int n = var_value_line_count(h, part, line() - h.render.first_line, 0, open, flags | vrf_base_part);
    const win_output_state& o = output();
    // A part of several lines that lies wholly outside the window is jumped over. A part of one
    // line is drawn in either case, since other members may share its line.
    if ((o.line <= o.last_line && o.line + n - 1 >= o.first_line) || n <= 1) {
        if (part->code == hll_kind_struct || part->code == hll_kind_union) {
            symdb_type* keep = v->type;
            v->type = part;
            render_struct(h, v, part, offset, true, open, recursion, flags);
            v->type = keep;
        } else {
            var_skip_value_lines(h, part, false, open, flags);
        }
    } else {
        out_position(o.column, o.line + n - 1);
    }
}

// Whether a non-virtual base part writes nothing: no member shown (hidden
// ones only with HIDDEN), no methods shown, and only base parts of its own
// that write nothing (an interface class whose only member is its hidden
// table pointer). Such a part takes no place in the list: no empty item
// between two separators.
bool part_shows_nothing(hll_state& h, symdb_type* t, int depth) {
    // A type that is no class, or one nested deeper than 32 levels, counts as showing something,
    // so it keeps its place in the list.
    if (!t || depth > 32 || (t->code != hll_kind_struct && t->code != hll_kind_union)) return false;
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    const var_display_format& f = format(h);
    const symdb_member* members = symdb_members_of(t);
    const int count = members ? t->count : 0;
    const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
    for (int i = 0; i < bases && i < count; ++i)
        if ((members[i].flags & symmf_virtual_base) || !part_shows_nothing(h, resolved(members[i].type), depth + 1))
            return false;
    for (int i = bases; i < count; ++i)
        if (!(members[i].flags & symmf_hidden) || f.hidden) return false;
    if ((t->flags & symtf_class_header) && f.methods) {
        const symdb_class_header* c = symdb_class_header_of(t);
        for (int i = 0; i < c->extra_count && c->extras; ++i)
            if (!(c->extras[i].word & symxf_hidden) || f.hidden) return false;
    }
    return true;
}

}  // namespace

bool var_base_part_empty(hll_state& h, const symdb_member& base) {
    // A virtual base does not count as empty: its path is printed even when the base cannot be
    // located.
    return !(base.flags & symmf_virtual_base) && part_shows_nothing(h, resolved(base.type), 0);
}

namespace {

bool render_struct(hll_state& h, hll_value* v, symdb_type* t, int32_t offset, bool inner, int open, int recursion,
                   uint32_t flags) {
    // A base part walks its class again (the value's own walk holds it).
    const var_type_walk walk(h, inner ? t : nullptr);
    if (walk.cycle) {
        out_cstring(var_cycle_text);
        return true;
    }
    var_render_state& r = h.render;
    const var_display_format& f = format(h);
    // A base part is drawn inside the parentheses of its derived class and is recognised by the
    // path prefix. An anonymous union writes its members in line with the others. Neither gets
    // parentheses of its own.
    const bool prefixed = !r.prefix.empty();
    const bool parens = !prefixed && !r.plain_text && !(flags & vrf_anonymous_union);
    // The last line is worked out before anything is drawn. When the drawing breaks off early,
    // stop moves to this line, so what follows the structure still lands in its place.
    const int last_line = line() + std::max(1, var_value_line_count(h, t, line() - r.first_line, 0, open, flags)) - 1;
    if (parens) out_char('(');
    h.render.state = 0;
    use_attribute(h);
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    if (f.tree && open >= 0 && !inner && !(flags & vrf_anonymous_union)) {
        bool opened;
        open = tree_decision(h, open, flags, &opened);
    }
    int member_column = column();
    if (f.compact) {
        member_column = r.margin + 2;
        // With levels left, the members begin on a line of their own. A base part and an anonymous
        // union go on in the list that is already open, so they start no new line here.
        if (open > 0 && !prefixed && !(flags & vrf_anonymous_union)) {
            line_break(h, member_column);
            flags &= ~vrf_no_mark;
        }
    }
    bool shown = false;
    const int keep_margin = r.margin;
    auto stop = [&] {
        out_position(column(), last_line);
        r.margin = keep_margin;
        return true;
    };
    // Each member level lowers open by one, so a structure reached through a reference four levels
    // down shows "..." and its members are not walked.
    if ((flags & vrf_through_pointer) && open <= -4) {
        out_text("...", 3);
        if (parens) out_char(')');
        return true;
    }
    const symdb_member* members = symdb_members_of(t);
    const int count = members ? t->count : 0;
    const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
    // The prefix given by the derived class is kept for all of this class's bases and members. For
    // a class with base B, which has base A, the member x of A is written as B::A::x.
    const std::string incoming = r.prefix;
    if (flags & vrf_inherited) {
        for (int i = 0; i < bases && i < count; ++i) {
            const symdb_member& m = members[i];
            if (var_base_part_empty(h, m)) continue;
            if (shown) {
                out_text(", ", 2);
                if (open > 0) line_break(h, member_column);
            }
            // Nothing after this point can be visible, so the walk ends here. On one line the
            // right edge decides, with one member per line the bottom edge.
            if ((past_right() && open < 1) || below_visible()) return stop();
            nesting_step(h);
            r.prefix = incoming;
            r.prefix += base_name(m).substr(0, var_path_max);
            r.prefix += "::";
            if (r.prefix.size() > var_path_max) r.prefix.resize(var_path_max);
            symdb_type* part = resolved(m.type);
            if (m.flags & symmf_virtual_base) {
                // A virtual base sits where the object's table says; one
                // that cannot be located, or that lies at 0 or outside the
                // pointer ranges, keeps its lines and shows why.
                hll_value* located = locate_virtual_base(h, t, i, v, offset);
                const char* why = !located || located->address.offset + uint32_t(located->offset) == 0 ? " = NULL"
                                  : !var_pointer_valid(h, located->address.offset + uint32_t(located->offset))
                                      ? " = INVALID"
                                      : nullptr;
                if (why || !part) {
                    out_text(r.prefix.data(), int(r.prefix.size()));
                    out_cstring(why ? why : " = NULL");
                    if (part) var_skip_value_lines(h, part, false, open, flags);
                } else {
                    located->little_endian = v->little_endian;
                    render_member_part(h, located, part, 0, open, recursion,
                                       flags & ~(vrf_through_pointer | vrf_anonymous_union));
                }
            } else if (part) {
                render_member_part(h, v, part, offset + int32_t(m.bit_offset / 8), open, recursion,
                                   flags & ~(vrf_through_pointer | vrf_anonymous_union));
            }
            nesting_after_target(h);
            shown = true;
        }
    }
    // Cleared while the members' values are drawn, because a structure among them would take a
    // prefix for the sign of a base part and leave out its parentheses. The member names use the
    // saved copy, and the prefix is put back on leaving.
    r.prefix.clear();
    r.margin += 2;
    const int member_open = open - 1;
    int name_width = 0;
    if (f.fixed && f.name && member_open >= 0 && !r.plain_text)
        for (int i = bases; i < count; ++i) name_width = std::max(name_width, int(members[i].name_length));
    // The display rules of the type's members (sYmbol.AddInfo).
    addinfo_entry* rules = h.symbols && h.symbols->addinfo.index_count ? find_named_entry_flagged(*h.symbols, t) : nullptr;
    for (int i = bases; i < count; ++i) {
        const symdb_member& m = members[i];
        if ((m.flags & symmf_hidden) && !f.hidden) continue;
        if (shown) {
            out_text(", ", 2);
            if (member_open >= 0) {
                line_break(h, member_column);
                flags &= ~vrf_no_mark;
            }
        }
        if ((past_right() && member_open < 0) || below_visible()) {
            r.prefix = incoming;
            return stop();
        }
        shown = true;
        symdb_type* mt = resolved(m.type);
        // A nameless union is spread into this member list. It gets the same open level as the
        // structure, and the margin is taken back by two because the inner call adds two again.
        if (m.name_length == 0 && mt && mt->code == hll_kind_union) {
            nesting_step(h);
            if (var_same_type_check(t, mt)) {
                out_cstring("SELF");
            } else {
                r.margin -= 2;
                symdb_type* keep = v->type;
                v->type = mt;
                render_struct(h, v, mt, offset + int32_t(m.bit_offset / 8), false, open, recursion,
                              (flags & ~vrf_through_pointer) | vrf_anonymous_union);
                v->type = keep;
                r.margin += 2;
            }
            continue;
        }
        const bool is_static = (m.flags & symmf_static) != 0;
        const int bits = bit_count(m);
        if (f.type) {
            out_attribute(r.attributes[var_attr_type] | r.extra);
            out_char('(');
            if (mt) var_put_type_name(h, m.type);
            else out_cstring("unknown");
            if (bits && !is_static) {
                out_char(':');
                var_put_unsigned32(uint32_t(bits), 4, false);
            }
            out_text(") ", 2);
            use_attribute(h);
        }
        hll_value* static_value = nullptr;
        // A static member does not lie in the object; its value comes from a symbol of its own.
        // Without one, the location shows as [-] and no value follows.
        if (is_static && bits == 0 && m.symbol)
            static_value = hll_symbol_value(h, reinterpret_cast<symdb_header*>(m.symbol));
        if (f.location) {
            out_attribute(r.attributes[var_attr_normal] | r.extra);
            if (static_value) {
                var_put_value_location(h, static_value);
            } else if (is_static) {
                out_text("[-] ", 4);
            } else {
                const int32_t at = offset + int32_t(m.bit_offset / 8);
                var_put_value_location(h, v, at, bits ? 1 : 0, int32_t(m.bit_offset % 8));
            }
            use_attribute(h);
        }
        nesting_step(h);
        if (f.name && !r.plain_text) {
            out_text(incoming.data(), int(incoming.size()));
            if (name_width) {
                std::string name(m.name, m.name_length);
                win_put_text_field(name.c_str(), name_width);
            } else {
                out_text(m.name, m.name_length);
            }
            out_text(" = ", 3);
        } else if (f.fixed >= 2) {
            column_title(h, incoming, m);
        }
        // String, cast and scaling rules belong to one member and do not pass down: the bits that
        // came in are removed before this member's own rule is added.
        const uint32_t member_flags = (flags & ~(vrf_string_rule | vrf_cast_rule | vrf_scaled | vrf_anonymous_union)) |
                                      var_member_display_rule(h, rules, m);
        if (!mt) {
            out_char('?');
            continue;
        }
        // A member of the structure's own type would be drawn without end, so a word takes its
        // place.
        if (var_same_type_check(t, mt)) {
            out_cstring("SELF");
            continue;
        }
        if (is_static) {
            if (static_value)
                var_render_value(h, static_value, 0, member_open, recursion, member_flags & ~vrf_through_pointer);
            continue;
        }
        if (bits) {
            hll_value* e = hll_value_new(h, mt);
            bool partly = false;
            // A bitfield is copied out into a value of its own, as its bits need not start at a
            // byte. Byte offset 4 and a member at bit 35 give bit 67.
            hll_bitfield_member_value(h, e, v, 8 * offset + int32_t(m.bit_offset), int32_t(int8_t(m.byte)), mt,
                                      &partly);
            if (partly) {
                e->window_length = 0;
                e->status = v->status ? v->status : uint8_t(hvs_not_available);
            }
            var_render_value(h, e, 0, member_open, recursion, member_flags);
            continue;
        }
        symdb_type* keep = v->type;
        // Ordinary members are drawn from the structure's value with the type exchanged, so bytes
        // already fetched can be used again. The type goes back before the next member.
        v->type = mt;
        var_render_value(h, v, offset + int32_t(m.bit_offset / 8), member_open, recursion, member_flags);
        v->type = keep;
    }
    if ((t->flags & symtf_class_header) && f.methods) {
        const symdb_class_header* c = symdb_class_header_of(t);
        for (int i = 0; i < c->extra_count && c->extras; ++i) {
            const symdb_class_extra& x = c->extras[i];
            // Methods the compiler made (hidden) show only with %hidden, as hidden members do.
            if ((x.word & symxf_hidden) && !f.hidden) continue;
            if (shown) {
                out_text(", ", 2);
                if (member_open >= 0) line_break(h, member_column);
            }
            shown = true;
            nesting_step(h);
            out_text(x.name, x.name_length);
            // A method name that already ends with a closing parenthesis brings its parameter list
            // and gets no "()". The number after a virtual method is its index in the method
            // table.
            if (x.name_length > 0 && x.name[x.name_length - 1] != ')') out_text("()", 2);
            if (x.word & symxf_virtual) {
                out_text(" = ", 3);
                var_put_signed32(int16_t(x.word >> symdb_method_index_shift), 2, false);
            }
        }
    }
    r.margin = keep_margin;
    r.prefix = incoming;
    if (parens) out_char(')');
    return shown;
}

// --- sets ------------------------------------------------------------------------------------

}  // namespace

void var_render_set(hll_state& h, hll_value* v, int32_t offset, int open, int recursion) {
    (void)open;
    (void)recursion;
    symdb_type* t = v->type;
    symdb_type* element = resolved(static_cast<symdb_type*>(t->base));
    const int32_t size = type_size(t);
    // At least one byte is held, so that the buffer is usable for a set of size 0. The bits are
    // read in one piece before the text begins.
    std::string bytes(size_t(std::max(size, int32_t(1))), '\0');
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    hll_value_read_set(h, v, b, offset, int32_t(bytes.size()));
    var_display_format& f = format(h);
    const uint8_t dump = f.dump;
    // The dump option is off while the elements are written, since each of them would otherwise
    // add a dump of its own. The set's bytes follow once at the end.
    f.dump = 0;
    out_char('[');
    bool first = true;
    auto member = [&](int32_t i) {
        if (element) {
            hll_value* e = hll_value_new_int(h, element, i);
            var_render_value(h, e, 0, -1, 0, 0);
        } else {
            var_put_signed32(i, 4, false);
        }
    };
    const int32_t bits = size * 8;
    // Bits that follow each other are joined to a range: the byte 0x2E has bits 1, 2, 3 and 5 set
    // and gives [1..3,5]. An empty byte is passed in one step.
    for (int32_t i = 0; i < bits;) {
        const uint8_t byte = b[i / 8];
        if (i % 8 == 0 && (byte == 0)) {
            i += 8;
            continue;
        }
        if (!((byte >> (i % 8)) & 1)) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j + 1 < bits && ((b[(j + 1) / 8] >> ((j + 1) % 8)) & 1)) ++j;
        if (!first) out_char(',');
        first = false;
        member(i);
        if (j > i) {
            out_text("..", 2);
            member(j);
        }
        if (past_right()) {
            // Moved well past the right edge, so that the closing bracket is not seen and the
            // callers find the line full.
            out_position(column() + 256, line());
            break;
        }
        i = j + 1;
    }
    out_char(']');
    f.dump = dump;
    if (dump) {
        put_separator();
        put_dump_of(h, b, std::min(size, int32_t(var_dump_max)));
    }
}

// Keeps the types on the way to the current value and reports a cycle when the new type is already
// among them, or when the path has reached its depth limit. With beside, one entry of the same
// type at the end is passed over, because the renderer has already entered the type it is about to
// count.
var_type_walk::var_type_walk(hll_state& state, const symdb_type* type, bool beside) : h(state) {
    const std::vector<const symdb_type*>& path = state.render.type_path;
    cycle = path.size() >= size_t(var_type_depth_max);
    auto from = path.rbegin();
    if (beside && from != path.rend() && *from == type) ++from;
    for (auto on = from; !cycle && type && on != path.rend(); ++on) {
        // A pointer or reference on the way ends the search, since a type may well reach itself
        // through one. So A inside an array inside A is a cycle, while A behind a pointer in A is
        // not.
        if (*on && ((*on)->code == hll_kind_pointer || (*on)->code == hll_kind_reference)) break;
        cycle = *on == type;
    }
    // Entered even when a cycle was found, because the destructor takes one entry off in any case.
    state.render.type_path.push_back(type);
}

var_type_walk::~var_type_walk() { h.render.type_path.pop_back(); }

void var_render_value_nested(hll_state& h, hll_value* v, int32_t offset, int open, int recursion, uint32_t flags) {
    std::string keep;
    // The prefix is emptied for the time of the call, so a structure behind a pointer writes its
    // own parentheses and plain member names. No mark is written for the object, as the mark cells
    // of the line belong to the pointer.
    keep.swap(h.render.prefix);
    var_render_value(h, v, offset, open, recursion, flags | vrf_no_mark);
    h.render.prefix.swap(keep);
}

void var_render_value(hll_state& h, hll_value* v, int32_t offset, int open, int recursion, uint32_t flags) {
    symdb_type* t = resolved(v->type);
    if (!t) return;
    const var_type_walk walk(h, t);
    if (walk.cycle) {
        out_cstring(var_cycle_text);
        return;
    }
    const var_display_format& f = format(h);
    // 1. Values outside the visible lines are skipped.
    const win_output_state& o = output();
    const int n = std::max(1, var_value_line_count(h, t, o.line - h.render.first_line, 0, open, flags));
    if (o.line > o.last_line || (o.line < o.first_line && o.line + n - 1 < o.first_line)) {
        out_position(o.column, o.line + n - 1);
        return;
    }
    // 2. Fetch.
    const uint8_t code = t->code;
    const int32_t size = type_size(t);
    const uint8_t* bytes = nullptr;
    bool readable = true;
    // Structures fetch nothing here, as their members do it themselves. An array of simple
    // elements that fits the cache is read at once, which also shows whether it is readable. Other
    // kinds need their bytes for the text and ask for at least one.
    switch (code) {
    case hll_kind_struct:
    case hll_kind_union: break;
    case hll_kind_array:
    case hll_kind_extract:
    case hll_kind_packed_array: {
        symdb_type* e = pointee(t);
        if (e && e->code != hll_kind_struct && e->code != hll_kind_union && size > 0 && size <= hll_cache_size)
            readable = value_bytes(h, v, offset, size) != nullptr;
        break;
    }
    default:
        bytes = value_bytes(h, v, offset, std::max(size, int32_t(1)));
        readable = bytes != nullptr;
        break;
    }
    // 3. Leaf mark.
    if (f.tree && open >= 0 && v->location == hll_loc_memory && !(flags & (vrf_no_mark | vrf_anonymous_union))) {
        // Pointers, arrays and structures write an open or closed mark themselves. The leaf mark
        // shows breakpoints by address, so it is left to values in memory.
        switch (code) {
        case hll_kind_pointer:
        case hll_kind_array:
        case hll_kind_extract:
        case hll_kind_packed_array:
        case hll_kind_struct:
        case hll_kind_union: break;
        default: put_leaf_mark(h, line_base(h) != 0, memory_flag_class(h, v, offset, size));
        }
    }
    // 4. A scaling of the value's address (sYmbol.AddInfo.Address).
    if (v->location == hll_loc_memory && h.symbols && h.symbols->addinfo.address_count) {
        // A scaling tied to the address is put into the shared rule and the flag added, so the
        // number writers below use it just as they use a member's rule.
        const addinfo_entry* e = find_named_entry_at(*h.symbols, v->address.offset, uint32_t(v->offset + offset));
        if (e && (e->kind & 0xFF) == addinfo_scaling) {
            h.render.scaling.flags = e->reverse;
            h.render.scaling.a = e->factor;
            h.render.scaling.b = e->offset;
            h.render.scaling.format = e->text1;
            flags |= vrf_scaled;
        }
    }
    // 5. By kind.
    switch (code) {
    case hll_kind_pointer:
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_real:
    case hll_kind_enum:
    case hll_kind_range:
    case hll_kind_set:
    case hll_kind_char:
    case hll_kind_boolean:
    case hll_kind_reference:
    case hll_kind_member_pointer:
    case hll_kind_method_pointer:
    case hll_kind_bit:
        // The writers for these kinds work on the bytes without a test for null, so an unreadable
        // value has to leave here.
        if (!readable) {
            show_unreadable(h, v, t, open, recursion, flags);
            return;
        }
        break;
    default: break;
    }
    switch (code) {
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_char: put_integer_forms(h, read_number(h, v, t, bytes), bytes, flags, false, true); break;
    case hll_kind_boolean: {
        number n = read_number(h, v, t, bytes);
        // TRUE gets a blank so that both words are five columns wide. A number other than 0 and 1
        // shows as itself in the invalid state.
        if (n.raw == 0) out_cstring("FALSE");
        else if (n.raw == 1) out_cstring("TRUE ");
        else {
            set_state(h, state_invalid, true);
            n.is_signed = true;
            put_integer_forms(h, n, bytes, flags, false, true);
            set_state(h, state_invalid, false);
        }
        break;
    }
    case hll_kind_enum: render_enum(h, v, t, bytes, flags); break;
    case hll_kind_range: {
        const auto* body = static_cast<const symdb_range_body*>(t->base);
        number n = read_number(h, v, t, bytes);
        // The bounds are compared in the sign of the base type. A value outside them is still
        // written in its usual form, but in the invalid state.
        const bool outside = n.is_signed ? (int64_t(n.raw) < body->lower || int64_t(n.raw) > body->upper)
                                         : (n.raw < uint32_t(body->lower) || n.raw > uint32_t(body->upper));
        symdb_type* base = resolved(body->base);
        if (outside) set_state(h, state_invalid, true);
        if (base && base->code == hll_kind_enum) render_enum(h, v, base, bytes, flags);
        else put_integer_forms(h, n, bytes, flags, false, true);
        if (outside) set_state(h, state_invalid, false);
        break;
    }
    case hll_kind_bit: put_integer_forms(h, read_number(h, v, t, bytes), bytes, flags, false, true); break;
    case hll_kind_real: render_float(h, v, t, bytes, flags); break;
    case hll_kind_pointer: render_pointer(h, v, t, bytes, open, recursion, flags); break;
    case hll_kind_reference: render_based_pointer(h, v, t, bytes, open, recursion, flags); break;
    case hll_kind_member_pointer: render_member_pointer(h, v, t, bytes, flags); break;
    case hll_kind_method_pointer: render_method_pointer(h, v, t, bytes); break;
    case hll_kind_set: {
        symdb_type* keep = v->type;
        // var_render_set takes the type from the value, which may still be an alias, so the
        // resolved type is put in for the call.
        v->type = t;
        var_render_set(h, v, offset, open, recursion);
        v->type = keep;
        break;
    }
    case hll_kind_string: {
        const bool quotes = !no_quotes(h);
        if (quotes) out_char('"');
        set_state(h, state_literal, true);
        // A value of this kind carries its text in the type record, so nothing of it is read from
        // the target here.
        const char* text = static_cast<const char*>(t->base);
        if (text) out_cstring(text);
        set_state(h, state_literal, false);
        if (quotes) out_char('"');
        break;
    }
    case hll_kind_array:
    case hll_kind_extract:
        if (!readable) {
            show_unreadable(h, v, t, open, recursion, flags);
            return;
        }
        render_array(h, v, t, offset, open, recursion, flags);
        break;
    case hll_kind_packed_array: render_packed_array(h, v, t, offset, open, recursion, flags); break;
    case hll_kind_struct:
    case hll_kind_union: render_struct(h, v, t, offset, false, open, recursion, flags); break;
    default: break;
    }
    (void)put_host_string;
}

// --- line counts ----------------------------------------------------------------------------

namespace {

int count_elements(hll_state& h, symdb_type* element, int32_t first, int32_t last, int line_at, int mode, int open,
                   uint32_t flags) {
    const var_display_format& f = format(h);
    const int child = mode == 0 ? 0 : 2;
    // The compact layout puts the opening parenthesis on a line of its own, which counts as one.
    int count = f.compact ? 1 : 0;
    if (last < first) return f.compact ? 2 : 1;
    const int64_t n = int64_t(last) - first + 1;
    flags &= ~vrf_through_pointer;
    // Without line state no element can be opened separately, so one is counted and multiplied:
    // 100 one-line elements in the compact layout give 101. The limit of 1 << 30 keeps the result
    // within an int.
    if (f.line_capacity == 0) {
        const int one = var_value_line_count(h, element, line_at + count, child, open - 1, flags);
        return int(std::min<int64_t>(count + n * one, 1 << 30));
    }
    int64_t i = 0;
    // Lines inside the line state may carry marks, so their elements are counted one by one; the
    // rest are alike and multiplied. With capacity 100 and 1000 one-line elements, 99 are counted
    // singly and 901 at once, 1001 lines in all.
    for (; i < n && uint32_t(line_at + count) < f.line_capacity; ++i)
        count += var_value_line_count(h, element, line_at + count, child, open - 1, flags);
    if (i < n) {
        const int one = var_value_line_count(h, element, line_at + count, child, open - 1, flags);
        return int(std::min<int64_t>(count + (n - i) * one, 1 << 30));
    }
    return count;
}

}  // namespace

int var_value_line_count(hll_state& h, symdb_type* type, int line_at, int mode, int open, uint32_t flags) {
    symdb_type* t = resolved(type);
    if (!t) return 1;
    // Called from the renderer, the type is already on the path; beside keeps that entry from
    // looking like a cycle.
    const var_type_walk walk(h, t, true);
    if (walk.cycle) return 1;
    const var_display_format& f = format(h);
    // Mode 0 follows the line marks all the way down. Mode 1 takes the value itself as open, and
    // mode 2 counts one that would need opening as a single line in the tree; both pass 2 on to
    // the contents.
    const int child = mode == 0 ? 0 : 2;
    const uint8_t mark = line_mark_at(f, line_at);
    const uint8_t kind = mark & vlk_kind_mask;
    switch (t->code) {
    case hll_kind_pointer: {
        symdb_type* target = pointee(t);
        const int ts = type_size(target);
        if (f.pdump || !target) return 1;
        // A target shown as a string takes one line, so this test has to agree with shows_string
        // in the drawing.
        const bool string = ((f.string || (flags & 0x0C)) && ts == 1) || ((f.widestring || (flags & 0x0C)) && ts == 2);
        if (!f.tree || open < 0) {
            if (string || open < 1) return 1;
            return var_value_line_count(h, target, line_at, child, open, flags & ~vrf_through_pointer);
        }
        if (mode == 2) return 1;
        if (mode == 1) return var_value_line_count(h, target, line_at, 2, open, flags & ~vrf_through_pointer);
        // A dump and content on the line stay on the pointer's own line.
        if (kind == vlk_dump || kind == vlk_content_line) return 1;
        // A Derived line counts the type it showed.
        if (kind == vlk_derived && f.line_types && uint32_t(line_at) < f.line_capacity && f.line_types[line_at])
            return var_value_line_count(h, const_cast<symdb_type*>(f.line_types[line_at]), line_at, 0,
                                        std::max(open, 1), (flags & ~vrf_through_pointer) | vrf_inherited);
        if (mark_opens(mark, open))
            return var_value_line_count(h, target, line_at, 0, std::max(open, 1), flags & ~vrf_through_pointer);
        // Past the line state there is no kind to read, so a pointer that is not open takes one
        // line.
        if (uint32_t(line_at) >= f.line_capacity) return 1;
        if (kind == vlk_first5 || kind == vlk_first100) {
            if (ts > 0) return count_elements(h, target, 0, kind == vlk_first5 ? 4 : 99, line_at, 0, 1, flags);
            return var_value_line_count(h, target, line_at, 0, open, flags & ~vrf_through_pointer);
        }
        return 1;
    }
    case hll_kind_array:
    case hll_kind_extract:
    case hll_kind_packed_array: {
        var_array_view a;
        if (t->code == hll_kind_packed_array) {
            const symdb_array_body* body = symdb_array_of(t);
            a = {body->lower, body->lower, body->upper, resolved(body->element), nullptr};
            if (!a.element) return 1;
        } else if (!var_array_of(t, &a)) {
            return 1;
        }
        const int32_t es = type_size(a.element);
        if (f.tree && open >= 0) {
            if (mode == 2) return 1;
            if (mode == 1) return count_elements(h, a.element, a.first, a.last, line_at, mode, std::max(open, 1), flags);
            if (mark_opens(mark, open))
                return count_elements(h, a.element, a.first, a.last, line_at, 0, std::max(open, 1), flags);
            if (uint32_t(line_at) >= f.line_capacity) return 1;
            if ((kind == vlk_first5 || kind == vlk_first100) && t->code != hll_kind_packed_array) {
                if (es) return count_elements(h, a.element, a.first, a.first + (kind == vlk_first5 ? 4 : 99), line_at, 0, 1, flags);
                return count_elements(h, a.element, a.first, a.last, line_at, 0, std::max(open, 1), flags);
            }
            return 1;
        }
        if (t->code != hll_kind_packed_array) {
            const bool string = ((f.string || (flags & 0x0C)) && es == 1) || ((f.widestring || (flags & 0x0C)) && es == 2);
            if (string) return 1;
        }
        if (open < 1) return 1;
        return count_elements(h, a.element, a.first, a.last, line_at, child, open, flags);
    }
    case hll_kind_struct:
    case hll_kind_union: {
        if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
        const bool part = flags & vrf_base_part;
        // The flag holds for this class alone. A base part has no mark, so its line is not asked
        // whether it is open; the members below must not inherit that.
        flags &= ~vrf_base_part;
        if (!part && f.tree && open >= 0) {
            if (mode == 2) return 1;
            if (mode == 1) open = std::max(open, 1);
            else if (!mark_opens(mark, open)) return 1;
            else open = std::max(open, 1);
        }
        if (open < 1) return 1;
        var_render_state& r = h.render;
        // One line for the opening parenthesis. Base parts are counted with scope_depth at 1 and
        // anonymous unions with their flag, as both go on in a list that is already open.
        int count = (f.compact && r.scope_depth == 0 && !(flags & vrf_anonymous_union)) ? 1 : 0;
        const symdb_member* members = symdb_members_of(t);
        const int total = members ? t->count : 0;
        const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
        const int keep_depth = r.scope_depth;
        if (flags & vrf_inherited) {
            r.scope_depth = 1;
            for (int i = 0; i < bases && i < total; ++i)
                if (members[i].type)
                    count += var_value_line_count(h, members[i].type, line_at + count, mode, open,
                                                  (flags & ~(vrf_through_pointer | vrf_base_part | vrf_anonymous_union)) |
                                                      vrf_base_part);
            r.scope_depth = keep_depth;
        }
        for (int i = bases; i < total; ++i) {
            const symdb_member& m = members[i];
            if ((m.flags & symmf_hidden) && !f.hidden) continue;
            symdb_type* mt = resolved(m.type);
            if (!mt) {
                ++count;
                continue;
            }
            if (m.name_length == 0 && mt->code == hll_kind_union) {
                if (var_same_type_check(t, mt)) ++count;
                else
                    count += var_value_line_count(h, mt, line_at + count, mode, open,
                                                  (flags & ~(vrf_base_part | vrf_through_pointer)) | vrf_anonymous_union);
                continue;
            }
            if (var_same_type_check(t, mt) || ((m.flags & symmf_static) && bit_count(m))) {
                ++count;
                continue;
            }
            // Members get one level less, and of the flags those for inherited parts, references
            // and string descriptors go on.
            count += var_value_line_count(h, mt, line_at + count, child, open - 1,
                                          flags & (vrf_inherited | vrf_through_pointer | vrf_string_descriptor));
        }
        if ((t->flags & symtf_class_header) && f.methods) {
            const symdb_class_header* c = symdb_class_header_of(t);
            for (int i = 0; i < c->extra_count && c->extras; ++i)
                if (!(c->extras[i].word & symxf_hidden) || f.hidden) ++count;
        }
        r.scope_depth = keep_depth;
        // A class without anything to show takes one line, but with inherited parts shown the
        // count may be 0, so an empty base adds no line to its derived class.
        if (count == 0 && !(flags & vrf_inherited)) count = 1;
        return count;
    }
    case hll_kind_reference: {
        if (mode == 2) return 1;
        symdb_type* target = pointee(t);
        if (!target) return 1;
        return var_value_line_count(h, target, line_at, 0, open, flags | vrf_through_pointer);
    }
    default: return 1;
    }
}

int var_item_line_count(hll_state& h, symdb_type* type, int line_at) {
    // The depth is shared state, so it is set back before a count starts from an item's top.
    h.render.scope_depth = 0;
    const var_display_format& f = format(h);
    return std::max(1, var_value_line_count(h, type, line_at, 0, f.open, f.inherited ? uint32_t(vrf_inherited) : 0u));
}

int var_skip_value_lines(hll_state& h, symdb_type* type, bool step, int open, uint32_t flags) {
    // A closed value lies on the current line, so nothing is cleared or moved and at most the
    // nesting step is made.
    if (open < 1) {
        if (step) nesting_step(h);
        return 1;
    }
    const int n = var_value_line_count(h, type, line() - h.render.first_line, 0, open, flags);
    if (n > 0) {
        const win_output_state& o = output();
        // Clears the rest of this line and the lines below that belong to the value, then stops on
        // its last one: a value of 4 lines moves the position down by 3.
        win_clear_to_eol(o.attribute | ' ');
        if (n > 1) out_fill(o.last_column, o.line + n - 1, 0, o.line + 1, o.attribute | ' ');
        out_position(o.column, o.line + n - 1);
    }
    return n != 0;
}

// --- number writers -------------------------------------------------------------------------

namespace {

int hex_digits_auto(uint32_t v, int size) {
    // Without fixed width the digits grow in groups: 7 shows as 0x7, 0x1A with two digits and
    // 0x123 as 0x0123. A larger number gets six digits in a three-byte type and eight in others.
    if (v <= 9) return 1;
    if (v <= 0xFF) return 2;
    if (v <= 0xFFFF) return 4;
    return size == 3 ? 6 : 8;
}

int hex_digits_fixed(int size) {
    switch (size) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 6;
    case 6: return 12;
    default: return size <= 4 ? 8 : 16;
    }
}

int put_number_text(const char* buf, int n) { return out_text(buf, n); }

int pad_left(char* buf, int n, int width) {
    if (n >= width) return n;
    // Moves the text with its closing zero, so the buffer has to hold width + 1 characters. "42"
    // in a width of 5 gets three blanks in front. A longer text stays uncut.
    std::memmove(buf + (width - n), buf, size_t(n) + 1);
    std::memset(buf, ' ', size_t(width - n));
    return width;
}

int unsigned_width(int size) {
    // The digits of the largest number of that many bytes: 255 needs 3, 65535 needs 5 and 16777215
    // needs 8. Signed formats add one column for the minus sign.
    switch (size) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 8;
    case 4: return 10;
    case 6: return 15;
    default: return 20;
    }
}

}  // namespace

int var_format_hex32(char* buf, uint32_t value, int size, bool fixed) {
    // Up to 24 bytes may be written, so the caller's buffer must be at least that large. This
    // holds for the other formatters as well.
    const int digits = fixed ? hex_digits_fixed(std::min(size, 4)) : hex_digits_auto(value, size);
    return std::snprintf(buf, 24, "0x%0*X", digits, value);
}

int var_format_hex64(char* buf, uint32_t low, uint32_t high, int size, bool fixed) {
    if (fixed) {
        const int digits = hex_digits_fixed(size);
        if (digits <= 8) return std::snprintf(buf, 24, "0x%0*X", digits, low);
        return std::snprintf(buf, 24, "0x%0*llX", digits, (unsigned long long)(uint64_t(high) << 32 | low));
    }
    // A wide value whose upper half is zero is shortened like a 32-bit one: 0x1A in eight bytes
    // shows as 0x1A. With an upper half it gets all 12 or 16 digits.
    if (high == 0) return var_format_hex32(buf, low, std::min(size, 4), false);
    return std::snprintf(buf, 24, "0x%0*llX", size == 6 ? 12 : 16, (unsigned long long)(uint64_t(high) << 32 | low));
}

int var_format_unsigned32(char* buf, uint32_t value, int size, bool fixed) {
    const int n = std::snprintf(buf, 24, "%u", value);
    return fixed ? pad_left(buf, n, unsigned_width(std::min(size, 4))) : n;
}

int var_format_unsigned64(char* buf, uint32_t low, uint32_t high, int size, bool fixed) {
    const int n = std::snprintf(buf, 24, "%llu", (unsigned long long)(uint64_t(high) << 32 | low));
    return fixed ? pad_left(buf, n, unsigned_width(size <= 4 ? 4 : size)) : n;
}

int var_format_signed32(char* buf, int32_t value, int size, bool fixed) {
    const int n = std::snprintf(buf, 24, "%d", value);
    return fixed ? pad_left(buf, n, unsigned_width(std::min(size, 4)) + 1) : n;
}

int var_format_signed64(char* buf, uint32_t low, uint32_t high, int size, bool fixed) {
    const int n = std::snprintf(buf, 24, "%lld", (long long)(uint64_t(high) << 32 | low));
    return fixed ? pad_left(buf, n, unsigned_width(size <= 4 ? 4 : size) + 1) : n;
}

int var_put_hex32(uint32_t value, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_hex32(buf, value, size, fixed));
}
int var_put_hex64(uint32_t low, uint32_t high, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_hex64(buf, low, high, size, fixed));
}
int var_put_unsigned32(uint32_t value, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_unsigned32(buf, value, size, fixed));
}
int var_put_unsigned64(uint32_t low, uint32_t high, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_unsigned64(buf, low, high, size, fixed));
}
int var_put_signed32(int32_t value, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_signed32(buf, value, size, fixed));
}
int var_put_signed64(uint32_t low, uint32_t high, int size, bool fixed) {
    char buf[32];
    return put_number_text(buf, var_format_signed64(buf, low, high, size, fixed));
}

// --- scaled values, dumps, spotlight ----------------------------------------------------------

namespace {

// The float formatter's limits: 1..19 significant digits, at most 18
// decimals.
constexpr int scaled_digits_max = 19;
constexpr int scaled_decimals_max = 18;

struct scaling_format {
    std::string prefix, suffix;
    int width = -1, precision = -1;
};

scaling_format split_scaling_format(const char* text) {
    scaling_format s;
    if (!text) return s;
    // Looks for the first "%" followed by a digit. "U=%6.2 mV" gives the prefix "U=", width 6,
    // precision 2 and the suffix " mV". Without such a place the whole text is the suffix and the
    // width stays -1.
    const char* p = text;
    for (; *p; ++p)
        if (p[0] == '%' && p[1] >= '0' && p[1] <= '9') break;
    if (!*p) {
        s.suffix = text;
        return s;
    }
    s.prefix.assign(text, size_t(p - text));
    ++p;
    long w = 0;
    // The running number is capped at each digit, so a long row of digits cannot overflow.
    for (; *p >= '0' && *p <= '9'; ++p) w = std::min(w * 10 + (*p - '0'), 1000000L);
    s.width = int(w);
    if (*p == '.') {
        ++p;
        long d = 0;
        for (; *p >= '0' && *p <= '9'; ++p) d = std::min(d * 10 + (*p - '0'), 1000000L);
        s.precision = int(d);
    }
    s.suffix = p;
    return s;
}

}  // namespace

void var_put_scaled(hll_state& h, fp_value x, int size) {
    const var_scaling_rule& rule = h.render.scaling;
    // The lowest flag bit chooses division by a over multiplication; b is added after either. With
    // x = 10, a = 2 and b = 1 the result is 6 with the bit and 21 without.
    const fp_value y = (rule.flags & 1) ? fp_add(fp_div(x, rule.a), rule.b) : fp_add(fp_mul(x, rule.a), rule.b);
    scaling_format s = split_scaling_format(rule.format);
    const bool fixed = format(h).fixed != 0;
    out_text(s.prefix.data(), int(s.prefix.size()));
    char buf[64];
    int n;
    int room;
    // A width with precision 0 gives a rounded whole number. It is written right-aligned into 21
    // columns, of which a fixed layout keeps the last 3 * size + 1, so 7 for two bytes; otherwise
    // the leading blanks go.
    if (s.width > 0 && s.precision == 0) {
        n = std::snprintf(buf, sizeof buf, "%21lld", (long long)fp_round_i64(y));
        int shown = fixed ? std::min(n, 3 * size + 1) : n;
        const char* text = buf + (n - shown);
        if (!fixed)
            while (*text == ' ') ++text, --shown;
        out_text(text, shown);
        n = shown;
        room = int(s.prefix.size());
    } else {
        // Without a width in the format text it follows from the size: two bytes get 6 digits and
        // no decimals.
        int width = s.width < 0 ? 3 * size : s.width;
        int precision = s.width < 0 ? 0 : std::max(s.precision, 0);
        // The format text is the user's: kept within what the formatter takes.
        width = std::clamp(width, 1, scaled_digits_max);
        precision = std::clamp(precision, 0, scaled_decimals_max);
        n = format_float(buf, y, width, precision);
        const char* text = buf;
        if (!fixed)
            while (*text == ' ') ++text, --n;
        out_text(text, n);
        room = width + 5;
    }
    out_text(s.suffix.data(), int(s.suffix.size()));
    // In a fixed layout the column is filled up to the reserved room, so a text after the scaled
    // value starts at the same place on each line.
    if (fixed && n < room + int(s.suffix.size())) win_goto_column(column() + room + int(s.suffix.size()) - n);
}

void var_put_dump_bytes(hll_state& h, const uint8_t* bytes, const uint32_t* change_mask, int count,
                        uint32_t mask_bit) {
    count = std::min(count, var_dump_max);
    window_cell cells[3 * var_dump_max];
    const var_render_state& r = h.render;
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        const bool changed = change_mask && (change_mask[i] & mask_bit);
        // Each byte picks its own attribute: one marked in the mask adds the changed bit to the
        // present state for its three cells. A null mask marks none.
        const uint32_t a = r.attributes[(r.state | (changed ? uint32_t(state_changed) : 0u)) & 7] | r.extra;
        cells[3 * i] = a | uint8_t(digits[bytes[i] >> 4]);
        cells[3 * i + 1] = a | uint8_t(digits[bytes[i] & 15]);
        cells[3 * i + 2] = a | ' ';
    }
    out_cells(cells, 3 * count);
}

bool var_grow_line_state(hll_state& h, int at) {
    var_display_format* owner = h.formats.pointer ? h.formats.pointer : &h.formats.current;
    const uint32_t capacity = std::max(uint32_t(2 * std::max(at, 0) + 100), owner->line_capacity);
    auto* marks = static_cast<uint8_t*>(std::calloc(capacity, 1));
    auto* spots = static_cast<var_spotlight_record*>(std::calloc(capacity, sizeof(var_spotlight_record)));
    const symdb_type** types = nullptr;
    if (owner->line_types) types = static_cast<const symdb_type**>(std::calloc(capacity, sizeof(symdb_type*)));
    // All new arrays are made before an old one is touched. If one fails, the new ones are freed
    // and the line state stays as it was. The type array is made only when there was one.
    if (!marks || !spots || (owner->line_types && !types)) {
        std::free(marks);
        std::free(spots);
        std::free(types);
        return false;
    }
    // The old entries are copied in front; the lines added after them are zero from calloc, which
    // means no mark and no earlier value.
    if (owner->line_marks) std::memcpy(marks, owner->line_marks, owner->line_capacity);
    if (owner->spotlight_table)
        std::memcpy(spots, owner->spotlight_table, owner->line_capacity * sizeof(var_spotlight_record));
    if (owner->line_types) std::memcpy(types, owner->line_types, owner->line_capacity * sizeof(symdb_type*));
    std::free(owner->line_marks);
    std::free(owner->spotlight_table);
    std::free(owner->line_types);
    owner->line_marks = marks;
    owner->spotlight_table = spots;
    owner->line_types = types;
    owner->line_capacity = capacity;
    // The working copy held the pointers just freed, so it must receive the new ones before
    // anything reads line state again.
    if (owner != &h.formats.current) {
        var_display_format& c = h.formats.current;
        c.line_marks = marks;
        c.spotlight_table = spots;
        c.line_types = types;
        c.line_capacity = capacity;
    }
    return true;
}

namespace {

constexpr uint32_t spotlight_attributes[6] = {0x02000000, 0x02000000, 0x02005800, 0x02005A00, 0x02005C00, 0x02005E00};

void spotlight(hll_state& h, uint64_t value, int open, bool wide) {
    const var_display_format& f = format(h);
    if (!f.tree) return;
    // The slot within the line is the number of nesting steps, held in bits 16 to 23 of the word.
    // Elements beyond the table's levels are drawn without spotlight.
    const int level = int((h.render.extra >> 16) & 0xFF);
    if (level >= var_spotlight_levels) return;
    if (wide && open < 0) return;
    const int at = line() - h.render.first_line;
    if (at < 0) return;
    if (uint32_t(at) >= f.line_capacity || !f.spotlight_table)
        if (!var_grow_line_state(h, at)) return;
    // The table is looked up after the growth, which may have replaced the array.
    auto* table = static_cast<var_spotlight_record*>(format(h).spotlight_table);
    var_spotlight_record& rec = table[at];
    uint8_t& age = rec.age[level];
    // A value seen for the first time gets age 1. A changed one gets 5 and, while it stays the
    // same, loses one with each draw after a run, so the highlight fades through 4, 3 and 2.
    // Redrawing without a run leaves the age alone.
    if (age == 0) age = 1;
    else if (rec.value[level] != value) age = 5;
    else if (age > 1 && h.render.after_run) --age;
    rec.value[level] = value;
    out_attribute(h.render.extra | spotlight_attributes[age]);
}

}  // namespace

void var_spotlight_word(hll_state& h, uint32_t value, int open) { spotlight(h, value, open, false); }

void var_spotlight_dword(hll_state& h, uint32_t low, uint32_t high, int open) {
    spotlight(h, uint64_t(high) << 32 | low, open, true);
}

int var_fixed_field_width(hll_state& h) {
    var_render_state& r = h.render;
    if (format(h).fixed < 2 || r.field_index < 0 || r.field_index >= var_column_table_size) return -1;
    uint32_t& e = r.column_table[r.field_index];
    // Using a width clears the top bit, so the title builder no longer changes it. A column
    // without a learned width then reads 0x7FFFFFFF and gets 25.
    e &= 0x7FFFFFFFu;
    if (e == 0x7FFFFFFFu) e = 25;
    return int(e);
}

void var_put_target_string(hll_state& h, hll_address a, int field_width, int char_size, int32_t limit) {
    if (char_size < 1 || char_size > 3) char_size = 1;
    if (format(h).runtime_access) a.access_class |= 0x80000000u;
    // Nothing would be visible, so no memory is read. The extra columns let the callers see that
    // the line is full.
    if (past_right()) {
        out_position(column() + 256, line());
        return;
    }
    const bool quotes = !no_quotes(h);
    if (quotes) out_char('"');
    set_state(h, state_literal, true);
    int count = output().last_column - column() + 1;
    // Two columns of the field go to the quotes, and one character more is asked for to learn
    // whether the string is longer: a width of 12 reads 11 and shows at most 10.
    if (field_width >= 0) count = std::min(count, std::max(field_width - 2, 0) + 1);
    if (limit >= 0) count = std::min<int>(count, limit);
    // A string descriptor's length counts NULs as characters; otherwise
    // the first NUL ends the string (the limit only caps it).
    const bool limited = h.render.string_limit >= 0;
    const bool little = hll_target_little_endian(h);
    uint8_t piece[var_string_piece * 3];
    bool valid[var_string_piece];
    int written = 0;
    bool ended = false;
    uint32_t at = a.offset;
    while (written < count && !ended) {
        const int chars = std::min(var_string_piece, count - written);
        const uint32_t bytes = uint32_t(chars * char_size);
        // A whole piece is read at once. If that fails, its characters are read singly, so those
        // in front of an unreadable one still show.
        if (hll_target_read(h, at, a.access_class, piece, bytes, 0) == 0) {
            std::fill(valid, valid + chars, true);
        } else {
            for (int i = 0; i < chars; ++i)
                valid[i] = hll_target_read(h, at + uint32_t(i * char_size), a.access_class, piece + i * char_size,
                                           uint32_t(char_size), 0) == 0;
        }
        for (int i = 0; i < chars; ++i) {
            uint32_t c = 0;
            for (int k = 0; k < char_size; ++k)
                c |= uint32_t(piece[i * char_size + k]) << (8 * (little ? k : char_size - 1 - k));
            if (valid[i] && c == 0 && !limited) {
                ended = true;
                break;
            }
            if (field_width >= 0 && written == field_width - 2) {
                // Longer than its field: the continuation mark closes it.
                set_state(h, state_literal, false);
                // The extra character is there, so the string does not fit, and a continuation
                // mark stands in place of the closing quote.
                if (quotes) out_cell(output().attribute | var_cell_continuation);
                return;
            }
            // An unreadable character shows as "?", one above 0xFF as its low byte, both in the
            // invalid state.
            const bool bad = !valid[i] || c > 0xFF;
            if (bad) set_state(h, state_invalid, true);
            out_cell(output().attribute | (valid[i] ? uint8_t(c) : uint8_t('?')));
            if (bad) set_state(h, state_invalid, false);
            ++written;
        }
        at += bytes;
        if (field_width >= 0) break;
    }
    set_state(h, state_literal, false);
    if (quotes) out_char('"');
}

bool var_pointer_valid(const hll_state& h, uint32_t pointer) {
    const var_format_records& f = h.formats;
    // With no ranges declared each pointer is valid. Both ends of a range belong to it.
    if (f.pointer_range_count == 0) return true;
    for (int i = 0; i < f.pointer_range_count; ++i)
        if (pointer >= f.pointer_ranges[i][0] && pointer <= f.pointer_ranges[i][1]) return true;
    return false;
}

int var_same_type_check(symdb_type* container, symdb_type* member) {
    symdb_type* c = resolved(container);
    symdb_type* m = resolved(member);
    if (!c || !m) return 0;
    if (m == c) return 1;
    // An array whose elements are of the container's type counts as the same type too, since
    // drawing it would lead back into the container.
    if (m->code == hll_kind_array && m->base && resolved(symdb_array_of(m)->element) == c) return 1;
    return 0;
}

void var_put_type_name(hll_state& h, symdb_type* type) {
    if (!type) return;
    // A type with a name prints it directly. One without, such as a pointer, gets a name composed
    // from its parts, which needs the symbol database; without a database the stored name is
    // printed, even if empty.
    if (type->name_length > 0 || !h.symbols) {
        if (h.symbols) print_type_name(*h.symbols, type);
        else out_text(type->name, type->name_length);
        return;
    }
    std::string name(size_t(type_name_buffer_size), '\0');
    symdb_type_name_nested(*h.symbols, type, name.data());
    out_cstring(name.c_str());
}

void var_load_plain_attributes(hll_state& h) {
    var_render_state& r = h.render;
    // All entries become zero, the nesting step among them, so nesting_step adds nothing and the
    // cells carry no attribute bits.
    std::fill(std::begin(r.attributes), std::end(r.attributes), 0u);
    r.state = 0;
    r.extra = 0;
}

bool var_array_of(symdb_type* t, var_array_view* a) {
    if (!t->base) return false;
    // An extract shows a part of an array: lower is where the storage starts, first and last bound
    // what is shown. For a whole array, first is the lower bound itself. An element type that does
    // not resolve gives false.
    if (t->code == hll_kind_extract) {
        const auto* e = static_cast<const hll_extract_body*>(t->base);
        *a = {e->lower, e->first, e->last, resolved(e->element), resolved(e->index)};
    } else {
        const symdb_array_body* body = symdb_array_of(t);
        *a = {body->lower, body->lower, body->upper, resolved(body->element), resolved(body->index)};
    }
    return a->element != nullptr;
}

}  // namespace ksx

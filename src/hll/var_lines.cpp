/*
 * Keeps the display choices made for single lines of a variable window and moves them when an
 * element grows or shrinks. Marks, spotlight records and line types are parallel arrays indexed by
 * line that share one capacity in the display format. Choosing a kind for the selected line
 * computes a new mark and line count, stores the mark after making room for it, and then shifts
 * the state of the lines below. The menu preparation reads the same selection and marks to set
 * check and lock bits.
 */
#include "hll/var_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hll/hll_types.h"
#include "hll/var_render.h"

namespace ksx {

// The pointers and the capacity are cleared together, so a second call is harmless and returns 0,
// and a later reserve starts from nothing.
int var_line_state_free(var_display_format& f) {
    const int had = f.line_capacity != 0;
    std::free(f.line_marks);
    std::free(f.spotlight_table);
    std::free(f.line_types);
    f.line_marks = nullptr;
    f.spotlight_table = nullptr;
    f.line_types = nullptr;
    f.line_capacity = 0;
    return had;
}

bool var_line_state_reserve(hll_state& h, int line) {
    var_display_format* f = h.selection.format;
    if (!f || line < 0) return false;
    if (uint32_t(line) < f->line_capacity) return true;
    // Room is made beyond the requested line so that the following lines do not each cause a new
    // allocation. The cleared memory gives added lines a mark of 0.
    const uint32_t capacity = uint32_t(line) + var_line_reserve_step;
    auto* marks = static_cast<uint8_t*>(std::calloc(capacity, 1));
    var_spotlight_record* spots = nullptr;
    const symdb_type** types = nullptr;
    // The spotlight and type arrays are optional and are enlarged only if they already exist;
    // marks are created in any case.
    if (f->spotlight_table) spots = static_cast<var_spotlight_record*>(std::calloc(capacity, sizeof *spots));
    if (f->line_types) types = static_cast<const symdb_type**>(std::calloc(capacity, sizeof *types));
    // Nothing in the format has changed up to here. If one allocation fails, the new blocks are
    // released and the old arrays stay valid with their old capacity.
    if (!marks || (f->spotlight_table && !spots) || (f->line_types && !types)) {
        std::free(marks);
        std::free(spots);
        std::free(types);
        return false;
    }
    if (f->line_marks) std::memcpy(marks, f->line_marks, f->line_capacity);
    if (spots) std::memcpy(spots, f->spotlight_table, f->line_capacity * sizeof *spots);
    if (types) std::memcpy(types, f->line_types, f->line_capacity * sizeof *types);
    std::free(f->line_marks);
    std::free(f->spotlight_table);
    std::free(f->line_types);
    f->line_marks = marks;
    f->spotlight_table = spots;
    f->line_types = types;
    f->line_capacity = capacity;
    return true;
}

namespace {

template <class T>
void shift_array(T* a, uint32_t capacity, int line, int delta) {
    if (!a) return;
    const int64_t from = int64_t(line) + 1;  // the first line after the element's
    if (from >= int64_t(capacity)) return;
    const int64_t n = int64_t(capacity) - from;
    if (delta > 0) {
        // A shift at least as long as the rest leaves nothing to move, and n - delta would no
        // longer be a valid size.
        if (delta >= n) {
            std::memset(a + from, 0, size_t(n) * sizeof(T));
            return;
        }
        std::memmove(a + from + delta, a + from, size_t(n - delta) * sizeof(T));
        std::memset(a + from, 0, size_t(delta) * sizeof(T));
    } else {
        const int64_t d = -int64_t(delta);
        if (d >= n) {
            std::memset(a + from, 0, size_t(n) * sizeof(T));
            return;
        }
        std::memmove(a + from, a + from + d, size_t(n - d) * sizeof(T));
        std::memset(a + capacity - d, 0, size_t(d) * sizeof(T));
    }
}

}  // namespace

void var_line_state_shift(hll_state& h, int line, int delta) {
    var_display_format* f = h.selection.format;
    if (!f || delta == 0 || line < 0) return;
    shift_array(f->line_marks, f->line_capacity, line, delta);
    shift_array(static_cast<var_spotlight_record*>(f->spotlight_table), f->line_capacity, line, delta);
    shift_array(f->line_types, f->line_capacity, line, delta);
}

// Returns by how many lines the selected element grew, negative if it shrank, or 0 if nothing
// below has to move. Kind 0 on an element that has lines picks the derived view first and the
// string view second.
int var_line_kind_set(hll_state& h, int kind) {
    var_selection& s = h.selection;
    if (s.state != 2 || s.line < 0 || !s.format) return 0;
    var_display_format& f = *s.format;
    if (kind == 0 && s.lines_now) {
        if (s.derived_possible) kind = vlk_derived;
        else if (s.string_possible) kind = vlk_string;
        else return 0;
    }
    uint8_t m = uint32_t(s.line) < f.line_capacity && f.line_marks ? f.line_marks[s.line] : 0;
    // An element can be open without a stored mark, for example through the format's open level,
    // so its present state is merged in before the choice is applied.
    if (s.open) m |= 1;
    uint8_t n;
    switch (kind) {
    case vlk_string:
    case vlk_dump:
    case vlk_content_line:
    case vlk_first5:
    case vlk_derived:
    case vlk_first100: {
        bool possible = false;
        switch (kind) {
        case vlk_string: possible = s.string_possible; break;
        case vlk_dump:
        case vlk_content_line: possible = s.dump_possible; break;
        case vlk_first5: possible = s.lines_first5 != 0; break;
        case vlk_derived: possible = s.derived_possible; break;
        default: possible = s.lines_first100 != 0; break;
        }
        // Choosing the kind that is already active switches it off, as does a kind the element
        // does not allow. The number base is kept in both cases.
        const bool again = (m & vlk_kind_mask) == kind;
        n = uint8_t((m & vlk_base_mask) | (possible && !again ? kind : 0));
        break;
    }
    case vlk_base_decimal:
    case vlk_base_hex:
    case vlk_base_ascii: n = uint8_t((m & vlk_kind_mask) | kind); break;
    default:
        if (s.lines_now) {
            n = uint8_t((m & vlk_base_mask) | ((m & 1) ? 0 : vlk_opened));
        } else {
            // A number: the next base of decimal, hex, ascii, plain that
            // the item's own format does not show anyway.
            static constexpr uint8_t cycle[4] = {vlk_base_decimal, vlk_base_hex, vlk_base_ascii, 0};
            uint8_t base = m & vlk_base_mask;
            int at = base == 0 ? 3 : base == vlk_base_decimal ? 0 : base == vlk_base_hex ? 1 : 2;
            for (int step = 0; step < 4; ++step) {
                at = (at + 1) % 4;
                const uint8_t b = cycle[at];
                // Bases the format shows anyway are passed over, as choosing them would change
                // nothing. From plain, a decimal format goes on to hex; from hex, a format that is
                // not ascii goes to ascii. Plain itself is not skipped, so the search ends within
                // four steps.
                if (b == vlk_base_decimal && (f.natural || f.decimal)) continue;
                if (b == vlk_base_hex && f.hex) continue;
                if (b == vlk_base_ascii && f.ascii) continue;
                base = b;
                break;
            }
            n = uint8_t((m & vlk_kind_mask) | base);
        }
        break;
    }
    s.open = (n & 1) != 0;
    // A fresh entry is 0, so an emptied mark is stored as vlk_closed to tell a line closed by
    // choice from one without a choice.
    if (n == 0) n = vlk_closed;
    const int k = n & vlk_kind_mask;
    int lines;
    if (k == vlk_first5) lines = s.lines_first5;
    else if (k == vlk_first100) lines = s.lines_first100;
    else if (k == vlk_derived) {
        lines = s.lines_derived;
        // A negative count means the derived view has not been counted yet. Only a structure with
        // a cast type is counted here; otherwise the opened line count stands in.
        if (lines < 0) {
            symdb_type* t = s.element_type ? hll_resolve_type(s.element_type) : nullptr;
            // The derived type of a structure element is its cast type (the
            // dynamic type of the object needs the program's type rules).
            symdb_type* derived = (s.element_flags & 0x10) ? h.render.cast_type : nullptr;
            if (t && t->code == hll_kind_struct && derived)
                lines = var_value_line_count(h, derived, s.line, 1, 0, vrf_inherited);
            else
                lines = s.lines_opened;
        }
    } else {
        lines = (n & 1) ? s.lines_opened : 1;
    }
    const int old = s.lines_now;
    // An item with a count of 0 is a plain number and keeps that 0, so it does not start to take
    // part in shifting.
    if (s.lines_now) s.lines_now = lines;
    const bool stored = var_line_state_reserve(h, s.line);
    if (stored || uint32_t(s.line) < f.line_capacity) f.line_marks[s.line] = n;
    if (lines > 0 && old > 0 && lines != old) {
        // The shift begins one line below, so the mark just stored stays in place. Growing from 1
        // line to 6 moves the following state down by 5, and an attached tree is told the same
        // amount.
        var_line_state_shift(h, s.line, lines - old);
        if (s.tree && s.tree_shift) s.tree_shift(s.tree, s.line, lines - old);
        return lines - old;
    }
    return 0;
}

void var_line_kind_menu_prepare(const hll_state& h, uint8_t flags[var_line_kind_entries]) {
    // Old check and lock bits are removed before the state is tested, so without a usable
    // selection the menu shows neither. Other bits in the flags are kept.
    for (int i = 0; i < var_line_kind_entries; ++i) flags[i] &= uint8_t(~(var_menu_checked | var_menu_locked));
    const var_selection& s = h.selection;
    if (s.state != 2) return;
    const var_display_format* f = s.format;
    const uint8_t m = f && uint32_t(s.line) < f->line_capacity && f->line_marks ? f->line_marks[s.line] : 0;
    auto lock = [&](int i, bool on) {
        if (on) flags[i] |= var_menu_locked;
    };
    lock(0, !s.lines_now);
    lock(1, !s.lines_now);
    lock(2, !s.derived_possible);
    lock(3, !s.string_possible);
    lock(4, !s.lines_first5);
    lock(5, !s.lines_first5);
    lock(6, !s.dump_possible);
    if (s.open) flags[0] |= var_menu_checked;
    // Entries 1 to 6 are compared with the kind bits of the mark and the rest with its base bits,
    // so a kind and a base can be checked at the same time.
    for (int i = 1; i <= 6; ++i)
        if ((m & vlk_kind_mask) == var_line_kind_menu[i].code) flags[i] |= var_menu_checked;
    for (int i = 7; i < var_line_kind_entries; ++i)
        if ((m & vlk_base_mask) == var_line_kind_menu[i].code) flags[i] |= var_menu_checked;
}

}  // namespace ksx

/*
 * Turns a data address into the name of the item there, such as "tab[2].x", by going down from the
 * variable's type through arrays, structures and unions. var_member_path builds that name as text,
 * while marker_walk draws the item itself or a marker for an address inside it. Both move a start
 * address, a type and a path down together and share the helpers that choose and name members.
 * Lazy structure and union records must be completed before their members are read.
 */
#include "hll/var_symbolic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/numfmt.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/hll_context.h"
#include "hll/var_format.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "screen/win_output.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The path being built, cut at var_symbol_path_max characters.
struct path_text {
    char* buf;
    int length = 0;

    void put(const char* s, int n) {
        // Once the path is full further text is dropped, but the walks go on, so the start and
        // type they reach do not depend on the cut. The buffer needs one byte beyond the limit for
        // the terminator.
        n = std::min(n, var_symbol_path_max - length);
        if (n <= 0) return;
        std::memcpy(buf + length, s, size_t(n));
        length += n;
        buf[length] = 0;
    }
    void put(const char* s) { put(s, int(std::strlen(s))); }
};

// Kinds at which a walk ends: the items a path names.
bool basic_kind(uint8_t kind) {
    switch (kind) {
    case hll_kind_pointer: case hll_kind_signed: case hll_kind_unsigned: case hll_kind_real:
    case hll_kind_enum: case hll_kind_range: case hll_kind_set: case hll_kind_char:
    case hll_kind_boolean: case hll_kind_bit: case hll_kind_method_pointer:
        return true;
    default:
        return false;
    }
}

int32_t member_bits(const symdb_member& m) {
    // The byte is a signed bit-field width of which only the size counts: -3 means 3 bits. Zero
    // means no bit-field, so a 4-byte type gives 32 bits.
    const int32_t width = std::abs(int32_t(int8_t(m.byte)));
    return width ? width : 8 * hll_type_size(m.type);
}

// The member refers to its own structure (directly or as an array of it).
bool own_type(const symdb_member& m, const symdb_type* owner) {
    // Such an entry would lead the walk back into the same structure. One level of array is looked
    // through as well.
    symdb_type* t = hll_resolve_type(m.type);
    if (t == owner) return true;
    if (t && t->code == hll_kind_array && t->base)
        return hll_resolve_type(static_cast<symdb_array_body*>(t->base)->element) == owner;
    return false;
}

void put_member(path_text& path, const symdb_member& m, bool after_base, char separator) {
    // A dot turns into "::" after a base class entry; another separator, such as the "/" between
    // bit-fields, is written as it is.
    if (separator == '.') path.put(after_base ? "::" : ".");
    else path.put(&separator, 1);
    path.put(m.name, m.name_length);
}

// The entry of a structure at `start` that an address falls in: base
// entries (not virtual) first, then members (not static, not of the
// structure's own type); the first whose last byte lies at or after the
// address. -1 for none; `bases` gets the count of base entries.
int struct_entry_at(const symdb_type* t, const symdb_member* m, uint32_t start, uint32_t address, int* bases) {
    *bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
    for (int i = 0; i < t->count; ++i) {
        if (!m[i].type) continue;
        if (i < *bases ? (m[i].flags & symmf_virtual_base) != 0 : (own_type(m[i], t) || (m[i].flags & symmf_static)))
            continue;
        // The last byte, with bits rounded up: bit offset 32 and 32 bits give (64 + 7) / 8 - 1 =
        // 7. Since only the end is compared, an address in padding falls to the entry after it.
        const uint32_t last = start + (m[i].bit_offset + uint32_t(member_bits(m[i])) + 7) / 8 - 1;
        if (last >= address) return i;
    }
    return -1;
}

}  // namespace

// On success the item's start and type become those of the part found, so callers pass a copy. On
// 0 the item is unchanged, but buf may hold the variable's name or part of a path.
int var_member_path(symdb_state& st, symdb_symbol& item, int32_t key_size, uint32_t address, char* buf, bool scoped) {
    path_text path{buf};
    buf[0] = 0;
    char name[symtext_path_size];
    const int n = scoped ? format_symbol_full_path(st, name, &item)
                         : copy_symbol_name(st, name, item.name, item.name_length);
    path.put(name, n);
    if (address < item.start || address > item.end) return 0;
    uint32_t start = item.start;
    symdb_type* t = item.type;
    bool after_base = false;
    for (int depth = 0;; ++depth) {
        t = hll_resolve_type(t);
        // The depth limit ends a walk through types that keep leading to one another.
        if (!t || depth > 256) return 0;
        // A matching size stops the walk early: at the start of an 8-byte structure, key size 8
        // names the structure and not its first member. Key size 0 switches this off.
        if (address == start && key_size != 0 && key_size == hll_type_size(t)) break;
        const uint8_t kind = t->code;
        if (basic_kind(kind)) break;
        if (kind == hll_kind_array) {
            const auto* body = static_cast<const symdb_array_body*>(t->base);
            if (!body || !body->element) return 0;
            // A padding byte before a member names that member; it holds no
            // element of the member's array.
            if (address < start) break;
            // A size below 1 is raised to 1, as it divides the distance below.
            const uint32_t d = uint32_t(std::max(hll_type_size(body->element), int32_t(1)));
            // With 4-byte elements from 0x100 and a lower bound of 1, address 0x10A gives index 2,
            // start 0x108 and the text "[3]".
            const uint32_t index = (address - start) / d;
            start += index * d;
            char number[16];
            const int k = format_unsigned_decimal(number, index + uint32_t(body->lower));
            path.put("[");
            path.put(number, k);
            path.put("]");
            t = body->element;
            after_base = false;
            continue;
        }
        if (kind == hll_kind_struct) {
            if (t->flags & symtf_lazy) complete_type_record(st, t);
            const symdb_member* m = symdb_members_of(t);
            if (!m) return 0;
            int bases = 0;
            const int taken = struct_entry_at(t, m, start, address, &bases);
            if (taken < 0) return 0;
            const symdb_member& e = m[taken];
            if (int8_t(e.byte) != 0) {  // bit-fields: every one whose bytes hold the address
                char separator = '.';
                // Fields may share a byte: with a in bits 0 to 2 and b in bits 3 to 9, byte 0
                // gives ".a/b" and byte 1 gives ".b". The start and type kept are those of the
                // first field.
                for (int i = taken; i < t->count; ++i) {
                    if (!m[i].type || int8_t(m[i].byte) == 0) continue;
                    const uint32_t first = start + m[i].bit_offset / 8;
                    const uint32_t last = start + (m[i].bit_offset + uint32_t(member_bits(m[i])) + 7) / 8 - 1;
                    if (address < first || address > last) continue;
                    put_member(path, m[i], after_base, separator);
                    separator = '/';
                }
                start += e.bit_offset / 8;
                t = e.type;
                break;
            }
            // An unnamed member adds nothing to the path, so its own members follow directly.
            if (e.name_length) put_member(path, e, after_base, '.');
            start += e.bit_offset / 8;
            t = e.type;
            // The next member is then joined with "::", as in "d.b::x" for member x of base b.
            after_base = taken < bases;
            continue;
        }
        if (kind == hll_kind_union) {
            if (t->flags & symtf_lazy) complete_type_record(st, t);
            const symdb_member* m = symdb_members_of(t);
            if (!m) return 0;
            // The first member that holds the address is taken, unless it is no structure or union
            // and a later one is. With a word w and a structure h of two halves, the upper half is
            // named through h, not as w.
            int taken = -1;
            for (int i = 0; i < t->count; ++i) {
                if (!m[i].type || hll_resolve_type(m[i].type) == t) continue;
                const uint32_t first = start + m[i].bit_offset / 8;
                const uint32_t last = start + (m[i].bit_offset + uint32_t(member_bits(m[i])) + 7) / 8 - 1;
                if (address < first || address > last) continue;
                const uint8_t k = hll_kind_of(m[i].type);
                const bool aggregate = k == hll_kind_struct || k == hll_kind_union;
                if (taken < 0) {
                    taken = i;
                } else if (aggregate) {
                    const uint8_t first_kind = hll_kind_of(m[taken].type);
                    if (first_kind != hll_kind_struct && first_kind != hll_kind_union) taken = i;
                    break;
                }
            }
            if (taken < 0) return 0;
            if (m[taken].name_length) put_member(path, m[taken], after_base, '.');
            start += m[taken].bit_offset / 8;
            t = m[taken].type;
            after_base = false;
            continue;
        }
        // A kind that is neither basic nor an array, structure or union names no item.
        return 0;
    }
    // Written after the walk has succeeded, so a failed walk leaves the caller's symbol as it was.
    item.start = start;
    item.type = t;
    return path.length;
}

// Writes the path of the item at the address, or the plain variable name when the walk finds none,
// and adds the distance from its start. The returned length includes that distance.
int var_format_data_symbol(symdb_state& st, char* buf, int32_t key_size, uint32_t offset, uint32_t access_class) {
    buf[0] = 0;
    symdb_symbol* s = find_variable_at_address(st, offset, access_class);
    if (!s) return 0;
    int length = 0;
    uint32_t start = s->start;
    if (s->kind == symk_variable && s->form != symform_minimal) {
        // The walk changes the symbol it is given, so it works on a copy and the symbol table's
        // record stays intact.
        symdb_symbol copy{};
        std::memcpy(static_cast<symdb_header*>(&copy), static_cast<const symdb_header*>(s), sizeof(symdb_header));
        copy.type = s->type;
        length = var_member_path(st, copy, key_size, offset, buf, false);
        if (length) start = copy.start;
    }
    // An address past the variable's end also comes here, and the distance is then counted from
    // the variable's start.
    if (!length) {
        char name[symtext_path_size];
        length = std::min(copy_symbol_name(st, name, s->name, s->name_length), var_symbol_path_max);
        std::memcpy(buf, name, size_t(length));
        buf[length] = 0;
    }
    // Address 0x10A in an element at 0x108 reads "tab[2]+0x2". In padding before a member the
    // start lies above the address, and no distance is added.
    if (start < offset) {
        char distance[16];
        const int k = format_hex_number(distance, offset - start);
        // The distance is appended after the path limit has been applied, so buf must be larger
        // than that limit, as var_symbol_text_size is here.
        std::memcpy(buf + length, "+0x", 3);
        std::memcpy(buf + length + 3, distance, size_t(k));
        length += 3 + k;
        buf[length] = 0;
    }
    return length;
}

int var_put_data_symbol(symdb_state& st, int32_t key_size, uint32_t offset, uint32_t access_class) {
    char text[var_symbol_text_size];
    const int n = var_format_data_symbol(st, text, key_size, offset, access_class);
    out_text(text, n);
    return n;
}

namespace {

// A marker cell pair: a blank and the marker.
void put_marker(uint8_t marker) {
    // Two cells, as wide as the two blanks drawn where there is nothing to mark.
    out_char(' ');
    out_char(marker);
}

// The marker walk from the item (start, type) whose path is built so far;
// see var_put_data_marker.
int marker_walk(hll_state& h, symdb_state& st, const symdb_symbol& variable, path_text& path, uint32_t start,
                uint32_t end, symdb_type* t, uint32_t address, int depth) {
    bool after_base = false;
    for (;; ++depth) {
        t = hll_resolve_type(t);
        // The range narrows on the way down, so an address in padding fails here and gets two
        // blanks.
        if (!t || depth > 256 || address < start || address > end) {
            out_text("  ", 2);
            return 0;
        }
        const uint8_t kind = t->code;
        if (basic_kind(kind)) {
            const uint32_t last = start + uint32_t(std::max(hll_type_size(t), int32_t(1))) - 1;
            // For a 4-byte item at 0x100, the item is drawn at 0x100, marker 0x0A at 0x101 and
            // 0x102, and marker 0x0C at 0x103.
            if (address != start) {
                put_marker(address == last ? 0x0C : 0x0A);
                return 0;
            }
            symdb_symbol item = variable;
            // The item borrows the path buffer as its name, so it must be drawn before the path
            // changes again.
            item.name = path.buf;
            item.name_length = uint16_t(path.length);
            item.start = start;
            item.end = last;
            item.type = t;
            var_render_item_trapped(h, &item, 0);
            return 1;
        }
        if (kind == hll_kind_array) {
            const auto* body = static_cast<const symdb_array_body*>(t->base);
            if (!body || !body->element) break;
            const uint32_t d = uint32_t(std::max(hll_type_size(body->element), int32_t(1)));
            const uint32_t index = (address - start) / d;
            start += index * d;
            // Limits the range to this element without passing the end of what encloses it.
            end = std::min(end, start + d - 1);
            char number[16];
            const int k = format_unsigned_decimal(number, index + uint32_t(body->lower));
            path.put("[");
            path.put(number, k);
            path.put("]");
            t = body->element;
            after_base = false;
            continue;
        }
        if (kind == hll_kind_struct) {
            if (t->flags & symtf_lazy) complete_type_record(st, t);
            const symdb_member* m = symdb_members_of(t);
            int bases = 0;
            const int taken = m ? struct_entry_at(t, m, start, address, &bases) : -1;
            if (taken < 0) break;
            const symdb_member& e = m[taken];
            if (int8_t(e.byte) != 0) {
                // Bit-fields: the path and every one whose bytes hold the address.
                char separator = '.';
                for (int i = taken; i < t->count; ++i) {
                    if (!m[i].type || int8_t(m[i].byte) == 0) continue;
                    const uint32_t first = start + m[i].bit_offset / 8;
                    const uint32_t last = start + (m[i].bit_offset + uint32_t(member_bits(m[i])) + 7) / 8 - 1;
                    if (address < first || address > last) continue;
                    put_member(path, m[i], after_base, separator);
                    separator = '/';
                }
                out_text(path.buf, path.length);
                return 1;
            }
            if (e.name_length) put_member(path, e, after_base, '.');
            const uint32_t member_start = start + e.bit_offset / 8;
            // Must be worked out before start moves, as the bit offset counts from the structure's
            // start.
            end = std::min(end, start + (e.bit_offset + uint32_t(member_bits(e)) + 7) / 8 - 1);
            start = member_start;
            t = e.type;
            after_base = taken < bases;
            continue;
        }
        if (kind == hll_kind_union) {
            if (t->flags & symtf_lazy) complete_type_record(st, t);
            const symdb_member* m = symdb_members_of(t);
            if (!m) break;
            // Each member in turn; after one that shows its item the path
            // starts again empty.
            const int prefix = path.length;
            bool any = false;
            for (int i = 0; i < t->count; ++i) {
                if (!m[i].type || hll_resolve_type(m[i].type) == t) continue;
                // The members share one path buffer, so what the previous member appended has to
                // be cut off before the next is tried.
                path.length = any ? 0 : prefix;
                path.buf[path.length] = 0;
                put_member(path, m[i], after_base && !any, '.');
                const uint32_t first = start + m[i].bit_offset / 8;
                const uint32_t last =
                    std::min(end, start + (m[i].bit_offset + uint32_t(member_bits(m[i])) + 7) / 8 - 1);
                // The depth is passed on, so nested unions count against the same limit as the
                // loop.
                const int shown = marker_walk(h, st, variable, path, first, last, m[i].type, address, depth + 1);
                // After a member that showed its item, and after each one walked later, three
                // cells separate it from the next: blank, marker, blank.
                if (shown || any) {
                    put_marker(0x0A);
                    out_char(' ');
                }
                any = any || shown;
            }
            if (!any) return 0;
            // Steps back over the three separator cells that follow the last member.
            out_position(output().column - 3, output().line);
            return 1;
        }
        break;
    }
    // Reached when a type lacks its body or members, or is of a kind the walk cannot enter.
    out_text("  ", 2);
    return 0;
}

}  // namespace

// Draws through the item renderer, which needs a current expression context;
// var_put_data_marker_at sets one up before it calls this.
int var_put_data_marker(hll_state& h, symdb_symbol& copy, uint32_t address) {
    if (!h.symbols) return 0;
    symdb_state& st = *h.symbols;
    char buf[var_symbol_text_size];
    path_text path{buf};
    buf[0] = 0;
    char name[symtext_path_size];
    path.put(name, copy_symbol_name(st, name, copy.name, copy.name_length));
    return marker_walk(h, st, copy, path, copy.start, copy.end, copy.type, address, 0);
}

int var_put_data_marker_at(hll_state& h, uint32_t offset, uint32_t access_class) {
    if (!h.symbols) return 0;
    symdb_symbol* s = find_variable_at_address(*h.symbols, offset, access_class);
    if (!s || s->kind != symk_variable || s->form == symform_minimal || !(s->flags & symf_memory)) return 0;
    // The header and type only: the symbol may be kept in the short form.
    symdb_symbol copy{};
    std::memcpy(static_cast<symdb_header*>(&copy), static_cast<const symdb_header*>(s), sizeof(symdb_header));
    copy.type = s->type;
    // Marks the copy as holding no more than the header and type; its other fields are still zero.
    copy.form = symform_short;
    if (offset > copy.end) return 0;
    // The item renderer works in an expression context of its own, with
    // the Var commands' default format and the windows' attributes.
    var_format_guard keep_format(h);
    var_format_reset(h);
    h.formats.current.open = 0;
    h.formats.current.tree = 0;  // one line, no tree marks
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_init_context(h)) return 0;
    var_load_window_attributes(h);
    const int shown = var_put_data_marker(h, copy, offset);
    // The context is emptied while it is still current; after that the guards bring back the
    // former context and format.
    hll_reset_context(h);
    return shown;
}

}  // namespace ksx

/*
 * Writes the text that follows a type's name, from a short kind and size up to a nested listing of
 * bases, members and methods. The entry point resolves the type and hands it to a describer, whose
 * describe() picks the wording by type code. Records and enumerations go on to members() and
 * enumeration(), and members() calls describe() again for nested types when the format is
 * recursive. Text goes straight to the current output position, so columns and line breaks are
 * worked out from output() as it stands. The render state in h carries the nesting attribute and
 * the widest column reached.
 */
#include "hll/var_type_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_render.h"
#include "screen/win_output.h"
#include "symbols/demangle.h"
#include "symbols/symdb_state.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// Entries of an index in a virtual base's record that name no entry.
constexpr uint32_t no_entry = 0xFFFF;
// Columns an access label takes in front of a continuation line.
constexpr int label_gutter = 11;
// Type flags of pointers to members and to methods.
constexpr uint8_t adjusted_flag = 0x08;
constexpr uint8_t virtual_flag = 0x10;
// Covers bits 3 to 6, though the four named forms use only bits 3 and 4. A method pointer with bit
// 5 or 6 set therefore matches no form and gets its size without a form word.
constexpr uint8_t method_form_mask = 0x78;
// Member access flags that decide whether a label is written.
constexpr uint8_t access_mask = symmf_protected | symmf_private | symmf_hidden;

// State of one description: the format is read through h at each use, and right_column limits only
// lists that run on one line.
struct describer {
    hll_state& h;
    int right_column;

    const var_display_format& f() const { return h.formats.current; }
    // The decimal option wins when both are set.
    bool hex_numbers() const { return f().hex && !f().decimal; }

    void put_signed(int32_t n) {
        if (hex_numbers()) {
            char text[16];
            out_text(text, format_hex_0x_signed(text, n));
        } else {
            var_put_signed32(n, 4, false);
        }
    }
    void put_unsigned(uint32_t n) {
        if (hex_numbers()) {
            char text[16];
            out_text(text, format_hex_0x(text, n));
        } else {
            var_put_unsigned32(n, 4, false);
        }
    }
    void put_type(symdb_type* t) {
        if (t) var_put_type_name(h, t);
        else out_cstring("unknown");
    }
    // A null type or a negative size counts as 0. The callers cast the result to unsigned, where a
    // negative size would print as a huge number.
    int32_t size_of(symdb_type* t) const { return t ? std::max(hll_type_size(t), int32_t(0)) : 0; }
    // Adds to the running extra attribute and then selects the normal attribute with it, so the
    // step colours the text written from here on.
    void nesting_step() {
        h.render.extra += h.render.attributes[var_attr_nesting_step];
        out_attribute(h.render.attributes[var_attr_normal] | h.render.extra);
    }
    // Only lines inside the output's first_line to last_line range count. The column is lost on a
    // move to another line, so this has to run before each line break and once more at the end.
    void raise_widest() {
        const win_output_state& o = output();
        if (o.line >= o.first_line && o.line <= o.last_line) h.render.widest = std::max(h.render.widest, o.column);
    }
    // Before a list item: the separator and, at a level of 0 or more, a new
    // line at the list's column. False when the list stops here.
    bool next_item(bool* first, int level, int column) {
        // The first item is tested as well, so a list can end up empty. With right_column 80, an
        // item may still start at column 80 but not at 81; an item already begun is not cut.
        if (output().column > right_column && level < 0) return false;
        if (!*first) {
            out_text(", ", 2);
            if (level >= 0) {
                raise_widest();
                out_position(column, output().line + 1);
            }
        }
        *first = false;
        return true;
    }

    // bits " bits" and the encoding of an integer, then ')'.
    void tail(symdb_type* t) {
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits");
        // Only the two integer kinds keep an encoding in count. Characters, booleans, ranges,
        // files and sets also end through here and get just the size. A 3-byte signed type with
        // count 3 reads "24 bits,24bit)".
        if (t->code == hll_kind_signed || t->code == hll_kind_unsigned) {
            switch (t->count) {
            case 1: out_cstring(",swapped"); break;
            case 2: out_cstring(",40bit"); break;
            case 3: out_cstring(",24bit"); break;
            default: break;
            }
        }
        out_char(')');
    }

    void describe(symdb_type* t, int32_t offset, int level);
    void enumeration(symdb_type* t, int level);
    void members(symdb_type* t, int32_t offset, int level);
    void access_label(uint8_t flags, bool continuation, int level);
};

// The count word packs two things: a flag for unsigned values and, in its low 24 bits, the number
// of enumerators. Without an enumerator table the list is empty.
void describer::enumeration(symdb_type* t, int level) {
    out_cstring(" enum(");
    const bool is_unsigned = (uint32_t(t->count) & hll_enum_unsigned_bit) != 0;
    if (f().type) {
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits, ");
        out_cstring(is_unsigned ? "unsigned, " : "signed, ");
    }
    // Taken after the header text, so that enumerators on later lines line up under the first one.
    const int column = output().column;
    const symdb_enumerator* e = symdb_enumerators_of(t);
    const int count = e ? int(uint32_t(t->count) & 0xFFFFFF) : 0;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        // A list works at one less than the level it is given. Level 1 becomes 0 and puts each
        // further item on a new line; level 0 becomes -1, which keeps the list on one line and
        // lets right_column end it.
        if (!next_item(&first, level - 1, column)) break;
        out_text(e[i].name, e[i].name_length);
        out_text(" = ", 3);
        // The same stored bits read differently by signedness: 0xFFFFFFFF is 4294967295 in an
        // unsigned enumeration and -1 in a signed one.
        if (is_unsigned) put_unsigned(uint32_t(e[i].value));
        else put_signed(e[i].value);
    }
    if (!h.render.plain_text) out_char(')');
}

void describer::access_label(uint8_t flags, bool continuation, int level) {
    // The label goes into the gutter left of the list column. From column 14 it starts at 3 and
    // its 11 characters end at 14 again, so member text stays aligned. Near the left edge it
    // starts at 0 and pushes the text right.
    if (continuation && level >= 0) {
        const int back = output().column - label_gutter;
        out_position(back < 1 ? 0 : back, output().line);
    }
    // The continuation forms are padded to exactly label_gutter characters; "protected: " has that
    // length already. Changing a text means changing the constant too. Private is tested first and
    // wins if both bits are set.
    if (flags & symmf_private) out_cstring(continuation ? "  private: " : "private: ");
    else if (flags & symmf_protected) out_cstring("protected: ");
    else out_cstring(continuation ? "   public: " : "public: ");
    // Steps back over the ": " just written, so that "private: " becomes "private/hidden: ". The
    // result is 7 columns longer than the plain label and shifts the text after it.
    if (flags & symmf_hidden) {
        out_position(std::max(output().column - 2, 0), output().line);
        out_cstring("/hidden: ");
    }
}

// Lists bases, then data members, then the virtual table pointer and methods, all as one list
// sharing `first`, the column and the level. Whenever next_item() refuses an item the whole
// listing ends there.
void describer::members(symdb_type* t, int32_t offset, int level) {
    if (!h.render.plain_text) out_char('(');
    // A lazy record has to be completed before its size, member table, count and class header are
    // read below.
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    if (f().type) {
        put_unsigned(uint32_t(size_of(t)));
        out_cstring(" bytes, ");
    }
    // start_line tells access_label() whether an item has moved to a later line, where its label
    // belongs in the gutter.
    const int start_line = output().line, column = output().column;
    const int list_level = level - 1;
    const symdb_member* m = symdb_members_of(t);
    const int count = m ? t->count : 0;
    const bool klass = (t->flags & symtf_class_header) != 0;
    const symdb_class_header* header = klass ? symdb_class_header_of(t) : nullptr;
    // Base classes occupy the first entries of the member table: with 2 bases and a count of 5,
    // entries 0 and 1 are bases and 2 to 4 are members. The clamp keeps the base loop inside the
    // table.
    const int bases = header ? std::min<int>(header->base_count, count) : 0;
    bool first = true;
    // Turns a table index into a member name. Base entries, the no_entry mark and indexes outside
    // the table all give "unknown", so raw indexes from a record can be passed in.
    const auto name_of = [&](int index) -> std::string {
        if (index < 0 || index >= count || uint32_t(index) == no_entry || index < bases) return "unknown";
        return std::string(m[index].name, m[index].name_length);
    };
    for (int i = 0; i < bases; ++i) {
        if (!next_item(&first, list_level, column)) return;
        nesting_step();
        // For a virtual base, bit_offset is not a position but two table indexes: 0x00030002 names
        // entry 2 as vptr and entry 3 as vovh. For other bases it is a bit offset, so 64 prints as
        // 8.
        const bool is_virtual = (m[i].flags & symmf_virtual_base) != 0;
        if (f().location) {
            out_char('[');
            if (!is_virtual) {
                put_signed(int32_t(m[i].bit_offset) / 8);
            } else {
                out_cstring("vptr:");
                out_cstring(name_of(int(m[i].bit_offset & 0xFFFF)).c_str());
                if (m[i].flags & symmf_vptr_index) {
                    out_char('[');
                    put_signed(int8_t(m[i].byte));
                    out_char(']');
                }
                out_cstring(",vovh:");
                const uint32_t high = m[i].bit_offset >> 16;
                out_cstring(high == 0 ? "unknown" : name_of(int(high)).c_str());
            }
            out_text("] ", 2);
        }
        out_cstring((m[i].flags & symmf_private) ? "private " : "public ");
        if (is_virtual) out_cstring("virtual ");
        symdb_type* bt = m[i].type ? hll_resolve_type(m[i].type) : nullptr;
        if (m[i].name_length) out_text(m[i].name, m[i].name_length);
        else if (bt) var_put_type_name(h, bt);
        out_text("::", 2);
        // A virtual base adds nothing to the offset, because its bit_offset holds indexes and
        // dividing it would give a meaningless position.
        if (f().recursive && bt) describe(bt, offset + (is_virtual ? 0 : int32_t(m[i].bit_offset) / 8), list_level);
    }
    // -1 means no member has been shown yet; it cannot equal an access value, which is an unsigned
    // byte.
    int previous = -1;
    for (int i = bases; i < count; ++i) {
        const symdb_member& x = m[i];
        // Skipped before next_item(), so a hidden member leaves no stray separator and does not
        // affect the next label.
        if ((x.flags & symmf_hidden) && !f().hidden) continue;
        if (!next_item(&first, list_level, column)) return;
        nesting_step();
        const uint8_t access = x.flags & access_mask;
        // The first member shown is labelled in a class, but in a plain struct or union only if
        // its access is restricted. Later members get a label only where the access changes.
        const bool label = previous < 0 ? (klass || (access & (symmf_protected | symmf_private | symmf_hidden)))
                                         : access != previous;
        if (label) access_label(access, output().line > start_line, list_level);
        previous = access;
        const bool is_static = (x.flags & symmf_static) != 0;
        // The width of a bit field is stored as a signed byte and only its magnitude matters here;
        // 0 means an ordinary member.
        const int bits = std::abs(int(int8_t(x.byte)));
        if (f().location) {
            out_char('[');
            if (!is_static) {
                put_signed(int32_t(x.bit_offset) / 8);
                // A member at bit 37 with width 3 shows as [4.5]. A bit field that starts on a
                // byte boundary still gets its bit number, as in [4.0].
                if ((x.bit_offset % 8) || bits) {
                    out_char('.');
                    put_unsigned(x.bit_offset % 8);
                }
            } else if (x.symbol) {
                const symdb_header* s = reinterpret_cast<const symdb_header*>(x.symbol);
                out_text(s->name, s->name_length);
            } else if (x.text) {
                out_cstring(x.text);
            }
            out_text("] ", 2);
        }
        if (is_static) out_cstring("static ");
        symdb_type* mt = x.type ? hll_resolve_type(x.type) : nullptr;
        put_type(mt);
        out_char(' ');
        if (x.name_length) out_text(x.name, x.name_length);
        else out_cstring("(untagged)");
        // A member that resolves to the enclosing type itself is named but not opened.
        if (mt != t) {
            if (bits && !is_static) {
                out_char(':');
                put_unsigned(uint32_t(bits));
            }
            // Passing list_level on lowers the level by one per nesting. Starting at level 2, the
            // outer two lists break lines and the third runs on one line.
            if (f().recursive && mt) describe(mt, offset + int32_t(x.bit_offset) / 8, list_level);
        }
    }
    if (header && header->extra_count > 0 && header->extras) {
        if (f().type && header->vptr_index >= 0) {
            // The virtual table pointer may be a member of another class; a null vptr_type means
            // this one. The index refers to the holder's table, so it is checked against the
            // holder's count and not against this type's.
            symdb_type* holder = header->vptr_type ? hll_resolve_type(header->vptr_type) : t;
            const symdb_member* hm = holder && holder->code == hll_kind_struct ? symdb_members_of(holder) : nullptr;
            if (hm && header->vptr_index < holder->count) {
                if (!next_item(&first, list_level, column)) return;
                out_cstring("(vfptr = ");
                var_put_type_name(h, holder);
                out_text("::", 2);
                out_text(hm[header->vptr_index].name, hm[header->vptr_index].name_length);
                out_char(')');
            }
        }
        // Methods start their own label sequence, so the first one is labelled even if the last
        // data member had the same access.
        int method_previous = -1;
        for (int i = 0; i < header->extra_count; ++i) {
            const symdb_class_extra& e = header->extras[i];
            if (!next_item(&first, list_level, column)) return;
            nesting_step();
            // access_label() tests symmf_ bits, so this depends on the symxf_ access bits having
            // the same values and fitting in a byte.
            const uint8_t access = uint8_t(e.word & (symxf_protected | symxf_private | symxf_hidden));
            if (method_previous < 0 || access != method_previous)
                access_label(access, output().line > start_line, list_level);
            method_previous = access;
            if (f().location && (e.word & symxf_virtual)) {
                out_char('[');
                // The method index sits above the flag bits; the 16-bit cast keeps its sign, so
                // 0xFFFF shows as -1.
                put_signed(int16_t(e.word >> symdb_method_index_shift));
                out_text("] ", 2);
            }
            if (e.word & symxf_static) out_cstring("static ");
            if (e.word & symxf_virtual) out_cstring("virtual ");
            put_type(e.type ? hll_resolve_type(e.type) : nullptr);
            out_char(' ');
            out_text(e.name, e.name_length);
            // A name that already carries its parameters stays as it is: "run" becomes "run()",
            // while "run(int)" is unchanged. The length test protects the look at the last
            // character.
            if (e.name_length > 0 && e.name[e.name_length - 1] != ')') out_text("()", 2);
            if (f().type) {
                out_text(" (", 2);
                // A missing, empty or identical text adds nothing to the name, so Class::name is
                // built instead. Comparing the lengths first keeps memcmp within both texts.
                const bool qualified_is_short = !e.text || e.text_length == 0 ||
                                                (e.text_length == e.name_length &&
                                                 std::memcmp(e.text, e.name, e.name_length) == 0);
                if (qualified_is_short) {
                    var_put_type_name(h, t);
                    out_text("::", 2);
                    out_text(e.name, e.name_length);
                } else {
                    out_text(e.text, e.text_length);
                    if (h.symbols && h.symbols->demangle.enabled) {
                        // The text comes with a length, while the demangler takes a terminated
                        // string, hence the copy. A null or empty result leaves only the linkage
                        // name.
                        const std::string linkage(e.text, e.text_length);
                        if (const char* d = demangle_cfront_name(*h.symbols, linkage.c_str(), 0); d && *d) {
                            out_char(',');
                            out_cstring(d);
                        }
                    }
                }
                out_char(')');
            }
        }
    }
    // Reached only when the lists ran to their end; a listing stopped at right_column has returned
    // without the parenthesis.
    if (!h.render.plain_text) out_char(')');
}

void describer::describe(symdb_type* t, int32_t offset, int level) {
    if (!t) return;
    // A type found to be a cycle gets a short notice and is not entered again. Without this stop,
    // a record whose members lead back to it would recurse without end.
    const var_type_walk walk(h, t);
    if (walk.cycle) {
        out_char(' ');
        out_cstring(var_cycle_text);
        return;
    }
    // Without the type option, simple kinds such as integers, pointers and arrays write nothing,
    // while records and enumerations still list their contents.
    const bool typed = f().type;
    switch (t->code) {
    case 0: out_cstring(" unknown"); break;
    case hll_kind_pointer:
        if (!typed) break;
        out_cstring(" (pointer to ");
        // The target is named but not described, so a list node that points to its own type does
        // not start a nested listing.
        put_type(hll_target_type(t));
        out_text(", ", 2);
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits)");
        break;
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_char:
    case hll_kind_boolean:
        if (!typed) break;
        out_cstring(t->code == hll_kind_signed     ? " (signed "
                    : t->code == hll_kind_unsigned ? " (unsigned "
                    : t->code == hll_kind_char     ? " (character "
                                                   : " (boolean ");
        tail(t);
        break;
    case hll_kind_array:
    case hll_kind_packed_array: {
        if (!typed || !t->base) break;
        const symdb_array_body* a = symdb_array_of(t);
        out_cstring(t->code == hll_kind_array ? " (array of " : " (packed array of ");
        put_type(a->element);
        out_text(", ", 2);
        if (t->code == hll_kind_packed_array) {
            put_unsigned(a->word6);
            out_cstring(" bits, ");
        }
        put_unsigned(uint32_t(size_of(t)));
        out_cstring(" bytes, ");
        if (a->index) {
            out_cstring("indexed by ");
            put_type(a->index);
            out_text(", ", 2);
        }
        put_signed(a->lower);
        out_text("..", 2);
        put_signed(a->upper);
        out_char(')');
        break;
    }
    case hll_kind_struct:
        out_cstring((t->flags & symtf_class_header) ? " class" : " struct");
        members(t, offset, level);
        break;
    case hll_kind_union:
        out_cstring(" union");
        members(t, offset, level);
        break;
    case hll_kind_real:
        if (!typed) break;
        out_cstring(" (real ");
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits,");
        // For a real, count is the format code: 4 bytes with code 1 give " (real 32 bits,ieee)".
        out_cstring(var_float_format_name(t->count));
        out_char(')');
        break;
    case hll_kind_enum: enumeration(t, level); break;
    case hll_kind_function:
        if (!typed) break;
        out_cstring(" (function returns ");
        put_type(static_cast<symdb_type*>(t->base));
        out_char(')');
        break;
    case hll_kind_typedef: out_cstring(" typedef"); break;
    case hll_kind_void: out_cstring(" void"); break;
    case hll_kind_range: {
        if (!typed || !t->base) break;
        const auto* r = static_cast<const symdb_range_body*>(t->base);
        symdb_type* base = r->base ? hll_resolve_type(r->base) : nullptr;
        out_cstring(" (range of ");
        put_type(base);
        out_text(", ", 2);
        // The bounds follow the signedness of the base type, so an upper bound of 0xFFFFFFFF shows
        // as 4294967295 over an unsigned base and not as -1. Without a base they are shown as
        // signed.
        if (base && base->code == hll_kind_unsigned) {
            put_unsigned(uint32_t(r->lower));
            out_text("..", 2);
            put_unsigned(uint32_t(r->upper));
        } else {
            put_signed(r->lower);
            out_text("..", 2);
            put_signed(r->upper);
        }
        out_text(", ", 2);
        tail(t);
        break;
    }
    case 15: out_cstring(" undefined"); break;
    case hll_kind_file:
    case hll_kind_set:
        if (!typed) break;
        out_cstring(t->code == hll_kind_file ? " (file of " : " (set of ");
        put_type(static_cast<symdb_type*>(t->base));
        out_text(", ", 2);
        tail(t);
        break;
    case hll_kind_reference: {
        if (!typed) break;
        out_cstring(" (based ");
        put_type(static_cast<symdb_type*>(t->base));
        out_text(", ", 2);
        // The top bit says that a position is present, and the other 31 bits hold it as a signed
        // number. Shifting left drops the flag and shifting back extends bit 30: 0x80000010 gives
        // 16 and 0xFFFFFFFF gives -1.
        if (uint32_t(t->count) & 0x80000000u) {
            out_cstring("at ");
            put_signed(int32_t(uint32_t(t->count) << 1) >> 1);
            out_text(", ", 2);
        }
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits)");
        break;
    }
    case hll_kind_extract: {
        if (!typed || !t->base) break;
        const auto* e = static_cast<const hll_extract_body*>(t->base);
        out_cstring(" (array extract ");
        put_signed(e->first);
        out_text("..", 2);
        put_signed(e->last);
        out_char(')');
        break;
    }
    case hll_kind_member_pointer:
        if (!typed) break;
        out_cstring(" (pointer to member ");
        if (t->flags & adjusted_flag) {
            // The loaders store member offsets as they are: no adjustment.
            out_char('+');
            put_signed(0);
            out_char(' ');
        }
        if (t->flags & virtual_flag) out_cstring("VIRTUAL ");
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits)");
        break;
    case hll_kind_method_pointer: {
        if (!typed) break;
        out_cstring(" (pointer to method ");
        switch (t->flags & method_form_mask) {
        case 0x00: out_cstring("GNU/MRI "); break;
        case 0x08: out_cstring("SIMPLE "); break;
        case 0x10: out_cstring("VIRTUAL "); break;
        case 0x18: out_cstring("VIRTUAL2 "); break;
        default: break;
        }
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits)");
        break;
    }
    case hll_kind_modifier: out_cstring(" modifier"); break;
    case hll_kind_string:
        if (!typed) break;
        out_cstring(" (string \"");
        // The characters are at base and the type's size is their length, so no terminator is
        // needed.
        if (t->base) out_text(static_cast<const char*>(t->base), size_of(t));
        out_text("\")", 2);
        break;
    case hll_kind_bit: {
        if (!typed) break;
        // The low byte is the first bit and the next byte the number of bits: 0x0304 starts at 4
        // with 3 bits and prints "4..6".
        const int first_bit = int(uint32_t(t->count) & 0xFF);
        const int bit_count = int((uint32_t(t->count) >> 8) & 0xFF);
        out_cstring(" (bit ");
        put_unsigned(uint32_t(8 * size_of(t)));
        out_cstring(" bits, ");
        put_unsigned(uint32_t(first_bit));
        out_text("..", 2);
        put_unsigned(uint32_t(first_bit + bit_count - 1));
        out_cstring(" of ");
        put_type(static_cast<symdb_type*>(t->base));
        out_char(')');
        break;
    }
    case 64: out_cstring(" bitfield"); break;
    default:
        out_char(' ');
        // A code without a case of its own is shown as its number followed by '?', past the hex
        // choice that put_signed() makes.
        var_put_signed32(t->code, 4, false);
        out_char('?');
        break;
    }
}

}  // namespace

const char* var_float_format_name(int32_t code) {
    // The position in the table is the format code, so entries must keep their order and new ones
    // go at the end. Some names appear twice because different codes share a name.
    static constexpr const char* names[] = {
        "unknown",     "ieee",       "ieee-double", "mffp",         "ieee-ext",       "ieee-rev",
        "dsp-16",      "ieee-swapped", "ieee-double-swapped", "pdp11", "pdp11-double", "dsp-16-fix",
        "dsp-32-fix",  "ieee-ext-10", "m56-dsp",    "fract-24",     "fract-48",       "ieee-double-toggle",
        "fract-16",    "fract-32",   "m560-dsp",    "m561-dsp",     "rtosuh",         "rtosuh-double",
        "dsp16-c",     "fract-16",   "fract-32",    "laccum",       "fract-64",       "micro",
    };
    // Codes 1 to 29 are in the table; 0, negative codes and 30 upwards give "unknown". The bound
    // follows the table's size when entries are added.
    return code >= 1 && code < int32_t(std::size(names)) ? names[code] : "unknown";
}

void var_put_type_description(hll_state& h, symdb_type* type, int32_t offset, int right_column, int level) {
    describer d{h, right_column};
    // Counts what already stands on this line, such as the type's name, before a list can move to
    // the next one. The second call takes in the last line written.
    d.raise_widest();
    // describe() switches on the code as it finds it, so the type is resolved first. A null type
    // writes nothing.
    d.describe(type ? hll_resolve_type(type) : nullptr, offset, level);
    d.raise_widest();
}

}  // namespace ksx

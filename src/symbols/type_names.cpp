/*
 * Builds display names for types that have none and fills in array and range sizes still at zero.
 * A name is composed from the name of the base or element type, so that type must be named first.
 * When it is not, the name maker returns 0 and leaves the blocking type in st.type_names.pending;
 * the caller names that one and tries again. A name_length of 0 marks a type as unnamed
 * throughout. The whole-program pass walks the current program's type list, then repeats the size
 * step until no size changes.
 */
#include "symbols/type_names.h"

#include <cstdio>
#include <cstring>

#include "symbols/symdb_alloc.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

// A bounded writer into a name buffer: once something does not fit, the
// writer is spoilt and the name is no name.
struct name_writer {
    char* out;
    int length = 0;
    bool spoilt = false;

    void put(const char* text, int n) {
        if (spoilt) return;
        // The test is >= so that one byte stays free for the terminator finish() writes.
        if (n < 0 || length + n >= type_name_buffer_size) {
            spoilt = true;
            return;
        }
        std::memcpy(out + length, text, size_t(n));
        length += n;
    }
    void put(const char* text) { put(text, int(std::strlen(text))); }
    void put_signed(int32_t v) {
        char b[16];
        put(b, std::snprintf(b, sizeof b, "%d", v));
    }
    void put_unsigned(uint32_t v) {
        char b[16];
        put(b, std::snprintf(b, sizeof b, "%u", v));
    }
    int finish() {
        if (spoilt) return 0;
        out[length] = 0;
        return length;
    }
};

// Valid only where base points at a type; for arrays and ranges it points at a body record, which
// element_of unpacks.
symdb_type* base_of(const symdb_type* t) { return static_cast<symdb_type*>(t->base); }

// The element type of an array, or the base of a range.
symdb_type* element_of(const symdb_type* t) {
    if (!t->base) return nullptr;
    if (t->code == symt_array || t->code == symt_array_variant) return symdb_array_of(t)->element;
    if (t->code == symt_range || t->code == symt_range2) return static_cast<symdb_range_body*>(t->base)->base;
    return base_of(t);
}

// Array size from the bounds, and an open array's upper bound from a known
// size.
void reconcile_array(symdb_array_body* a, symdb_type* t) {
    const int32_t element_size = a->element ? a->element->size : 0;
    // Bounds 0..-1 mark an open array: size 40 with 4-byte elements gives upper 9. An element size
    // of 0 leaves it open, which also avoids dividing by zero.
    if (t->size != 0 && a->lower == 0 && a->upper == -1) {
        if (element_size != 0) a->upper = t->size / element_size - 1;
    } else if (t->size == 0) {
        t->size = int32_t((int64_t(a->upper) - a->lower + 1) * element_size);
    }
}

// A size for a named type of size 0 (arrays and ranges); true when it
// changed.
bool compute_size(symdb_type* t) {
    if (t->size != 0 || !t->base) return false;
    if (t->code == symt_array) {
        const symdb_array_body* a = symdb_array_of(t);
        const int32_t element_size = a->element ? a->element->size : 0;
        // Bounds 0..9 of 4-byte elements give 40. The subtraction is done in 64 bits because
        // extreme bounds would overflow 32. An element whose size is still 0 gives 0, so the
        // caller can try again later.
        t->size = int32_t((int64_t(a->upper) - a->lower + 1) * element_size);
    } else if (t->code == symt_range) {
        const symdb_type* e = element_of(t);
        t->size = e ? e->size : 0;
    }
    return t->size != 0;
}

void write_bounds(const symdb_state& st, name_writer& w, const symdb_array_body* a) {
    if (st.files.language & type_name_range_languages) {
        w.put_signed(a->lower);
        w.put("..");
        w.put_signed(a->upper);
    } else {
        // The lower bound is not shown here: upper 9 prints 10, and an open array's -1 wraps to 0.
        w.put_unsigned(uint32_t(a->upper) + 1);
    }
}

void store_name(symdb_state& st, symdb_type* t, const char* text, int length) {
    symdb_store_block(st, &t->name, text, size_t(length));
    t->name_length = uint16_t(length);
}

}  // namespace

// Writes the name into buffer, which must hold type_name_buffer_size bytes, and returns its length
// without storing it in the type. A return of 0 with pending set means that type needs a name
// first; 0 with pending null means the text did not fit. Callers clear pending beforehand. The
// call can also change the type's size or bounds.
int symdb_type_make_name(symdb_state& st, symdb_type* t, char* buffer) {
    name_writer w{buffer};
    const uint8_t code = t->code;
    switch (code) {
    case symt_struct:
    case symt_union:
    case symt_enum: {
        w.put(code == symt_struct ? "struct_@" : code == symt_union ? "union_@" : "enum_@");
        // Each call uses up a number, so the result has to be stored for the type to keep one
        // stable name.
        w.put_unsigned(++st.type_names.placeholder);
        return w.finish();
    }
    case symt_range:
    case symt_range2:
        if (t->size == 0) {
            const symdb_type* e = element_of(t);
            if (e) t->size = e->size;
        }
        w.put("range");
        return w.finish();
    case symt_xtract: w.put("xtract"); return w.finish();
    case symt_string: w.put("string"); return w.finish();
    case symt_bit: w.put("bit"); return w.finish();
    case symt_pointer: case symt_array: case symt_function: case symt_file: case symt_set: case symt_reference:
    case symt_member_pointer: case symt_member_function_pointer: case symt_array_variant:
        break;
    default:
        w.put("?");
        return w.finish();
    }
    // The base (for arrays the element type) must be named; no base reads
    // as "void".
    symdb_type* base = element_of(t);
    if (base && base->name_length == 0) {
        st.type_names.pending = base;
        return 0;
    }
    // Must run before the bounds are written, so that an open array of known size prints its real
    // count.
    if ((code == symt_array || code == symt_array_variant) && t->base) reconcile_array(symdb_array_of(t), t);
    symdb_type* cls = nullptr;
    if (code == symt_member_pointer || code == symt_member_function_pointer) {
        cls = t->second;
        if (cls && cls->name_length == 0) {
            st.type_names.pending = cls;
            return 0;
        }
    }
    const char* base_name = base ? base->name : "void";
    int base_length = base ? base->name_length : 4;
    // A function-type base: its "()" moves to the very end.
    const bool function_suffix = base_length > 3 && base_name[base_length - 1] == ')';
    // Drops the trailing " ()" or ")()", which is put back as ")()" at the end. A pointer to "int
    // ()" becomes "int (*)()", and an array of 5 of those becomes "int (* [5])()".
    if (function_suffix) base_length -= 3;
    w.put(base_name, base_length);
    switch (code) {
    case symt_pointer:
        w.put(" ");
        // Only a direct function base opens the parenthesis; a pointer to "int (*)()" already
        // carries it and becomes "int (* *)()".
        if (base && base->code == symt_function) w.put("(");
        w.put("*");
        break;
    case symt_array:
    case symt_array_variant:
        w.put(" [");
        if (t->base) write_bounds(st, w, symdb_array_of(t));
        w.put("]");
        if (code == symt_array_variant) {
            w.put(":");
            w.put_unsigned(t->base ? symdb_array_of(t)->word6 : 0);
        }
        break;
    case symt_function: w.put(" ()"); break;
    case symt_file: w.put(" file"); break;
    case symt_set: w.put(" set"); break;
    case symt_reference: w.put(" &"); break;
    case symt_member_pointer:
    case symt_member_function_pointer:
        w.put(code == symt_member_pointer ? " " : " (");
        if (cls)
            w.put(cls->name, cls->name_length);
        else
            w.put("void");
        w.put("::*");
        break;
    default: break;
    }
    if (function_suffix) w.put(")()");
    const int n = w.finish();
    // Clears pending so that a name that is too long is not taken for a missing base.
    if (n == 0) st.type_names.pending = nullptr;
    return n;
}

void symdb_type_name_nested(symdb_state& st, symdb_type* t, char* buffer) {
    if (!t || t->name_length != 0) return;
    symdb_type_names& tn = st.type_names;
    // At the limit the type stays unnamed, so the caller's retry fails and stores "?", on which
    // the outer levels build. This bounds the recursion for types that refer to each other.
    if (tn.depth >= type_name_max_depth) return;
    ++tn.depth;
    // Marked in progress: a cycle back to this type ends as "?".
    st.type_names.pending = nullptr;
    int n = symdb_type_make_name(st, t, buffer);
    if (n == 0 && tn.pending && tn.pending != t) {
        // The recursion shares this buffer, so the inner name is stored before the retry writes
        // over it.
        symdb_type_name_nested(st, tn.pending, buffer);
        tn.pending = nullptr;
        n = symdb_type_make_name(st, t, buffer);
    }
    if (n == 0) {
        std::strcpy(buffer, "?");
        n = 1;
    }
    store_name(st, t, buffer, n);
    --tn.depth;
}

void symdb_complete_types(symdb_state& st, int flag) {
    symdb_program* p = st.build.current;
    if (!st.hll.basic_types || !p || !p->types.head) return;
    st.type_names.depth = 0;
    // write_bounds tests this value to choose between "0..9" and "10".
    st.files.language = flag ? 8 : 1;
    char buffer[type_name_buffer_size];
    bool again = false;
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (t->name_length == 0) {
            st.type_names.pending = nullptr;
            int n = symdb_type_make_name(st, t, buffer);
            if (n == 0 && st.type_names.pending) {
                symdb_type_name_nested(st, st.type_names.pending, buffer);
                st.type_names.pending = nullptr;
                n = symdb_type_make_name(st, t, buffer);
            }
            if (n > 0) store_name(st, t, buffer, n);
        } else if (t->size == 0) {
            compute_size(t);
        }
        if (t->size == 0 && (t->code == symt_array || t->code == symt_range)) again = true;
    }
    // Sizes of arrays whose elements got theirs later, until nothing
    // changes (nested arrays of unknown size).
    while (again) {
        // compute_size reports true only when a size turns from zero to nonzero, so a type counts
        // at most once and the loop ends. With an outer array of 2 listed before its 12-byte
        // element array, the outer one gets 24 only after the inner size is known.
        again = false;
        for (symdb_type* t = p->types.head; t; t = t->link.next)
            if (t->size == 0 && compute_size(t)) again = true;
    }
}

}  // namespace ksx

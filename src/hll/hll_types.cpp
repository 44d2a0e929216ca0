/*
 * Supplies the evaluator with types and with the meaning of names. It picks the language and its
 * basic types, makes temporary types on the evaluator's heap, and looks up types, class members,
 * enumerators, symbols and built-in functions. Program records come from the symbol database in
 * h.symbols; the built-in table stands in where no language has been set up. Name lookups widen
 * step by step, from the name as written to the scopes of the stopped function. Failures are
 * raised by message key, except where a lookup answers null so that its caller can try something
 * else.
 */
#include "hll/hll_types.h"

#include <cstring>
#include <string>
#include <string_view>

#include "debug/register_file.h"
#include "expr/function_table.h"
#include "expr/functions.h"
#include "hll/hll_context.h"
#include "hll/hll_value.h"
#include "hll/var_new.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_files.h"
#include "symbols/symref.h"
#include "symbols/type_complete.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// The record keeps the pointer to the name, not a copy, so the name has to outlive the record; the
// callers pass literals.
symdb_type basic(const char* name, uint8_t kind, int32_t size) {
    symdb_type t{};
    t.name = name;
    t.name_length = uint16_t(std::strlen(name));
    t.code = kind;
    t.size = size;
    if (kind == hll_kind_real) t.count = 2;  // float format: IEEE double
    return t;
}

// The entries stand in the order of the basic type slots, so inserting or moving one changes the
// type that a slot number gives.
struct powerpc_basic_types {
    symdb_type types[hll_basic_type_count];
    hll_language_record record;
    powerpc_basic_types()
        : types{basic("int", hll_kind_signed, 4),
                basic("_Bool", hll_kind_boolean, 1),
                basic("char", hll_kind_char, 1),
                basic("char", hll_kind_unsigned, 1),
                basic("short", hll_kind_signed, 2),
                basic("int", hll_kind_signed, 4),
                basic("long", hll_kind_signed, 4),
                basic("long long", hll_kind_signed, 8),
                basic("int", hll_kind_signed, 4),
                basic("unsigned short", hll_kind_unsigned, 2),
                basic("unsigned int", hll_kind_unsigned, 4),
                basic("unsigned long", hll_kind_unsigned, 4),
                basic("unsigned long long", hll_kind_unsigned, 8),
                basic("", hll_kind_void, 0),
                basic("double", hll_kind_real, 8),
                basic("void *", hll_kind_pointer, 4),
                basic("void (*)()", hll_kind_pointer, 4)} {
        record.flags = hll_lang_c;
        record.name = "C";
        // The record points into this object's own array, so a copied record stays valid only
        // while this object lives. The unused slot is null, and callers see it as having no type.
        for (int i = 0; i < hll_basic_type_count; ++i) record.basic_types[i] = i == hbt_unused ? nullptr : &types[i];
    }
};

// Built on first use and kept until the program ends, so the pointers in records copied from it
// stay good.
const powerpc_basic_types& powerpc() {
    static const powerpc_basic_types p;
    return p;
}

// For steps that cannot go on without a symbol database; callers that can do without one test
// h.symbols themselves.
symdb_state& symbols(hll_state& h) {
    if (!h.symbols) hll_raise(h, "#hll_nolang");
    return *h.symbols;
}

// A new temporary type record with its generated name.
symdb_type* new_type(hll_state& h, uint8_t kind, void* details, int32_t attribute, int32_t size) {
    // The record is filled in before it is named, because the name is made from the record itself.
    // Without a symbol database the name stays empty.
    symdb_type* t = static_cast<symdb_type*>(hll_alloc(h, sizeof(symdb_type)));
    std::memset(t, 0, sizeof *t);
    t->code = kind;
    t->base = details;
    t->count = attribute;
    t->size = size;
    t->name = "";
    if (h.symbols) {
        // Named here, in the heap: the database's own naming would store
        // the name in the program's pool.
        symdb_state& st = *h.symbols;
        char buffer[type_name_buffer_size];
        buffer[0] = 0;
        // Cleared first, so that a value found here after the call comes from this naming and not
        // from an earlier one.
        st.type_names.pending = nullptr;
        int length = symdb_type_make_name(st, t, buffer);
        if (length == 0 && st.type_names.pending && st.type_names.pending != t) {
            // A nameless type of the program below it gets its name first.
            char scratch[type_name_buffer_size];
            // Naming stopped at a nameless type below this one. Once that has its name, the second
            // attempt can build on it; if that fails too, the name is "?".
            symdb_type_name_nested(st, st.type_names.pending, scratch);
            st.type_names.pending = nullptr;
            length = symdb_type_make_name(st, t, buffer);
        }
        if (length == 0) std::strcpy(buffer, "?");
        const size_t n = std::strlen(buffer);
        t->name = hll_heap_strdup(h, buffer, n);
        // The length field has 16 bits: a name of 70000 characters is stored whole but counted as
        // 65535.
        t->name_length = uint16_t(n > 0xFFFF ? 0xFFFF : n);
    }
    return t;
}

symdb_type* new_type_second(hll_state& h, uint8_t kind, void* details, symdb_type* second, int32_t size) {
    symdb_type* t = new_type(h, kind, details, 0, size);
    t->second = second;
    return t;
}

// The fallback covers only a slot without a record; a record of size 0 gives 0.
int32_t basic_size(hll_state& h, int slot, int32_t fallback) {
    const symdb_type* t = hll_basic_type(h, slot);
    return t ? t->size : fallback;
}

int32_t basic_attribute(hll_state& h, int slot) {
    const symdb_type* t = hll_basic_type(h, slot);
    return t ? t->count : 0;
}

// Because the search is not quiet, a missing type raises, and the message shows the name with its
// prefix: "struct node" for the tag node.
symdb_type* find_prefixed(hll_state& h, const char* prefix, const char* name, size_t length) {
    std::string full = prefix;
    full.append(name, length);
    return hll_find_type(h, full.data(), full.size(), false);
}

// Goes through pointers, references and typedefs to what they stand for. It gives up after 32
// steps, so a chain that leads back to itself ends too; the result may then still be a pointer, or
// null, and the caller has to check its kind.
symdb_type* follow_to_class(symdb_type* t) {
    for (int guard = 0; t && guard < 32; ++guard) {
        if (t->code == hll_kind_pointer || t->code == hll_kind_reference || t->code == hll_kind_typedef)
            t = static_cast<symdb_type*>(t->base);
        else
            break;
    }
    return t;
}

// Own members are searched before the bases, so a member hides one of the same name in a base
// class. The depth limit ends a base chain that runs in a circle.
symdb_type* member_search(hll_state& h, symdb_type* type, const char* name, size_t length, int depth) {
    if (!type || depth > 32) return nullptr;
    // Has to come before the members and their count are read: a lazy record is not filled in yet.
    if (type->flags & symtf_lazy) complete_type_record(symbols(h), type);
    if (type->code != hll_kind_struct && type->code != hll_kind_union) return nullptr;
    const symdb_member* m = symdb_members_of(type);
    const int count = type->count;
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    if (!m) return nullptr;
    // The first entries of the member array are the base classes. With 5 entries and 2 bases, 4, 3
    // and 2 are compared by name, then 1 and 0 are searched as classes.
    for (int i = count; i-- > bases;)
        if (m[i].name && hll_names_equal(h, m[i].name, m[i].name_length, name, length)) return m[i].type;
    for (int i = bases; i-- > 0;)
        if (symdb_type* r = member_search(h, m[i].type, name, length, depth + 1)) return r;
    return nullptr;
}

// Stands in for the register reader during a global lookup: a program counter of all ones is meant
// to lie in no function, and other registers read as 0.
uint32_t no_function_scope(int word) { return word == regw::pc ? 0xFFFFFFFFu : 0; }

}  // namespace

const hll_language_record& hll_powerpc_c_language() { return powerpc().record; }

// A language override is used as it is. Otherwise the record is rebuilt on each call from the
// PowerPC C table and the current file's language, call convention and name. The result points to
// h.made_language, so the next call may change what it holds.
const hll_language_record* hll_current_language(hll_state& h) {
    const hll_language_record* r = h.language_override;
    if (!r) {
        // With no program loaded there is no current file to take a language from.
        if (!h.symbols || h.symbols->programs.count == 0) return nullptr;
        hll_language_record& made = h.made_language;
        made = powerpc().record;
        const symdb_loaded_file& f = symdb_current_loaded_file(*h.symbols);
        // A file that states no language keeps the C flags of the table.
        if (f.language) made.flags = f.language;
        // The loaders' convention word: 0x1 register arguments, 0x20 reals
        // in floating-point registers (their FPU option).
        made.call_convention = f.word;
        made.name = f.name;
        r = &made;
    }
    // Passes the same basic types to the symbol database, or null when the record has no default
    // type.
    if (h.symbols) h.symbols->hll.basic_types = r->basic_types[hbt_default] ? r->basic_types : nullptr;
    return r;
}

// Does not build the language record: until hll_current_language has filled h.made_language, the
// PowerPC table answers. The result can be null, for a slot out of range or one without a type.
symdb_type* hll_basic_type(hll_state& h, int slot) {
    if (slot < 0 || slot >= hll_basic_type_count) return nullptr;
    const hll_language_record* r = h.language_override;
    if (!r) r = h.made_language.basic_types[hbt_default] ? &h.made_language : &powerpc().record;
    return r->basic_types[slot];
}

// --- constructors ---------------------------------------------------------------

symdb_type* hll_type_pointer_to(hll_state& h, symdb_type* type) { return new_type(h, hll_kind_pointer, type, 0, 4); }

// A pointer to a function takes the code pointer's size and any other, also one to a null type,
// the data pointer's; 4 is used when the slot is empty.
symdb_type* hll_type_pointer(hll_state& h, symdb_type* type) {
    const bool code = type && type->code == hll_kind_function;
    return new_type(h, hll_kind_pointer, type, basic_attribute(h, hbt_data_pointer),
                    code ? basic_size(h, hbt_code_pointer, 4) : basic_size(h, hbt_data_pointer, 4));
}

symdb_type* hll_type_reference(hll_state& h, symdb_type* type) {
    const bool code = type && type->code == hll_kind_function;
    return new_type(h, hll_kind_reference, type, basic_attribute(h, hbt_data_pointer),
                    code ? basic_size(h, hbt_code_pointer, 4) : basic_size(h, hbt_data_pointer, 4));
}

// The member's type is the base and the class goes into `second`, as for the method pointers
// below.
symdb_type* hll_type_member_pointer(hll_state& h, symdb_type* member, symdb_type* klass) {
    return new_type_second(h, hll_kind_member_pointer, member, klass, basic_size(h, hbt_data_pointer, 4));
}

symdb_type* hll_type_method_pointer(hll_state& h, symdb_type* function, symdb_type* klass) {
    return new_type_second(h, hll_kind_method_pointer, function, klass, basic_size(h, hbt_code_pointer, 4));
}

// The same record as hll_type_method_pointer, but 8 bytes whatever the language's code pointer
// size is.
symdb_type* hll_type_method_pointer8(hll_state& h, symdb_type* function, symdb_type* klass) {
    return new_type_second(h, hll_kind_method_pointer, function, klass, 8);
}

symdb_type* hll_type_function(hll_state& h, symdb_type* result) { return new_type(h, hll_kind_function, result, 0, 1); }

// The upper bound is inclusive: 10 elements give 0 to 9, and with 4-byte elements a size of 40. A
// null element type gives size 0.
symdb_type* hll_type_array(hll_state& h, symdb_type* element, int32_t count) {
    symdb_array_body* b = static_cast<symdb_array_body*>(hll_alloc(h, sizeof(symdb_array_body)));
    std::memset(b, 0, sizeof *b);
    b->lower = 0;
    b->upper = count - 1;
    b->element = element;
    const int64_t size = int64_t(count) * (element ? element->size : 0);
    return new_type(h, hll_kind_array, b, 1, int32_t(size));
}

// Describes elements first to last of a value without losing the bounds of the whole. For elements
// 2 to 4 of a 10-element int array, lower and upper stay 0 and 9, first and last become 2 and 4,
// and the size is that of the whole array, 40.
symdb_type* hll_type_array_extract(hll_state& h, symdb_type* type, int32_t first, int32_t last) {
    hll_extract_body* b = static_cast<hll_extract_body*>(hll_alloc(h, sizeof(hll_extract_body)));
    std::memset(b, 0, sizeof *b);
    bool view = false;
    if (type && type->code == hll_kind_pointer) {
        // A pointer has no bounds of its own, so the range always starts at 0 and `first` is not
        // used.
        b->element = static_cast<symdb_type*>(type->base);
        b->lower = 0;
        b->upper = last;
        b->first = 0;
        b->last = last;
    } else if (type && type->code == hll_kind_array && type->base) {
        const symdb_array_body* a = symdb_array_of(type);
        b->lower = a->lower;
        b->upper = a->upper;
        b->element = a->element;
        b->index = a->index;
        b->first = first;
        b->last = last;
    } else {
        // Any other type counts as the element itself, and the flag set from `view` marks the
        // result as such a view.
        b->element = type;
        b->lower = 0;
        b->upper = last;
        b->first = first;
        b->last = last;
        view = true;
    }
    const int64_t element_size = b->element ? b->element->size : 0;
    // A range that would give a negative size shrinks to one element: through an int pointer, last
    // = -3 gives (-3 + 1) * 4 = -8, so upper becomes 0. For last = -1 the product is 0 and the
    // range stays empty.
    if ((int64_t(b->upper) - b->lower + 1) * element_size < 0) b->upper = b->lower;
    if ((int64_t(b->last) - b->first + 1) * element_size < 0) b->last = b->first;
    const int64_t size = (int64_t(b->upper) - b->lower + 1) * element_size;
    symdb_type* t = new_type(h, hll_kind_extract, b, 1, int32_t(size));
    if (view) t->flags |= hll_type_flag_element_view;
    return t;
}

symdb_type* hll_type_pair(hll_state& h, symdb_type* base) { return new_type(h, hll_kind_pair, base, 0, 8); }
symdb_type* hll_type_set(hll_state& h, symdb_type* element) { return new_type(h, hll_kind_set, element, 0, 32); }

// Here the base is the copied text and not a type record, so it must not be followed like the base
// of a pointer. The size is the length without the NUL.
symdb_type* hll_type_string(hll_state& h, const char* text, size_t length) {
    char* copy = hll_heap_strdup(h, text, length);
    return new_type(h, hll_kind_string, copy, 0, int32_t(length));
}

// --- lookups ---------------------------------------------------------------------

bool hll_names_equal(const hll_state& h, const char* a, size_t al, const char* b, size_t bl) {
    // Without a database names match byte for byte; with one, its own comparison decides.
    if (!h.symbols) return al == bl && std::memcmp(a, b, al) == 0;
    return symdb_names_equal(*h.symbols, a, al, b, bl);
}

// The result points into the type's own name, so it is valid as long as that name and is not
// necessarily a string of its own length. For "struct node" it points at "node" with length 4.
// When the type has no name, `length` is left untouched.
const char* hll_type_tag_name(const symdb_type* type, size_t* length) {
    if (!type || !type->name || !type->name_length) return nullptr;
    const char* n = type->name;
    size_t len = type->name_length;
    const char* prefix = type->code == hll_kind_struct  ? "struct "
                         : type->code == hll_kind_union ? "union "
                         : type->code == hll_kind_enum  ? "enum "
                                                        : nullptr;
    if (prefix) {
        const size_t p = std::strlen(prefix);
        // Requires something after the prefix, so a bare "struct " is not cut down to nothing.
        if (len > p && std::strncmp(n, prefix, p) == 0) {
            n += p;
            len -= p;
        }
    }
    if (length) *length = len;
    return n;
}

// The lowest matching slot wins: "char" in the PowerPC table gives the character type in slot 2,
// not the unsigned one in slot 3. Slots after hbt_double, among them the pointers, are not
// reachable by name.
symdb_type* hll_basic_type_by_name(hll_state& h, const char* name, size_t length) {
    for (int i = 0; i <= hbt_double; ++i) {
        symdb_type* t = hll_basic_type(h, i);
        if (t && t->name && hll_names_equal(h, t->name, t->name_length, name, length)) return t;
    }
    return nullptr;
}

// Tries the program's types, then the basic types, then the scopes of the stopped function: in
// scope ns, "item" is also looked up as "ns::item". A name that starts with a colon is already
// anchored and skips the last step. With `quiet` a miss gives null instead of raising.
symdb_type* hll_find_type(hll_state& h, const char* name, size_t length, bool quiet) {
    const std::string n(name, length);
    symdb_type* t = h.symbols ? find_type_by_name(*h.symbols, n.c_str()) : nullptr;
    if (!t) t = hll_basic_type_by_name(h, name, length);
    // A type of the namespace or class the stopped function belongs to,
    // named as its code names it.
    if (!t && h.symbols && h.debugger && length > 0 && name[0] != ':')
        for (const std::string& scope : scopes_at_pc(*h.symbols))
            if ((t = find_type_by_name(*h.symbols, (scope + "::" + n).c_str()))) break;
    if (!t && !quiet) hll_raise_detail_length(h, "#hll_nostype", name, length);
    return t;
}

symdb_type* hll_find_unsigned_type(hll_state& h, const char* name, size_t length) {
    return find_prefixed(h, "unsigned ", name, length);
}
symdb_type* hll_find_struct_tag(hll_state& h, const char* name, size_t length) {
    return find_prefixed(h, "struct ", name, length);
}
symdb_type* hll_find_union_tag(hll_state& h, const char* name, size_t length) {
    return find_prefixed(h, "union ", name, length);
}
symdb_type* hll_find_enum_tag(hll_state& h, const char* name, size_t length) {
    return find_prefixed(h, "enum ", name, length);
}

// `required` decides only about a missing member; a type that is no struct or union raises either
// way. Typedefs and pointers are not followed here.
symdb_type* hll_member_by_name(hll_state& h, symdb_type* type, const char* name, size_t length, bool required) {
    if (type && (type->flags & symtf_lazy)) complete_type_record(symbols(h), type);
    if (!type || (type->code != hll_kind_struct && type->code != hll_kind_union))
        hll_raise_detail_length(h, "#hll_smnotstr", name, length);
    symdb_type* r = member_search(h, type, name, length, 0);
    if (!r && required) hll_raise_detail_length(h, "#hll_nofield", name, length);
    return r;
}

namespace {

// The class's name without "struct "/"class "/"union " and without the
// template arguments a destructor's (and a constructor's) name leaves out.
std::string_view destructor_class_name(const symdb_type* t) {
    std::string_view n(t->name ? t->name : "", t->name ? t->name_length : 0);
    for (std::string_view prefix : {"struct ", "class ", "union "})
        if (n.starts_with(prefix)) n.remove_prefix(prefix.size());
    // Template arguments go before the scope is cut, as they may contain "::" themselves:
    // "ns::box<a::b>" becomes "ns::box" and then "box".
    if (const size_t angle = n.find('<'); angle != std::string_view::npos) n = n.substr(0, angle);
    // A class of a namespace: its own name is the last part.
    if (const size_t scope = n.rfind("::"); scope != std::string_view::npos) n.remove_prefix(scope + 2);
    return n;
}

// Compares what follows the tilde with the class's bare name. A lone tilde, or a class without a
// name, matches nothing.
bool is_destructor_of(hll_state& h, const symdb_type* t, const char* name, size_t length) {
    if (length < 2 || name[0] != '~') return false;
    const std::string_view k = destructor_class_name(t);
    return !k.empty() && hll_names_equal(h, k.data(), k.size(), name + 1, length - 1);
}

// Looks at data members, the destructor, methods and then the bases, and answers only whether the
// name exists. It resolves the type at each level, base classes included.
bool has_member(hll_state& h, symdb_type* type, const char* name, size_t length, int depth) {
    type = hll_resolve_type(type);
    if (!type || depth > 32 || (type->code != hll_kind_struct && type->code != hll_kind_union)) return false;
    if (type->flags & symtf_lazy) complete_type_record(symbols(h), type);
    const symdb_member* m = symdb_members_of(type);
    const bool klass = (type->flags & symtf_class_header) != 0;
    const int bases = klass ? symdb_class_header_of(type)->base_count : 0;
    for (int i = type->count; m && i-- > bases;)
        if (m[i].name && hll_names_equal(h, m[i].name, m[i].name_length, name, length)) return true;
    // The destructor counts as a member even when the class's method list does not name one.
    if (is_destructor_of(h, type, name, length)) return true;
    // Methods, but not the constructors: their name is the class's, which
    // inside a method still names the type.
    const std::string_view own = destructor_class_name(type);
    if (klass && !(own.size() == length && hll_names_equal(h, own.data(), own.size(), name, length))) {
        const symdb_class_header* c = symdb_class_header_of(type);
        for (int i = c->extra_count; c->extras && i-- > 0;)
            if (c->extras[i].name && hll_names_equal(h, c->extras[i].name, c->extras[i].name_length, name, length))
                return true;
    }
    for (int i = bases; m && i-- > 0;)
        if (has_member(h, m[i].type, name, length, depth + 1)) return true;
    return false;
}

}  // namespace

bool hll_class_has_member(hll_state& h, symdb_type* type, const char* name, size_t length) {
    return has_member(h, type, name, length, 0);
}

// 0 means the name does not start with a tilde and 1 that it fits the type; a destructor name of
// another class raises, so callers need not handle that case.
int hll_check_destructor_name(hll_state& h, const char* name, size_t length, symdb_type* type) {
    if (length == 0 || name[0] != '~') return 0;
    symdb_type* t = hll_resolve_type(type);
    if (t && is_destructor_of(h, t, name, length)) return 1;
    hll_raise_detail_length(h, "#hll_invdstr", name, length);
}

int32_t hll_enum_value_by_name(hll_state& h, const symdb_type* type, const char* name, size_t length) {
    if (type && type->code == hll_kind_enum && type->base) {
        const symdb_enumerator* e = symdb_enumerators_of(type);
        // The number of enumerators is taken from the low 16 bits of the count field.
        const int count = type->count & 0xFFFF;
        for (int i = 0; i < count; ++i)
            if (e[i].name && hll_names_equal(h, e[i].name, e[i].name_length, name, length)) return e[i].value;
    }
    hll_raise_detail_length(h, "#hll_nosenmem", name, length);
}

// Null with *implicit_member set means the name is a member of the stopped method's class, to be
// reached through its object; null without it means nothing was found. Passing a null
// implicit_member turns the member check off.
symdb_header* hll_lookup_symbol(hll_state& h, const char* name, size_t length, bool* implicit_member) {
    symdb_state& st = symbols(h);
    const std::string n(name, length);
    symdb_header* s = resolve_symbol_reference(st, n.c_str());
    if (h.completion_mode) {
        // In completion mode the chooser sees the name after the normal lookup. It can settle for
        // the symbol found, end the evaluation quietly because it took over the line, or let the
        // lookup go on.
        const int answer = st.services.choose_symbol(n.c_str(), int(n.size()), h.parse.name_offset_base,
                                                     hll_complete_name);
        if (answer == hll_completion_complete) return s;
        if (answer == hll_completion_took_line) hll_raise_quiet(h);
    }
    if (implicit_member && !h.range_item) {
        *implicit_member = false;
        // A local variable hides a member of the same name, so it is returned before the class is
        // examined.
        if (s && (s->flags & symf_local)) return s;
        symdb_type* klass = nullptr;
        // The class comes from the type of "this" where that symbol has one, and otherwise from
        // the function at the program counter. The type of "this" may be a pointer, so it is
        // followed to the class.
        if (symdb_symbol* self = find_this_at_pc(st)) klass = self->form != symform_minimal ? self->type : nullptr;
        if (!klass) klass = find_class_at_pc(st);
        klass = follow_to_class(klass);
        if (klass && (klass->code == hll_kind_struct || klass->code == hll_kind_union) &&
            hll_class_has_member(h, klass, name, length)) {
            *implicit_member = true;
            // Returned even when a global of that name was found, since the member hides it.
            return nullptr;
        }
    }
    // A variable or function of the namespace or class the stopped
    // function belongs to, named as its code names it.
    if (!s && !h.range_item && !h.completion_mode && h.debugger && length > 0 && name[0] != ':') {
        // Each failed try below can replace the lookup status. Putting it back at the end keeps
        // hll_lookup_message speaking of the name as the user wrote it.
        const symref_status saved = st.symref;
        for (const std::string& scope : scopes_at_pc(st)) {
            // A class's own name in its scope is the class, not its
            // constructor.
            const size_t last = scope.rfind("::");
            // Compares the last part of the scope with the name: in scope "ns::box" the name "box"
            // is skipped, while "size" is tried as "ns::box::size".
            if (scope.compare(last == std::string::npos ? 0 : last + 2, std::string::npos, n) == 0) continue;
            if ((s = resolve_symbol_reference(st, (scope + "::" + n).c_str()))) return s;
        }
        st.symref = saved;
    }
    return s;
}

symdb_header* hll_lookup_qualified(hll_state& h, const char* scope, const char* name, bool* implicit_member) {
    const std::string full = std::string(scope) + "::" + name;
    return hll_lookup_symbol(h, full.data(), full.size(), implicit_member);
}

// Finds a symbol as if execution were in no function, so that locals of the stopped function do
// not hide it. This is done by exchanging the database's register reader for the length of the
// lookup.
symdb_header* hll_lookup_global(hll_state& h, const char* name) {
    symdb_state& st = symbols(h);
    const auto saved = st.services.register_word;
    st.services.register_word = no_function_scope;
    symdb_header* s = nullptr;
    try {
        s = resolve_symbol_reference(st, name);
    } catch (...) {
        // The lookup may raise; without this the replaced reader would stay in place for later
        // lookups.
        st.services.register_word = saved;
        throw;
    }
    st.services.register_word = saved;
    return s;
}

symdb_header* hll_lookup_scoped(hll_state& h, const char* scope, const char* name) {
    const std::string full = std::string(scope) + "::" + name;
    return hll_lookup_global(h, full.c_str());
}

// The key belongs to the latest symbol lookup, so it has to be fetched before another one is made.
const char* hll_lookup_message(hll_state& h) { return h.symbols ? h.symbols->symref.error_key : nullptr; }

// --- built-ins -------------------------------------------------------------------

const expr_function_record* hll_find_host_function(const expr_function_record* table, const char* name,
                                                   size_t length) {
    // Tables are chained: the record with the empty name that ends one carries the next in its
    // data field. The level limit stops a chain that loops.
    for (int level = 0; table && level < expr_table_chain_max; ++level) {
        const expr_function_record* r = table;
        for (; r->name[0]; ++r) {
            // A record without a handler cannot be called, so its name is passed over.
            if (!r->handler) continue;
            size_t i = 0;
            for (; i < length && r->name[i]; ++i) {
                const char a = r->name[i];
                char b = name[i];
                // Only the typed name is raised to upper case, so table names have to be in upper
                // case to match. A dot in the table may also be typed as an underscore: "A.B"
                // matches "a.b" and "a_b".
                if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
                if (!(a == b || (a == '.' && b == '_'))) break;
            }
            // Both names must end together, so neither a shortened nor a lengthened name matches.
            if (i == length && r->name[i] == 0) return r;
        }
        table = static_cast<const expr_function_record*>(r->data);
    }
    return nullptr;
}

// Device functions come before the general ones, and script variables are tried last. A leading
// backslash is dropped for the function tables, but the script variable lookup receives the name
// as written.
const hll_host_item* hll_host_item_lookup(hll_state& h, const char* name, size_t length) {
    const char* whole = name;
    const size_t whole_length = length;
    if (length && name[0] == '\\') {
        ++name;
        --length;
    }
    const expr_function_record* f = hll_find_host_function(h.services.device_functions(), name, length);
    if (!f) f = hll_find_host_function(expr_host_functions(), name, length);
    if (!f) return var_script_variable_item(h, whole, whole_length);
    hll_host_item* item = static_cast<hll_host_item*>(hll_alloc(h, sizeof(hll_host_item)));
    item->name = f->name;
    item->function = f;
    item->script_level = 0;
    item->data = nullptr;
    item->serial = 0;
    symdb_type* result;
    // Floats and times become double, and result types not listed here become long long.
    switch (f->result_type) {
    case ty_float:
    case ty_time: result = hll_basic_type(h, hbt_double); break;
    case ty_string: result = hll_type_string(h, "", 0); break;
    case ty_address: result = hll_basic_type(h, hbt_data_pointer); break;
    default: result = hll_basic_type(h, hbt_long_long); break;
    }
    item->type = hll_type_function(h, result);
    return item;
}

// Expects *pos just after the backslash and moves it past the escape. At the end of the text it
// returns 0 without moving, which tells that case from a written "\0".
int hll_char_escape(const char** pos) {
    const char* p = *pos;
    const char c = *p;
    if (c == 0) return 0;
    ++p;
    int v;
    if (c == '\n') {
        // A backslash before a line break stands for no character; the negative result cannot be
        // taken for one.
        v = -2;
    } else if (c >= '0' && c <= '7') {
        v = c - '0';
        // Up to three octal digits in all: "101" gives 65. The value is not cut to a byte, so
        // "777" gives 511.
        for (int i = 0; i < 2 && *p >= '0' && *p <= '7'; ++i) v = v * 8 + (*p++ - '0');
    } else if (c == '^') {
        int next;
        if (*p == '\\') {
            ++p;
            // The character after the caret may itself be written as an escape.
            next = hll_char_escape(&p);
        } else if (*p) {
            next = uint8_t(*p++);
        } else {
            next = 0;
        }
        // Clears bits 5 and 6 to get the control character: "A" is 0x41 and gives 1, "[" is 0x5B
        // and gives 27. The question mark is the exception and gives 127.
        v = next == '?' ? 127 : (next & 0x9F);
    } else {
        switch (c) {
        case 'a': v = 7; break;
        case 'b': v = 8; break;
        case 'e': v = 27; break;
        case 'f': v = 12; break;
        case 'n': v = 10; break;
        case 'r': v = 13; break;
        case 't': v = 9; break;
        case 'v': v = 11; break;
        // Other characters, such as quotes and the backslash, stand for themselves; the cast keeps
        // those above 127 from turning negative.
        default: v = uint8_t(c); break;
        }
    }
    *pos = p;
    return v;
}

}  // namespace ksx
